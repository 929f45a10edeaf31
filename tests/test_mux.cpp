// SPDX-License-Identifier: LGPL-2.1-or-later
// The zarnnvmetamux element: element frame, trailer, buffer-level documents,
// timing and the document log file.

#include <gtest/gtest.h>

#include <gst/check/gstharness.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "debug_log.h"
#include "fixtures.h"
#include "glib_log_check.h"
#include "plugin_env.h"
#include "gstzarnnvmetamux.h"

using namespace zarn_test;

namespace {

ZARN_TEST_REGISTER_PLUGINS(gst_plugin_zarnnvmetamux_register);

// Each test gets a fresh element, so its log file, open-file state and stats start empty. The
// source caps are a non-video test type, which the element accepts because its pads proxy caps.
GstHarness *new_mux() {
  GstHarness *h = gst_harness_new("zarnnvmetamux");
  gst_harness_set_src_caps_str(h, "application/x-test");
  return h;
}

// Captures what the element prints through g_print.
std::string printed;
// Appends everything g_print emits to `printed`, so a test can compare the element's console
// output as one string.
void capture_print(const gchar *text) { printed += text; }

class PrintCapture {
public:
  // The handler is installed before `printed` is cleared, so only output from this scope is
  // collected. The destructor puts the earlier handler back, so later tests print normally.
  PrintCapture() : old_(g_set_print_handler(capture_print)) { printed.clear(); }
  ~PrintCapture() { g_set_print_handler(old_); }

private:
  // The print handler that was active before this capture, restored on destruction.
  GPrintFunc old_;
};

// g_mkdtemp fills in the template in place and returns it. The result is copied into the
// std::string before `templ` goes out of scope.
std::string temp_dir() {
  char templ[] = "/tmp/zarn-mux-XXXXXX";
  return g_mkdtemp(templ);
}

// A file that cannot be opened reads as the empty string, because both iterators are at end from
// the start.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Pushes one buffer through a new mux and returns the document in the
// output's trailer, checking the payload came through unchanged.
std::string document_for(GstBuffer *buffer) {
  // Pushing hands the buffer to the harness, so the payload bytes are copied first. EXPECT is used
  // instead of ASSERT because ASSERT can only return from a void function.
  GstHarness *h = new_mux();
  const std::vector<guint8> payload = bytes_of(buffer);
  EXPECT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull(h);
  zarn_test::Trailer t = split_trailer(out);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.payload, payload);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
  return t.document;
}

} // namespace

// Pins the element and plugin metadata exactly as registered, including the template texts, so any
// change to them shows here.
TEST(MuxElement, FactoryAndProperties) {
  GstElementFactory *factory = gst_element_factory_find("zarnnvmetamux");
  ASSERT_NE(factory, nullptr);
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
               "zarnNvMetaMux");
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
               "FIXME:Generic");
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
               "FIXME:Generic Template Element");
  EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)),
            static_cast<guint>(GST_RANK_NONE));
  gst_object_unref(factory);

  const GstPluginDesc *desc = gst_plugin_zarnnvmetamux_get_desc();
  EXPECT_EQ(desc->major_version, 1);
  EXPECT_EQ(desc->minor_version, 14);
  EXPECT_STREQ(desc->name, "zarnnvmetamux");
  EXPECT_STREQ(desc->source, "myfirstzarnnvmetamux");

  GstElement *mux = gst_element_factory_make("zarnnvmetamux", NULL);
  ASSERT_NE(mux, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(mux), "GstzarnNvMetaMux");
  GParamSpec *silent = g_object_class_find_property(G_OBJECT_GET_CLASS(mux), "silent");
  GParamSpec *savepath = g_object_class_find_property(G_OBJECT_GET_CLASS(mux), "savepath");
  ASSERT_NE(silent, nullptr);
  ASSERT_NE(savepath, nullptr);
  EXPECT_STREQ(g_param_spec_get_nick(silent), "Silent");
  EXPECT_STREQ(g_param_spec_get_blurb(silent), "Produce verbose output ?");
  EXPECT_FALSE(g_value_get_boolean(g_param_spec_get_default_value(silent)));
  EXPECT_STREQ(g_param_spec_get_nick(savepath), "Savepath");
  EXPECT_STREQ(g_param_spec_get_blurb(savepath), "path to file for writing jsons");
  EXPECT_STREQ(g_value_get_string(g_param_spec_get_default_value(savepath)), "output.txt");
  // Neither property carries G_PARAM_CONSTRUCT. That is why a new element does not take the
  // declared "output.txt" default (see SavepathProperty).
  for (GParamSpec *p : {silent, savepath}) {
    EXPECT_EQ(p->flags & (G_PARAM_READWRITE | G_PARAM_CONSTRUCT), G_PARAM_READWRITE);
    EXPECT_EQ(p->flags & G_PARAM_STATIC_STRINGS, G_PARAM_STATIC_STRINGS) << p->name;
  }
  {
    // An id the element does not know gets GObject's usual warning, which
    // the test main counts instead of failing on.
    zarn_test::GLibLogExpected expect;
    // Property id 99 matches no property, so the element's own set_property and get_property go to
    // their fallback branch. Each call raises one GObject warning, two in total.
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_BOOLEAN);
    G_OBJECT_GET_CLASS(mux)->set_property(G_OBJECT(mux), 99, &value, silent);
    G_OBJECT_GET_CLASS(mux)->get_property(G_OBJECT(mux), 99, &value, silent);
    EXPECT_EQ(expect.seen(), 2);
    g_value_unset(&value);
  }
  // Both static pads proxy caps, so caps queries and negotiation pass straight through the mux.
  GstPad *sink = gst_element_get_static_pad(mux, "sink");
  GstPad *src = gst_element_get_static_pad(mux, "src");
  ASSERT_NE(sink, nullptr);
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(GST_PAD_IS_PROXY_CAPS(sink));
  EXPECT_TRUE(GST_PAD_IS_PROXY_CAPS(src));
  gst_object_unref(sink);
  gst_object_unref(src);
  gst_object_unref(mux);
}

