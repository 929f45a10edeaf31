# SPDX-License-Identifier: LGPL-2.1-or-later
"""Several cameras into one server, as an SDK server runs them: each camera
sends H.264 with its document in an SEI message over RTP; the server
depayloads, demuxes, decodes, hands each camera's document to the stream
muxer (stand-in) in a batch of all cameras at a larger size, restores each
document into its camera's frame, runs a secondary classifier (stand-in) on
the ball's class of the restored objects, and splits the batch again by
pad_index. Each camera's documents are then compared with what that camera
sent, frame for frame, and its ball's box with its ball in the pixels."""

import json
import os
import time

import edge_pipeline as edge
import zarn_processes as zp

from .runner import launch

MOTIONS = ["wavy", "sweep", "hsweep"]
# The edge detector's labels in class id order (the demo detector's: the
# ball, then its four kinds), and the server's batch size.
LABELS = "ball;car;person;bicycle;truck"
BATCH = (1280, 720)
DETECTOR_ID = 1
CLASSIFIER_ID = 2
ID_STEP = 1000000
# The share of a camera's frames that may be lost on a loaded machine.
LOSS_ALLOWED = 0.1


class Cameras:
    """The pipelines of a run of several cameras and the files they
    write."""

    def __init__(self, args, stage, out):
        self.args = args
        self.stage = stage
        self.out = out
        # The cameras' frames, which their records also give as the size
        # after their own stream muxer.
        self.edge = (args.width, args.height)

    def path(self, name):
        return os.path.join(self.out, name)

    def memcheck(self, name):
        return []

    def sender(self, n, addr, port):
        """Camera n: its own ball motion, seed and identities."""
        a, st = self.args, self.stage
        return (edge.ball_video(self.edge[0], self.edge[1], frames=a.frames,
                                motion=MOTIONS[n % len(MOTIONS)]) + ["!"] +
                edge.stand_ins(a.objects, mux=self.edge, seed=7 + n, first_id=1 + n * ID_STEP) +
                ["!", "zarnnvmetamux", "carrier=meta",
                 "savepath=" + self.path("sender-documents-cam%d.txt" % n), "!"] +
                edge.encoder(st.codec) + ["!", "zarnnvmetamux", "carrier=sei", "!"] +
                st.sender(addr, port, "true", False))

    def server(self, ports):
        """Every camera's way into the stream muxer, the batch restored and
        classified, and each camera's frames logged again."""
        a, st = self.args, self.stage
        words = (["zarndemostreammux", "name=m", "batch-size=%d" % a.cameras,
                  "width=%d" % BATCH[0], "height=%d" % BATCH[1],
                  # A frame lost on the way must not hold the batch up for
                  # long: a camera that stops sends no EOS.
                  "batched-push-timeout=200000"] +
                 (["new-muxer=true"] if a.new_muxer else []) +
                 ["!", "zarnnvmetademux", "unique-component-id=%d" % DETECTOR_ID,
                  "labels=" + LABELS, "!", "zarndemoclassifier",
                  "unique-id=%d" % CLASSIFIER_ID, "operate-on-gie-id=%d" % DETECTOR_ID,
                  "operate-on-class-ids=0", "!", "zarndemostreamdemux", "name=d"])
        for n, port in enumerate(ports):
            words += ["d.src_%d" % n, "!", "queue", "!", "zarndemoballcheck",
                      "location=" + self.path("ball-cam%d.tsv" % n), "!", "zarnnvmetamux",
                      "savepath=" + self.path("server-documents-cam%d.txt" % n), "!",
                      "fakesink", "sync=false"]
        for n, port in enumerate(ports):
            source, after = st.receiver("127.0.0.1", port)
            words += source + after + [
                "!", "zarnnvmetademux", "!", st.codec + "parse", "!", "avdec_" + st.codec,
                "!", "zarnnvmetademux", "restore=frame-meta", "!", "queue", "!",
                "m.sink_%d" % n]
        return words


def run_cameras(args, stage, out, env, procs):
    """Starts the server and the cameras and waits for them; the run's exit
    status."""
    run = Cameras(args, stage, out)
    ports = [zp.free_port("udp") for _ in range(args.cameras)]
    server = procs.start(launch("receiver", run, run.server(ports), env))
    for port in ports:
        server.wait_for_socket("udp", port)
    senders = [procs.start(launch("sender-cam%d" % n, run, run.sender(n, "127.0.0.1", port),
                                  env))
               for n, port in enumerate(ports)]
    statuses = [s.wait() for s in senders]
    _drain(server, [run.path("server-documents-cam%d.txt" % n) for n in range(args.cameras)])
    result = 0 if server.wait() == 0 and not any(statuses) else 1
    if result:
        print("a sender or the server failed (see %s)" % out)
    for n in range(args.cameras):
        if not check_camera(run, n):
            result = 1
    return result


