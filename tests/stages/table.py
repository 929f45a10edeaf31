# SPDX-License-Identifier: LGPL-2.1-or-later
"""The byte stages, one entry each, and the faults a link can have."""

from edge_pipeline import BFRAMES, caps

# What a faulty link (demo/fault_link.py) does to a share of the datagrams.
LINK_FAULTS = ["drop", "duplicate", "reorder", "truncate", "flip-length", "flip-document"]
# And the sender killed mid-stream, then started again.
FAULTS = LINK_FAULTS + ["restart"]

SOCKET_BUFFER = 8 * 1024 * 1024
MPEGTS = "video/mpegts,systemstream=true,packetsize=188"
RTP_GST = "application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST"


def rtp_video(codec):
    return "application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=96" % (
        codec.upper())


def udp_source(addr, port, stream_caps):
    return ["udpsrc", "address=" + addr, "port=%d" % port, "buffer-size=%d" % SOCKET_BUFFER,
            "caps=" + stream_caps]


def udp_sink(addr, port, sync, copy_to=None):
    """To addr and port; with copy_to (ADDR:PORT), there too."""
    if copy_to:
        return ["multiudpsink", "clients=%s:%d,%s" % (addr, port, copy_to), "sync=%s" % sync]
    return ["udpsink", "host=" + addr, "port=%d" % port, "sync=%s" % sync]


class Stage:
    """One byte stage; every field but the name and the description by
    keyword.

    receiver(addr, port): the receiving end's source, listening on addr and
      port, as two lists: the source element with its properties and the
      chain after it (depayloader, parser); for a recording, receiver(path);
    sender(addr, port, sync, relay, copy_to): the sending end, sending there,
      paced to the frames' timestamps when sync is true (datagrams are
      dropped when sent faster than they are read); relay is true for a
      relay's output; copy_to (ADDR:PORT), where the stage can, a second
      receiver of the same datagrams; for a recording, sender(path);
    run: "network" (the receiver listens, the sender sends), "recording"
      (the sender writes a file that the receiver then reads), "shm" (the
      sender listens) or "server" (the sender is an RTSP server);
    needs: the GStreamer elements beyond the project's own and gdppay;
    port: "tcp" or "udp", the kind of port the receiving end listens on;
    datagrams: the stage carries datagrams (paced, drained at the end);
    codec, stream_format: the encoded video the stage carries, if any;
    sei: the document goes in an SEI message (carrier=sei);
    plain: for a stage that rewrites the framing, the stage in one process
      (sending end, then the receiving end's chain), which the sender's
      reference branch puts the encoder's own stream through;
    picture: the receiver draws a contact sheet of what came through;
    lossy: the stage may lose the last buffers, and every delivered one
      must be exact;
    faults: the faults (FAULTS) a run through a relay may have;
    ffmpeg_receiver: ffmpeg receives the stream too, from an SDP file (on
      one host, without faults), and must decode the encoder's frames;
    encoder: the encoder with its options, where the stage's differs from
      the edge's (B-frames);
    first_demux: false where the receiver has no demux before the parser:
      the parser's copy of the SEI message is all the decoder carries on;
    since: the oldest GStreamer version the stage runs on, (major, minor).
    """

    def __init__(self, name, description, *, run="network", needs=(), port="udp",
                 datagrams=False, receiver=None, sender=None, codec=None,
                 stream_format="byte-stream", sei=False, plain=None, picture=False, lossy=False,
                 faults=(), ffmpeg_receiver=False, encoder=None, first_demux=True, since=None):
        self.name = name
        self.description = description
        self.run = run
        self.needs = list(needs)
        self.port = port
        self.datagrams = datagrams
        self.receiver = receiver
        self.sender = sender
        self.codec = codec
        self.stream_format = stream_format
        self.sei = sei
        self.plain = plain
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


def rtp_video_stage(name, codec, stream_format, description, **fields):
    """H.264 or H.265 over RTP with the document in an SEI message; the
    encoder gives a byte stream, stream_format is the depayloader's."""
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
        datagrams=True, codec=codec, sei=True,
        receiver=lambda addr, port: (udp_source(addr, port, rtp_video(codec)), after),
        sender=sender,
        # With the receiver's caps, which lack the payloader's
        # sprop-parameter-sets: the depayloader treats the first access unit
        # differently with them.
        plain=["rtp%spay" % codec, "pt=96", "!", "capssetter", "join=false", "replace=true",
               "caps=" + rtp_video(codec), "!"] + depayloaded,
        # Only a byte-stream access unit can be cut or flipped and still be
        # judged by its bytes.
        faults=FAULTS if stream_format == "byte-stream" else ["restart"], **fields)


def ts_stage(name, codec, sei, description, **fields):
    """Encoded video in MPEG-TS over UDP."""
    after = ["!", "tsdemux"]
    if sei:
        after += ["!", codec + "parse", "!",
                  caps("video/x-" + codec, "stream-format=byte-stream", "alignment=au")]
    return Stage(
        name, description, needs=["x%senc" % codec[1:], "mpegtsmux", "tsdemux", codec + "parse",
                                  "avdec_" + codec],
        datagrams=True, codec=codec, sei=sei,
        receiver=lambda addr, port: (udp_source(addr, port, MPEGTS), after),
        sender=lambda addr, port, sync, relay, copy_to=None: ["mpegtsmux", "alignment=7", "!"] +
        udp_sink(addr, port, sync),
        plain=["mpegtsmux", "alignment=7"] + after if sei else None,
        faults=["restart"], **fields)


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
          faults=FAULTS),
    Stage("rtp", "rtpgstpay over UDP", needs=["rtpgstpay", "rtpgstdepay", "rtpjitterbuffer"],
          datagrams=True, picture=True,
          receiver=lambda addr, port: (udp_source(addr, port, RTP_GST),
                                       ["!", "rtpjitterbuffer", "latency=100", "!",
                                        "rtpgstdepay"]),
          sender=lambda addr, port, sync, relay, copy_to=None: [
              "rtpgstpay", "config-interval=1", "!"] + udp_sink(addr, port, sync),
          faults=FAULTS),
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


def stage_named(name):
    return next(s for s in STAGES if s.name == name)