// Four buffers go in: two with identity records, one without metadata, and one empty. So buffers =
// 4, documents = 2 (only non-empty documents count), and document-bytes is the sum of the two
// trailer documents.
TEST(MuxElement, Stats) {
  GstHarness *h = gst_harness_new("zarnnvmetamux");
  gst_harness_set_src_caps_str(h, "application/x-test");
  // Returns the length of the document in the output's trailer. That length is 0 when the trailer
  // holds only its length field.
  auto push = [h](GstBuffer *in) {
    GstBuffer *out = gst_harness_push_and_pull(h, in);
    const guint64 length = zarn_test::split_trailer(out).document.size();
    gst_buffer_unref(out);
    return length;
  };
  guint64 bytes = 0;
  for (int i = 0; i < 2; i++) {
    GstBuffer *in = zarn_test::payload_buffer(8);
    gst_buffer_add_nvds_id_meta(in, zarn_test::new_id(i + 1));
    bytes += push(in);
  }
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(push(zarn_test::payload_buffer(8)), 0u); // no metadata: an empty trailer
  // An empty buffer comes back unchanged with no trailer, so it is released without split_trailer.
  // It still counts in "buffers".
  gst_buffer_unref(gst_harness_push_and_pull(h, gst_buffer_new()));

  GstStructure *stats = NULL;
  g_object_get(h->element, "stats", &stats, NULL);
  ASSERT_NE(stats, nullptr);
  guint64 buffers = 0, documents = 0, document_bytes = 0;
  EXPECT_TRUE(gst_structure_get_uint64(stats, "buffers", &buffers));
  EXPECT_TRUE(gst_structure_get_uint64(stats, "documents", &documents));
  EXPECT_TRUE(gst_structure_get_uint64(stats, "document-bytes", &document_bytes));
  EXPECT_EQ(buffers, 4u);
  EXPECT_EQ(documents, 2u);
  EXPECT_EQ(document_bytes, bytes);
  gst_structure_free(stats);
  gst_harness_teardown(h);
}

