#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""H.265 with temporal layers: every SEI message of ours has the TemporalId
of its access unit's first slice.

    check_temporal_id.py BUILD_ROOT WORKDIR

x265enc writes a stream with two temporal layers; the mux (carrier=sei)
puts a message into every access unit; the stream is read back here, NAL
unit by NAL unit, as a sub-layer extractor would. Skipped (77) without
x265enc.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import zarn_processes as zp  # noqa: E402

UUID = bytes.fromhex("a2a4f8dd76e849db8cbd2714e0786fb5")
FRAMES = 60


def nal_units(data):
    """The NAL units of an Annex B byte stream, start codes taken off."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > start and data[end - 1] == 0:
            end -= 1
        yield data[start:end]


def main():
    build_root, workdir = sys.argv[1:3]
    os.makedirs(workdir, exist_ok=True)
    env = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build_root, "src"),
               GST_REGISTRY=os.path.join(workdir, "registry.bin"))
    missing = zp.missing_elements(["x265enc"], env)
    if missing:
        print("skipped: needs GStreamer's x265enc, which this machine lacks")
        return 77
    stream = os.path.join(workdir, "layers.h265")
    launch = zp.Process("encoder", zp.LAUNCH + [
        "videotestsrc", "num-buffers=%d" % FRAMES, "!", "video/x-raw,width=320,height=240", "!",
        "x265enc", "speed-preset=ultrafast",
        "option-string=bframes=3:b-adapt=0:temporal-layers=1", "!",
        "video/x-h265,stream-format=byte-stream,alignment=au", "!", "zarnnvmetamux",
        "carrier=sei", "!", "filesink", "location=" + stream], os.path.join(workdir, "encoder.log"),
        env=env).start()
    if launch.wait() != 0:
        print("FAILED: the encoder's pipeline failed (see %s)" % launch.log_path)
        return 1
    with open(stream, "rb") as f:
        data = f.read()
    messages = []  # TemporalId of each message of ours, waiting for its slice
    checked = wrong = 0
    layers = set()
    for nal in nal_units(data):
        if len(nal) < 3:
            continue
        kind, tid = nal[0] >> 1 & 0x3F, (nal[1] & 7) - 1
        if kind == 39 and nal[2] == 5 and UUID in nal[3:24]:
            messages.append(tid)
        elif kind <= 31:
            layers.add(tid)
            for seen in messages:
                checked += 1
                wrong += seen != tid
            messages = []
    print("%d messages checked against their access unit's first slice, %d with another "
          "TemporalId; TemporalIds in the stream: %s" % (checked, wrong, sorted(layers)))
    if checked != FRAMES or wrong or len(layers) < 2:
        print("FAILED: expected %d messages, each with its slice's TemporalId, in a stream of "
              "two temporal layers" % FRAMES)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
