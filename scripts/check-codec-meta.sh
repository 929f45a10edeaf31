#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Whether an H.264 encoder and decoder carry the document meta: the demo's
# stand-ins for the SDK attach metadata to raw frames, zarnnvmetamux
# carrier=meta turns it into a document meta, the encoder and the decoder
# under test run between two muxes and two demuxes, and every document must
# come out of the encoder and out of the decoder as it went in.
#
#   check-codec-meta.sh BUILD_DIR [ENCODER [DECODER]]
#
# ENCODER and DECODER are launch-line fragments (x264enc and avdec_h264 by
# default); on a board with the SDK, e.g.
#   check-codec-meta.sh build "nvvideoconvert ! nvv4l2h264enc" "nvv4l2decoder ! nvvideoconvert"
# Exit status 0 when both carry every document, 1 when one does not, 77
# when an element is missing.
set -euo pipefail
build=$(cd "${1:?usage: check-codec-meta.sh BUILD_DIR [ENCODER [DECODER]]}" && pwd)
encoder=${2:-x264enc}
decoder=${3:-avdec_h264}
work=$(mktemp -d /tmp/zarn-codec-meta-XXXXXX)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$build/src:$build/demo/gstzarndemo"
export GST_REGISTRY="$work/registry.bin"

for element in $encoder $decoder h264parse zarndemodetector; do
  case "$element" in
    '!'|*=*|*/*) continue ;;
  esac
  if ! gst-inspect-1.0 "$element" > /dev/null 2>&1; then
    echo "skipped: $element is missing"
    exit 77
  fi
done

# shellcheck disable=SC2086
timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball \
  ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 \
  ! zarndemorecords ! zarndemostreammux ! zarndemodetector num-objects=3 ball=true \
  ! zarnnvmetamux carrier=meta savepath="$work/before.txt" \
  ! $encoder ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au \
  ! zarnnvmetamux carrier=sei savepath="$work/after-encoder.txt" \
  ! zarnnvmetademux ! h264parse ! $decoder ! zarnnvmetademux \
  ! zarnnvmetamux carrier=meta savepath="$work/after-decoder.txt" ! fakesink > "$work/launch.log" 2>&1 ||
  { cat "$work/launch.log"; exit 1; }

masked() { sed -E 's/"pipeline_time":-?[0-9]+/"pipeline_time":P/g' "$1" 2>/dev/null | sort; }
status=0
made=$(wc -l < "$work/before.txt")
if [ "$made" -gt 0 ] && cmp -s <(sort "$work/before.txt") <(sort "$work/after-encoder.txt" 2>/dev/null); then
  echo "encoder ($encoder): $made documents carried, byte for byte"
else
  echo "encoder ($encoder): the documents after it are not the $made made before it"
  status=1
fi
if [ "$made" -gt 0 ] && cmp -s <(masked "$work/before.txt") <(masked "$work/after-decoder.txt"); then
  echo "decoder ($decoder): $made documents restored on the decoded frames"
else
  echo "decoder ($decoder): the documents restored after it are not the $made sent"
  status=1
fi
exit "$status"