// The getter returns NULL on a new element, although the param spec declares "output.txt" as the
// default.
TEST(MuxElement, SavepathProperty) {
  GstElement *mux = gst_element_factory_make("zarnnvmetamux", NULL);
  gchar *value = NULL;
  g_object_get(mux, "savepath", &value, NULL);
  EXPECT_EQ(value, nullptr) << "the declared default is not applied to a new element";

  g_object_set(mux, "savepath", "/tmp/a.txt", NULL);
  g_object_get(mux, "savepath", &value, NULL);
  EXPECT_STREQ(value, "/tmp/a.txt");
  g_free(value);

  g_object_set(mux, "savepath", "/tmp/b.txt", NULL);
  g_object_get(mux, "savepath", &value, NULL);
  EXPECT_STREQ(value, "/tmp/b.txt");
  g_free(value);

  // NULL once a path is held: the empty path, which pauses logging.
  g_object_set(mux, "savepath", NULL, NULL);
  g_object_get(mux, "savepath", &value, NULL);
  EXPECT_STREQ(value, "");
  g_free(value);

  // "silent" starts FALSE, which matches its declared default, and can be read back after being
  // set.
  gboolean silent = TRUE;
  g_object_get(mux, "silent", &silent, NULL);
  EXPECT_FALSE(silent);
  g_object_set(mux, "silent", TRUE, NULL);
  g_object_get(mux, "silent", &silent, NULL);
  EXPECT_TRUE(silent);
  gst_object_unref(mux);

  // NULL on a new element: an empty path too.
  mux = gst_element_factory_make("zarnnvmetamux", NULL);
  g_object_set(mux, "savepath", NULL, NULL);
  g_object_get(mux, "savepath", &value, NULL);
  EXPECT_STREQ(value, "");
  g_free(value);
  gst_object_unref(mux);
}

// Trailer layout: 100 payload bytes, then the 60 document bytes, then the length as 4
// little-endian bytes. 60 is 0x3C, so the end is 3C 00 00 00, for 164 bytes in all. The input
// buffer is still valid afterwards and is released separately.
TEST(MuxTrailer, PayloadDocumentAndLittleEndianLength) {
  GstBuffer *in = payload_buffer(100);
  const std::string doc(60, 'd');
  GstBuffer *out =
      add_json_to_buffer(in, reinterpret_cast<const unsigned char *>(doc.data()), 60);
  const std::vector<guint8> bytes = bytes_of(out);
  ASSERT_EQ(bytes.size(), 164u);
  EXPECT_EQ(std::vector<guint8>(bytes.begin(), bytes.begin() + 100), bytes_of(in));
  EXPECT_EQ(std::string(bytes.begin() + 100, bytes.begin() + 160), doc);
  EXPECT_EQ(std::vector<guint8>(bytes.begin() + 160, bytes.end()),
            (std::vector<guint8>{0x3C, 0x00, 0x00, 0x00}));
  gst_buffer_unref(out);
  gst_buffer_unref(in);
}

