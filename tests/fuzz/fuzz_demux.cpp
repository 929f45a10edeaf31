// SPDX-License-Identifier: LGPL-2.1-or-later
// The demux element on arbitrary buffers: trailer reader, parser and both
// restorers, through the element's chain function; the same bytes as the
// document meta of a decoded frame; and as the document a frame of a
// server's batch carries.

#include <gst/check/gstharness.h>

#include "fuzz_common.h"
#include "nvds_standin.h"
#include "zarnframe_document.h"

static GstHarness *harness;
static GstHarness *batch_harness;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zarn_fuzz::init_gstreamer();
  harness = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(harness, "application/x-fuzz");
  batch_harness = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(batch_harness,
                               "video/x-raw,format=I420,width=128,height=72,framerate=30/1");
  return 0;
}

// The bytes as the document of the second frame of a two-frame batch: the
// batch's bytes come out as they went in, with one batch on them.
static void restore_into_batch(const std::uint8_t *data, std::size_t size) {
  static const std::uint8_t kSurface[8] = {1, 2, 3, 4, 0x03, 0x00, 0x00, 0x00};
  GstBuffer *batched = gst_buffer_new_allocate(NULL, sizeof kSurface, NULL);
  gst_buffer_fill(batched, 0, kSurface, sizeof kSurface);
  NvDsBatchMeta *batch = nvds_create_batch_meta(2);
  GBytes *document = g_bytes_new(data, size);
  for (guint i = 0; i < 2; i++) {
    NvDsFrameMeta *frame = nvds_acquire_frame_meta_from_pool(batch);
    frame->batch_id = frame->pad_index = i;
    if (i == 1)
      zarn::add_frame_document_meta(batch, frame, document);
    nvds_add_frame_meta_to_batch(batch, frame);
  }
  g_bytes_unref(document);
  zarn_standin_attach_batch(batched, batch);
  if (gst_harness_push(batch_harness, batched) != GST_FLOW_OK)
    __builtin_trap();
  GstBuffer *out = gst_harness_pull(batch_harness);
  if (!out || gst_buffer_get_size(out) != sizeof kSurface ||
      gst_buffer_memcmp(out, 0, kSurface, sizeof kSurface) != 0 ||
      gst_buffer_get_nvds_batch_meta(out) == NULL)
    __builtin_trap();
  gst_buffer_unref(out);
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

  restore_into_batch(data, size);
  return 0;
}
