#!/usr/bin/env bash
# The demo: builds the plug-ins, then runs a sender and a receiver as two
# gst-launch-1.0 processes joined only by a TCP byte stream on loopback
# (gdppay framing), and prints what came back. Options go to
# demo/run_demo.py: --frames N, --objects K, --width W, --height H,
# --stage STAGE, --out DIR, --relay, --hosts 2|3, --fault KIND,
# --memcheck; --help lists them and the stages.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
[ -f _build/demo/build.ninja ] || meson setup _build/demo -Dtests=disabled
ninja -C _build/demo
exec python3 demo/run_demo.py --build _build/demo "$@"