// An empty buffer is returned as the very same buffer, with no trailer added.
TEST(MuxChain, EmptyBufferPassesThroughUnchanged) {
  GstHarness *h = new_mux();
  GstBuffer *in = gst_buffer_new();
  ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull(h);
  EXPECT_EQ(out, in);
  EXPECT_EQ(gst_buffer_get_size(out), 0u);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// With no metadata the trailer is four zero bytes: a zero length and no document. Timestamps,
// duration, offsets and flags are copied to the output.
TEST(MuxChain, NoDeepStreamMetaGivesAnEmptyTrailerAndKeepsTiming) {
  GstHarness *h = new_mux();
  GstBuffer *in = payload_buffer(10);
  GST_BUFFER_PTS(in) = 5 * GST_SECOND;
  GST_BUFFER_DTS(in) = 4 * GST_SECOND;
  GST_BUFFER_DURATION(in) = GST_SECOND / 30;
  GST_BUFFER_OFFSET(in) = 150;
  GST_BUFFER_OFFSET_END(in) = 151;
  GST_BUFFER_FLAG_SET(in, GST_BUFFER_FLAG_DELTA_UNIT);
  GST_BUFFER_FLAG_SET(in, GST_BUFFER_FLAG_DISCONT);
  const std::vector<guint8> payload = bytes_of(in);
  ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull(h);

  std::vector<guint8> expected = payload;
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(bytes_of(out), expected);
  EXPECT_EQ(GST_BUFFER_PTS(out), GstClockTime(5 * GST_SECOND));
  EXPECT_EQ(GST_BUFFER_DTS(out), GstClockTime(4 * GST_SECOND));
  EXPECT_EQ(GST_BUFFER_DURATION(out), GstClockTime(GST_SECOND / 30));
  EXPECT_EQ(GST_BUFFER_OFFSET(out), 150u);
  EXPECT_EQ(GST_BUFFER_OFFSET_END(out), 151u);
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DISCONT));
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// The records feed the document but are not carried over as metas on the output buffer.
TEST(MuxChain, RecordsAreNotCopiedToTheOutputBuffer) {
  GstHarness *h = new_mux();
  GstBuffer *in = payload_buffer(8);
  gst_buffer_add_nvds_id_meta(in, new_id(5, 900));
  ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull(h);
  EXPECT_EQ(gst_buffer_get_nvds_meta(out), nullptr);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// The payload is never copied: the output holds the input's memory blocks
// themselves and one more block with the document and its length.
TEST(MuxChain, PayloadBlocksAreSharedAndTheTrailerIsOneMoreBlock) {
  // The input has two memory blocks of 3000 and 17 bytes, each taken from a temporary buffer.
  GstHarness *h = new_mux();
  GstBuffer *in = gst_buffer_new();
  std::vector<guint8> payload;
  for (gsize size : {3000, 17}) {
    GstBuffer *part = payload_buffer(size);
    const std::vector<guint8> bytes = bytes_of(part);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    gst_buffer_append_memory(in, gst_buffer_get_memory(part, 0));
    gst_buffer_unref(part);
  }
  gst_buffer_add_nvds_id_meta(in, new_id(5, 900));
  GST_BUFFER_PTS(in) = 77;
  GstMemory *blocks[2] = {gst_buffer_peek_memory(in, 0), gst_buffer_peek_memory(in, 1)};
  // The extra reference keeps the input non-writable. The mux must then build a new buffer around
  // the same blocks instead of appending to the input, and `keep` checks the input afterwards.
  GstBuffer *keep = gst_buffer_ref(in);
  ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  GstBuffer *out = gst_harness_pull(h);

  ASSERT_EQ(gst_buffer_n_memory(out), 3u);
  EXPECT_EQ(gst_buffer_peek_memory(out, 0), blocks[0]);
  EXPECT_EQ(gst_buffer_peek_memory(out, 1), blocks[1]);
  EXPECT_EQ(GST_BUFFER_PTS(out), 77u);
  const zarn_test::Trailer t = split_trailer(out);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.payload, payload);
  // split_trailer reads the output without merging its memory blocks.
  EXPECT_EQ(gst_buffer_n_memory(out), 3u);
  // The third block is exactly the document plus its 4-byte length.
  EXPECT_EQ(gst_memory_get_sizes(gst_buffer_peek_memory(out, 2), NULL, NULL),
            t.document.size() + 4);
  std::vector<int64_t> times;
  EXPECT_EQ(without_pipeline_time(t.document, &times),
            "{\"frames\":[{\"id\":5,\"ts\":{\"pipeline_time\":P,\"received\":900}}]}");
  // The input is as it was.
  EXPECT_EQ(bytes_of(keep), payload);
  EXPECT_EQ(gst_buffer_n_memory(keep), 2u);
  gst_buffer_unref(keep);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// pipeline_time is the current time minus "received". With received = 900, it must fall between
// before-900 and after-900, taken around the push.
TEST(MuxDocument, BufferLevelIdentityAndDimensions) {
  GstBuffer *in = payload_buffer(32);
  gst_buffer_add_nvds_id_meta(in, new_id(5, 900));
  gst_buffer_add_dims_meta(in, new_dims(960, 540, 0, 0));
  const int64_t before = getTs();
  const std::string doc = document_for(in);
  const int64_t after = getTs();

  std::vector<int64_t> times;
  EXPECT_EQ(without_pipeline_time(doc, &times),
            "{\"frames\":[{\"id\":5,\"resolution\":{\"src\":[960,540]},"
            "\"ts\":{\"pipeline_time\":P,\"received\":900}}]}");
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], before - 900);
  EXPECT_LE(times[0], after - 900);
}

// A meta of an unknown custom type has no identity or dims records, so the frame's entry is JSON
// null rather than an object.
TEST(MuxDocument, NonBatchMetaWithoutRecordsGivesANullEntry) {
  GstBuffer *in = payload_buffer(8);
  int data = 1;
  NvDsMeta *other = gst_buffer_add_nvds_meta(in, &data, NULL, NULL, NULL);
  other->meta_type = NVDS_GST_CUSTOM_META + 77;
  EXPECT_EQ(document_for(in), "{\"frames\":[null]}");
}

