# SPDX-License-Identifier: LGPL-2.1-or-later
"""Processes and hosts of a multi-process run, the way GStreamer's own test
launcher (gst-validate-launcher) drives them: each program is started with
a log of its own, waited for with a bound, stopped with an end of stream
(SIGINT to `gst-launch-1.0 -e`) and, when that does not end it, killed.
Every resource is a context manager, so that a run that fails or is
interrupted leaves no process, port or network namespace behind.

Runs on Python 3.6 (the boards' Python).
"""

import os
import signal
import socket
import subprocess
import sys
import time

# gst-launch-1.0 with an end of stream on interrupt: what an element still
# holds (tsdemux keeps the last frame until the next one) comes out.
LAUNCH = ["gst-launch-1.0", "-q", "-e"]
# No process of a run may hang a test runner.
PROCESS_SECONDS = 120
# How long a program may take to be ready (a listening socket, a file): a
# loaded machine starts gst-launch-1.0 slowly.
READY_SECONDS = 30
# How long an interrupted program may take to end its stream.
STOP_SECONDS = 10


class Process:
    """One program of a run, with its log file.

    `prefix` goes before the program (a network namespace's `ip netns
    exec`, valgrind)."""

    def __init__(self, name, argv, log_path, env=None, prefix=()):
        self.name = name
        self.argv = list(prefix) + list(argv)
        self.log_path = log_path
        self.env = env
        self.popen = None
        self.interrupted = False
        self.deadline = None

    def start(self, append=False):
        log = open(self.log_path, "ab" if append else "wb")
        try:
            self.popen = subprocess.Popen(self.argv, env=self.env, stdout=log,
                                          stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL)
        finally:
            log.close()
        self.deadline = time.monotonic() + PROCESS_SECONDS
        return self

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen is not None and self.popen.poll() is None

    def wait(self, seconds=None):
        """Its exit status once it ended, waiting up to `seconds` (at most
        until its own bound, after which it is stopped); None while it
        runs."""
        left = self.deadline - time.monotonic()
        if seconds is None or seconds > left:
            try:
                return self._status(self.popen.wait(timeout=max(left, 0)))
            except subprocess.TimeoutExpired:
                return self.stop()
        try:
            return self._status(self.popen.wait(timeout=seconds))
        except subprocess.TimeoutExpired:
            return None

    def interrupt(self):
        """An end of stream (gst-launch-1.0 -e), without waiting."""
        if self.running():
            self.interrupted = True
            self.popen.send_signal(signal.SIGINT)

    def stop(self):
        """Interrupts it, then kills it if it does not end; its status."""
        if self.popen is None:
            return None
        self.interrupt()
        try:
            return self._status(self.popen.wait(timeout=STOP_SECONDS))
        except subprocess.TimeoutExpired:
            return self.kill()

    def kill(self):
        if self.popen is None:
            return None
        if self.popen.poll() is None:
            self.popen.kill()
        return self._status(self.popen.wait())

    def _status(self, code):
        # The gst-launch-1.0 of GStreamer 1.14 (the boards') exits 2 after an
        # interrupt even when -e has ended the stream cleanly.
        if code == 2 and self.interrupted:
            return 0
        return code

    def has_socket(self, kind, port):
        """Whether the program's network namespace has a socket on the port:
        a listening one for tcp, a bound one for udp."""
        wanted = ":%04X" % port
        for table in (kind, kind + "6"):
            try:
                with open("/proc/%d/net/%s" % (self.pid, table)) as f:
                    next(f, None)
                    for line in f:
                        fields = line.split()
                        if fields[1].endswith(wanted) and (kind != "tcp" or fields[3] == "0A"):
                            return True
            except OSError:
                pass
        return False

    def wait_for_socket(self, kind, port):
        if not poll(lambda: self.has_socket(kind, port) or not self.running(), READY_SECONDS):
            raise RunError("the %s has no %s socket on port %d" % (self.name, kind, port))
        if not self.running():
            raise RunError("the %s ended before it was ready (see %s)" % (self.name,
                                                                            self.log_path))


class RunError(Exception):
    """A run that cannot go on; its message says why."""


class Processes:
    """The programs of a run: whatever happens, none outlives the block."""

    def __init__(self):
        self.started = []

    def __enter__(self):
        return self

    def start(self, process, append=False):
        self.started.append(process)
        return process.start(append)

    def __exit__(self, *exc):
        for process in self.started:
            if process.running():
                process.kill()
        return False


