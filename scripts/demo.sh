#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The demo: builds the plug-ins, then runs a sender and a receiver as two
# gst-launch-1.0 processes joined only by a TCP byte stream on loopback
# (gdppay framing), and prints what came back. Options go to
# demo/run_demo.py: --frames N, --objects K, --width W, --height H,
# --stage STAGE, --out DIR, --relay, --hosts 2|3, --fault KIND,
# --memcheck; --help lists them and the stages.
#
# --view [hls|nginx] instead: the live stream with its boxes in a web
# browser (demo/web_view.py); it prints the page's address and runs until
# interrupted. Options after it go to demo/web_view.py.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
[ -f _build/demo/build.ninja ] || meson setup _build/demo -Dtests=disabled
ninja -C _build/demo
if [ "${1:-}" = --view ]; then
  shift
  mode=hls
  if [ $# -gt 0 ] && [[ $1 != -* ]]; then
    mode=$1
    shift
  fi
  bash scripts/web-deps.sh
  exec python3 demo/web_view.py --build _build/demo --mode "$mode" "$@"
fi
exec python3 demo/run_demo.py --build _build/demo "$@"
