# SPDX-License-Identifier: LGPL-2.1-or-later
"""The processes of one run: where sender, relay and receiver run, in which
order they start, and how each kind of stage is waited for."""

import os
import re
import subprocess
import sys

import zarn_processes as zp

from .table import LINK_FAULTS

DEMO = os.path.dirname(os.path.abspath(zp.__file__))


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
    prefix = zp.Hosts.run_in(namespace) + (run.memcheck(name) if memcheck else [])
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
    status = {"sender": 0, "relay": 0, "receiver": 0}
    kinds = {"network": _network, "shm": _shm, "recording": _recording, "server": _server}
    receiver = kinds[run.stage.run](run, env, procs, where, status)
    status["receiver"] = receiver.wait()
    return status


def _network(run, env, procs, where, status):
    """The receiver listens; a relay (behind a faulty link) listens in front
    of it; the sender sends. The receiver's, once the sender has ended."""
    a, st = run.args, run.stage
    port = zp.free_port(st.port)
    source, after = st.receiver(where.recv_addr, port)
    receiver = procs.start(launch("receiver", run, source + after + ["!"] + run.check(), env,
                                  where.recv, memcheck=True))
    receiver.wait_for_socket(st.port, port)
    ffmpeg = _ffmpeg(run, procs) if run.ffmpeg_port else None
    send_addr, send_port = where.recv_addr, port
    relay = link = None
    if a.relay:
        relay_port = zp.free_port(st.port)
        source, after = st.receiver(where.relay_addr, relay_port)
        pipeline = run.relay(source, after, st.sender(where.recv_addr, port, "false", True))
        relay_env = dict(env, GST_DEBUG=os.environ.get("ZARN_RELAY_DEBUG", "zarnnvmetademux:2"))
        relay = procs.start(launch("relay", run, pipeline, relay_env, where.relay, memcheck=True))
        relay.wait_for_socket(st.port, relay_port)
        send_addr, send_port = where.relay_addr, relay_port
        if a.fault in LINK_FAULTS:
            link_port = zp.free_port("udp")
            link = procs.start(zp.Process(
                "fault-link", [sys.executable, os.path.join(DEMO, "fault_link.py"),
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
    return receiver


def _ffmpeg(run, procs):
    """ffmpeg as a second receiver of the RTP stream, from an SDP file."""
    write_sdp(run.path("stream.sdp"), run.ffmpeg_port)
    # Its parser holds the last access unit until the next one begins, which
    # never comes: it stops by itself after the frame before it, once its
    # input has timed out (which it logs as an error of its own).
    ffmpeg = procs.start(zp.Process(
        "ffmpeg", ["ffmpeg", "-nostdin", "-y", "-v", "error", "-protocol_whitelist",
                   "file,udp,rtp", "-i", run.path("stream.sdp"), "-map", "0:v",
                   "-frames:v", str(run.args.frames - 1), "-f", "framemd5",
                   run.path("ffmpeg-rtp.md5")], run.path("ffmpeg-rtp.log")))
    ffmpeg.wait_for_socket("udp", run.ffmpeg_port)
    return ffmpeg


def _shm(run, env, procs, where, status):
    """The sender listens on a socket; the receiver connects."""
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
    return receiver


def _recording(run, env, procs, where, status):
    """The sender writes a file, which the receiver then reads."""
    st = run.stage
    path = run.path("stream." + ("gdp" if st.name == "file" else st.name))
    sender = procs.start(launch("sender", run, run.sender(run.path("sender.tsv")) + ["!"] +
                                st.sender(path), env))
    status["sender"] = sender.wait()
    source, after = st.receiver(path)
    return procs.start(launch("receiver", run, source + after + ["!"] + run.check(), env))


def _server(run, env, procs, where, status):
    """The RTSP server is the sender: its media is made when the receiver
    connects, and ends with the last frame; the receiver is drained."""
    st = run.stage
    port = zp.free_port("tcp")
    media = " ".join(run.sender(run.path("sender.tsv")))
    server = procs.start(zp.Process(
        "sender", [rtsp_python(), os.path.join(DEMO, "rtsp_server.py"), "--port", str(port),
                   "--launch", "( %s ! rtph264pay name=pay0 pt=96 )" % media],
        run.path("sender.log"), env=env))
    server.wait_for_socket("tcp", port)
    source, after = st.receiver("127.0.0.1", port)
    receiver = procs.start(launch("receiver", run, source + after + ["!"] + run.check(), env))
    zp.drain(receiver, run.path("receiver.tsv"))
    server.kill()
    return receiver
