#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Every Python file of the project parses as Python 3.6 (the boards'
Python, which no machine here has) and uses none of the library names
newer than 3.6 that are easy to reach for.

    check_python36.py SOURCE_ROOT

It first checks itself on a table of snippets, each of which must be
refused, and one that must pass.
"""

import ast
import os
import subprocess
import sys

SUBPROCESS_CALLS = {"run", "Popen", "call", "check_call", "check_output"}


def newer_names(tree):
    """What the tree uses that Python 3.6's library lacks: a list of
    (line, what)."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name == "dataclasses":
                    found.append((node.lineno, "the dataclasses module (3.7)"))
        elif isinstance(node, ast.ImportFrom):
            names = {alias.name for alias in node.names}
            if node.module == "dataclasses":
                found.append((node.lineno, "the dataclasses module (3.7)"))
            if node.module == "__future__" and "annotations" in names:
                found.append((node.lineno, "from __future__ import annotations (3.7)"))
            if node.module == "contextlib" and "nullcontext" in names:
                found.append((node.lineno, "contextlib.nullcontext (3.7)"))
            if node.module == "asyncio" and "run" in names:
                found.append((node.lineno, "asyncio.run (3.7)"))
        elif isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
            if (node.value.id, node.attr) == ("asyncio", "run"):
                found.append((node.lineno, "asyncio.run (3.7)"))
            if (node.value.id, node.attr) == ("contextlib", "nullcontext"):
                found.append((node.lineno, "contextlib.nullcontext (3.7)"))
        elif isinstance(node, ast.Call):
            func = node.func
            name = func.attr if isinstance(func, ast.Attribute) else getattr(func, "id", None)
            for keyword in node.keywords:
                if keyword.arg == "capture_output":
                    found.append((node.lineno, "capture_output= (3.7)"))
                if keyword.arg == "text" and name in SUBPROCESS_CALLS:
                    found.append((node.lineno, "text= of subprocess (3.7)"))
    return found


def problems(source, name):
    try:
        tree = ast.parse(source, name, feature_version=(3, 6))
    except SyntaxError as e:
        return ["%s:%s: not Python 3.6: %s" % (name, e.lineno, e.msg)]
    return ["%s:%d: %s" % (name, line, what) for line, what in newer_names(tree)]


SELF_TEST = [
    ("import dataclasses", True),
    ("from dataclasses import dataclass", True),
    ("from __future__ import annotations", True),
    ("import subprocess\nsubprocess.run(['true'], capture_output=True)", True),
    ("import subprocess\nsubprocess.run(['true'], text=True)", True),
    ("from subprocess import check_output\ncheck_output(['true'], text=True)", True),
    ("import asyncio\nasyncio.run(None)", True),
    ("import contextlib\nwith contextlib.nullcontext():\n    pass", True),
    ("from contextlib import nullcontext", True),
    ("if (n := 1):\n    pass", True),
    ("def f(a, /):\n    pass", True),
    ("x = 1\nprint(f'{x=}')", True),
    ("import subprocess\nsubprocess.run(['true'], universal_newlines=True)\n"
     "print(f'{1}')\nlabel(text='ok')", False),
]


def project_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.py"], stdout=subprocess.PIPE,
                            universal_newlines=True)
    if listed.returncode == 0:
        return [os.path.join(root, p) for p in listed.stdout.split()]
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(("_build", ".", "node_modules"))
                   and d != "subprojects"]
        found += [os.path.join(top, f) for f in files if f.endswith(".py")]
    return found


def main():
    failures = []
    for source, refused in SELF_TEST:
        if bool(problems(source, "<snippet>")) != refused:
            failures.append("the check %s: %r" % ("missed" if refused else "refused", source))
    files = project_files(sys.argv[1])
    for path in files:
        with open(path, encoding="utf-8") as f:
            failures += problems(f.read(), os.path.relpath(path, sys.argv[1]))
    print("%d Python files checked for Python 3.6" % len(files))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures or not files else 0


if __name__ == "__main__":
    sys.exit(main())
