#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and
# runs each for a bounded time on its seed corpus, then on every stored
# regression case. A crash, a leak or a round-trip difference fails. The
# targets run side by side, FUZZ_JOBS at a time (one a core by default):
# each still gets its full time on a core of its own.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_demux fuzz_demux_sei fuzz_deserialize fuzz_roundtrip fuzz_differential)
jobs=${FUZZ_JOBS:-$(nproc)}

build=_build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  # The demo and the tests are no part of the targets.
  CC=clang CXX=clang++ meson setup "$build" -Dfuzzing=true -Dtests=disabled -Ddemo=disabled \
    -Db_sanitize=address,undefined -Db_lundef=false || exit 1
fi
ninja -C "$build" || exit 1

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
results=$(mktemp -d /tmp/zarn-fuzz-XXXXXX)

# fuzz TARGET: its run, then its regression cases; what it found goes to
# $results/TARGET, its verdict to $results/TARGET.status.
fuzz() {
  local target=$1 binary="$build/tests/fuzz/$1" status=0 work dict=()
  work=$(mktemp -d "/tmp/zarn-$target-XXXXXX")
  cp tests/fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  case $target in fuzz_demux|fuzz_demux_sei|fuzz_differential) dict=(-dict=tests/fuzz/demux.dict) ;; esac
  {
    echo "== $target: ${seconds}s"
    if ! "$binary" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" "$work" > "$work.log" 2>&1; then
      echo "$target FAILED; log $work.log, crash input in $work/"
      tail -30 "$work.log"
      status=1
    else
      grep -E 'stat::number_of_executed_units|DONE' "$work.log" | tail -2
    fi
    local case
    for case in tests/fuzz/regressions/"$target"/*; do
      [ -f "$case" ] && [ "$(basename "$case")" != .keep ] || continue
      "$binary" "$case" > /dev/null 2>&1 || { echo "regression $case FAILED"; status=1; }
    done
  } > "$results/$target" 2>&1
  echo "$status" > "$results/$target.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  cat "$results/$target"
  if [ "$(cat "$results/$target.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
rm -rf "$results"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
