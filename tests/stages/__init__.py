# SPDX-License-Identifier: LGPL-2.1-or-later
"""The stage tests: a sender and a receiver (and a relay) as gst-launch-1.0
processes that share nothing but a byte stage, and the checks of what came
through. As gst-validate-launcher keeps them apart:

- table:     the stages as data (both ends, the elements each needs,
             datagrams, reframing, faults);
- pipelines: the pipelines of one run, built from a stage and the options;
- runner:    the processes of one run, where they run and in which order;
- checks:    what came through, judged;
- cli:       the command line (demo/run_demo.py, scripts/demo.sh).

Runs on Python 3.6 (the boards' Python).
"""

import os
import sys

# The process and namespace helpers, and the edge's sender, are the demo's.
DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "demo")
if DEMO not in sys.path:
    sys.path.insert(0, DEMO)
