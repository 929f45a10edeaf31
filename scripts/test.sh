#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every test: installs what the build, the tests and the demo need, then
# builds with warnings as errors and runs the tests in each variant of
# scripts/variants.py (the normal build; AddressSanitizer + UBSan; g++-11
# against GStreamer 1.14.5, the boards' version, where its sources are at
# hand; against the stand-in laid out as the SDK installs itself; a Debian
# 13 root with GStreamer's analytics metas; an arm64 cross build with its
# tests under qemu; each fuzz target for FUZZ_SECONDS, 60, and every stored
# regression case). Options go to scripts/variants.py: --list, --only NAME.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/web-deps.sh
exec python3 scripts/variants.py "$@"
