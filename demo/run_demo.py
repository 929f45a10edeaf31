#!/usr/bin/env python3
"""Runs a sender and a receiver as gst-launch-1.0 processes that share
nothing but a byte stage, then compares what was sent with what was
restored. Exit status 0 only when every buffer came back with identical
payload bytes and metadata; 77 when the run cannot be made here (a
missing plug-in, no network namespaces).

    run_demo.py --build DIR [--stage STAGE] [--frames N] [--objects K]
                [--width W] [--height H] [--out DIR] [--relay]
                [--hosts 1|2|3] [--fault KIND [--fault-rate P]] [--memcheck]

Every stage is one entry of STAGES below: its two ends, the elements it
needs, whether it carries datagrams and rewrites the framing, and which
consumers check what arrived. --help lists them. Runs on Python 3.6.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zarn_processes as zp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOCKET_BUFFER = 8 * 1024 * 1024
ENCODERS = {
    "h264": ["x264enc", "tune=zerolatency", "speed-preset=ultrafast", "key-int-max=30"],
    "h265": ["x265enc", "tune=zerolatency", "speed-preset=ultrafast", "key-int-max=30"],
}
# With B-frames, which tune=zerolatency turns off: the encoder reorders.
BFRAMES = {
    "h264": ["x264enc", "bframes=2", "speed-preset=ultrafast", "key-int-max=30"],
    "h265": ["x265enc", "speed-preset=ultrafast", "key-int-max=30", "option-string=bframes=2"],
}


def caps(*words):
    return ",".join(words)


def udp_source(addr, port, stream_caps):
    return ["udpsrc", "address=" + addr, "port=%d" % port, "buffer-size=%d" % SOCKET_BUFFER,
            "caps=" + stream_caps]


def udp_sink(addr, port, sync, copy_to=None):
    """To addr and port; with copy_to (ADDR:PORT), there too."""
    if copy_to:
        return ["multiudpsink", "clients=%s:%d,%s" % (addr, port, copy_to), "sync=%s" % sync]
    return ["udpsink", "host=" + addr, "port=%d" % port, "sync=%s" % sync]


MPEGTS = "video/mpegts,systemstream=true,packetsize=188"
RTP_GST = "application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST"


def rtp_video(codec):
    return "application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=96" % (
        codec.upper())


class Stage:
    """One byte stage.

    receiver(addr, port): the receiving end's source, listening on addr and
      port, as two lists: the source element with its properties and the
      chain after it (depayloader, parser);
    sender(addr, port, sync, relay, copy_to): the sending end, sending there,
      paced to the frames' timestamps when sync is true (datagrams are
      dropped when sent faster than they are read); relay is true for a
      relay's output; copy_to (ADDR:PORT), where the stage can, a second
      receiver of the same datagrams;
    plain: for a stage that rewrites the framing, the stage in one process
      (sending end, then the receiving end's chain), which the sender's
      reference branch puts the encoder's own stream through;
    ffmpeg_receiver: ffmpeg receives the stream too, from an SDP file (on
      one host, without faults), and must decode the encoder's frames;
    encoder: the encoder with its options, where the stage's differs from
      ENCODERS (B-frames);
    first_demux: false where the receiver has no demux before the parser:
      the parser's copy of the SEI message is all the decoder carries on;
    since: the oldest GStreamer version the stage runs on, (major, minor);
    run: "network" (the receiver listens, the sender sends), "recording"
      (the sender writes a file that the receiver then reads), "shm" (the
      sender listens) or "server" (the sender is an RTSP server).
    """

    def __init__(self, name, description, run="network", needs=(), datagrams=False,
                 port="udp", receiver=None, sender=None, codec=None, sei=False,
                 plain=None, stream_format="byte-stream", picture=False, lossy=False,
                 faults=(), ffmpeg_receiver=False, encoder=None, first_demux=True,
                 since=None):
        self.name = name
        self.description = description
        self.run = run
        self.needs = list(needs)
        self.datagrams = datagrams
        self.port = port
        self.receiver = receiver
        self.sender = sender
        self.codec = codec
        self.sei = sei
        self.plain = plain
        self.stream_format = stream_format
        self.picture = picture
        self.lossy = lossy
        self.faults = set(faults)
        self.ffmpeg_receiver = ffmpeg_receiver
        self.encoder = encoder
        self.first_demux = first_demux
        self.since = since

    @property
    def network(self):
        return self.run == "network"

    @property
    def reframed(self):
        return self.plain is not None

    @property
    def encoded(self):
        return self.codec is not None

    @property
    def bframes(self):
        return bool(self.encoder) and self.encoder in BFRAMES.values()

    @property
    def paced(self):
        return self.datagrams or self.name == "srt"


def rtp_video_stage(name, codec, stream_format, description, ffmpeg_receiver=False,
                    encoder=None, first_demux=True, since=None):
    """H.264 or H.265 over RTP with the document in an SEI message."""
    depayloaded = ["rtp%sdepay" % codec, "!",
                   caps("video/x-" + codec, "stream-format=" + stream_format, "alignment=au")]
    after = ["!", "rtpjitterbuffer", "latency=100", "!"] + depayloaded

    def sender(addr, port, sync, relay, copy_to=None):
        tail = ["rtp%spay" % codec, "pt=96"]
        # A relay's avc or hvc1 input holds the parameter sets only in its
        # caps, and the receiver has no SDP: they go with every key frame.
        if relay and stream_format != "byte-stream":
            tail.append("config-interval=-1")
        return tail + ["!"] + udp_sink(addr, port, sync, copy_to)

    return Stage(
        name, description, needs=["x%senc" % codec[1:], "rtp%spay" % codec, "rtp%sdepay" % codec,
                                  "rtpjitterbuffer", codec + "parse", "avdec_" + codec],
        datagrams=True, codec=codec, sei=True, ffmpeg_receiver=ffmpeg_receiver, encoder=encoder,
        first_demux=first_demux, since=since,
        receiver=lambda addr, port: (udp_source(addr, port, rtp_video(codec)), after),
        sender=sender,
        # With the receiver's caps, which lack the payloader's
        # sprop-parameter-sets: the depayloader treats the first access unit
        # differently with them.
        plain=["rtp%spay" % codec, "pt=96", "!", "capssetter", "join=false", "replace=true",
               "caps=" + rtp_video(codec), "!"] + depayloaded,
        faults=["restart"] + (["drop", "duplicate", "reorder", "truncate", "flip-length",
                               "flip-document"] if stream_format == "byte-stream" else []))


def ts_stage(name, codec, sei, description, encoder=None):
    """Encoded video in MPEG-TS over UDP."""
    after = ["!", "tsdemux"]
    if sei:
        after += ["!", codec + "parse", "!",
                  caps("video/x-" + codec, "stream-format=byte-stream", "alignment=au")]
    return Stage(
        name, description, needs=["x%senc" % codec[1:], "mpegtsmux", "tsdemux", codec + "parse",
                                  "avdec_" + codec],
        datagrams=True, codec=codec, sei=sei, encoder=encoder,
        receiver=lambda addr, port: (udp_source(addr, port, MPEGTS), after),
        sender=lambda addr, port, sync, relay, copy_to=None: ["mpegtsmux", "alignment=7", "!"] + udp_sink(
            addr, port, sync),
        plain=["mpegtsmux", "alignment=7"] + after if sei else None,
        faults=["restart"])


def recording_stage(name, container, muxer, demuxer, encoder=None):
    return Stage(
        name, "H.264 with the SEI in %s, recorded, then replayed%s" % (
            container, ", with B-frames" if encoder else ""), encoder=encoder,
        run="recording", needs=["x264enc", muxer, demuxer, "h264parse", "avdec_h264"],
        codec="h264", sei=True, stream_format="avc",
        sender=lambda path: [muxer, "!", "filesink", "location=" + path, "sync=false"],
        receiver=lambda path: (["filesrc", "location=" + path, "!", demuxer], []))


STAGES = [
    Stage("tcp", "gdppay over TCP", port="tcp", picture=True,
          receiver=lambda addr, port: (["tcpserversrc", "host=" + addr, "port=%d" % port],
                                       ["!", "gdpdepay"]),
          sender=lambda addr, port, sync, relay, copy_to=None: [
              "gdppay", "!", "tcpclientsink", "host=" + addr, "port=%d" % port, "sync=false"]),
    Stage("udp", "one datagram per buffer (small frames only)", datagrams=True,
          receiver=lambda addr, port: (udp_source(addr, port, "application/x-zarn"), []),
          sender=lambda addr, port, sync, relay, copy_to=None: udp_sink(addr, port, sync),
          faults=["drop", "duplicate", "reorder", "truncate", "flip-length", "flip-document",
                  "restart"]),
    Stage("rtp", "rtpgstpay over UDP", needs=["rtpgstpay", "rtpgstdepay", "rtpjitterbuffer"],
          datagrams=True, picture=True,
          receiver=lambda addr, port: (udp_source(addr, port, RTP_GST),
                                       ["!", "rtpjitterbuffer", "latency=100", "!",
                                        "rtpgstdepay"]),
          sender=lambda addr, port, sync, relay, copy_to=None: ["rtpgstpay", "config-interval=1", "!"] +
          udp_sink(addr, port, sync),
          faults=["drop", "duplicate", "reorder", "truncate", "flip-length", "flip-document",
                  "restart"]),
    ts_stage("ts", "h264", False,
             "H.264 in MPEG-TS over UDP: the mux after the encoder, the demux before the "
             "parser and the decoder"),
    Stage("srt", "gdppay over SRT in live mode (may lose the last buffers when the sender "
          "closes: every delivered buffer must be exact)", needs=["srtsrc", "srtsink"],
          picture=True, lossy=True,
          receiver=lambda addr, port: (
              ["srtsrc", "uri=srt://%s:%d?mode=listener&latency=50" % (addr, port)],
              ["!", "gdpdepay"]),
          sender=lambda addr, port, sync, relay, copy_to=None: [
              "gdppay", "!", "srtsink", "uri=srt://%s:%d?mode=caller&latency=50" % (addr, port),
              "sync=%s" % sync]),
    Stage("shm", "shmsink and shmsrc", run="shm", needs=["shmsrc", "shmsink"]),
    Stage("file", "gdppay to a file, then read back", run="recording", picture=True,
          sender=lambda path: ["gdppay", "!", "filesink", "location=" + path, "sync=false"],
          receiver=lambda path: (["filesrc", "location=" + path], ["!", "gdpdepay"])),
    rtp_video_stage("rtp-h264", "h264", "avc",
                    "H.264 with the SEI over RTP, the depayloader's avc output (ffmpeg "
                    "receives it too, on one host)", ffmpeg_receiver=True),
    rtp_video_stage("rtp-h264-bs", "h264", "byte-stream",
                    "the same, the depayloader's byte-stream output"),
    rtp_video_stage("rtp-h265", "h265", "hvc1", "H.265 with the SEI over RTP"),
    rtp_video_stage("rtp-h264-bframes", "h264", "byte-stream",
                    "H.264 with B-frames (x264enc bframes=2): each document stays with its "
                    "picture through the encoder's and the decoder's reordering",
                    encoder=BFRAMES["h264"]),
    rtp_video_stage("rtp-h265-bframes", "h265", "hvc1", "H.265 with B-frames over RTP",
                    encoder=BFRAMES["h265"]),
    rtp_video_stage("rtp-h264-parser", "h264", "avc",
                    "H.264 with the SEI over RTP, restored after the decoder from h264parse's "
                    "copy of the message, with no demux before the parser (GStreamer 1.22)",
                    first_demux=False, since=(1, 22)),
    ts_stage("ts-sei", "h264", True,
             "H.264 with the SEI in MPEG-TS over UDP, h264parse before the demux"),
    ts_stage("ts-h265-sei", "h265", True,
             "H.265 with the SEI in MPEG-TS over UDP, h265parse before the demux"),
    ts_stage("ts-sei-bframes", "h264", True, "the same as ts-sei, with B-frames",
             encoder=BFRAMES["h264"]),
    recording_stage("mp4", "MP4", "mp4mux", "qtdemux"),
    recording_stage("mkv", "Matroska", "matroskamux", "matroskademux"),
    recording_stage("mp4-bframes", "MP4", "mp4mux", "qtdemux", encoder=BFRAMES["h264"]),
    Stage("rtsp", "H.264 with the SEI from GStreamer's RTSP server (demo/rtsp_server.py), "
          "received with rtspsrc over TCP", run="server", port="tcp",
          needs=["x264enc", "rtph264pay", "rtph264depay", "rtspsrc", "h264parse", "avdec_h264"],
          codec="h264", sei=True,
          receiver=lambda addr, port: (
              ["rtspsrc", "location=rtsp://%s:%d/zarn" % (addr, port), "protocols=tcp",
               "latency=100"],
              ["!", "rtph264depay", "!", "video/x-h264,stream-format=avc,alignment=au"]),
          # The receiver's depayloader has the parameter sets from the SDP, as
          # this one has them from the payloader's caps.
          plain=["rtph264pay", "pt=96", "!", "rtph264depay", "!",
                 "video/x-h264,stream-format=avc,alignment=au"]),
]
STAGE_NAMES = [s.name for s in STAGES]
LINK_FAULTS = ["drop", "duplicate", "reorder", "truncate", "flip-length", "flip-document"]
FAULTS = LINK_FAULTS + ["restart"]


def parse_args(argv):
    stages = "\n".join("  %-17s %s" % (s.name, s.description) for s in STAGES)
    parser = argparse.ArgumentParser(
        prog="run_demo.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="A sender and a receiver joined only by a byte stage; every buffer's "
                    "payload and metadata are compared.",
        epilog="stages:\n" + stages + "\n\nOn the H.264 and H.265 stages the stand-ins for "
               "the SDK run on raw frames before the encoder (carrier=meta), the receiver "
               "restores after its decoder and checks the ball's box against the decoded "
               "pixels; with --relay they run after the encoder. A consumer without the demux "
               "decodes what the SEI stages carried, in GStreamer and, for the recordings and "
               "rtp-h264 on one host, in ffmpeg.\nExit status: 0 all exact, 1 a mismatch or "
               "failure, 2 bad options, 77 skipped (a missing plug-in, no network "
               "namespaces).")
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--stage", default="tcp", choices=STAGE_NAMES, metavar="STAGE",
                        help="the byte stage (below; default tcp)")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--objects", type=int, default=5, help="objects per frame")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    parser.add_argument("--out", help="where logs, taps and pictures go (a new directory)")
    parser.add_argument("--relay", action="store_true",
                        help="a third process between them demuxes and muxes again, and must "
                             "write the sender's documents again (network stages)")
    parser.add_argument("--hosts", type=int, default=1, choices=[1, 2, 3],
                        help="2: sender and receiver on hosts of their own (network "
                             "namespaces, 10.77.N.1 and .2); 3 (with --relay): the relay on a "
                             "third between them (10.78.N.x towards the receiver)")
    parser.add_argument("--fault", choices=FAULTS, metavar="KIND",
                        help="with --relay: damage a share of the datagrams in front of the "
                             "relay (%s), or kill the sender mid-stream and start it again "
                             "(restart)" % ", ".join(LINK_FAULTS))
    parser.add_argument("--fault-rate", type=float, default=0.1, metavar="P",
                        help="the share of datagrams damaged (default 0.1)")
    parser.add_argument("--memcheck", action="store_true",
                        help="relay and receiver under valgrind's memcheck")
    args = parser.parse_args(argv)
    stage = next(s for s in STAGES if s.name == args.stage)
    # What goes with what, in one place.
    network_names = ", ".join(s.name for s in STAGES if s.network)
    if args.relay and not stage.network:
        parser.error("--relay needs a network stage (%s)" % network_names)
    if args.hosts > 1 and not stage.network:
        parser.error("--hosts needs a network stage (%s)" % network_names)
    if args.hosts == 3 and not args.relay:
        parser.error("--hosts 3 needs --relay")
    if args.fault and not (args.relay and args.fault in stage.faults):
        parser.error("--fault %s needs --relay and one of the stages %s" % (
            args.fault, ", ".join(s.name for s in STAGES if args.fault in s.faults)))
    return args, stage


class Run:
    """The pipelines of one run and the files they write."""

    def __init__(self, args, stage, out):
        self.args = args
        self.stage = stage
        self.out = out
        self.mux = ["zarnnvmetamux"] + (["carrier=sei"] if stage.sei else [])
        self.ffmpeg_port = None
        self.before_encoder = stage.encoded and not args.relay

    def path(self, name):
        return os.path.join(self.out, name)

    def decode(self):
        return [self.stage.codec + "parse", "!", "avdec_" + self.stage.codec]

    def sender(self, tap):
        """The sender up to the stage's sending end."""
        a, st = self.args, self.stage
        rate = "60/1" if st.name == "udp" else "30/1"
        video = ["videotestsrc", "num-buffers=%d" % a.frames, "pattern=ball", "!",
                 "video/x-raw,format=I420,width=%d,height=%d,framerate=%s" % (
                     a.width, a.height, rate)]
        metadata = ["zarndemorecords", "mux-width=1280", "mux-height=720", "!",
                    "zarndemostreammux", "!", "zarndemodetector",
                    "num-objects=%d" % a.objects, "seed=7", "ball=true"]
        tapped = ["!", "zarndemotap", "location=" + tap, "!"]
        logged = "savepath=" + self.path("sender-documents.txt")
        if not st.encoded:
            return video + ["!"] + metadata + tapped + self.mux + [logged]
        encoder = (st.encoder or ENCODERS[st.codec]) + ["!", caps(
            "video/x-" + st.codec, "stream-format=" + st.stream_format, "alignment=au")]
        # The encoder's own stream, decoded, and as the stage should give it
        # back, for comparing with what the receiver gets.
        branches = ["encoded.", "!", "queue", "!"] + self.decode() + [
            "!", "zarndemotap", "location=" + self.path("sender-decoded.tsv"), "!", "fakesink",
            "sync=false"]
        if st.reframed or self.before_encoder:
            # The access units the receiver's demux must give back: the
            # encoder's own, or, where the stage rewrites the framing, the
            # same stream through the stage without the mux.
            through = ["!"] + st.plain if st.reframed else []
            timing = ["timing-location=" + self.path("sender-timing.tsv")] if st.bframes else []
            branches += ["encoded.", "!", "queue"] + through + [
                "!", "zarndemotap", "location=" + self.path("sender-units.tsv")] + timing + [
                "!", "fakesink", "sync=false"]
        if self.ffmpeg_port:
            # The encoder's own output, for ffmpeg to compare with.
            branches += ["encoded.", "!", "queue", "!", "filesink",
                         "location=" + self.path("plain.h264")]
        if st.run == "recording":
            branches += ["encoded.", "!", "queue", "!"] + st.sender(
                self.path("plain." + st.name))
        if self.before_encoder:
            # As in an SDK pipeline: inference on raw frames, the document
            # through the encoder as a document meta, then into the bytes.
            return (video + ["!"] + metadata + tapped + ["zarnnvmetamux", "carrier=meta", logged,
                                                         "!"] + encoder +
                    ["!", "tee", "name=encoded"] + branches +
                    ["encoded.", "!", "queue", "!"] + self.mux +
                    ["savepath=" + self.path("sender-written-documents.txt")])
        # With a relay, whose taps compare access units, the demo's
        # stand-ins for the SDK attach their metadata after the encoder.
        return (video + ["!"] + encoder + ["!", "tee", "name=encoded"] + branches +
                ["encoded.", "!", "queue", "!"] + metadata + tapped + self.mux + [logged])

    def check(self):
        """The receiver after the stage's chain: demux, tap, a mux that logs
        what was restored, and the consumers that check what arrived."""
        a, st = self.args, self.stage
        restored = ["zarnnvmetademux", "!", "zarndemotap", "location=" + self.path("receiver.tsv")]
        if self.before_encoder:
            # The demux gives the access units back; a decoder drops the
            # SDK's metadata and keeps the document meta, from which a demux
            # after it restores it on the decoded frame.
            # tsdemux does not say that each buffer is an access unit: told
            # nothing, the parser moves each buffer's document meta onto the
            # access unit before it.
            aligned = [] if st.sei else ["capssetter", "caps=video/x-%s,alignment=(string)au" %
                                         st.codec, "!"]
            first = ["zarnnvmetademux", "!", "zarndemotap",
                     "location=" + self.path("receiver-units.tsv"), "!"] + aligned
            restored = ((first if st.first_demux else []) + self.decode() +
                        ["!"] + restored + ["!", "zarndemoballcheck",
                                            "location=" + self.path("ball.tsv")])
        if st.sei and not a.fault:
            # A consumer without the demux decodes what arrived. Not behind a
            # faulty link: a decoder's output for damaged access units holds
            # bytes it never wrote, which memcheck reports.
            restored = (["tee", "name=arrived", "!", "queue", "!"] + self.decode() +
                        ["!", "zarndemotap", "location=" + self.path("receiver-decoded.tsv"),
                         "!", "fakesink", "sync=false", "arrived.", "!", "queue", "!"] +
                        restored)
        if st.run == "shm":
            restored.append("num-buffers=%d" % a.frames)
        logged = ["zarnnvmetamux", "savepath=" + self.path("receiver-documents.txt"), "!",
                  "fakesink", "sync=false"]
        if st.encoded and not st.sei and not self.before_encoder:
            # The demux before the parser and the decoder: they get the
            # encoder's bytes back.
            return restored + ["!", "tee", "name=restored", "!", "queue", "!"] + logged + [
                "restored.", "!", "queue", "!"] + self.decode() + [
                "!", "zarndemotap", "location=" + self.path("receiver-decoded.tsv"), "!",
                "fakesink", "sync=false"]
        if st.picture or self.before_encoder:
            # What came through, drawn: every restored object on its frame,
            # and a few frames spread over the run on one contact sheet.
            return restored + ["!", "tee", "name=restored", "!", "queue", "!"] + logged + [
                "restored.", "!", "queue", "!", "zarndemooverlay", "!", "videoconvert", "!",
                "video/x-raw,format=BGRx", "!", "zarndemosheet",
                "location=" + self.path("contact-sheet.png"), "expected=%d" % a.frames,
                "tile-width=480", "!", "fakesink", "sync=false"]
        return restored + ["!"] + logged


def checked(run, name):
    """The prefix of a relay or a receiver: valgrind's memcheck when asked."""
    if not run.args.memcheck:
        return []
    return ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--error-exitcode=99",
            "--suppressions=" + os.path.join(HERE, "memcheck.supp"),
            "--log-file=" + run.path(name + "-memcheck.log")]


