# SPDX-License-Identifier: LGPL-2.1-or-later
"""What came through, judged: the report program on the taps and the
document logs, and the checks of the consumers that ran beside the demux
(decoders, ffmpeg, the ball in the pixels, the contact sheet)."""

import os
import re
import shutil
import subprocess
import sys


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
        return _faults(run, status, reporter) or result
    relay_tap = []
    if a.relay:
        relay_tap = ["--relay", run.path("relay.tsv")]
        if not _relayed(run, status):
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


def _relay_failed(run, status):
    if status["relay"] != 0:
        print("relay exited with status %d (see %s)" % (status["relay"], run.path("relay.log")))
        return True
    return False


def _faults(run, status, reporter):
    """Behind a faulty link: the relay passed each buffer on exact or
    untouched with a warning, and the receiver got what it passed on."""
    a, st = run.args, run.stage
    result = 1 if _relay_failed(run, status) else 0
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


def _relayed(run, status):
    """The relay wrote the sender's documents again."""
    sent = mask(run.path("sender-documents.txt"))
    relayed = mask(run.path("relay-documents.txt"))
    if _relay_failed(run, status):
        return False
    if run.stage.lossy and set(relayed) <= set(sent):
        print("relay: %d documents, each one of the sender's (\"pipeline_time\" aside)"
              % len(relayed))
    elif relayed == sent:
        print("relay: %d documents, each the sender's (\"pipeline_time\" aside)" % len(relayed))
    else:
        print("relay: its documents differ from the sender's (see %s)"
              % run.path("relay-documents.txt"))
        return False
    return True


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
