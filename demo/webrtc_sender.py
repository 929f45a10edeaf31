#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""One WebRTC session of the live view: the sender's launch line (the
arguments, ending in a webrtcbin named "webrtc") run in this process, with
the signalling on standard input and output, one JSON object a line:

    out  {"offer": SDP}         every candidate in it (no trickle)
    in   {"answer": SDP}
    out  {"ended": STATUS}      the stream ended (0) or failed (1)

The ICE agent gathers on 127.0.0.1 only: the session never leaves the
machine. Needs GStreamer's Python bindings (python3-gi,
gir1.2-gst-plugins-bad-1.0); started by web_view.py --mode webrtc.
"""

import json
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstWebRTC", "1.0")
from gi.repository import GLib, Gst, GstSdp, GstWebRTC  # noqa: E402


# Standard output carries only the signalling: what elements print (the
# mux's "savepath" messages) goes to standard error, the log.
SIGNALLING = os.fdopen(os.dup(1), "w")
os.dup2(2, 1)


def say(message):
    SIGNALLING.write(json.dumps(message) + "\n")
    SIGNALLING.flush()


def main(argv):
    Gst.init(None)
    pipeline = Gst.parse_launch(" ".join(argv))
    webrtc = pipeline.get_by_name("webrtc")
    loop = GLib.MainLoop()
    status = [0]
    offered = [False]

    # Host candidates on loopback only, before anything is gathered. The
    # agent's wrapper is kept for the life of the process: webrtcbin hands
    # the agent out without a reference of its own (GStreamer 1.22), and the
    # wrapper's going would free it.
    agent = webrtc.props.ice_agent
    agent.emit("add-local-ip-address", "127.0.0.1")

    def offer_when_gathered(*_):
        if offered[0] or webrtc.props.ice_gathering_state != \
                GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            return
        offered[0] = True
        say({"offer": webrtc.props.local_description.sdp.as_text()})

    def on_offer(promise, _):
        promise.wait()
        # The reply holds the offer: both live to the end of this function.
        reply = promise.get_reply()
        offer = reply.get_value("offer")
        webrtc.emit("set-local-description", offer, Gst.Promise.new())
        offer_when_gathered()

    def on_negotiation_needed(element):
        element.emit("create-offer", None, Gst.Promise.new_with_change_func(on_offer, None))

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        message = json.loads(line)
        if "answer" in message:
            _, sdp = GstSdp.SDPMessage.new_from_text(message["answer"])
            answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, sdp)
            webrtc.emit("set-remote-description", answer, Gst.Promise.new())
        return True

    def on_message(_, message):
        if message.type == Gst.MessageType.EOS:
            loop.quit()
        elif message.type == Gst.MessageType.ERROR:
            error, debug = message.parse_error()
            sys.stderr.write("error: %s (%s)\n" % (error.message, debug))
            status[0] = 1
            loop.quit()

    # webrtcbin does not end the pipeline's stream: the session ends a
    # second after the end of stream reached it, once the last packets left.
    def on_event(pad, info):
        if info.get_event().type == Gst.EventType.EOS:
            GLib.timeout_add(1000, loop.quit)
        return Gst.PadProbeReturn.OK

    for pad in webrtc.sinkpads:
        pad.add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, on_event)
    webrtc.connect("on-negotiation-needed", on_negotiation_needed)
    webrtc.connect("notify::ice-gathering-state", offer_when_gathered)
    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    pipeline.set_state(Gst.State.PLAYING)
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    pipeline.set_state(Gst.State.NULL)
    say({"ended": status[0]})
    # The bindings' wrapper of the ICE agent must not outlive webrtcbin's.
    sys.stderr.flush()
    os._exit(status[0])


if __name__ == "__main__":
    main(sys.argv[1:])
