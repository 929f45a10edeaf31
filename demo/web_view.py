#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The live view: the demo's sender as an SDK pipeline has it (detector on
raw frames, zarnnvmetamux carrier=meta, x264enc, zarnnvmetamux carrier=sei)
into a stream a browser plays, and a small web server on 127.0.0.1 that
serves it with the page (web/demo/view.html), which draws each frame with its
boxes, read from the stream itself.

    web_view.py --build DIR [--mode hls|nginx|webrtc] [--frames N] [--out DIR] [--port P]

hls:    the sender writes HLS itself (hlssink2).
nginx:  the sender publishes over RTMP (flvmux ! rtmp2sink) to an nginx with
        the RTMP module, started here on 127.0.0.1 with a configuration of
        its own, whose HLS output the page plays.
webrtc: each page that opens starts a sender of its own into webrtcbin
        (demo/webrtc_sender.py); this server carries the offer and the
        answer. ICE uses 127.0.0.1 only.

Prints the page's address on a line of its own, then runs until
interrupted (Ctrl-C); with --frames the sender stops after N frames and the
stream ends, the server goes on. Exit status: 0, 1 on a failure, 77 where a
needed program or element is missing.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import edge_pipeline as edge  # noqa: E402
import zarn_processes as zp  # noqa: E402

WEB = os.path.join(os.path.dirname(HERE), "web")
# The page, in web/demo/; the library it reads the stream with is web/src/.
PAGE = "/demo/view.html"
# Short segments keep the delay short: hls.js starts three segments behind
# the live edge.
SEGMENT_SECONDS = 1
NGINX_RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".json": "application/json",
    ".m3u8": "application/vnd.apple.mpegurl",
    ".ts": "video/mp2t",
    ".png": "image/png",
}


def sender(args, out, sink):
    """The sender's pipeline description, ending in `sink`: the edge's, with
    a key frame at each segment's start."""
    options = [o for o in edge.ENCODERS["h264"] if not o.startswith("key-int-max=")]
    # Constrained baseline: what every browser decodes, WebRTC's included.
    profile = ["profile=constrained-baseline"] if args.mode == "webrtc" else []
    return (edge.ball_video(args.width, args.height, frames=args.frames, live=True) +
            ["!"] + edge.stand_ins(args.objects) +
            ["!", "zarnnvmetamux", "carrier=meta", "!"] +
            edge.encoder("h264", options + ["key-int-max=%d" % (30 * SEGMENT_SECONDS)],
                         extra_caps=profile) +
            ["!", "zarnnvmetamux", "carrier=sei",
             "savepath=" + os.path.join(out, "written-documents.txt"),
             "!", "h264parse", "!"] + sink)


WEBRTC_SINK = ["rtph264pay", "config-interval=-1", "pt=96", "!",
               "application/x-rtp,media=video,encoding-name=H264,payload=96", "!",
               "webrtcbin", "name=webrtc", "bundle-policy=max-bundle"]