// The cases show that "received" and pipeline_time appear only when received is non-zero, and
// "corrected" and "img_pts" only when non-zero. A resolution pair appears only when both of its
// numbers are non-zero; negative numbers count. With no id and no complete pair the entry is null.
// INT64_MIN for received is still written out, with pipeline_time.
TEST(MuxDocument, BufferLevelEntryMembers) {
  const int64_t now = getTs();
  struct Case {
    const char *name;
    NvDsMetaId *id;
    NvDims *dims;
    const char *entry; // "pipeline_time" replaced by P
  };
  const Case cases[] = {
      {"received 0, corrected 5", new_id(1, 0, 5), nullptr, "{\"id\":1,\"ts\":{\"corrected\":5}}"},
      {"all timestamps", new_id(-2, 7, 8, 9), nullptr,
       "{\"id\":-2,\"ts\":{\"corrected\":8,\"img_pts\":9,\"pipeline_time\":P,\"received\":7}}"},
      {"identity without timestamps", new_id(3), nullptr, "{\"id\":3}"},
      {"incomplete source pair", nullptr, new_dims(960, 0, 640, 360),
       "{\"resolution\":{\"mux\":[640,360]}}"},
      {"no complete pair", nullptr, new_dims(960, 0, 0, 360), "null"},
      {"both pairs", nullptr, new_dims(-1, 2, 3, 4), "{\"resolution\":{\"mux\":[3,4],\"src\":[-1,2]}}"},
      {"hostile received", new_id(4, std::numeric_limits<int64_t>::min()), nullptr,
       "{\"id\":4,\"ts\":{\"pipeline_time\":P,\"received\":-9223372036854775808}}"},
  };
  for (const Case &c : cases) {
    GstBuffer *buffer = payload_buffer(4);
    if (c.id)
      gst_buffer_add_nvds_id_meta(buffer, c.id);
    if (c.dims)
      gst_buffer_add_dims_meta(buffer, c.dims);
    std::vector<int64_t> times;
    EXPECT_EQ(without_pipeline_time(process_meta_from_buffer(buffer).dump(), &times), c.entry)
        << c.name;
    // Only the "all timestamps" case (received 7) has its pipeline_time bound checked. Cases
    // without an id give no times, so c.id is not dereferenced for them.
    if (!times.empty() && c.id->received == 7) {
      EXPECT_GE(times[0], now - 7) << c.name;
    }
    gst_buffer_unref(buffer);
  }
}

// With several identity and dims metas on one buffer, the last one attached of each kind makes the
// entry.
TEST(MuxDocument, NewestRecordsWinWhenThereAreSeveral) {
  // What the demux leaves for a document of two entries: identity 1, dims,
  // identity 2, dims, in that order.
  GstBuffer *buffer = payload_buffer(4);
  gst_buffer_add_nvds_id_meta(buffer, new_id(1));
  gst_buffer_add_dims_meta(buffer, new_dims(10, 10, 0, 0));
  gst_buffer_add_nvds_id_meta(buffer, new_id(2));
  gst_buffer_add_dims_meta(buffer, new_dims(20, 20, 0, 0));
  EXPECT_EQ(process_meta_from_buffer(buffer).dump(),
            "{\"id\":2,\"resolution\":{\"src\":[20,20]}}");
  gst_buffer_unref(buffer);
}

