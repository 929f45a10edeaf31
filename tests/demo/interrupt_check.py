#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A demo run interrupted as Ctrl-C in a terminal does it (SIGINT to its
whole process group) leaves no process and no network namespace behind.

    interrupt_check.py SOURCE_ROOT BUILD_ROOT WORKDIR

Sender, relay and receiver on three hosts of their own, over TCP, with
far more frames than can pass before the interrupt. Skipped (77) where
network namespaces cannot be made.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import zarn_processes as zp  # noqa: E402


def namespaces():
    listed = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, universal_newlines=True)
    return [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


def main():
    source_root, build_root, workdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    try:
        with zp.Hosts("probe%d" % os.getpid()) as hosts:
            hosts.add("probe")
    except zp.HostsUnavailable:
        print("skipped: network namespaces cannot be made here (needs root and 'ip netns')")
        return 77
    sent = os.path.join(workdir, "sender.tsv")
    if os.path.exists(sent):
        os.remove(sent)
    log = open(os.path.join(workdir, "demo.log"), "wb")
    demo = subprocess.Popen([sys.executable, os.path.join(source_root, "demo", "run_demo.py"),
                             "--build", build_root, "--stage", "tcp", "--relay", "--hosts", "3",
                             "--frames", "1000000", "--out", workdir],
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    tag = "-%d" % demo.pid
    try:
        # Interrupted once the stream flows through all three hosts.
        flowing = zp.poll(lambda: os.path.exists(sent) and os.path.getsize(sent) > 0 or
                          demo.poll() is not None, 60)
        made = [n for n in namespaces() if n.endswith(tag)]
        os.killpg(demo.pid, signal.SIGINT)
        code = demo.wait(timeout=60)
    finally:
        if group_alive(demo.pid):
            os.killpg(demo.pid, signal.SIGKILL)
        log.close()
    failures = []
    if not flowing or len(made) != 3:
        failures.append("the run did not get going on three hosts (namespaces %s; see %s)"
                        % (made, os.path.join(workdir, "demo.log")))
    if code != 130:
        failures.append("the interrupted run exited %d, not 130" % code)
    # Whatever the driver started is in its process group.
    if not zp.poll(lambda: not group_alive(demo.pid), 5):
        failures.append("processes of the run are still running after it ended")
    left = [n for n in namespaces() if n.endswith(tag)]
    if left:
        failures.append("namespaces left behind: %s" % ", ".join(left))
    print("interrupted after the stream flowed on %d hosts: exit %d, %s" % (
        len(made), code, "nothing left behind" if not failures else "see below"))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
