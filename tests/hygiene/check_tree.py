#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The tree's own rules, on every file git tracks (or, outside a checkout,
every file below the root but builds and installed packages):

- every C, C++, Python, JavaScript and shell file, every meson.build and
  .ci/run names its licence in an SPDX line among its first lines (after
  a shebang);
- no compiled Python is tracked;
- no Python file is over 600 lines.

    check_tree.py SOURCE_ROOT

It first checks itself on a table of small trees that must each be
refused, and one that must pass.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SPDX = "SPDX-License-Identifier: LGPL-2.1-or-later"
SOURCES = (".c", ".cpp", ".h", ".py", ".js", ".sh")
# The licence line may follow a shebang and one more line.
HEAD_LINES = 3
PYTHON_LINES = 600
NOT_OURS = ("_build", "build", "node_modules", ".git", "packagecache")


def files_of(root):
    """The tree's files, relative to root."""
    if os.path.isdir(os.path.join(root, ".git")) and shutil.which("git"):
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], stdout=subprocess.PIPE)
        if listed.returncode == 0:
            return [f for f in listed.stdout.decode().split("\0") if f]
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in NOT_OURS and not d.startswith("build")]
        found += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return found


def needs_licence(path):
    name = os.path.basename(path)
    return path.endswith(SOURCES) or name == "meson.build" or path == os.path.join(".ci", "run")


def problems(root):
    found = []
    for path in sorted(files_of(root)):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        if path.endswith(".pyc") or "__pycache__" in path.split(os.sep):
            found.append("%s: compiled Python is not kept in the tree" % path)
            continue
        if not needs_licence(path) or path.startswith(os.path.join("subprojects", "")) and \
                "packagefiles" not in path:
            continue
        with open(full, errors="replace") as f:
            lines = f.read().split("\n")
        if not any(SPDX in line for line in lines[:HEAD_LINES]):
            found.append("%s: no '%s' line among its first lines" % (path, SPDX))
        if path.endswith(".py") and len(lines) - (lines[-1] == "") > PYTHON_LINES:
            found.append("%s: %d lines, over %d" % (path, len(lines), PYTHON_LINES))
    return found


def self_check():
    """Each bad tree is refused for its fault, the good one passes."""
    good = {"a.py": "#!/usr/bin/env python3\n# " + SPDX + "\nx = 1\n",
            "b.cpp": "// " + SPDX + "\nint b;\n", "meson.build": "# " + SPDX + "\n"}
    bad = [
        ({"a.py": "x = 1\n"}, "no 'SPDX"),
        ({"b.js": "// MIT\n\n\n// " + SPDX + "\n"}, "no 'SPDX"),
        ({"meson.build": "project('x')\n"}, "no 'SPDX"),
        ({"t/__pycache__/a.cpython-311.pyc": "x"}, "compiled Python"),
        ({"long.py": "# " + SPDX + "\n" + "x = 1\n" * PYTHON_LINES}, "over 600"),
    ]
    ok = True
    for tree, fault in [(good, None)] + bad:
        with tempfile.TemporaryDirectory() as root:
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            found = problems(root)
        if fault is None and found or fault and not any(fault in p for p in found):
            print("self-check: %s gives %s" % (sorted(tree), found or "nothing"))
            ok = False
    return ok


def main(argv):
    if not self_check():
        return 1
    found = problems(argv[0])
    for p in found:
        print(p)
    print("%d files checked, %d problems" % (len(files_of(argv[0])), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
