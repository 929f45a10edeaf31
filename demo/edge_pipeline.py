# SPDX-License-Identifier: LGPL-2.1-or-later
"""The edge's sender as an SDK pipeline has it, in pieces of gst-launch-1.0
words: the ball on raw frames, the demo's stand-ins for the SDK (the two
records, the stream muxer, a detector that finds the ball), the encoder.
The stage tests and the live view build their senders from these.

Runs on Python 3.6 (the boards' Python).
"""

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


def ball_video(width, height, frames=0, rate="30/1", live=False, motion=None):
    """videotestsrc's moving ball as I420 frames; frames 0: until stopped;
    motion: how the ball moves (videotestsrc's wavy, sweep or hsweep)."""
    source = ["videotestsrc"] + (["is-live=true"] if live else [])
    if frames:
        source.append("num-buffers=%d" % frames)
    if motion:
        source.append("motion=" + motion)
    return source + ["pattern=ball", "!", "video/x-raw,format=I420,width=%d,height=%d,"
                     "framerate=%s" % (width, height, rate)]


def stand_ins(objects, mux=(1280, 720), seed=7, first_id=1):
    """What the SDK's elements would attach: both records (the stream
    muxer's resolution `mux`), a batch of one frame, `objects` tracked and
    classified objects of which the first is the ball."""
    records = ["zarndemorecords", "mux-width=%d" % mux[0], "mux-height=%d" % mux[1]]
    if first_id != 1:
        records.append("first-id=%d" % first_id)
    return records + ["!", "zarndemostreammux", "!", "zarndemodetector",
                      "num-objects=%d" % objects, "seed=%d" % seed, "ball=true"]


def encoder(codec, options=None, stream_format="byte-stream", extra_caps=()):
    """The encoder (ENCODERS' options unless given) and the caps of whole
    access units it is to give."""
    return (list(options or ENCODERS[codec]) + ["!"] +
            [caps("video/x-" + codec, "stream-format=" + stream_format, "alignment=au",
                  *extra_caps)])
