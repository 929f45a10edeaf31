#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""GStreamer's own objectdetectionoverlay draws what the demux restored: the
demo's stand-ins detect the ball of videotestsrc, the mux writes the
document, a byte stage (gdppay ! gdpdepay: bytes only, no metas) carries
it, the demux restores it with GStreamer's analytics metas, and the stock
overlay draws their boxes in magenta. On every frame the magenta outline
must lie on the ball: intersection over union of the outline's box and the
bright pixels' box at least 0.5.

    check_overlay.py BUILD_ROOT WORKDIR
"""

import os
import shutil
import subprocess
import sys

WIDTH, HEIGHT, FRAMES = 320, 240, 10


def box(points):
    if not points:
        return None
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)


def overlap(a, b):
    ix = max(0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    area = lambda r: (r[2] - r[0]) * (r[3] - r[1])
    return inter / float(area(a) + area(b) - inter)


def main(build, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, GST_PLUGIN_PATH=os.pathsep.join(
        [os.path.join(build, "src"), os.path.join(build, "demo", "gstzarndemo")]),
        GST_REGISTRY=os.path.join(work, "registry.bin"))
    if subprocess.call(["gst-inspect-1.0", "objectdetectionoverlay"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        print("skipped: no objectdetectionoverlay (GStreamer 1.24's analyticsoverlay plug-in)")
        return 77
    pipeline = [
        "gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=%d" % FRAMES, "!",
        "video/x-raw,format=I420,width=%d,height=%d,framerate=30/1" % (WIDTH, HEIGHT), "!",
        "zarndemorecords", "mux-width=1280", "mux-height=720", "!", "zarndemostreammux", "!",
        "zarndemodetector", "num-objects=0", "ball=true", "!", "zarnnvmetamux", "!",
        "gdppay", "!", "gdpdepay", "!", "zarnnvmetademux", "!", "videoconvert", "!",
        "video/x-raw,format=BGRx", "!", "objectdetectionoverlay", "draw-labels=false",
        "object-detection-outline-color=0xFFFF00FF", "!", "videoconvert", "!",
        "video/x-raw,format=RGB", "!", "multifilesink",
        "location=" + os.path.join(work, "frame%02d.rgb")]
    if subprocess.call(pipeline, env=env, timeout=60) != 0:
        print("the pipeline failed")
        return 1
    failures = 0
    for n in range(FRAMES):
        with open(os.path.join(work, "frame%02d.rgb" % n), "rb") as f:
            data = f.read()
        outline, ball = [], []
        for y in range(HEIGHT):
            row = data[y * WIDTH * 3:(y + 1) * WIDTH * 3]
            for x in range(WIDTH):
                r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
                if r > 200 and g < 80 and b > 200:
                    outline.append((x, y))
                elif r > 200 and g > 200 and b > 200:
                    ball.append((x, y))
        drawn, bright = box(outline), box(ball)
        value = overlap(drawn, bright) if drawn and bright else 0.0
        print("frame %d: outline %s, ball %s, overlap %.3f" % (n, drawn, bright, value))
        if value < 0.5:
            failures += 1
    print("%d of %d frames with the ball's box on the ball" % (FRAMES - failures, FRAMES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
