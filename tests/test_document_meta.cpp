// SPDX-License-Identifier: LGPL-2.1-or-later
// The document meta: what GStreamer's encoders, decoders and parsers carry
// where they drop the SDK's metadata; the mux's carrier=meta, a later mux
// writing the carried document, and the demux restoring from it.

#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#include <glib/gstdio.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "gstzarnnvmetademux.h"
#include "gstzarnnvmetamux.h"
#include "plugin_env.h"
#include "zarncarrier.h"

using namespace zarn_test;

namespace {

ZARN_TEST_REGISTER_PLUGINS(gst_plugin_zarnnvmetamux_register,
                           gst_plugin_zarnnvmetademux_register);

std::string text_of(const ZarnDocumentMeta *meta) {
  if (!meta)
    return "(no document meta)";
  gsize size = 0;
  const void *data = g_bytes_get_data(meta->document, &size);
  return std::string(static_cast<const char *>(data), size);
}

GBytes *bytes(const std::string &text) {
  return g_bytes_new(text.data(), text.size());
}

GstBuffer *with_records(GstBuffer *buffer, int64_t id) {
  gst_buffer_add_nvds_id_meta(buffer, new_id(id, 900, 11, 12));
  gst_buffer_add_dims_meta(buffer, new_dims(960, 540, 640, 360));
  return buffer;
}

// Video encoders, decoders and base transforms copy only the metas whose
// API has no tags (or only video ones).
TEST(DocumentMeta, HasNoTagsAndEveryCopyCarriesTheSameText) {
  const gchar *const *tags = gst_meta_api_type_get_tags(ZARN_DOCUMENT_META_API_TYPE);
  EXPECT_TRUE(!tags || !tags[0]);

  GstBuffer *buffer = payload_buffer(64);
  GBytes *document = bytes("{\"frames\":[{\"id\":3}]}");
  ASSERT_NE(gst_buffer_add_zarn_document_meta(buffer, document), nullptr);
  GstBuffer *copy = gst_buffer_copy(buffer);
  GstBuffer *region = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 8, 16);
  for (GstBuffer *b : {copy, region}) {
    const ZarnDocumentMeta *meta = gst_buffer_get_zarn_document_meta(b);
    ASSERT_NE(meta, nullptr);
    // Shared, never copied.
    EXPECT_EQ(meta->document, document);
  }
  // One a buffer: a second replaces the first.
  GBytes *second = bytes("{\"frames\":[null]}");
  gst_buffer_add_zarn_document_meta(buffer, second);
  EXPECT_EQ(text_of(gst_buffer_get_zarn_document_meta(buffer)), "{\"frames\":[null]}");
  guint n = 0;
  gpointer state = NULL;
  while (gst_buffer_iterate_meta_filtered(buffer, &state, ZARN_DOCUMENT_META_API_TYPE))
    n++;
  EXPECT_EQ(n, 1u);
  // A buffer that is not writable takes none.
  EXPECT_EQ(gst_buffer_add_zarn_document_meta(copy, nullptr), nullptr);
  gst_buffer_ref(copy);
  EXPECT_EQ(gst_buffer_add_zarn_document_meta(copy, second), nullptr);
  gst_buffer_unref(copy);
  g_bytes_unref(second);
  g_bytes_unref(document);
  gst_buffer_unref(region);
  gst_buffer_unref(copy);
  gst_buffer_unref(buffer);
}

// Before an encoder the mux passes the buffer itself on: its memory (the
// SDK's may be device memory) and its other metas stay.
TEST(DocumentMeta, CarrierMetaPassesTheSameBufferWithItsMetas) {
  GstHarness *h = gst_harness_new_parse("zarnnvmetamux carrier=meta");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16");
  GstBuffer *in = with_records(payload_buffer(16 * 16 * 3 / 2), 7);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0, 256, 320, 0};
  gint strides[GST_VIDEO_MAX_PLANES] = {16, 8, 8, 0};
  gst_buffer_add_video_meta_full(in, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, 16, 16, 3,
                                 offsets, strides);
  GstMemory *memory = gst_buffer_peek_memory(in, 0);
  GstBuffer *out = gst_harness_push_and_pull(h, in);
  EXPECT_EQ(out, in);
  EXPECT_EQ(gst_buffer_peek_memory(out, 0), memory);
  EXPECT_EQ(gst_buffer_get_size(out), 16u * 16 * 3 / 2);
  EXPECT_NE(gst_buffer_get_video_meta(out), nullptr);
  EXPECT_NE(gst_buffer_get_nvds_meta(out), nullptr);
  std::vector<int64_t> times;
  EXPECT_EQ(without_pipeline_time(text_of(gst_buffer_get_zarn_document_meta(out)), &times),
            "{\"frames\":[{\"id\":7,\"resolution\":{\"mux\":[640,360],\"src\":[960,540]},"
            "\"ts\":{\"corrected\":11,\"img_pts\":12,\"pipeline_time\":P,\"received\":900}}]}");
  gst_buffer_unref(out);

  // Nothing to write: no document meta.
  out = gst_harness_push_and_pull(h, payload_buffer(16));
  EXPECT_EQ(gst_buffer_get_zarn_document_meta(out), nullptr);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// After the encoder the buffer has only the document meta: the mux writes