def gstreamer_version():
    """The (major, minor) of the GStreamer that gst-launch-1.0 runs."""
    text = subprocess.run(["gst-launch-1.0", "--version"], stdout=subprocess.PIPE,
                          universal_newlines=True).stdout
    found = re.search(r"GStreamer (\d+)\.(\d+)", text)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def rtsp_python():
    """A Python with GStreamer's RTSP server bindings (the system's, where
    another one comes first on the PATH)."""
    for python in ("python3", "/usr/bin/python3"):
        if subprocess.call([python, "-c", 'import gi; gi.require_version("GstRtspServer", "1.0")'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            return python
    return None


class Topology:
    """Where sender, relay and receiver run and the addresses between them."""

    def __init__(self, hosts, count, relay):
        self.send = self.relay = self.recv = None
        self.relay_addr = self.recv_addr = "127.0.0.1"
        if count == 1:
            return
        n = os.getpid() % 200 + 20
        self.send = hosts.add("send")
        self.recv = hosts.add("recv")
        self.relay = self.recv
        if count == 2:
            hosts.link(self.send, self.recv, "10.77.%d" % n)
            self.recv_addr = self.relay_addr = "10.77.%d.2" % n
        else:
            self.relay = hosts.add("relay")
            hosts.link(self.send, self.relay, "10.77.%d" % n)
            hosts.link(self.relay, self.recv, "10.78.%d" % n)
            self.relay_addr = "10.77.%d.2" % n
            self.recv_addr = "10.78.%d.2" % n


def launch(name, run, pipeline, env, namespace=None, memcheck=False):
    prefix = zp.Hosts.run_in(namespace) + (checked(run, name) if memcheck else [])
    return zp.Process(name, zp.LAUNCH + pipeline, run.path(name + ".log"), env=env,
                      prefix=prefix)


def write_sdp(path, port):
    with open(path, "w") as f:
        f.write("\n".join(["v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=zarn", "c=IN IP4 127.0.0.1",
                           "t=0 0", "m=video %d RTP/AVP 96" % port, "a=rtpmap:96 H264/90000",
                           ""]))


def renumbered(parts, path):
    """One tap of what was sent, numbered through, from the taps of the
    sender's runs."""
    with open(path, "w") as out:
        n = 0
        for part in parts:
            if not os.path.exists(part):
                continue
            with open(part) as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    fields[0] = str(n)
                    out.write("\t".join(fields) + "\n")
                    n += 1


def lines(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def run_stage(run, env, procs, where):
    """Starts the processes of the run and waits for them; their statuses."""
    a, st = run.args, run.stage
    status = {"sender": 0, "relay": 0, "receiver": 0}
    if st.run == "network":
        port = zp.free_port(st.port)
        source, after = st.receiver(where.recv_addr, port)
        receiver = procs.start(launch("receiver", run, source + after + ["!"] + run.check(), env,
                                      where.recv, memcheck=True))
        receiver.wait_for_socket(st.port, port)
        ffmpeg = None
        if run.ffmpeg_port:
            write_sdp(run.path("stream.sdp"), run.ffmpeg_port)
            # Its parser holds the last access unit until the next one
            # begins, which never comes: it stops by itself after the frame
            # before it, once its input has timed out (which it logs as an
            # error of its own).
            ffmpeg = procs.start(zp.Process(
                "ffmpeg", ["ffmpeg", "-nostdin", "-y", "-v", "error", "-protocol_whitelist",
                           "file,udp,rtp", "-i", run.path("stream.sdp"), "-map", "0:v",
                           "-frames:v", str(a.frames - 1), "-f", "framemd5",
                           run.path("ffmpeg-rtp.md5")], run.path("ffmpeg-rtp.log")))
            ffmpeg.wait_for_socket("udp", run.ffmpeg_port)
        send_addr, send_port = where.recv_addr, port
        relay = link = None
        if a.relay:
            relay_port = zp.free_port(st.port)
            source, after = st.receiver(where.relay_addr, relay_port)
            # Behind a faulty link the relay's demux is judged: what arrived
            # and what it passed on are both written down, and its warnings
            # logged.
            demux = ["zarnnvmetademux"]
            if a.fault:
                demux = ["zarndemotap", "location=" + run.path("relay-arrived.tsv"), "!"] + demux
            # tsdemux does not say how the H.264 stream is aligned, and
            # mpegtsmux takes whole access units only. Each buffer is one (the
            # sender's mpegtsmux got them so): capssetter says so and leaves
            # the bytes alone. A parser would do it too, but it moves each
            # buffer's metadata to the access unit before.
            if st.encoded and not st.sei:
                demux += ["!", "capssetter", "caps=video/x-%s,alignment=(string)au" % st.codec]
            pipeline = (source + after + ["!"] + demux + ["!", "zarndemotap",
                        "location=" + run.path("relay.tsv"), "!"] + run.mux +
                        ["savepath=" + run.path("relay-documents.txt"), "!"] +
                        st.sender(where.recv_addr, port, "false", True))
            relay_env = dict(env, GST_DEBUG=os.environ.get("ZARN_RELAY_DEBUG",
                                                           "zarnnvmetademux:2"))
            relay = procs.start(launch("relay", run, pipeline, relay_env, where.relay,
                                       memcheck=True))
            relay.wait_for_socket(st.port, relay_port)
            send_addr, send_port = where.relay_addr, relay_port
            if a.fault in LINK_FAULTS:
                link_port = zp.free_port("udp")
                link = procs.start(zp.Process(
                    "fault-link", [sys.executable, os.path.join(HERE, "fault_link.py"),
                                   "--listen", "%s:%d" % (where.relay_addr, link_port),
                                   "--forward", "%s:%d" % (where.relay_addr, relay_port),
                                   "--fault", a.fault, "--rate", str(a.fault_rate),
                                   "--seed", str(os.getpid())],
                    run.path("fault-link.log"), prefix=zp.Hosts.run_in(where.relay)))
                link.wait_for_socket("udp", link_port)
                send_port = link_port
        copy_to = "127.0.0.1:%d" % run.ffmpeg_port if run.ffmpeg_port else None
        tail = st.sender(send_addr, send_port, "true" if st.paced else "false", False,
                         copy_to=copy_to)
        if a.fault == "restart":
            # Killed mid-stream, then started again from the first frame.
            first = procs.start(launch("sender", run, run.sender(run.path("sender-1.tsv")) +
                                       ["!"] + tail, env, where.send))
            zp.poll(lambda: lines(run.path("sender-1.tsv")) >= a.frames // 2, 10)
            first.kill()
            second = procs.start(launch("sender", run, run.sender(run.path("sender-2.tsv")) +
                                        ["!"] + tail, env, where.send), append=True)
            status["sender"] = second.wait()
            renumbered([run.path("sender-1.tsv"), run.path("sender-2.tsv")],
                       run.path("sender.tsv"))
        else:
            sender = procs.start(launch("sender", run, run.sender(run.path("sender.tsv")) +
                                        ["!"] + tail, env, where.send))
            status["sender"] = sender.wait()
        if relay:
            if st.datagrams:
                zp.drain(relay, run.path("relay.tsv"))
            status["relay"] = relay.wait()
            if link:
                link.stop()
        if st.datagrams:
            zp.drain(receiver, run.path("receiver.tsv"))
        if ffmpeg:
            ffmpeg.wait()
    elif st.run == "shm":
        socket_path = run.path("shm-socket")
        if os.path.exists(socket_path):
            os.remove(socket_path)
        sender = procs.start(launch("sender", run, run.sender(run.path("sender.tsv")) + [
            "!", "shmsink", "socket-path=" + socket_path, "wait-for-connection=true",
            "shm-size=%d" % (64 * 1024 * 1024), "sync=false"], env))
        zp.wait_for_file(socket_path)
        receiver = procs.start(launch("receiver", run, [
            "shmsrc", "socket-path=" + socket_path, "is-live=true", "!"] + run.check(), env))
        # shmsink may report an error when the reader leaves right after the
        # last buffer; what arrived is judged by the report.
        status["sender"] = sender.wait()
    elif st.run == "recording":
        path = run.path("stream." + ("gdp" if st.name == "file" else st.name))
        sender = procs.start(launch("sender", run, run.sender(run.path("sender.tsv")) + ["!"] +
                                    st.sender(path), env))
        status["sender"] = sender.wait()
        source, after = st.receiver(path)
        receiver = procs.start(launch("receiver", run, source + after + ["!"] + run.check(),
                                      env))
    else:
        # The RTSP server is the sender: its media is made when the
        # receiver connects, and ends with the last frame; the receiver is
        # drained.
        python = rtsp_python()
        port = zp.free_port("tcp")
        media = " ".join(run.sender(run.path("sender.tsv")))
        server = procs.start(zp.Process(
            "sender", [python, os.path.join(HERE, "rtsp_server.py"), "--port", str(port),
                       "--launch", "( %s ! rtph264pay name=pay0 pt=96 )" % media],
            run.path("sender.log"), env=env))
        server.wait_for_socket("tcp", port)
        source, after = st.receiver("127.0.0.1", port)
        receiver = procs.start(launch("receiver", run, source + after + ["!"] + run.check(),
                                      env))
        zp.drain(receiver, run.path("receiver.tsv"))
        server.kill()
    status["receiver"] = receiver.wait()
    return status


def mask(path):
    with open(path) as f:
        return [re.sub(r'"pipeline_time":-?[0-9]+', '"pipeline_time":P', line) for line in f]


def report(run, status, build):
    """The checks of what arrived; the run's exit status."""
    a, st = run.args, run.stage
    reporter = os.path.join(build, "demo", "zarn-demo-report")
    result = 0
    if status["receiver"] != 0:
        result = 1
    # shmsink may fail as the reader leaves; any other sender must not.
    if status["sender"] != 0 and st.run != "shm":
        result = 1
    if a.fault:
        if status["relay"] != 0:
            print("relay exited with status %d (see %s)" % (status["relay"],
                                                            run.path("relay.log")))
            result = 1
        print("fault: %s%s" % (a.fault, "" if a.fault == "restart" else
                               ", a share of %s of the datagrams" % a.fault_rate))
        if os.path.exists(run.path("fault-link.log")):
            with open(run.path("fault-link.log")) as f:
                for line in f:
                    print("  link: " + line.rstrip("\n"))
        with open(run.path("relay.log"), errors="replace") as f:
            warnings = sum(1 for line in f if re.search(r"WARN.*zarnnvmetademux", line))
        reference = ["--payload-from", run.path("sender-units.tsv")] if st.reframed else []
        sys.stdout.flush()
        if subprocess.call([reporter, "--faults", "--warnings", str(warnings)] + reference +
                           [run.path("sender.tsv"), run.path("relay-arrived.tsv"),
                            run.path("relay.tsv"), run.path("receiver.tsv")]) != 0:
            result = 1
        return result
    relay_tap = []
    if a.relay:
        relay_tap = ["--relay", run.path("relay.tsv")]
        sent = mask(run.path("sender-documents.txt"))
        relayed = mask(run.path("relay-documents.txt"))
        if status["relay"] != 0:
            print("relay exited with status %d (see %s)" % (status["relay"],
                                                            run.path("relay.log")))
            result = 1
        elif st.lossy and set(relayed) <= set(sent):
            print("relay: %d documents, each one of the sender's (\"pipeline_time\" aside)"
                  % len(relayed))
        elif relayed == sent:
            print("relay: %d documents, each the sender's (\"pipeline_time\" aside)"
                  % len(relayed))
        else:
            print("relay: its documents differ from the sender's (see %s)"
                  % run.path("relay-documents.txt"))
            result = 1
    options = ["--expect", str(a.frames)]
    if run.before_encoder:
        # The receiver's tap is on decoded frames.
        options += ["--payload-from", run.path("sender-decoded.tsv")]
    elif st.reframed:
        options += ["--payload-from", run.path("sender-units.tsv")]
    if st.lossy:
        options.append("--lossy")
    sys.stdout.flush()
    if subprocess.call([reporter] + options + relay_tap + [
            "--plot", run.path("latency.png"), run.path("sender.tsv"), run.path("receiver.tsv"),
            run.path("sender-documents.txt"), run.path("receiver-documents.txt")]) != 0:
        result = 1
    for check in CONSUMER_CHECKS:
        if check.applies(run) and not check.passes(run):
            result = 1
    return result


def decoded_frames(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return ["\t".join(line.rstrip("\n").split("\t")[3:5]) for line in f]


def tap_column(path, column):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\n").split("\t")[column] for line in f]


class WrittenCheck:
    """The mux after the encoder writes into the bytes exactly the documents
    the mux before it made (in the encoder's output order)."""

    @staticmethod
    def applies(run):
        return run.before_encoder

    @staticmethod
    def passes(run):
        made, written = [], []
        for path, into in ((run.path("sender-documents.txt"), made),
                           (run.path("sender-written-documents.txt"), written)):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    into.extend(f.read().splitlines())
        if made and sorted(made) == sorted(written):
            print("  encoder     %d documents made before it, each written after it byte for "
                  "byte" % len(made))
            return True
        print("  encoder     the documents written after the encoder (%d) are not those made "
              "before it (%d; see %s)" % (len(written), len(made),
                                          run.path("sender-written-documents.txt")))
        return False


class UnitsCheck:
    """The receiver's demux gives back the access units the encoder made (as
    the stage delivers them without the mux)."""

    @staticmethod
    def applies(run):
        return run.before_encoder and run.stage.first_demux

    @staticmethod
    def passes(run):
        sent = tap_column(run.path("sender-units.tsv"), 4)
        got = tap_column(run.path("receiver-units.tsv"), 4)
        if sent and sent == got:
            print("  units       %d access units after the demux, each byte-identical to the "
                  "encoder's through the same stage" % len(got))
            return True
        print("  units       the access units after the demux differ from the encoder's "
              "(see %s)" % run.path("receiver-units.tsv"))
        return False


class BallCheck:
    """On every decoded frame the restored ball box lies on the ball in the
    frame's own pixels."""

    MIN_OVERLAP = 0.5

    @staticmethod
    def applies(run):
        return run.before_encoder

    @staticmethod
    def passes(run):
        values = tap_column(run.path("ball.tsv"), 1) or []
        measured = [float(v) for v in values if v != "-"]
        if len(measured) == run.args.frames and min(measured) >= BallCheck.MIN_OVERLAP:
            print("  ball        on %d decoded frames the restored box covers the ball in the "
                  "pixels (overlap at least %.2f)" % (len(measured), min(measured)))
            return True
        print("  ball        %d of %d decoded frames measured, lowest overlap %s (see %s)" % (
            len(measured), run.args.frames, "%.2f" % min(measured) if measured else "-",
            run.path("ball.tsv")))
        return False


class ReorderedCheck:
    """The encoder reordered the frames: in the order of its output, some
    frame comes after one that is shown later (a B-frame), so PTS and DTS
    are apart."""

    @staticmethod
    def applies(run):
        return run.before_encoder and run.stage.bframes

    @staticmethod
    def passes(run):
        path = run.path("sender-timing.tsv")
        times = []
        if os.path.exists(path):
            with open(path) as f:
                times = [tuple(int(v) for v in line.split("\t")[1:3]) for line in f]
        apart = sum(1 for pts, dts in times if pts != dts)
        earlier, latest = 0, -1
        for pts, _ in times:
            earlier += pts < latest
            latest = max(latest, pts)
        if earlier and apart:
            print("  reordered   %d frames come after one shown later (B-frames); %d with PTS "
                  "and DTS apart" % (earlier, apart))
            return True
        print("  reordered   no frame out of presentation order: the stage has no B-frames")
        return False


class PictureCheck:
    @staticmethod
    def applies(run):
        return run.stage.picture or run.before_encoder

    @staticmethod
    def passes(run):
        sheet = run.path("contact-sheet.png")
        if os.path.exists(sheet) and os.path.getsize(sheet) > 0:
            print("  contact sheet %s: restored objects drawn on frames spread over the run "
                  "(magenta: the ball, found in the pixels; the rest synthetic)" % sheet)
            return True
        print("  contact sheet %s was not written (see %s)" % (sheet, run.path("receiver.log")))
        return False


class DecodedCheck:
    """Decoding what came through gives the frames that decoding the
    encoder's own output gave; with the SEI, without the demux."""

    @staticmethod
    def applies(run):
        return run.stage.encoded and (run.stage.sei or not run.before_encoder)

    @staticmethod
    def passes(run):
        sent = decoded_frames(run.path("sender-decoded.tsv"))
        got = decoded_frames(run.path("receiver-decoded.tsv"))
        if sent and sent == got:
            print("  decoded     %d frames, each identical to decoding the encoder's output"
                  % len(got))
            return True
        print("  decoded     frames differ from decoding the encoder's output (see %s)"
              % run.path("receiver-decoded.tsv"))
        return False


def framemd5(path, log):
    """The frames' sizes and hashes (the timestamps of a file and of RTP
    differ) as ffmpeg decodes them."""
    with open(log, "wb") as err:
        text = subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", path, "-map",
                               "0:v", "-f", "framemd5", "-"], stdout=subprocess.PIPE,
                              stderr=err, universal_newlines=True).stdout
    return [line for line in text.splitlines() if not line.startswith("#")]


def hashes(framemd5_lines):
    return [",".join(line.split(",")[4:6]) for line in framemd5_lines]


class FfmpegRtpCheck:
    """ffmpeg as a second RTP receiver, without the demux."""

    @staticmethod
    def applies(run):
        return run.ffmpeg_port is not None

    @staticmethod
    def passes(run):
        plain = hashes(framemd5(run.path("plain.h264"), run.path("ffmpeg-plain.log")))
        got = []
        if os.path.exists(run.path("ffmpeg-rtp.md5")):
            with open(run.path("ffmpeg-rtp.md5")) as f:
                got = hashes([line for line in f.read().splitlines()
                              if not line.startswith("#")])
        with open(run.path("ffmpeg-rtp.log"), errors="replace") as f:
            errors = [line for line in f if "Connection timed out" not in line]
        frames = run.args.frames
        if len(got) == frames - 1 and not errors and plain[:len(got)] == got:
            print("  ffmpeg      received the RTP stream: %d frames (all but the last, which it "
                  "holds until a next one), each identical to decoding the encoder's output, "
                  "no error" % len(got))
            return True
        print("  ffmpeg      %d frames of the RTP stream, or they differ from the encoder's "
              "output, or errors (see %s, %s)" % (len(got), run.path("ffmpeg-rtp.md5"),
                                                  run.path("ffmpeg-rtp.log")))
        return False


class FfmpegRecordingCheck:
    """A player outside GStreamer decodes the recording with the SEI to the
    frames of the encoder's own recording, without an error."""

    @staticmethod
    def applies(run):
        return run.stage.run == "recording" and run.stage.encoded

    @staticmethod
    def passes(run):
        name = run.stage.name
        if not shutil.which("ffmpeg"):
            print("  ffmpeg      not installed: the recording was not played outside GStreamer")
            return True
        plain = framemd5(run.path("plain." + name), run.path("ffmpeg-plain.log"))
        got = framemd5(run.path("stream." + name), run.path("ffmpeg.log"))
        if plain == got and os.path.getsize(run.path("ffmpeg.log")) == 0 and \
                len(got) == run.args.frames:
            print("  ffmpeg      %d frames, each identical to decoding the encoder's own "
                  "recording, no error" % run.args.frames)
            return True
        print("  ffmpeg      frames differ from the encoder's own recording, or errors "
              "(see %s)" % run.path("ffmpeg.log"))
        return False


CONSUMER_CHECKS = [WrittenCheck, UnitsCheck, BallCheck, ReorderedCheck, PictureCheck, DecodedCheck,
                   FfmpegRtpCheck, FfmpegRecordingCheck]


def main(argv):
    args, stage = parse_args(argv)
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out) if args.out else None
    if out is None:
        out = tempfile.mkdtemp(prefix="zarn-demo-", dir="/tmp")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.pathsep.join([os.path.join(build, "src"),
                                              os.path.join(build, "demo", "gstzarndemo")])
    env["GST_REGISTRY"] = os.path.join(out, "registry.bin")

    # A stage whose plug-ins this machine lacks is skipped, as a test of any
    # other optional feature is (srt and the codecs are not everywhere).
    missing = zp.missing_elements(["gdppay"] + stage.needs, env)
    if missing:
        print("skipped: the %s stage needs GStreamer's %s element, which this machine lacks"
              % (stage.name, missing[0]))
        return 77
    if stage.since and gstreamer_version() < stage.since:
        print("skipped: the %s stage needs GStreamer %d.%d or later" % ((stage.name,) +
                                                                       stage.since))
        return 77
    if stage.run == "server" and not rtsp_python():
        print("skipped: the rtsp stage needs GStreamer's RTSP server bindings (python3-gi, "
              "gir1.2-gst-rtsp-server-1.0), which this machine lacks")
        return 77
    for name in os.listdir(out):
        if name.endswith((".tsv", "-documents.txt", ".log", ".png")):
            os.remove(os.path.join(out, name))

    run = Run(args, stage, out)
    if stage.ffmpeg_receiver and args.hosts == 1 and not args.fault and shutil.which("ffmpeg"):
        run.ffmpeg_port = zp.free_port("udp")

    start = time.monotonic()
    try:
        with zp.Hosts(str(os.getpid())) as hosts, zp.Processes() as procs:
            where = Topology(hosts, args.hosts, args.relay)
            status = run_stage(run, env, procs, where)
    except zp.HostsUnavailable:
        print("skipped: network namespaces cannot be made here (needs root and 'ip netns')")
        return 77
    except zp.RunError as e:
        print("%s: %s" % (stage.name, e))
        return 1
    seconds = time.monotonic() - start

    print("stage: %s on %s, %d frames of %dx%d, %d objects per frame, %.1f s" % (
        stage.name, "one host" if args.hosts == 1 else "%d hosts" % args.hosts, args.frames,
        args.width, args.height, args.objects, seconds))
    for name in ("sender", "receiver"):
        if status[name] != 0:
            print("%s exited with status %d (see %s)" % (name, status[name],
                                                         run.path(name + ".log")))
    if args.memcheck:
        for name in ("relay", "receiver"):
            log = run.path(name + "-memcheck.log")
            if not os.path.exists(log):
                continue
            if os.path.getsize(log) > 0:
                print("memcheck: the %s has memory errors or leaks (see %s)" % (name, log))
            else:
                print("memcheck: the %s ran without a memory error or a definite leak" % name)
    return report(run, status, build)


def terminated(*_):
    # A test runner's time-out ends the run with SIGTERM: the context
    # managers clean up then too.
    raise SystemExit(143)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, terminated)
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