def poll(condition, seconds, step=0.05):
    """Calls condition() every `step` seconds until it is true or `seconds`
    have passed; whether it became true."""
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def wait_for_file(path, seconds=READY_SECONDS):
    if not poll(lambda: os.path.exists(path), seconds):
        raise RunError("%s did not appear" % path)


# A stream over datagrams never ends by itself: once what a program writes
# has stopped growing for DRAIN_IDLE_SECONDS (or after DRAIN_SECONDS), it is
# interrupted, which ends its stream.
DRAIN_IDLE_SECONDS = 1.6
DRAIN_SECONDS = 60


def drain(process, path):
    last = [-1, time.monotonic()]

    def quiet():
        if not process.running():
            return True
        size = os.path.getsize(path) if os.path.exists(path) else 0
        now = time.monotonic()
        if size != last[0]:
            last[0], last[1] = size, now
        return now - last[1] >= DRAIN_IDLE_SECONDS

    poll(quiet, DRAIN_SECONDS, step=0.2)
    process.interrupt()


def free_port(kind):
    """A port nobody on this machine uses now, as the system hands one out."""
    sock = socket.socket(socket.AF_INET,
                         socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM)
    try:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]
    finally:
        sock.close()


_known_elements = {}


def missing_elements(names, env=None):
    """The GStreamer elements among `names` that this machine lacks."""
    missing = []
    for name in names:
        if name not in _known_elements:
            _known_elements[name] = subprocess.call(
                ["gst-inspect-1.0", name], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL) == 0
        if not _known_elements[name]:
            missing.append(name)
    return missing


def stop_on_signals():
    """A list whose first item turns False on SIGTERM or SIGINT: for a
    program of a run that loops until it is stopped."""
    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    return running


def run_main(main, args, failure=None):
    """Runs main(args) as a program's entry point and exits with its status:
    143 on SIGTERM (a test runner's time-out), so that context managers
    clean up then too, and 130 on Ctrl-C. `failure`, a pair of an exception
    type and a message format, turns that exception into a line and status
    1."""
    def terminated(*_):
        raise SystemExit(143)

    signal.signal(signal.SIGTERM, terminated)
    try:
        sys.exit(main(args))
    except KeyboardInterrupt:
        sys.exit(130)
    except Exception as e:  # pylint: disable=broad-except
        if failure is None or not isinstance(e, failure[0]):
            raise
        print(failure[1] % e)
        sys.exit(1)


class Hosts:
    """Hosts of a run's own: network namespaces joined by veth pairs, with
    10.x addresses of their own. Only these addresses are used; the
    namespaces, and whatever still runs in them, go when the block ends."""

    def __init__(self, tag):
        self.tag = tag
        self.namespaces = []

    def __enter__(self):
        return self

    def add(self, name):
        namespace = "zarn-%s-%s" % (name, self.tag)
        if subprocess.call(["ip", "netns", "add", namespace], stderr=subprocess.DEVNULL) != 0:
            raise HostsUnavailable()
        self.namespaces.append(namespace)
        _ip("-n", namespace, "link", "set", "lo", "up")
        return namespace

    def link(self, a, b, net):
        """A veth pair between namespaces a (NET.1) and b (NET.2)."""
        ia = "z%s%d" % (self.tag, len(self.namespaces) * 2)
        ib = "z%s%d" % (self.tag, len(self.namespaces) * 2 + 1)
        _ip("link", "add", ia, "type", "veth", "peer", "name", ib)
        _ip("link", "set", ia, "netns", a)
        _ip("link", "set", ib, "netns", b)
        _ip("-n", a, "addr", "add", net + ".1/24", "dev", ia)
        _ip("-n", b, "addr", "add", net + ".2/24", "dev", ib)
        _ip("-n", a, "link", "set", ia, "up")
        _ip("-n", b, "link", "set", ib, "up")

    @staticmethod
    def run_in(namespace):
        """The prefix that runs a program on the host."""
        return ["ip", "netns", "exec", namespace] if namespace else []

    def __exit__(self, *exc):
        for namespace in self.namespaces:
            pids = subprocess.run(["ip", "netns", "pids", namespace], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            subprocess.call(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)
        return False


class HostsUnavailable(Exception):
    """Network namespaces cannot be made here (root and `ip netns` needed)."""


def _ip(*args):
    if subprocess.call(["ip"] + list(args), stderr=subprocess.DEVNULL) != 0:
        raise HostsUnavailable()