// that document, as the mux before the encoder made it, and logs it.
TEST(DocumentMeta, ALaterMuxWritesTheCarriedDocument) {
  const std::string document =
      "{\"frames\":[{\"id\":7,\"ts\":{\"pipeline_time\":35,\"received\":900}}]}";
  gchar *dir = g_dir_make_tmp("zarn-docmeta-XXXXXX", NULL);
  const std::string log = std::string(dir) + "/documents.txt";
  GstHarness *h = gst_harness_new_parse(("zarnnvmetamux savepath=" + log).c_str());
  gst_harness_set_src_caps_str(h, "application/x-test");
  GstBuffer *in = payload_buffer(10);
  GBytes *carried = bytes(document);
  gst_buffer_add_zarn_document_meta(in, carried);
  g_bytes_unref(carried);
  const std::vector<guint8> payload = bytes_of(in);
  GstBuffer *out = gst_harness_push_and_pull(h, in);
  const zarn_test::Trailer t = split_trailer(out);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.payload, payload);
  EXPECT_EQ(t.document, document);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
  gchar *logged = NULL;
  ASSERT_TRUE(g_file_get_contents(log.c_str(), &logged, NULL, NULL));
  EXPECT_EQ(std::string(logged), document + ",\n");
  g_free(logged);
  g_unlink(log.c_str());
  g_rmdir(dir);
  g_free(dir);
}

// The round trip as a pipeline has it: the document meta before the
// encoder (here nothing encodes), the bytes across the stage, and a decoded
// frame that has only the document meta the demux attached.
TEST(DocumentMeta, TheDemuxAttachesWhatItRestoredAndRestoresFromIt) {
  GstHarness *h = gst_harness_new_parse("zarnnvmetamux carrier=meta ! zarnnvmetamux");
  gst_harness_set_src_caps_str(h, "application/x-test");
  GstBuffer *muxed = gst_harness_push_and_pull(h, with_records(payload_buffer(10), 41));
  gst_harness_teardown(h);
  const std::string document = split_trailer(muxed).document;

  GstHarness *demux = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(demux, "application/x-test");
  GstBuffer *restored = gst_harness_push_and_pull(demux, muxed);
  EXPECT_EQ(gst_buffer_get_size(restored), 10u);
  EXPECT_EQ(text_of(gst_buffer_get_zarn_document_meta(restored)), document);
  EXPECT_EQ(zarn_test::nvds_metas_in_attach_order(restored).size(), 2u);

  // What a decoder makes of it: new bytes (whose end is no trailer, though
  // it may look like one), the document meta and nothing of the SDK's.
  std::vector<guint8> pixels(64, 0);
  pixels[60] = 3; // a little-endian length of 3 at the end
  GstBuffer *frame = gst_buffer_new_wrapped(g_memdup(pixels.data(), 64), 64);
  gst_buffer_add_zarn_document_meta(frame, gst_buffer_get_zarn_document_meta(restored)->document);
  GstBuffer *again = gst_harness_push_and_pull(demux, frame);
  EXPECT_EQ(bytes_of(again), pixels);
  ASSERT_NE(gst_buffer_get_dims_meta(again), nullptr);
  EXPECT_EQ(gst_buffer_get_dims_meta(again)->end_width, 640);

  // A second demux with no decoder between restores nothing twice.
  GstHarness *second = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(second, "application/x-test");
  GstBuffer *twice = gst_harness_push_and_pull(second, again);
  EXPECT_EQ(zarn_test::nvds_metas_in_attach_order(twice).size(), 2u);
  EXPECT_EQ(bytes_of(twice), pixels);
  gst_buffer_unref(twice);
  gst_harness_teardown(second);
  gst_buffer_unref(restored);
  gst_harness_teardown(demux);
}

} // namespace

namespace {

// A document larger than the reader keeps room for is read into a text of
// its own, released once restored: the document meta still holds it whole.
TEST(DocumentMeta, ALargeDocumentIsAttachedWhole) {
  const std::string document =
      "{\"frames\":[{\"id\":3,\"note\":\"" + std::string(2 << 20, 'n') + "\"}]}";
  GstHarness *h = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(h, "application/x-test");
  GstBuffer *out = gst_harness_push_and_pull(h, zarn_test::muxed_buffer({1, 2, 3}, document));
  EXPECT_EQ(gst_buffer_get_size(out), 3u);
  EXPECT_TRUE(text_of(gst_buffer_get_zarn_document_meta(out)) == document);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

} // namespace
