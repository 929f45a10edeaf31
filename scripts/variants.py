#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Every test, in every variant of the build CI runs: first what each
variant needs is installed (the Debian 13 root is made in the background
meanwhile), then each variant is built and tested in turn, its tests chosen
by meson suite. Counts every variant's tests alike (from meson's test log),
prints each variant's time, and ends with one line of the totals.

    variants.py [--only NAME[,NAME...]] [--list]

Exit status 0 only when nothing failed. Run as root on Debian 12, after
scripts/deps.sh (scripts/test.sh does both). Runs on Python 3.6.
"""

import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "_build")
GST114_SOURCES = os.environ.get("ZARN_GST114_SOURCES",
                                os.path.join(os.path.dirname(ROOT), "shared", "gst-1.14.5"))


def sh(argv, env=None, log=None):
    """Runs a command from the checkout's root, its output to ours (or to
    `log`); its exit status."""
    sys.stdout.flush()
    full = dict(os.environ, **(env or {}))
    if log is None:
        return subprocess.call(argv, cwd=ROOT, env=full, stdin=subprocess.DEVNULL)
    with open(log, "wb") as out:
        return subprocess.call(argv, cwd=ROOT, env=full, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT)


class Result:
    def __init__(self, passed=0, failed=0, skipped=0):
        self.passed, self.failed, self.skipped = passed, failed, skipped

    def add(self, other):
        self.passed += other.passed
        self.failed += other.failed
        self.skipped += other.skipped
        return self

    @staticmethod
    def check(ok, what):
        """One check of a variant's own, beside its tests."""
        if not ok:
            print("FAILED: " + what)
        return Result(passed=int(ok), failed=int(not ok))

    @staticmethod
    def from_testlog(path, status):
        """The tests meson ran, from its log; a failed run that counted no
        failure counts as one."""
        result = Result()
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    verdict = json.loads(line).get("result", "")
                    if verdict in ("OK", "EXPECTEDFAIL"):
                        result.passed += 1
                    elif verdict == "SKIP":
                        result.skipped += 1
                    else:
                        result.failed += 1
        if status != 0 and result.failed == 0:
            result.failed = 1
        return result


def fresh_testlog(path):
    """Meson's test log, gone before a run: a run that writes none counts
    none of an earlier run's tests."""
    if os.path.exists(path):
        os.remove(path)
    return path


class MesonVariant:
    """A build of the checkout with meson, and meson test on it.

    setup: options of meson setup; env: the environment of the build and
    its tests; suites/no_suites: meson test's --suite/--no-suite; prepare():
    what is made before the build (it may add to env, or return a Result
    that ends the variant); checks: the variant's own checks after its
    tests; install: commands that install what it needs; meson and
    test_prefix: the meson command, and what meson test runs under."""

    def __init__(self, name, what, build, setup=(), env=None, suites=(), no_suites=(),
                 test_args=(), install=(), prepare=None, checks=None, meson="meson",
                 test_prefix=()):
        self.name, self.what = name, what
        self.build = os.path.join(BUILD, build)
        self.setup, self.env = list(setup), dict(env or {})
        self.suites, self.no_suites = list(suites), list(no_suites)
        self.test_args = list(test_args)
        self.install_steps = list(install)
        self.prepare, self.checks = prepare, checks
        self.meson, self.test_prefix = meson, list(test_prefix)

    def install(self):
        return all(sh(step) == 0 for step in self.install_steps)

    def run(self, installed):
        if not installed:
            return Result.check(False, "%s: what it needs could not be installed" % self.name)
        env = dict(self.env)
        if self.prepare:
            prepared = self.prepare(self, env)
            if isinstance(prepared, Result):
                return prepared
        meson = self.meson.split()
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            if sh(meson + ["setup", self.build, "-Dwerror=true"] + self.setup, env) != 0:
                return Result.check(False, "%s: meson setup" % self.name)
        if sh(["ninja", "-C", self.build], env) != 0:
            return Result.check(False, "%s: the build" % self.name)
        args = (self.test_args + ["--suite=" + s for s in self.suites] +
                ["--no-suite=" + s for s in self.no_suites])
        testlog = fresh_testlog(os.path.join(self.build, "meson-logs", "testlog.json"))
        status = sh(self.test_prefix + meson + ["test", "-C", self.build, "--print-errorlogs"] +
                    args, env)
        result = Result.from_testlog(testlog, status)
        if self.checks:
            result.add(self.checks(self, env))
        return result


