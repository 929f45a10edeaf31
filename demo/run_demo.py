#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs a sender and a receiver as gst-launch-1.0 processes that share
nothing but a byte stage, then compares what was sent with what was
restored. Exit status 0 only when every buffer came back with identical
payload bytes and metadata; 77 when the run cannot be made here (a
missing plug-in, no network namespaces).

    run_demo.py --build DIR [--stage STAGE] [--frames N] [--objects K]
                [--width W] [--height H] [--out DIR] [--relay]
                [--hosts 1|2|3] [--fault KIND [--fault-rate P]] [--memcheck]

The stages, the pipelines, the runner and the checks are the stage tests'
package, tests/stages/; --help lists the stages. Runs on Python 3.6.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from stages.cli import main  # noqa: E402
import zarn_processes as zp  # noqa: E402


if __name__ == "__main__":
    zp.run_main(main, sys.argv[1:])
