# SPDX-License-Identifier: LGPL-2.1-or-later
"""The command line of the stage tests: which stage, how many frames and
objects, a relay, hosts, faults and memcheck; what goes with what is
decided here, once."""

import argparse
import os
import shutil
import tempfile
import time

import zarn_processes as zp

from .cameras import run_cameras
from .checks import report
from .pipelines import Run
from .runner import Topology, gstreamer_version, rtsp_python, run_stage
from .table import FAULTS, LINK_FAULTS, STAGES, STAGE_NAMES, stage_named


def parse_args(argv):
    stages = "\n".join("  %-17s %s" % (s.name, s.description) for s in STAGES)
    parser = argparse.ArgumentParser(
        prog="run_demo.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="A sender and a receiver joined only by a byte stage; every buffer's "
                    "payload and metadata are compared.",
        epilog="stages:\n" + stages + "\n\nOn the H.264 and H.265 stages the stand-ins for "
               "the SDK run on raw frames before the encoder (carrier=meta), the receiver "
               "restores after its decoder and checks the ball's box against the decoded "
               "pixels; with --relay they run after the encoder. A consumer without the demux "
               "decodes what the SEI stages carried, in GStreamer and, for the recordings and "
               "rtp-h264 on one host, in ffmpeg.\nExit status: 0 all exact, 1 a mismatch or "
               "failure, 2 bad options, 77 skipped (a missing plug-in, no network "
               "namespaces).")
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--stage", default="tcp", choices=STAGE_NAMES, metavar="STAGE",
                        help="the byte stage (below; default tcp)")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--objects", type=int, default=5, help="objects per frame")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    parser.add_argument("--out", help="where logs, taps and pictures go (a new directory)")
    parser.add_argument("--relay", action="store_true",
                        help="a third process between them demuxes and muxes again, and must "
                             "write the sender's documents again (network stages)")
    parser.add_argument("--hosts", type=int, default=1, choices=[1, 2, 3],
                        help="2: sender and receiver on hosts of their own (network "
                             "namespaces, 10.77.N.1 and .2); 3 (with --relay): the relay on a "
                             "third between them (10.78.N.x towards the receiver)")
    parser.add_argument("--fault", choices=FAULTS, metavar="KIND",
                        help="with --relay: damage a share of the datagrams in front of the "
                             "relay (%s), or kill the sender mid-stream and start it again "
                             "(restart)" % ", ".join(LINK_FAULTS))
    parser.add_argument("--fault-rate", type=float, default=0.1, metavar="P",
                        help="the share of datagrams damaged (default 0.1)")
    parser.add_argument("--memcheck", action="store_true",
                        help="relay and receiver under valgrind's memcheck")
    parser.add_argument("--cameras", type=int, default=1, metavar="N",
                        help="N cameras (2 to 8) into one server, which batches them in the SDK's "
                             "stream muxer (stand-in) at 1280x720, restores each camera's "
                             "document into its frame, and splits the batch again; leaves "
                             "sender-documents-camK.txt and server-documents-camK.txt "
                             "(RTP stages with the SEI)")
    parser.add_argument("--new-muxer", action="store_true",
                        help="with --cameras: the stream muxer behaves as the SDK's newer one "
                             "(6.1 and later) rather than the classic one")
    args = parser.parse_args(argv)
    stage = stage_named(args.stage)
    # What goes with what, in one place.
    network_names = ", ".join(s.name for s in STAGES if s.network)
    if args.relay and not stage.network:
        parser.error("--relay needs a network stage (%s)" % network_names)
    if args.hosts > 1 and not stage.network:
        parser.error("--hosts needs a network stage (%s)" % network_names)
    if args.hosts == 3 and not args.relay:
        parser.error("--hosts 3 needs --relay")
    if args.cameras != 1:
        served = [s.name for s in STAGES if s.sei and s.datagrams and s.network]
        if not 2 <= args.cameras <= 8 or stage.name not in served:
            parser.error("--cameras takes 2 to 8 cameras, on one of the stages %s" %
                         ", ".join(served))
        if args.relay or args.hosts > 1 or args.memcheck:
            parser.error("--cameras runs on one host, without a relay or memcheck")
    elif args.new_muxer:
        parser.error("--new-muxer needs --cameras")
    if args.fault and not (args.relay and args.fault in stage.faults):
        parser.error("--fault %s needs --relay and one of the stages %s" % (
            args.fault, ", ".join(s.name for s in STAGES if args.fault in s.faults)))
    return args, stage