def gst114_prepare(variant, env):
    """GStreamer 1.14.5 from its sources beside the checkout, where they are
    (a user's machine lacks them: then the system's GStreamer, every test).
    Its libraries have the system's sonames: the loader is pinned to them,
    each test program checks that it loaded them, and no plug-in path is
    searched (the plug-ins are linked into the programs)."""
    if not os.path.exists(os.path.join(GST114_SOURCES, "build.sh")):
        print("gst 1.14.5: no GStreamer 1.14.5 sources at %s: g++-11 against the system's "
              "GStreamer, every test" % GST114_SOURCES)
        variant.build = os.path.join(BUILD, "test-gcc11")
        variant.suites = []
        return None
    gst = os.path.join(BUILD, "gst-1.14.5")
    built = subprocess.run(["bash", os.path.join(GST114_SOURCES, "build.sh"), gst], cwd=ROOT,
                           stdout=subprocess.PIPE, universal_newlines=True)
    if built.returncode != 0:
        return Result.check(False, "gst 1.14.5: GStreamer 1.14.5 could not be built from %s"
                            % GST114_SOURCES)
    libs = [os.path.join(gst, d) for d in ("core/gst", "core/libs/gst/base",
                                           "core/libs/gst/check", "base/gst-libs/gst/video")]
    env.update(PKG_CONFIG_PATH=built.stdout.strip().splitlines()[-1],
               LD_LIBRARY_PATH=":".join(libs), ZARN_TEST_GST_VERSION="1.14.5",
               ZARN_TEST_GST_LIBS=gst + "/", GST_PLUGIN_SYSTEM_PATH="", GST_PLUGIN_PATH="")
    variant.checks = gst114_bench_check
    return None


