# SPDX-License-Identifier: LGPL-2.1-or-later
"""The pipelines of one run: the sender up to the stage's sending end, a
relay, and the receiver after the stage's receiving end, as gst-launch-1.0
words, with the taps and logs the checks read."""

import os

import edge_pipeline as edge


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
        video = edge.ball_video(a.width, a.height, frames=a.frames,
                                rate="60/1" if st.name == "udp" else "30/1")
        metadata = edge.stand_ins(a.objects)
        tapped = ["!", "zarndemotap", "location=" + tap, "!"]
        logged = "savepath=" + self.path("sender-documents.txt")
        if not st.encoded:
            return video + ["!"] + metadata + tapped + self.mux + [logged]
        encoder = edge.encoder(st.codec, st.encoder, st.stream_format)
        if self.before_encoder:
            # As in an SDK pipeline: inference on raw frames, the document
            # through the encoder as a document meta, then into the bytes.
            return (video + ["!"] + metadata + tapped + ["zarnnvmetamux", "carrier=meta", logged,
                                                         "!"] + encoder +
                    ["!", "tee", "name=encoded"] + self._references() +
                    ["encoded.", "!", "queue", "!"] + self.mux +
                    ["savepath=" + self.path("sender-written-documents.txt")])
        # With a relay, whose taps compare access units, the demo's
        # stand-ins for the SDK attach their metadata after the encoder.
        return (video + ["!"] + encoder + ["!", "tee", "name=encoded"] + self._references() +
                ["encoded.", "!", "queue", "!"] + metadata + tapped + self.mux + [logged])

    def _references(self):
        """The encoder's own stream, as the checks compare it with what
        arrived: decoded; as the stage should give it back; for ffmpeg; and
        recorded without the document."""
        st = self.stage
        # The reference sinks never hold a branch in preroll: the encoder's
        # allocation query waits at the tee for every branch's queue, and a
        # queue whose sink waits for preroll answers it only once the
        # pipeline has prerolled, which an RTSP server's media, prerolling
        # on its payloader, never does then.
        references = ["fakesink", "sync=false", "async=false"]
        branches = ["encoded.", "!", "queue", "!"] + self.decode() + [
            "!", "zarndemotap", "location=" + self.path("sender-decoded.tsv"), "!"] + references
        if st.reframed or self.before_encoder:
            # The access units the receiver's demux must give back: the
            # encoder's own, or, where the stage rewrites the framing, the
            # same stream through the stage without the mux.
            through = ["!"] + st.plain if st.reframed else []
            timing = ["timing-location=" + self.path("sender-timing.tsv")] if st.bframes else []
            branches += ["encoded.", "!", "queue"] + through + [
                "!", "zarndemotap", "location=" + self.path("sender-units.tsv")] + timing + [
                "!"] + references
        if self.ffmpeg_port:
            branches += ["encoded.", "!", "queue", "!", "filesink",
                         "location=" + self.path("plain.h264")]
        if st.run == "recording":
            branches += ["encoded.", "!", "queue", "!"] + st.sender(
                self.path("plain." + st.name))
        return branches

    def relay(self, source, after, sink):
        """A relay: demuxes what arrived and muxes it again for the next
        hop. Behind a faulty link what arrived and what it passed on are
        both written down."""
        a, st = self.args, self.stage
        demux = ["zarnnvmetademux"]
        if a.fault:
            demux = ["zarndemotap", "location=" + self.path("relay-arrived.tsv"), "!"] + demux
        # tsdemux does not say how the H.264 stream is aligned, and mpegtsmux
        # takes whole access units only. Each buffer is one (the sender's
        # mpegtsmux got them so): capssetter says so and leaves the bytes
        # alone. A parser would do it too, but it moves each buffer's
        # metadata to the access unit before.
        if st.encoded and not st.sei:
            demux += ["!", "capssetter", "caps=video/x-%s,alignment=(string)au" % st.codec]
        return (source + after + ["!"] + demux + ["!", "zarndemotap",
                "location=" + self.path("relay.tsv"), "!"] + self.mux +
                ["savepath=" + self.path("relay-documents.txt"), "!"] + sink)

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
            # access unit before.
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

    def memcheck(self, name):
        """The prefix of a relay or a receiver: valgrind's memcheck when
        asked."""
        if not self.args.memcheck:
            return []
        return ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
                "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                "--suppressions=" + os.path.join(os.path.dirname(edge.__file__),
                                                 "memcheck.supp"),
                "--log-file=" + self.path(name + "-memcheck.log")]