// Three documents are written, each followed by ",\n". The file is opened once, which shows as one
// "Open file!" and one INFO line. There is one DEBUG line per document.
TEST(MuxLogFile, OneLinePerDocumentAndOneOpen) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/docs.txt";
  PrintCapture print;
  zarn_test::DebugLog log("zarnnvmetamux", GST_LEVEL_DEBUG);
  GstHarness *h = new_mux();
  g_object_set(h->element, "savepath", path.c_str(), NULL);
  std::string expected;
  for (int i = 0; i < 3; i++) {
    GstBuffer *in = payload_buffer(16);
    gst_buffer_add_nvds_id_meta(in, new_id(i, 0, 100 + i));
    ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull(h);
    expected += split_trailer(out).document + ",\n";
    gst_buffer_unref(out);
  }
  EXPECT_EQ(read_file(path), expected);
  // id 0 with received 0 and corrected 100 writes only the corrected timestamp.
  EXPECT_EQ(expected.substr(0, expected.find('\n')), "{\"frames\":[{\"id\":0,\"ts\":{\"corrected\":100}}]},");
  EXPECT_EQ(printed, "Open file!\n");
  // The element's debug category says the same, naming the element: the
  // file once, each document with its kind and size.
  const auto opened = log.find(GST_LEVEL_INFO, "document log file " + path + " opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].names_object);
  // expected.find(",\n") is the length of the first document, which is the size the first DEBUG
  // line must report.
  const auto documents = log.find(GST_LEVEL_DEBUG, "buffer-level document, ");
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_TRUE(documents[0].names_object);
  EXPECT_EQ(documents[0].text,
            "buffer-level document, " + std::to_string(expected.find(",\n")) + " bytes");
  gst_harness_teardown(h);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// Once a file is open, a new non-empty path does not reopen it: document 3 still goes to the first
// file, and the second file is never created. The empty path only pauses writing, so document 2 is
// not logged.
TEST(MuxLogFile, KeepsTheOpenFileAcrossPathChangesAndPausesOnEmpty) {
  const std::string dir = temp_dir();
  const std::string first = dir + "/first.txt";
  const std::string second = dir + "/second.txt";
  PrintCapture print;
  GstHarness *h = new_mux();
  auto push_id = [&](int64_t id) {
    GstBuffer *in = payload_buffer(4);
    gst_buffer_add_nvds_id_meta(in, new_id(id));
    ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
    gst_buffer_unref(gst_harness_pull(h));
  };
  g_object_set(h->element, "savepath", first.c_str(), NULL);
  push_id(1);
  g_object_set(h->element, "savepath", "", NULL);
  push_id(2);
  g_object_set(h->element, "savepath", second.c_str(), NULL);
  push_id(3);
  EXPECT_EQ(read_file(first), "{\"frames\":[{\"id\":1}]},\n{\"frames\":[{\"id\":3}]},\n");
  EXPECT_FALSE(file_exists(second));
  EXPECT_EQ(printed, "Open file!\n");
  gst_harness_teardown(h);
  unlink(first.c_str());
  rmdir(dir.c_str());
}

// When the file cannot be opened, the element tries again on every buffer. Each failure prints
// once and logs one warning with the system's error text. The documents still come out in the
// trailers.
TEST(MuxLogFile, MissingDirectoryIsReportedPerBufferAndBuffersFlow) {
  PrintCapture print;
  zarn_test::DebugLog log("zarnnvmetamux", GST_LEVEL_WARNING);
  GstHarness *h = new_mux();
  g_object_set(h->element, "savepath", "/nonexistent-zarn-dir/docs.txt", NULL);
  for (int i = 0; i < 3; i++) {
    GstBuffer *in = payload_buffer(16);
    gst_buffer_add_nvds_id_meta(in, new_id(i));
    ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
    GstBuffer *out = gst_harness_pull(h);
    EXPECT_EQ(split_trailer(out).document, "{\"frames\":[{\"id\":" + std::to_string(i) + "}]}");
    gst_buffer_unref(out);
  }
  EXPECT_EQ(printed, "Failed to open file!\nFailed to open file!\nFailed to open file!\n");
  EXPECT_EQ(log.find(GST_LEVEL_WARNING, "cannot open the document log file "
                                        "/nonexistent-zarn-dir/docs.txt: No such file")
                .size(),
            3u);
  gst_harness_teardown(h);
}

// The file is not created in any of these cases: no path yet, a buffer without metadata, or an
// empty buffer. The harness still receives all three buffers.
TEST(MuxLogFile, NoFileWithoutDeepStreamMetaOrPath) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/docs.txt";
  PrintCapture print;
  GstHarness *h = new_mux();
  // No path yet: a buffer with metadata writes nothing.
  GstBuffer *with_meta = payload_buffer(4);
  gst_buffer_add_nvds_id_meta(with_meta, new_id(1));
  ASSERT_EQ(gst_harness_push(h, with_meta), GST_FLOW_OK);
  g_object_set(h->element, "savepath", path.c_str(), NULL);
  ASSERT_EQ(gst_harness_push(h, payload_buffer(4)), GST_FLOW_OK);
  ASSERT_EQ(gst_harness_push(h, gst_buffer_new()), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_received(h), 3u);
  EXPECT_FALSE(file_exists(path));
  EXPECT_EQ(printed, "");
  gst_harness_teardown(h);
  rmdir(dir.c_str());
}