def main(argv):
    args, stage = parse_args(argv)
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out) if args.out else None
    if out is None:
        out = tempfile.mkdtemp(prefix="zarn-demo-", dir="/tmp")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.pathsep.join([os.path.join(build, "src"),
                                              os.path.join(build, "demo", "gstzarndemo")])
    env["GST_REGISTRY"] = os.path.join(out, "registry.bin")

    # A stage whose plug-ins this machine lacks is skipped, as a test of any
    # other optional feature is (srt and the codecs are not everywhere).
    missing = zp.missing_elements(["gdppay"] + stage.needs, env)
    if missing:
        print("skipped: the %s stage needs GStreamer's %s element, which this machine lacks"
              % (stage.name, missing[0]))
        return 77
    if stage.since and gstreamer_version() < stage.since:
        print("skipped: the %s stage needs GStreamer %d.%d or later" % ((stage.name,) +
                                                                       stage.since))
        return 77
    if stage.run == "server" and not rtsp_python():
        print("skipped: the rtsp stage needs GStreamer's RTSP server bindings (python3-gi, "
              "gir1.2-gst-rtsp-server-1.0), which this machine lacks")
        return 77
    for name in os.listdir(out):
        if name.endswith((".tsv", "-documents.txt", ".log", ".png")) or "-documents-cam" in name:
            os.remove(os.path.join(out, name))
    if args.cameras > 1:
        start = time.monotonic()
        with zp.Processes() as procs:
            status = run_cameras(args, stage, out, env, procs)
        print("stage: %s, %d cameras of %dx%d into one %s stream muxer, %d frames, %d objects "
              "per frame, %.1f s" % (stage.name, args.cameras, args.width, args.height,
                                     "newer" if args.new_muxer else "classic", args.frames,
                                     args.objects, time.monotonic() - start))
        return status

    run = Run(args, stage, out)
    if stage.ffmpeg_receiver and args.hosts == 1 and not args.fault and shutil.which("ffmpeg"):
        run.ffmpeg_port = zp.free_port("udp")

    start = time.monotonic()
    try:
        with zp.Hosts(str(os.getpid())) as hosts, zp.Processes() as procs:
            where = Topology(hosts, args.hosts, args.relay)
            status = run_stage(run, env, procs, where)
    except zp.HostsUnavailable:
        print("skipped: network namespaces cannot be made here (needs root and 'ip netns')")
        return 77
    except zp.RunError as e:
        print("%s: %s" % (stage.name, e))
        return 1
    seconds = time.monotonic() - start

    print("stage: %s on %s, %d frames of %dx%d, %d objects per frame, %.1f s" % (
        stage.name, "one host" if args.hosts == 1 else "%d hosts" % args.hosts, args.frames,
        args.width, args.height, args.objects, seconds))
    for name in ("sender", "receiver"):
        if status[name] != 0:
            print("%s exited with status %d (see %s)" % (name, status[name],
                                                         run.path(name + ".log")))
    if args.memcheck:
        for name in ("relay", "receiver"):
            log = run.path(name + "-memcheck.log")
            if not os.path.exists(log):
                continue
            if os.path.getsize(log) > 0:
                print("memcheck: the %s has memory errors or leaks (see %s)" % (name, log))
            else:
                print("memcheck: the %s ran without a memory error or a definite leak" % name)
    return report(run, status, build)
