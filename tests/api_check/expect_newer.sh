#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The API check must fail on calls newer than the boards have, naming each
# with its version and file:line.
#   expect_newer.sh CHECK REFS FIXTURE ANALYTICS_FIXTURE
# The analytics part may use GStreamer 1.24's analytics library, and nothing
# of 1.26.
set -u
out=$(python3 "$1" --refs "$2" "$3")
status=$?
printf '%s\n' "$out"
[ "$status" -eq 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
# The versions come from the introspection data; without it (a board) the
# calls are still reported, as missing from the reference lists.
# Each library's on its own: Debian 13 ships GStreamer's and not GLib's
# with the development packages.
missing_text="is not in GStreamer 1.14 or GLib 2.56"
newer_memdup="is new in 1.20"
newer_builder="is new in 2.68"
if [ ! -f /usr/share/gir-1.0/Gst-1.0.gir ]; then
  echo "no introspection data for GStreamer in /usr/share/gir-1.0: its versions are not named"
  newer_memdup=$missing_text
fi
if [ ! -f /usr/share/gir-1.0/GLib-2.0.gir ]; then
  echo "no introspection data for GLib in /usr/share/gir-1.0: its versions are not named"
  newer_builder=$missing_text
fi
for line in "newer_calls.cpp:7: gst_buffer_new_memdup $newer_memdup" \
            "newer_calls.cpp:8: g_strv_builder_new $newer_builder" \
            "newer_calls.cpp:10: gst_clear_buffer is not in GStreamer 1.14 or GLib 2.56"; do
  grep -qF "$line" <<< "$out" || { echo "missing: $line"; exit 1; }
done

out=$(python3 "$1" --refs "$2" "$4")
status=$?
printf '%s\n' "$out"
[ "$status" -eq 1 ] || { echo "analytics: expected exit status 1, got $status"; exit 1; }
grep -qF "newer_analytics.cpp:11: gst_analytics_relation_meta_add_oriented_od_mtd" <<< "$out" ||
  { echo "missing: the oriented box of 1.26"; exit 1; }
if grep -qE "add_od_mtd |gst_buffer_add_analytics_relation_meta |GstAnalyticsODMtd " <<< "$out"; then
  echo "1.24's analytics names were reported"
  exit 1
fi
