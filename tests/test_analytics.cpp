// SPDX-License-Identifier: LGPL-2.1-or-later
// The demux's GStreamer analytics metas: what a receiver without the SDK
// gets from a restored document.
#include <cstring>
#include <string>
#include <vector>

#include <gst/analytics/analytics.h>
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "gstzarnnvmetademux.h"
#include "gstzarnnvmetamux.h"
#include "plugin_env.h"

namespace {

// Checks the GStreamer analytics relation meta that the demux adds when it restores a document, so
// that a receiver without the SDK still gets each object's box with its classes and track.
// Documents reach the demux in one of two ways. restore sends a trailer built by with_trailer
// through a harness around the demux. muxed_bytes_only has the mux write a buffer carrying
// analytics metas and then copies its bytes alone into a fresh buffer. objects_of reads the result
// back into plain Object values for the assertions. The last test hands the demux output to
// GStreamer's objectdetectionoverlay and checks the pixels it draws.
ZARN_TEST_REGISTER_PLUGINS(gst_plugin_zarnnvmetamux_register,
                           gst_plugin_zarnnvmetademux_register);

// A buffer of 16 payload bytes ending in the document as a trailer.
GstBuffer *with_trailer(const std::string &document) {
  // The payload is 16 bytes of value 7; everything after them is the trailer the demux is expected
  // to remove.
  std::vector<guint8> bytes(16, 7);
  bytes.insert(bytes.end(), document.begin(), document.end());
  // The length goes last as four bytes, least significant first: a 300-byte document gives 44, 1,
  // 0, 0, since 300 = 1 * 256 + 44.
  const guint32 n = static_cast<guint32>(document.size());
  for (int i = 0; i < 4; i++)
    bytes.push_back(static_cast<guint8>(n >> (8 * i)));
  // gst_buffer_fill copies the bytes into the buffer's own memory, so the vector can go out of
  // scope when the function returns.
  GstBuffer *buffer = gst_buffer_new_allocate(NULL, bytes.size(), NULL);
  gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  return buffer;
}

// One detected box as read back: its type, its integer location and confidence, each related
// classification as label/level pairs in the mtd's order, and the ids of the related tracks.
struct Object {
  std::string type;
  gint x, y, w, h;
  gfloat confidence;
  std::vector<std::vector<std::pair<std::string, gfloat>>> classes;
  std::vector<guint64> tracks;
};

std::vector<Object> objects_of(GstBuffer *buffer) {
  std::vector<Object> out;
  // Without a relation meta the result is an empty list, not an error; the tests that expect no
  // metadata check for the meta itself instead.
  auto *relations = reinterpret_cast<GstAnalyticsRelationMeta *>(
      gst_buffer_get_meta(buffer, GST_ANALYTICS_RELATION_META_API_TYPE));
  if (!relations)
    return out;
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  // Only object-detection entries are visited here; classification and tracking entries are
  // reached through each detection's RELATE_TO relations, so an entry related to no box is never
  // collected.
  while (gst_analytics_relation_meta_iterate(relations, &state, gst_analytics_od_mtd_get_mtd_type(),
                                             &mtd)) {
    Object o;
    auto *od = reinterpret_cast<GstAnalyticsODMtd *>(&mtd);
    o.type = g_quark_to_string(gst_analytics_od_mtd_get_obj_type(od));
    gst_analytics_od_mtd_get_location(od, &o.x, &o.y, &o.w, &o.h, &o.confidence);
    // related_state must start at NULL for every search, so each detection's related entries are
    // listed from the first.
    gpointer related_state = NULL;
    GstAnalyticsMtd cls;
    while (gst_analytics_relation_meta_get_direct_related(
        relations, mtd.id, GST_ANALYTICS_REL_TYPE_RELATE_TO, gst_analytics_cls_mtd_get_mtd_type(),
        &related_state, &cls)) {
      std::vector<std::pair<std::string, gfloat>> levels;
      auto *c = reinterpret_cast<GstAnalyticsClsMtd *>(&cls);
      // A classification mtd holds several label/level pairs; the demux groups document entries
      // that share a classifier_id into one such mtd.
      for (gsize i = 0; i < gst_analytics_cls_mtd_get_length(c); i++)
        levels.emplace_back(g_quark_to_string(gst_analytics_cls_mtd_get_quark(c, i)),
                            gst_analytics_cls_mtd_get_level(c, i));
      o.classes.push_back(levels);
    }
    // Reset before the tracking search, so that it starts from the first relation instead of where
    // the classification search stopped.
    related_state = NULL;
    GstAnalyticsMtd track;
    while (gst_analytics_relation_meta_get_direct_related(
        relations, mtd.id, GST_ANALYTICS_REL_TYPE_RELATE_TO,
        gst_analytics_tracking_mtd_get_mtd_type(), &related_state, &track)) {
      // Only the track id is kept; the times and the lost flag are read because the call fills all
      // of them.
      guint64 id;
      GstClockTime first, last;
      gboolean lost;
      gst_analytics_tracking_mtd_get_info(reinterpret_cast<GstAnalyticsTrackingMtd *>(&track), &id,
                                          &first, &last, &lost);
      o.tracks.push_back(id);
    }
    out.push_back(o);
  }
  return out;
}

// One object entry in the mux's document form. Its class entries carry classifier ids 2, 2 and 5,
// so they should become two classifications. Its tracker object_id is 2^64 - 2, above the signed
// 64-bit range, to check that the track id stays unsigned.
const char *const kCar =
    "{\"classes\":[{\"classifier_id\":2,\"result_label\":\"red\",\"result_prob\":0.75},"
    "{\"classifier_id\":2,\"result_label\":\"suv\",\"result_prob\":0.25},"
    "{\"classifier_id\":5,\"result_label\":\"fast\",\"result_prob\":0.5}],"
    "\"confidence\":0.5,\"display_text\":\"car\",\"height\":41.0,\"left\":10.4,"
    "\"obj_label\":\"car\",\"top\":20.6,\"tracker\":{\"height\":40.0,\"left\":10.0,"
    "\"object_id\":18446744073709551614,\"top\":20.0,\"tracker_confidence\":0.5,"
    "\"width\":30.0},\"width\":30.0}";

GstBuffer *restore(const std::string &caps, const std::string &document,
                   GstBuffer *(*prepare)(GstBuffer *) = nullptr) {
  // Each call gets a harness of its own and tears it down before returning; the pulled buffer
  // belongs to the caller, who unrefs it. prepare may put metas on the input before it is pushed.
  GstHarness *h = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(h, caps.c_str());
  GstBuffer *in = with_trailer(document);
  if (prepare)
    in = prepare(in);
  GstBuffer *out = gst_harness_push_and_pull(h, in);
  gst_harness_teardown(h);
  return out;
}

TEST(Analytics, EachObjectWithItsClassesAndTrackInTheDocumentsCoordinates) {
  // With no resolution member nothing is scaled, and each value is rounded to the nearest integer:
  // left 10.4 gives 10, top 20.6 gives 21, and width 30 and height 41 stay as they are.
  GstBuffer *out = restore("application/x-test",
                           std::string("{\"frames\":[{\"frame_num\":1,\"objects\":[") + kCar + "]}]}");
  const std::vector<Object> objects = objects_of(out);
  ASSERT_EQ(objects.size(), 1u);
  const Object &car = objects[0];
  EXPECT_EQ(car.type, "car");
  EXPECT_EQ(std::vector<gint>({car.x, car.y, car.w, car.h}), std::vector<gint>({10, 21, 30, 41}));
  EXPECT_EQ(car.confidence, 0.5f);
  // The id 2 entries red and suv share one classification with two levels, and the id 5 entry
  // becomes a second classification.
  ASSERT_EQ(car.classes.size(), 2u);
  EXPECT_EQ(car.classes[0],
            (std::vector<std::pair<std::string, gfloat>>{{"red", 0.75f}, {"suv", 0.25f}}));
  EXPECT_EQ(car.classes[1], (std::vector<std::pair<std::string, gfloat>>{{"fast", 0.5f}}));
  EXPECT_EQ(car.tracks, std::vector<guint64>({18446744073709551614ull}));
  gst_buffer_unref(out);
}

TEST(Analytics, BoxesScaledFromTheMuxSizeToThePicture) {
  // The caps picture is 640 wide and the document's mux size is 1280, so every value is halved
  // before rounding: 10.4 to 5.2 gives 5, 20.6 to 10.3 gives 10, 30 gives 15, and 41 to 20.5 gives
  // 21. The src size 1920x1080 plays no part in the expected numbers.
  GstBuffer *out = restore(
      "video/x-raw,format=I420,width=640,height=360",
      std::string("{\"frames\":[{\"frame_num\":1,\"objects\":[") + kCar +
          "],\"resolution\":{\"mux\":[1280,720],\"src\":[1920,1080]}}]}");
  const std::vector<Object> objects = objects_of(out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(std::vector<gint>({objects[0].x, objects[0].y, objects[0].w, objects[0].h}),
            std::vector<gint>({5, 10, 15, 21}));
  gst_buffer_unref(out);
}

TEST(Analytics, NoneForSeveralFramesOrWithoutObjectsOrWhereOneIsThere) {
  const std::string frame = std::string("{\"frame_num\":1,\"objects\":[") + kCar + "]}";
  // Three cases get no relation meta: two frames in one document, a frame with an empty objects
  // array, and a frame with no objects member.
  for (const std::string &document :
       {"{\"frames\":[" + frame + "," + frame + "]}", std::string("{\"frames\":[{\"frame_num\":1,\"objects\":[]}]}"),
        std::string("{\"frames\":[{\"id\":3}]}")}) {
    GstBuffer *out = restore("application/x-test", document);
    EXPECT_EQ(gst_buffer_get_meta(out, GST_ANALYTICS_RELATION_META_API_TYPE), nullptr) << document;
    gst_buffer_unref(out);
  }
  // A buffer that already has a relation meta keeps it as it is.
  GstBuffer *out = restore("application/x-test", "{\"frames\":[" + frame + "]}", [](GstBuffer *b) {
    // This detection is added before the push, so the demux sees a buffer that already has a
    // relation meta. Finding only the "own" type shows that the document's car was not added to
    // it.
    GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(b);
    GstAnalyticsODMtd od;
    gst_analytics_relation_meta_add_od_mtd(relations, g_quark_from_string("own"), 1, 2, 3, 4, 0.9f,
                                           &od);
    return b;
  });
  const std::vector<Object> objects = objects_of(out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].type, "own");
  gst_buffer_unref(out);
}

// The buffer through the mux, then its bytes alone in a new buffer, as a
// byte stage delivers them: no meta of the sender's reaches the receiver.
GstBuffer *muxed_bytes_only(GstBuffer *in, const std::string &caps) {
  GstHarness *mux = gst_harness_new("zarnnvmetamux");
  gst_harness_set_src_caps_str(mux, caps.c_str());
  GstBuffer *muxed = gst_harness_push_and_pull(mux, in);
  gst_harness_teardown(mux);
  // Only the bytes are copied, into a buffer of their own, so no meta from the sender or the mux
  // reaches the demux; whatever comes out was restored from the trailer.
  const std::vector<guint8> bytes = zarn_test::bytes_of(muxed);
  gst_buffer_unref(muxed);
  GstBuffer *received = gst_buffer_new_allocate(NULL, bytes.size(), NULL);
  gst_buffer_fill(received, 0, bytes.data(), bytes.size());
  return received;
}

// A sender without the SDK: GStreamer's analytics metas through the mux,
// a byte stage (the bytes alone, in a new buffer) and the demux.
TEST(Analytics, RoundTripThroughTheMuxAndABytesStage) {
  GstBuffer *in = gst_buffer_new_allocate(NULL, 32, NULL);
  gst_buffer_memset(in, 0, 9, 32);
  GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(in);
  // 125 ASCII bytes and two two-byte UTF-8 characters make 129 bytes. A cut at 127 would split the
  // second character, so the expected type ends after the first one.
  const std::string long_label = std::string(125, 'a') + "\xc3\xa9\xc3\xa9";
  GstAnalyticsODMtd person, car;
  ASSERT_TRUE(gst_analytics_relation_meta_add_od_mtd(relations, g_quark_from_string("person"), 3, 4,
                                                     50, 60, 0.8f, &person));
  ASSERT_TRUE(gst_analytics_relation_meta_add_od_mtd(
      relations, g_quark_from_string(long_label.c_str()), -2, 7, 1000, 9, 0.0f, &car));
  gfloat levels[] = {0.6f, 0.4f};
  GQuark labels[] = {g_quark_from_string("adult"), g_quark_from_string("child")};
  GstAnalyticsClsMtd age, colour;
  // The relations set below tie both classifications to person and the track to car; objects_of
  // follows only a detection's relations, so the expected lists depend on them.
  ASSERT_TRUE(gst_analytics_relation_meta_add_cls_mtd(relations, 2, levels, labels, &age));
  ASSERT_TRUE(gst_analytics_relation_meta_add_one_cls_mtd(relations, 0.9f,
                                                          g_quark_from_string("red"), &colour));
  GstAnalyticsTrackingMtd track;
  ASSERT_TRUE(gst_analytics_relation_meta_add_tracking_mtd(relations, 18446744073709551614ull, 0,
                                                           &track));
  gst_analytics_relation_meta_set_relation(relations, GST_ANALYTICS_REL_TYPE_RELATE_TO, person.id,
                                           age.id);
  gst_analytics_relation_meta_set_relation(relations, GST_ANALYTICS_REL_TYPE_RELATE_TO, person.id,
                                           colour.id);
  gst_analytics_relation_meta_set_relation(relations, GST_ANALYTICS_REL_TYPE_RELATE_TO, car.id,
                                           track.id);

  GstBuffer *received = muxed_bytes_only(in, "application/x-test");

  GstHarness *demux = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(demux, "application/x-test");
  GstBuffer *out = gst_harness_push_and_pull(demux, received);
  gst_harness_teardown(demux);
  // The trailer is gone: only the 32 payload bytes come out.
  EXPECT_EQ(gst_buffer_get_size(out), 32u);
  const std::vector<Object> objects = objects_of(out);
  // The detections come back in the order they were added, person first and car second.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].type, "person");
  EXPECT_EQ(std::vector<gint>({objects[0].x, objects[0].y, objects[0].w, objects[0].h}),
            std::vector<gint>({3, 4, 50, 60}));
  EXPECT_EQ(objects[0].confidence, 0.8f);
  ASSERT_EQ(objects[0].classes.size(), 2u);
  EXPECT_EQ(objects[0].classes[0],
            (std::vector<std::pair<std::string, gfloat>>{{"adult", 0.6f}, {"child", 0.4f}}));
  EXPECT_EQ(objects[0].classes[1], (std::vector<std::pair<std::string, gfloat>>{{"red", 0.9f}}));
  EXPECT_TRUE(objects[0].tracks.empty());
  // A label longer than 127 bytes is cut before the character that does
  // not fit.
  EXPECT_EQ(objects[1].type, std::string(125, 'a') + "\xc3\xa9");
  EXPECT_EQ(std::vector<gint>({objects[1].x, objects[1].y, objects[1].w, objects[1].h}),
            std::vector<gint>({-2, 7, 1000, 9}));
  EXPECT_EQ(objects[1].tracks, std::vector<guint64>({18446744073709551614ull}));
  gst_buffer_unref(out);
}

// The same sender's buffer, a black picture, drawn by GStreamer's own
// objectdetectionoverlay after the byte stage: the box's outline is in the
// outline colour, its inside stays black.
TEST(Analytics, StockOverlayDrawsWhatASenderWithoutTheSdkDetected) {
  GstElementFactory *overlay = gst_element_factory_find("objectdetectionoverlay");
  if (!overlay)
    GTEST_SKIP() << "no objectdetectionoverlay (GStreamer 1.24's analyticsoverlay plug-in)";
  gst_object_unref(overlay);
  // A BGRx picture with four bytes per pixel, all zero, so every pixel starts black.
  const int width = 64, height = 48;
  GstBuffer *in = gst_buffer_new_allocate(NULL, width * height * 4, NULL);
  gst_buffer_memset(in, 0, 0, width * height * 4);
  GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(in);
  GstAnalyticsODMtd od;
  // The box spans x 10 to 40 and y 8 to 28, which is where the edge pixels probed below lie.
  ASSERT_TRUE(gst_analytics_relation_meta_add_od_mtd(relations, g_quark_from_string("ball"), 10, 8,
                                                     30, 20, 0.9f, &od));
  const std::string caps = "video/x-raw,format=BGRx,width=64,height=48,framerate=30/1";
  GstBuffer *received = muxed_bytes_only(in, caps);

  GstHarness *receiver =
      gst_harness_new_parse("zarnnvmetademux ! objectdetectionoverlay draw-labels=false "
                            "object-detection-outline-color=0xFFFF00FF");
  gst_harness_set_src_caps_str(receiver, caps.c_str());
  GstBuffer *out = gst_harness_push_and_pull(receiver, received);
  ASSERT_NE(out, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
  ASSERT_EQ(map.size, static_cast<gsize>(width * height * 4));
  // In BGRx the bytes are blue, green, red and an unused fourth byte, so the lambda returns red,
  // green and blue from p[2], p[1] and p[0].
  auto pixel = [&](int x, int y) {
    const guint8 *p = map.data + (y * width + x) * 4;
    return std::vector<int>({p[2], p[1], p[0]});
  };
  const std::vector<int> magenta = {255, 0, 255}, black = {0, 0, 0};
  // The left edge is at x 10 and the right edge at 10 + 30 = 40, both probed on row 18; the top
  // edge is at y 8 and the bottom at 8 + 20 = 28, both probed on column 25.
  EXPECT_EQ(pixel(10, 18), magenta) << "left edge";
  EXPECT_EQ(pixel(40, 18), magenta) << "right edge";
  EXPECT_EQ(pixel(25, 8), magenta) << "top edge";
  EXPECT_EQ(pixel(25, 28), magenta) << "bottom edge";
  EXPECT_EQ(pixel(25, 18), black) << "inside";
  EXPECT_EQ(pixel(2, 2), black) << "outside";
  gst_buffer_unmap(out, &map);
  gst_buffer_unref(out);
  gst_harness_teardown(receiver);
}

} // namespace
