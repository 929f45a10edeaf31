#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs every example pipeline of README.md and docs/elements.md as written.

    run_examples.py SOURCE_ROOT BUILD_ROOT WORKDIR

An example pipeline is an indented line (with its continuation lines) of a
code block whose first word is an element, `...` or GST_PLUGIN_PATH=... The
examples are taken as they stand; only what a reader fills in is filled in:

- a leading `...` (the SDK's elements, or any source) becomes a live test
  source of bounded length and the demo's stand-ins for the SDK, which
  attach the records, make a batch and add objects (after the encoder
  where the example starts with one, as GStreamer's encoders drop the
  SDK's metadata);
- a trailing `...` becomes a fakesink;
- the host names SENDER, RECEIVER and NEXT become 127.0.0.1, and a log
  path becomes one in WORKDIR.

A sender (it starts with `...`) runs with the receiver (it ends with
`...`) that follows it in the same file, on the port they share; a relay
(neither) runs between a sender and a receiver of the test's own. Each
receiver's demux is followed by a mux that logs what was restored (and a
demux again, so that the rest of the pipeline gets the same bytes): every
example must carry the documents through, or the test fails.

A server (it has the SDK's `nvstreammux`) runs with one camera for each
port it listens on: the sender before it in the same file that sends to
one of them, and copies of it for the others. The SDK's elements become the
demo's stand-ins (stream muxer, secondary classifier, stream demuxer) and
`avdec_h264` for `nvv4l2decoder`; each `...` a branch ends with becomes a
mux that logs what that camera's frames carry, which must be documents
with objects.
"""

import json
import os
import re
import shlex
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import zarn_processes as zp  # noqa: E402

FRAMES = 60
STANDINS = ["zarndemorecords", "!", "zarndemostreammux", "!", "zarndemodetector",
            "num-objects=5", "seed=3"]
SOURCE = ["videotestsrc", "is-live=true", "num-buffers=%d" % FRAMES, "!",
          "video/x-raw,format=I420,width=320,height=240,framerate=30/1"]
SDK_ELEMENTS = ["nvstreammux", "nvinfer", "nvtracker", "nvvideoconvert", "video/x-raw"]
HOSTS = {"SENDER": "127.0.0.1", "RECEIVER": "127.0.0.1", "NEXT": "127.0.0.1",
         "SERVER": "127.0.0.1"}
# The SDK's elements of a server and the stand-ins that take their place;
# the properties of a replaced element that the stand-in lacks are left out.
SERVER_STANDINS = {
    "nvstreammux": ["zarndemostreammux"],
    "nvstreamdemux": ["zarndemostreamdemux"],
    "nvinfer": ["zarndemoclassifier", "operate-on-gie-id=1"],
    "nvv4l2decoder": ["avdec_h264"],
}
DROPPED_PROPERTIES = ("config-file-path=",)
DOCS = ["README.md", os.path.join("docs", "elements.md")]


def code_lines(path):
    """The example pipelines of a Markdown file, continuation lines joined,
    in order."""
    pipelines = []
    current = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.startswith("    "):
                current = None
                continue
            text = line.strip()
            if current is not None:
                current += " " + text.rstrip("\\").strip()
                if not text.endswith("\\"):
                    pipelines.append(current)
                    current = None
                continue
            first = text.split()[0] if text.split() else ""
            if " ! " not in text and not text.endswith("\\"):
                continue
            if not (first == "..." or first.startswith("GST_PLUGIN_PATH=")
                    or re.match(r"^[a-z][a-z0-9]*$", first)):
                continue
            if text.endswith("\\"):
                current = text.rstrip("\\").strip()
            else:
                pipelines.append(text)
    return pipelines


def words(pipeline):
    """gst-launch-1.0's arguments of an example, with what a reader fills in
    filled in."""
    argv = shlex.split(pipeline)
    # A command line: the test sets the plug-in path itself.
    while argv and "=" in argv[0] and not argv[0].startswith(("host", "port")):
        argv.pop(0)
    if argv and argv[0] == "gst-launch-1.0":
        argv = [a for a in argv[1:] if a not in ("-e", "-q", "-v")]
    out = []
    for word in argv:
        for name, host in HOSTS.items():
            word = word.replace("=" + name, "=" + host).replace("//" + name + ":", "//" + host + ":")
        out.append(word)
    return out


def fill_source(argv):
    """A leading `...` as the test's source and the SDK's stand-ins."""
    rest = argv[2:]  # after "... !"
    if rest[:2 * len(SDK_ELEMENTS) - 1:2] == SDK_ELEMENTS:
        rest = rest[2 * len(SDK_ELEMENTS):]
        return SOURCE + ["!"] + STANDINS + ["!"] + rest
    if rest and rest[0] == "x264enc":
        # The encoder's own properties, then the stand-ins after it.
        end = rest.index("!")
        return SOURCE + ["!"] + rest[:end] + ["!"] + STANDINS + rest[end:]
    return SOURCE + ["!"] + STANDINS + ["!"] + rest


def is_sender(argv):
    """An example that starts the stream: with `...` for the source, or a
    whole sender with a test source of its own."""
    return argv[0] in ("...", "videotestsrc")


def fill(argv, log, relog):
    if argv[0] == "...":
        argv = fill_source(argv)
    elif argv[0] == "videotestsrc" and not any(a.startswith("num-buffers=") for a in argv):
        argv = argv[:1] + ["num-buffers=%d" % FRAMES] + argv[1:]
    if argv[-1] == "...":
        argv = argv[:-1] + ["fakesink", "sync=false"]
    out = []
    for word in argv:
        if word.startswith("savepath="):
            word = "savepath=" + log
        out.append(word)
        if word == "zarnnvmetademux" and relog:
            out += ["!", "zarnnvmetamux", "savepath=" + relog, "!", "zarnnvmetademux"]
    return out


def is_server(argv):
    """A server's pipeline, not an edge sender's (which starts with `...`)."""
    return "nvstreammux" in argv and argv[0] != "..."


def fill_server(argv, log_of_branch):
    """A server with the stand-ins, each `...` a logging mux."""
    out = []
    branch = 0
    for i, word in enumerate(argv):
        if word in SERVER_STANDINS and (i == 0 or argv[i - 1] == "!"):
            out += SERVER_STANDINS[word]
        elif word.startswith(DROPPED_PROPERTIES):
            continue
        elif word == "...":
            out += ["zarnnvmetamux", "savepath=" + log_of_branch(branch), "!", "fakesink",
                    "sync=false"]
            branch += 1
        else:
            out.append(word)
    return out, branch


def cameras(pipelines, server_index, server):
    """The senders of a server: the one before it that sends to one of its
    ports, and a copy of it for each other port."""
    wanted = [port for _, port in listening(server)]
    template = next((pipelines[j] for j in range(server_index)
                     if is_sender(pipelines[j]) and ports(pipelines[j]) & set(map(str, wanted))),
                    None)
    if template is None:
        return None
    sent_to = (ports(template) & set(map(str, wanted))).pop()
    return [[w.replace("port=" + sent_to, "port=%d" % p) for w in template] for p in wanted]


def run_server(doc, index, pipelines, env, workdir):
    """A server example with its cameras; a list of failures, or None when
    this machine lacks an element."""
    name = "%s-%d" % (os.path.basename(doc).split(".")[0], index)
    senders = cameras(pipelines, index, pipelines[index])
    if not senders:
        return ["%s: a server without a camera that sends to it: %s" % (name, pipelines[index])]
    logs = lambda k: os.path.join(workdir, "%s-camera%d.txt" % (name, k))
    server, branches = fill_server(pipelines[index], logs)
    for k in range(branches):
        if os.path.exists(logs(k)):
            os.remove(logs(k))
    group = [fill(s, os.path.join(workdir, name + "-sent.txt"), None) for s in senders] + [server]
    missing = set()
    for p in group:
        missing |= set(missing_elements(p, env))
    if missing:
        print("== %s skipped: this machine lacks %s" % (name, ", ".join(sorted(missing))))
        return None
    failures = run(name, group, env, workdir)
    for k in range(branches):
        with_objects = [d for d in documents(logs(k)) if d["frames"] and d["frames"][0]
                        and d["frames"][0].get("objects")]
        print("   camera %d: %d documents with objects at the server" % (k, len(with_objects)))
        if len(with_objects) < FRAMES * 8 // 10:
            failures.append("%s: camera %d: %d of %d documents came through" % (
                name, k, len(with_objects), FRAMES))
    return failures


def ports(argv):
    found = set(re.findall(r"port=(\d+)", " ".join(argv)))
    found |= set(re.findall(r"srt://[^:]*:(\d+)", " ".join(argv)))
    return found


def listening(argv):
    """The (kind, port) sockets a pipeline listens on."""
    found = []
    # Anywhere: a server's sources each begin a chain of their own.
    for i, word in enumerate(argv):
        if word not in ("tcpserversrc", "tcpserversink", "udpsrc", "srtsrc"):
            continue
        props = []
        for w in argv[i + 1:]:
            if w == "!":
                break
            props.append(w)
        text = " ".join(props)
        port = re.search(r"(?:port=|srt://[^:]*:)(\d+)", text)
        if port and (word != "srtsrc" or "mode=listener" in text):
            found.append(("tcp" if word.startswith("tcp") else "udp", int(port.group(1))))
    return found


def documents(path):
    """The documents of a mux's log: one a line, each followed by a comma."""
    if not os.path.exists(path):
        return []
    found = []
    with open(path, "rb") as f:
        for line in f:
            try:
                found.append(json.loads(line.rstrip(b"\n")[:-1]))
            except ValueError:
                pass  # a line cut short when the process was interrupted
    return found


def missing_elements(argv, env):
    names = [w for i, w in enumerate(argv) if i == 0 or argv[i - 1] == "!"]
    # Caps and pad references (m.sink_0) are no elements.
    return zp.missing_elements([n for n in names if not any(c in n for c in "/,.")], env)


def finish(process, wait):
    """Waits up to `wait` seconds for the process to end, then stops it
    with an end of stream; its exit code."""
    code = process.wait(wait)
    return process.stop() if code is None else code


def run(name, processes_argv, env, workdir):
    """Runs sender, (relay,) receiver: the last one's documents are checked.
    A list of failures."""
    print("== %s" % name)
    server_first = "tcpserversink" in " ".join(processes_argv[0])
    order = list(range(len(processes_argv)))
    if not server_first:
        order.reverse()  # listeners before those that connect to them
    started = {}
    codes = {}
    # Nothing is left running, whatever goes wrong.
    with zp.Processes() as procs:
        for index in order:
            tag = "%s-%d" % (name, index)
            print("   " + " ".join(shlex.quote(a) for a in processes_argv[index]))
            started[index] = procs.start(zp.Process(tag, zp.LAUNCH + processes_argv[index],
                                                    os.path.join(workdir, tag + ".log"), env=env))
            # What the next one connects or sends to is listening first.
            for kind, port in listening(processes_argv[index]):
                started[index].wait_for_socket(kind, port)
            time.sleep(0.2)
        codes[0] = finish(started[0], 60)
        # The rest end by themselves on an end of stream that crosses the
        # stage (TCP); across datagrams they are interrupted once the
        # stream is over.
        for index in range(1, len(processes_argv)):
            codes[index] = finish(started[index], 5)
    failures = []
    for index, code in codes.items():
        if code != 0:
            with open(started[index].log_path) as f:
                tail = f.read()[-2000:]
            failures.append("%s: process %d exited %d:\n%s" % (name, index, code, tail))
    return failures


def main():
    source_root, build_root, workdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.pathsep.join([os.path.join(build_root, "src"),
                                              os.path.join(build_root, "demo", "gstzarndemo")])
    env["GST_REGISTRY"] = os.path.join(workdir, "registry.bin")

    failures = []
    ran = 0
    for doc in DOCS:
        pipelines = [words(p) for p in code_lines(os.path.join(source_root, doc))]
        print("%s: %d example pipelines" % (doc, len(pipelines)))
        paired = set()
        # A server's cameras run with it, not with a receiver of their own.
        for j, argv in enumerate(pipelines):
            if is_server(argv):
                served = set(str(p) for _, p in listening(argv))
                paired |= {i for i in range(j) if is_sender(pipelines[i])
                           and ports(pipelines[i]) & served}
        for i, argv in enumerate(pipelines):
            if is_server(argv):
                result = run_server(doc, i, pipelines, env, workdir)
                if result is not None:
                    ran += 1
                    failures += result
                continue
            if argv[-1] == "..." and not is_sender(argv) or i in paired:
                continue
            name = "%s-%d" % (os.path.basename(doc).split(".")[0], i)
            sent = os.path.join(workdir, name + "-sent.txt")
            got = os.path.join(workdir, name + "-restored.txt")
            for path in (sent, got):
                if os.path.exists(path):
                    os.remove(path)
            if is_sender(argv):
                # The receiver that follows, on the same port.
                partner = next((j for j in range(i + 1, len(pipelines))
                                if pipelines[j][-1] == "..." and not is_sender(pipelines[j])
                                and ports(pipelines[j]) & ports(argv)), None)
                if partner is None:
                    failures.append("%s: sender without its receiver: %s" % (name, argv))
                    continue
                paired.add(partner)
                group = [fill(argv, sent, None), fill(pipelines[partner], sent, got)]
            else:
                # A relay: the test's own sender and receiver around it, on
                # the ports it listens and sends on.
                listen = re.search(r"tcpserversrc .*?port=(\d+)", " ".join(argv))
                send = re.search(r"tcpclientsink .*?port=(\d+)", " ".join(argv))
                if not listen or not send:
                    failures.append("%s: a relay the test cannot feed: %s" % (name, argv))
                    continue
                group = [fill(["...", "!", "zarnnvmetamux", "!", "gdppay", "!", "tcpclientsink",
                               "host=127.0.0.1", "port=" + listen.group(1)], sent, None),
                         fill(argv, sent, None),
                         fill(["tcpserversrc", "host=127.0.0.1", "port=" + send.group(1), "!",
                               "gdpdepay", "!", "zarnnvmetademux", "!", "..."], sent, got)]
            missing = set()
            for p in group:
                missing |= set(missing_elements(p, env))
            if missing:
                print("== %s skipped: this machine lacks %s" % (name, ", ".join(sorted(missing))))
                continue
            ran += 1
            failures += run(name, group, env, workdir)
            restored = documents(got)
            with_objects = [d for d in restored if d["frames"] and d["frames"][0]
                            and "objects" in d["frames"][0]]
            print("   %d documents restored at the receiver, %d with objects"
                  % (len(restored), len(with_objects)))
            # Datagrams on loopback may still lose one now and then; a
            # receiver that joins a live stream from a tcpserversink misses
            # what was sent before it connected.
            joins = "tcpserversink" in " ".join(group[0])
            if len(with_objects) < (FRAMES // 4 if joins else FRAMES * 8 // 10):
                failures.append("%s: %d of %d documents came through" % (
                    name, len(with_objects), FRAMES))

        for j, argv in enumerate(pipelines):
            if argv[-1] == "..." and not is_sender(argv) and j not in paired:
                failures.append("%s: receiver without its sender: %s" % (doc, argv))

    print("%d examples run" % ran)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