def gst114_bench_check(variant, env):
    """The one program that does not check itself (the benchmark's) loads
    1.14.5's libraries too."""
    ldd = subprocess.run(["ldd", os.path.join(variant.build, "bench", "zarn-bench")],
                         env=dict(os.environ, **env), stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    gst = os.path.join(BUILD, "gst-1.14.5") + "/"
    elsewhere = [line.strip() for line in ldd.splitlines()
                 if "libgst" in line and "=> " + gst not in line]
    return Result.check(not elsewhere, "gst 1.14.5: zarn-bench loads GStreamer from elsewhere: "
                        + "; ".join(elsewhere))


def sdk_prepare(variant, env):
    """The stand-in's headers and libraries laid out where the SDK has them,
    under its library names, on the loader's path as ldconfig has the SDK's
    on a board."""
    root = os.path.join(BUILD, "sdk-root")
    if sh(["bash", "scripts/sdk-layout.sh", root]) != 0:
        return Result.check(False, "sdk: the SDK layout could not be made")
    env["LD_LIBRARY_PATH"] = ":".join([os.path.join(root, "lib")] + (
        [os.environ["LD_LIBRARY_PATH"]] if os.environ.get("LD_LIBRARY_PATH") else []))
    return None


def sdk_checks(variant, env):
    """An element built on the installed records library compiles, links
    and runs through zarnmeta.pc alone."""
    ok = sh(["bash", "tests/sdk/check_sdk_build.sh", variant.build], env) == 0
    return Result.check(ok, "sdk: an element built on the installed zarnmeta.pc")


def arm64_prepare(variant, env):
    """The tests that start programs run where arm64 programs start
    directly (qemu through binfmt_misc); elsewhere only those that start
    none."""
    if sh(["bash", "scripts/with-binfmt.sh", "true"]) != 0:
        print("arm64: only the tests that need no program started from the PATH")
        variant.no_suites = ["processes", "web"]
        variant.test_prefix = []
    meson_dir = os.path.join(BUILD, "meson-0.56.2")
    if not os.path.exists(os.path.join(meson_dir, "usr", "bin", "meson")):
        print("arm64: WARNING: built with the system's meson, not the oldest the build supports")
        variant.meson = "meson"
    return None


class Debian13Variant:
    """The build and the tests that GStreamer's analytics library touches,
    in a Debian 13 root (GStreamer 1.26), which is made in the background
    while the other variants install and run."""

    name = "debian13"
    what = "Debian 13 (GStreamer 1.26): GStreamer's analytics metas"
    root = os.path.join(BUILD, "debian13-root")
    suites = ["unit", "api", "analytics", "examples"]

    def __init__(self):
        self.maker = None
        self.log = self.root + ".make.log"

    def install(self):
        os.makedirs(BUILD, exist_ok=True)
        with open(self.log, "wb") as out:
            self.maker = subprocess.Popen(["bash", "scripts/debian13.sh", self.root,
                                           "--make-root"], cwd=ROOT, stdout=out,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return True

    def run(self, installed):
        status = self.maker.wait() if self.maker else 1
        with open(self.log, errors="replace") as f:
            sys.stdout.write(f.read())
        if status == 77:
            return Result(skipped=1)
        if status != 0:
            return Result.check(False, "debian13: the root could not be made")
        testlog = fresh_testlog(os.path.join(self.root, "build", "meson-logs", "testlog.json"))
        status = sh(["bash", "scripts/debian13.sh", self.root] +
                    ["--suite=" + s for s in self.suites])
        return Result.from_testlog(testlog, status)

    def stop(self):
        """An interrupted run leaves no root half made in the background."""
        if self.maker and self.maker.poll() is None:
            self.maker.terminate()
            self.maker.wait()


class FuzzVariant:
    name = "fuzz"
    what = "fuzz targets, briefly, and the stored regression cases"

    def install(self):
        return True

    def run(self, installed):
        # Its output as it comes, and its closing count.
        sys.stdout.flush()
        fuzz = subprocess.Popen(["bash", "scripts/fuzz.sh", os.environ.get("FUZZ_SECONDS", "60")],
                                cwd=ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, universal_newlines=True,
                                errors="replace")
        result = Result()
        for line in fuzz.stdout:
            sys.stdout.write(line)
            words = line.split()
            if len(words) == 5 and words[0] == "fuzz:" and words[4] == "failed":
                result = Result(passed=int(words[1]), failed=int(words[3]))
        if fuzz.wait() != 0 and result.failed == 0:
            result.failed = 1
        return result


def variants():
    arm64_tools = os.path.join(BUILD, "arm64-tools")
    arm64_meson = os.path.join(BUILD, "meson-0.56.2")
    arm64_dev = os.path.join(BUILD, "arm64-dev")
    sdk_root = os.path.join(BUILD, "sdk-root")
    return [
        MesonVariant("normal", "the normal build, every test", "test"),
        # b_lundef=false: sanitized shared modules leave the runtime's
        # symbols to the executable.
        MesonVariant("sanitizers", "AddressSanitizer and UBSan", "test-asan",
                     setup=["-Db_sanitize=address,undefined", "-Db_lundef=false"]),
        # The boards have GCC 7 and GStreamer 1.14: g++-11, the oldest
        # compiler Debian 12 has, keeps the code within an older C++17, and
        # 1.14.5 orders and copies metas as the boards do.
        MesonVariant("oldest", "g++-11 and GStreamer 1.14.5, the boards' version: unit tests "
                     "and the API check", "test-gst114", setup=["-Ddemo=disabled"],
                     env={"CXX": "g++-11"}, suites=["unit", "api"], prepare=gst114_prepare),
        # The real SDK's branch of the build, with no undefined symbols: every
        # test that needs none of the stand-in's own elements.
        MesonVariant("sdk", "against an SDK laid out as the SDK installs it", "test-sdk",
                     setup=["-Ddeepstream_path=" + sdk_root,
                            "-Dcpp_link_args=-Wl,--no-undefined",
                            "--prefix=" + os.path.join(BUILD, "sdk-install")],
                     prepare=sdk_prepare, checks=sdk_checks),
        Debian13Variant(),
        # As the boards build: meson 0.56.2, the oldest the build supports,
        # and simdjson from its wrap, whose tarball comes through apt. Tests
        # across network namespaces (with valgrind), of the H.264 codecs and
        # the documentation's live examples stay with the native build.
        MesonVariant("arm64", "arm64, the boards' architecture: cross-built, tests under qemu",
                     "test-arm64",
                     setup=["--cross-file", "scripts/cross/aarch64-linux-gnu.txt",
                            "-Dpkg_config_path=" + os.path.join(arm64_dev, "pkgconfig")],
                     env={"PATH": os.path.join(arm64_tools, "usr", "bin") + ":" +
                          os.environ.get("PATH", ""),
                          "PYTHONPATH": os.path.join(arm64_meson, "usr", "lib", "python3",
                                                     "dist-packages")},
                     no_suites=["hosts", "h264", "examples", "web"],
                     test_args=["--timeout-multiplier", "4"],
                     install=[["bash", "scripts/deps-arm64.sh", arm64_tools, arm64_meson,
                               arm64_dev], ["bash", "scripts/wrap-sources.sh"]],
                     prepare=arm64_prepare,
                     meson="python3 " + os.path.join(arm64_meson, "usr", "bin", "meson"),
                     test_prefix=["bash", "scripts/with-binfmt.sh"]),
        FuzzVariant(),
    ]


def run_all(table):
    """Installs, then runs, each variant; their times and results, and the
    totals."""
    times = []
    start = time.monotonic()
    print("== install")
    installed = {}
    for v in table:
        installed[v.name] = v.install()
    times.append(("install", time.monotonic() - start, None))

    total = Result()
    for v in table:
        print("== %s: %s" % (v.name, v.what))
        start = time.monotonic()
        try:
            result = v.run(installed[v.name])
        except (OSError, subprocess.SubprocessError) as e:
            result = Result.check(False, "%s: %s" % (v.name, e))
        times.append((v.name, time.monotonic() - start, result))
        total.add(result)
    return times, total


def main(argv):
    table = variants()
    parser = argparse.ArgumentParser(prog="variants.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", help="the variants to run, by name, comma-separated")
    parser.add_argument("--list", action="store_true", help="list the variants")
    args = parser.parse_args(argv)
    if args.list:
        for v in table:
            print("%-11s %s" % (v.name, v.what))
        return 0
    if args.only:
        names = args.only.split(",")
        unknown = [n for n in names if n not in [v.name for v in table]]
        if unknown:
            parser.error("no variant %s (--list lists them)" % ", ".join(unknown))
        table = [v for v in table if v.name in names]

    try:
        times, total = run_all(table)
    finally:
        for v in table:
            if hasattr(v, "stop"):
                v.stop()

    print("\n%-11s %7s %7s %8s %7s" % ("variant", "passed", "failed", "skipped", "time"))
    for name, seconds, result in times:
        if result is None:
            print("%-11s %7s %7s %8s %5.0f s" % (name, "", "", "", seconds))
        else:
            print("%-11s %7d %7d %8d %5.0f s" % (name, result.passed, result.failed,
                                                 result.skipped, seconds))
    print("%-11s %7s %7s %8s %5.0f s" % ("all", "", "", "", sum(t for _, t, _ in times)))
    print("tests: %d passed, %d failed" % (total.passed, total.failed))
    return 1 if total.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