def gi_python():
    """A Python with GStreamer's WebRTC bindings (the system's, where another
    one comes first on the PATH)."""
    for python in ("python3", "/usr/bin/python3"):
        if subprocess.call([python, "-c", 'import gi; gi.require_version("GstWebRTC", "1.0"); '
                            'from gi.repository import GstWebRTC'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            return python
    return None


class WebRtcSessions:
    """One sender at a time, for the page that opened last; the offer and
    the answer go through the sender's standard input and output."""

    def __init__(self, python, pipeline, out, env):
        self.python = python
        self.pipeline = pipeline
        self.out = out
        self.env = env
        self.lock = threading.Lock()
        self.process = None
        self.count = 0
        self.ended = []

    def offer(self):
        with self.lock:
            self._stop()
            self.count += 1
            log = open(os.path.join(self.out, "webrtc-sender-%d.log" % self.count), "wb")
            self.process = subprocess.Popen(
                [self.python, os.path.join(HERE, "webrtc_sender.py")] + self.pipeline,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=self.env,
                universal_newlines=True)
            log.close()
            process = self.process
        line = process.stdout.readline()
        if not line:
            raise zp.RunError("the WebRTC sender ended without an offer")
        offer = json.loads(line)["offer"]
        threading.Thread(target=self._watch, args=(process,), daemon=True).start()
        return offer

    def answer(self, sdp):
        with self.lock:
            if self.process is None or self.process.poll() is not None:
                raise zp.RunError("no WebRTC sender to answer")
            self.process.stdin.write(json.dumps({"answer": sdp}) + "\n")
            self.process.stdin.flush()

    def _watch(self, process):
        for line in process.stdout:
            message = json.loads(line)
            if "ended" in message:
                print("the sender ended with status %d (see %s)" % (
                    message["ended"], os.path.join(self.out, "webrtc-sender-%d.log" % self.count)),
                    flush=True)

    def _stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=zp.STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        with self.lock:
            self._stop()


def hls_sink(hls_dir, keep_all):
    return ["hlssink2", "target-duration=%d" % SEGMENT_SECONDS,
            "location=" + os.path.join(hls_dir, "segment%05d.ts"),
            "playlist-location=" + os.path.join(hls_dir, "playlist.m3u8")] + (
        ["playlist-length=0", "max-files=0"] if keep_all else
        ["playlist-length=6", "max-files=12"])


def nginx_config(out, hls_dir, port):
    user = "user root;\n" if os.geteuid() == 0 else ""
    return """load_module %s;
%sdaemon off;
master_process off;
pid %s;
error_log %s info;
events {}
rtmp {
    server {
        listen 127.0.0.1:%d;
        application live {
            live on;
            hls on;
            hls_path %s;
            hls_fragment %ds;
            hls_playlist_length 600s;
            hls_cleanup off;
        }
    }
}
""" % (NGINX_RTMP_MODULE, user, os.path.join(out, "nginx.pid"),
       os.path.join(out, "nginx-error.log"), port, hls_dir, SEGMENT_SECONDS)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def handler(routes, sessions=None):
    """Serves files under the first route whose prefix the path has, and the
    WebRTC signalling."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            path = self.path.split("?", 1)[0]
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(min(length, 1 << 20))
            if sessions is None or path not in ("/webrtc/offer", "/webrtc/answer"):
                return self.send_error(404)
            try:
                if path == "/webrtc/offer":
                    reply = {"sdp": sessions.offer()}
                else:
                    sessions.answer(json.loads(body.decode("utf-8"))["sdp"])
                    reply = {}
            except (zp.RunError, ValueError, KeyError) as e:
                return self.send_error(500, str(e))
            data = json.dumps(reply).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path, _, query = self.path.partition("?")
            if path == "/":
                # The page's relative addresses are those of its folder.
                self.send_response(302)
                self.send_header("Location", PAGE + ("?" + query if query else ""))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            for prefix, root in routes:
                if path.startswith(prefix):
                    relative = path[len(prefix):]
                    break
            else:
                return self.send_error(404)
            target = os.path.realpath(os.path.join(root, relative))
            if not target.startswith(os.path.realpath(root) + os.sep) or \
                    not os.path.isfile(target):
                return self.send_error(404)
            with open(target, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", CONTENT_TYPES.get(
                os.path.splitext(target)[1], "application/octet-stream"))
            self.send_header("Content-Length", str(len(body)))
            # A live playlist changes from second to second.
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    return Handler


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="web_view.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--mode", choices=["hls", "nginx", "webrtc"], default="hls")
    parser.add_argument("--frames", type=int, default=0,
                        help="frames the sender sends (default: until interrupted)")
    parser.add_argument("--objects", type=int, default=5)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    parser.add_argument("--port", type=int, default=0,
                        help="the page's port on 127.0.0.1 (default: one the system gives)")
    parser.add_argument("--out", help="where the stream and the logs go (a new directory)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="zarn-view-",
                                                                      dir="/tmp")
    os.makedirs(out, exist_ok=True)
    hls_dir = os.path.join(out, "hls")
    shutil.rmtree(hls_dir, ignore_errors=True)
    os.makedirs(hls_dir)
    # The mux appends to its document log.
    written = os.path.join(out, "written-documents.txt")
    if os.path.exists(written):
        os.remove(written)
    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.pathsep.join([os.path.join(build, "src"),
                                              os.path.join(build, "demo", "gstzarndemo")])
    env["GST_REGISTRY"] = os.path.join(out, "registry.bin")

    needs = ["x264enc", "h264parse"] + {"hls": ["hlssink2"], "nginx": ["flvmux", "rtmp2sink"],
                                        "webrtc": ["rtph264pay", "webrtcbin", "nicesrc"]}[args.mode]
    missing = zp.missing_elements(needs, env)
    if missing:
        print("skipped: the view needs GStreamer's %s element, which this machine lacks"
              % missing[0])
        return 77
    if not os.path.isdir(os.path.join(WEB, "node_modules", "hls.js")):
        print("skipped: web/node_modules is missing: run scripts/web-deps.sh")
        return 77
    if args.mode == "nginx" and not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")) \
            or args.mode == "nginx" and not os.path.exists(NGINX_RTMP_MODULE):
        print("skipped: the nginx view needs nginx and its RTMP module (libnginx-mod-rtmp)")
        return 77

    sessions = None
    if args.mode == "webrtc":
        python = gi_python()
        if not python:
            print("skipped: the WebRTC view needs GStreamer's Python bindings (python3-gi, "
                  "gir1.2-gst-plugins-bad-1.0)")
            return 77
        sessions = WebRtcSessions(python, sender(args, out, WEBRTC_SINK), out, env)
    server = Server(("127.0.0.1", args.port), handler([("/hls/", hls_dir), ("/", WEB)], sessions))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    running = zp.stop_on_signals()
    try:
        with zp.Processes() as procs:
            streamer = None
            if args.mode == "hls":
                sink = hls_sink(hls_dir, keep_all=bool(args.frames))
                playlist = "playlist.m3u8"
            elif args.mode == "nginx":
                rtmp_port = zp.free_port("tcp")
                config = os.path.join(out, "nginx.conf")
                with open(config, "w") as f:
                    f.write(nginx_config(out, hls_dir, rtmp_port))
                nginx = procs.start(zp.Process("nginx", [
                    shutil.which("nginx") or "/usr/sbin/nginx", "-p", out, "-c", config],
                    os.path.join(out, "nginx.log")))
                nginx.wait_for_socket("tcp", rtmp_port)
                sink = ["flvmux", "streamable=true", "!", "rtmp2sink",
                        "location=rtmp://127.0.0.1:%d/live/stream" % rtmp_port]
                playlist = "stream.m3u8"
            if sessions is None:
                streamer = procs.start(zp.Process("sender", zp.LAUNCH + sender(args, out, sink),
                                                  os.path.join(out, "sender.log"), env=env))
                address = "http://127.0.0.1:%d%s?src=/hls/%s" % (server.server_address[1],
                                                                    PAGE, playlist)
            else:
                address = "http://127.0.0.1:%d%s?webrtc" % (server.server_address[1], PAGE)
            print(address, flush=True)
            reported = False
            while running[0]:
                if streamer and not streamer.running() and not reported:
                    status = streamer.wait()
                    print("the sender ended with status %d (see %s)" % (
                        status, streamer.log_path), flush=True)
                    if status != 0:
                        return 1
                    reported = True
                time.sleep(0.2)
            return 0
    finally:
        if sessions:
            sessions.close()
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    zp.run_main(main, sys.argv[1:], (zp.RunError, "view: %s"))
