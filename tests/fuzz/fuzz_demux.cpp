// SPDX-License-Identifier: LGPL-2.1-or-later
// The demux element on arbitrary buffers: trailer reader, parser and both
// restorers, through the element's chain function; and the same bytes as
// the document meta of a decoded frame.

#include <gst/check/gstharness.h>

#include "fuzz_common.h"

static GstHarness *harness;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zarn_fuzz::init_gstreamer();
  harness = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(harness, "application/x-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  GstBuffer *out = zarn_fuzz::push_bytes(harness, data, size);
  // What comes out is the input's first bytes: the whole buffer when it is
  // passed on untouched, the payload when the trailer was cut off. The
  // demux never writes into the payload.
  const gsize out_size = gst_buffer_get_size(out);
  if (out_size != 0 && gst_buffer_memcmp(out, 0, data, out_size) != 0)
    __builtin_trap();
  gst_buffer_unref(out);

  // The same bytes as the document meta of a decoded frame, whose last
  // bytes look like a trailer's length: restored from the meta or not, the
  // frame's pixels come out whole.
  static const std::uint8_t kPixels[16] = {0x10, 0x10, 0x10, 0x10, 0x80, 0x80, 0x80, 0x80,
                                           0xeb, 0xeb, 0xeb, 0xeb, 0x03, 0x00, 0x00, 0x00};
  GstBuffer *frame = gst_buffer_new_allocate(NULL, sizeof kPixels, NULL);
  gst_buffer_fill(frame, 0, kPixels, sizeof kPixels);
  GBytes *document = g_bytes_new(data, size);
  gst_buffer_add_zarn_document_meta(frame, document);
  g_bytes_unref(document);
  if (gst_harness_push(harness, frame) != GST_FLOW_OK)
    __builtin_trap();
  out = gst_harness_pull(harness);
  if (!out || gst_buffer_get_size(out) != sizeof kPixels ||
      gst_buffer_memcmp(out, 0, kPixels, sizeof kPixels) != 0)
    __builtin_trap();
  gst_buffer_unref(out);
  return 0;
}