def _drain(process, paths):
    """Interrupts the process once none of its logs has grown for a while."""
    last = [-1, time.monotonic()]

    def quiet():
        if not process.running():
            return True
        size = sum(os.path.getsize(p) for p in paths if os.path.exists(p))
        now = time.monotonic()
        if size != last[0]:
            last[0], last[1] = size, now
        return now - last[1] >= zp.DRAIN_IDLE_SECONDS

    zp.poll(quiet, zp.DRAIN_SECONDS, step=0.2)
    process.interrupt()


def documents(path):
    """The frames of a savepath log, by identity."""
    frames = {}
    if not os.path.exists(path):
        return frames
    with open(path) as f:
        for line in f:
            line = line.strip().rstrip(",")
            if line:
                for frame in json.loads(line)["frames"]:
                    frames[frame["id"]] = frame
    return frames


def _scaled(value, scale, limit):
    return min(max(value * scale, 0.0), limit)


def _box_matches(sent, served, sx, sy):
    """The server's box is the camera's, scaled to the batch and clipped."""
    left, top = _scaled(sent["left"], sx, BATCH[0]), _scaled(sent["top"], sy, BATCH[1])
    right = _scaled(sent["left"] + sent["width"], sx, BATCH[0])
    bottom = _scaled(sent["top"] + sent["height"], sy, BATCH[1])
    want = [left, top, right - left, bottom - top]
    got = [served["left"], served["top"], served["width"], served["height"]]
    return all(abs(w - g) <= 0.01 * max(1.0, abs(w)) for w, g in zip(want, got))


def frame_mismatch(sent, served, edge_size):
    """Why the server's frame is not the camera's; None when it is."""
    sx, sy = BATCH[0] / edge_size[0], BATCH[1] / edge_size[1]
    if served.get("resolution", {}).get("mux") != list(BATCH):
        return "the server's frame does not say the batch's size as mux"
    if served.get("ts", {}).get("received") != sent.get("ts", {}).get("received"):
        return "another reception time"
    if len(sent["objects"]) != len(served["objects"]):
        return "%d objects sent, %d served" % (len(sent["objects"]), len(served["objects"]))
    for i, (a, b) in enumerate(zip(sent["objects"], served["objects"])):
        for key in ("obj_label", "confidence"):
            if a.get(key) != b.get(key):
                return "object %d: %s differs" % (i, key)
        if (a.get("tracker") or {}).get("object_id") != (b.get("tracker") or {}).get("object_id"):
            return "object %d: another tracker id" % i
        if not _box_matches(a, b, sx, sy):
            return "object %d: box %s is not the camera's scaled" % (i, b)
        own = [c for c in b.get("classes", []) if c.get("classifier_id") != CLASSIFIER_ID]
        if own != a.get("classes", []):
            return "object %d: classes differ" % i
        classified = len(own) != len(b.get("classes", []))
        if classified != (a["obj_label"] == "ball"):
            return "object %d (%s): the server's classifier %s it" % (
                i, a["obj_label"], "classified" if classified else "did not classify")
    return None


def check_camera(run, n):
    """Camera n's frames at the server are its own, and its ball's box lies
    on its ball."""
    sent = documents(run.path("sender-documents-cam%d.txt" % n))
    served = documents(run.path("server-documents-cam%d.txt" % n))
    ok = True
    mismatches = 0
    for frame_id, frame in sorted(served.items()):
        if frame_id in sent:
            why = frame_mismatch(sent[frame_id], frame, run.edge)
        else:
            why = "never sent by this camera"
        if why:
            if mismatches < 3:
                print("camera %d, frame %d: %s" % (n, frame_id, why))
            mismatches += 1
    lost = len(sent) - len(served)
    if mismatches or not sent or lost > LOSS_ALLOWED * len(sent):
        ok = False
    overlaps = []
    path = run.path("ball-cam%d.tsv" % n)
    if os.path.exists(path):
        with open(path) as f:
            overlaps = [float(line.split()[1]) for line in f if line.split()[1:] != ["-"]]
    low = [o for o in overlaps if o < 0.5]
    if low or len(overlaps) < 0.8 * len(served):
        ok = False
    print("camera %d: %d frames sent, %d at the server (%d lost), %d not the camera's; "
          "ball measured on %d frames, %d below 0.5 overlap%s" % (
              n, len(sent), len(served), max(lost, 0), mismatches, len(overlaps), len(low),
              "" if not overlaps else " (lowest %.3f)" % min(overlaps)))
    return ok
