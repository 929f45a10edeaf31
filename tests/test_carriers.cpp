// SPDX-License-Identifier: LGPL-2.1-or-later
// Every carrier behind the one interface the elements use: what attach
// puts in, locate and read find again, and what remove leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "zarncarrier.h"
#include "zarnframe_document.h"
#include "zarnmeta_order.h"

using zarn::carrier::Carrier;
using zarn::carrier::Carriers;
using zarn::carrier::Found;
using zarn::carrier::Location;
using zarn_test::bytes_of;
using Bytes = std::vector<guint8>;

namespace {

const std::string kDocument = "{\"frames\":[{\"id\":7}]}";

GstBuffer *wrap(const Bytes &bytes) {
  return gst_buffer_new_wrapped(g_memdup(bytes.data(), static_cast<guint>(bytes.size())),
                                bytes.size());
}

zarn::carrier::sei::Stream h264() {
  zarn::carrier::sei::Stream stream;
  stream.codec = zarn::carrier::sei::Codec::kH264;
  stream.access_units = true;
  return stream;
}

// An H.264 access unit in a byte stream: an AUD, then an IDR slice.
const Bytes kAccessUnit = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xff};

struct Case {
  const char *name;
  const Carrier &(*pick)(const Carriers &);
  Bytes payload;
  bool in_bytes;
};

std::string read_back(const Carrier &carrier, GstBuffer *buffer, const Location &where) {
  std::string text(where.length, '\0');
  EXPECT_TRUE(carrier.read(buffer, where, &text[0]));
  return text;
}

TEST(Carriers, AttachLocateReadRemove) {
  const Case cases[] = {
      {"trailer", [](const Carriers &c) -> const Carrier & { return c.trailer; },
       {1, 2, 3, 4, 5}, true},
      {"sei", [](const Carriers &c) -> const Carrier & { return c.sei_message; }, kAccessUnit,
       true},
      {"document meta", [](const Carriers &c) -> const Carrier & { return c.meta; },
       {1, 2, 3, 4, 5}, false},
  };
  const zarn::carrier::sei::Stream stream = h264();
  const Carriers carriers(stream);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Carrier &carrier = c.pick(carriers);
    EXPECT_EQ(carrier.in_bytes(), c.in_bytes);
    GstBuffer *buffer = wrap(c.payload);
    GST_BUFFER_PTS(buffer) = 42;
    GstBuffer *const input = buffer;
    ASSERT_TRUE(carrier.attach(&buffer, kDocument.data(), kDocument.size()));
    // In the bytes, a new buffer that keeps the input's timing; beside
    // them, the same bytes.
    EXPECT_EQ(buffer != input, c.in_bytes);
    EXPECT_EQ(GST_BUFFER_PTS(buffer), 42u);
    EXPECT_EQ(bytes_of(buffer) != c.payload, c.in_bytes);

    Location where;
    const char *why = "";
    ASSERT_EQ(carrier.locate(buffer, 0, &where, &why), Found::kOurs) << why;
    EXPECT_EQ(where.length, kDocument.size());
    EXPECT_EQ(read_back(carrier, buffer, where), kDocument);
    Location next;
    EXPECT_EQ(carrier.locate(buffer, 1, &next, &why), Found::kNone) << "one document a buffer";

    carrier.remove(buffer, where);
    EXPECT_EQ(bytes_of(buffer), c.payload);
    // A carrier beside the bytes keeps its document for the next demux.
    EXPECT_EQ(carrier.locate(buffer, 0, &next, &why) == Found::kOurs, !c.in_bytes);
    gst_buffer_unref(buffer);

    // No document: nothing found, and no other carrier's document either.
    GstBuffer *plain = wrap(c.payload);
    const Carrier *others[] = {&carriers.trailer, &carriers.meta, &carriers.frames};
    for (const Carrier *other : others)
      EXPECT_EQ(other->locate(plain, 0, &where, &why), Found::kNone);
    gst_buffer_unref(plain);
  }
}

TEST(Carriers, FramesOfABatch) {
  const Carriers carriers{zarn::carrier::sei::Stream()};
  const Carrier &frames = carriers.frames;
  EXPECT_FALSE(frames.in_bytes());
  // Attaching gives the buffer the DeepStream meta the stream muxer takes
  // into the frame it makes.
  GstBuffer *camera = wrap({1, 2, 3});
  ASSERT_TRUE(frames.attach(&camera, kDocument.data(), kDocument.size()));
  const NvDsMetaType type = zarn::document_user_meta_type();
  int documents = 0;
  zarn::for_each_nvds_meta(camera, [&](NvDsMeta *meta) {
    documents += meta->meta_type == type;
    return true;
  });
  EXPECT_EQ(documents, 1);
  gst_buffer_unref(camera);

  // A batch of three frames whose second and third carry documents.
  GstBuffer *buffer = wrap({9, 9, 9});
  NvDsBatchMeta *batch = nvds_create_batch_meta(3);
  NvDsMeta *meta = gst_buffer_add_nvds_meta(buffer, batch, NULL, nvds_batch_meta_copy_func,
                                            nvds_batch_meta_release_func);
  meta->meta_type = NVDS_BATCH_GST_META;
  const std::string second = "{\"frames\":[]}";
  std::vector<const std::string *> documents_of = {nullptr, &second, &kDocument};
  for (gint n = 0; n < 3; n++) {
    NvDsFrameMeta *frame = zarn_test::add_frame(batch, n);
    if (documents_of[n]) {
      GBytes *bytes = g_bytes_new(documents_of[n]->data(), documents_of[n]->size());
      ASSERT_TRUE(zarn::add_frame_document_meta(batch, frame, bytes));
      g_bytes_unref(bytes);
    }
  }
  Location where;
  const char *why = "";
  std::vector<std::string> found;
  std::vector<guint> indices;
  for (Found f = frames.locate(buffer, 0, &where, &why); f == Found::kOurs;
       f = frames.locate(buffer, where.index + 1, &where, &why)) {
    indices.push_back(where.index);
    found.push_back(read_back(frames, buffer, where));
    frames.remove(buffer, where);
  }
  EXPECT_EQ(indices, (std::vector<guint>{1, 2}));
  EXPECT_EQ(found, (std::vector<std::string>{second, kDocument}));
  EXPECT_EQ(frames.locate(buffer, 0, &where, &why), Found::kOurs) << "documents stay";
  EXPECT_EQ(bytes_of(buffer), (Bytes{9, 9, 9}));
  gst_buffer_unref(buffer);
}

} // namespace
