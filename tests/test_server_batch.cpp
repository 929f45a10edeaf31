// SPDX-License-Identifier: LGPL-2.1-or-later
// The server: cameras batched by the stand-in stream muxer, each camera's
// document restored into its own frame of the batch. The cameras are
// appsrcs of small I420 frames, one grey level each, whose document comes
// as a document meta (as after the decoder); a demux with restore=frame-meta
// hands it to the stream muxer, a demux after it restores into the batch.

#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug_log.h"
#include "fixtures.h"
#include "gstnvdsmeta.h"
#include "nvds_standin.h"
#include "zarnframe_document.h"
#include "zarnmeta.h"

namespace {

const int kWidth = 64, kHeight = 36;          // each camera
const int kBatchWidth = 128, kBatchHeight = 72; // the batch's frames
const gsize kBatchFrameSize = kBatchWidth * kBatchHeight * 3 / 2;
const char kLabels[] = "ball;car;person";

// A camera's frame: luma `grey` everywhere, its document (if any) as a
// document meta.
GstBuffer *camera_frame(guint8 grey, const std::string &document, GstClockTime pts) {
  const gsize luma = kWidth * kHeight;
  GstBuffer *buffer = gst_buffer_new_allocate(NULL, luma * 3 / 2, NULL);
  gst_buffer_memset(buffer, 0, grey, luma);
  gst_buffer_memset(buffer, luma, 128, luma / 2);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
  if (!document.empty()) {
    GBytes *bytes = g_bytes_new(document.data(), document.size());
    gst_buffer_add_zarn_document_meta(buffer, bytes);
    g_bytes_unref(bytes);
  }
  return buffer;
}

// A camera's document: one frame of `objects`, in the camera's 64x36 "mux"
// size.
std::string document(int id, const std::string &objects) {
  return "{\"frames\":[{\"frame_num\":" + std::to_string(id) + ",\"id\":" + std::to_string(id) +
         ",\"objects\":[" + objects + "],\"resolution\":{\"mux\":[64,36],\"src\":[64,36]},"
         "\"ts\":{\"received\":1000}}]}";
}

std::string object(const char *label, float left, float top, float width, float height,
                   const std::string &extra = "") {
  char text[1024];
  g_snprintf(text, sizeof text,
             "{%s\"classes\":[{\"classifier_id\":7,\"result_label\":\"red\",\"result_prob\":0.5}],"
             "\"confidence\":0.75,\"display_text\":\"%s\",\"height\":%g,\"left\":%g,"
             "\"obj_label\":\"%s\",\"top\":%g,\"tracker\":{\"height\":%g,\"left\":%g,"
             "\"object_id\":42,\"top\":%g,\"tracker_confidence\":0.5,\"width\":%g},"
             "\"width\":%g}",
             extra.c_str(), label, height, left, label, top, height, left, top, width, width);
  return text;
}

// A pipeline of `cameras` appsrcs (cam0 ...) into the stand-in stream muxer
// and `tail` into an appsink "out".
class Server {
public:
  Server(int cameras, const std::string &mux_properties, const std::string &tail,
         bool frame_meta = true) {
    std::string description = "zarndemostreammux name=m " + mux_properties + " ! " + tail +
                              " ! appsink name=out sync=false ";
    for (int i = 0; i < cameras; i++)
      description += "appsrc name=cam" + std::to_string(i) +
                     " format=time caps=video/x-raw,format=I420,width=64,height=36,"
                     "framerate=30/1 ! " +
                     (frame_meta ? "zarnnvmetademux restore=frame-meta ! " : "") + "m.sink_" +
                     std::to_string(i) + " ";
    GError *error = NULL;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    EXPECT_TRUE(pipeline_) << (error ? error->message : "");
    g_clear_error(&error);
    if (pipeline_)
      gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Server() {
    if (!pipeline_)
      return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  void push(int camera, GstBuffer *buffer) {
    GstElement *src = by_name(("cam" + std::to_string(camera)).c_str());
    GstFlowReturn ret;
    g_signal_emit_by_name(src, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
    gst_object_unref(src);
  }
  void end(int camera) {
    GstElement *src = by_name(("cam" + std::to_string(camera)).c_str());
    GstFlowReturn ret;
    g_signal_emit_by_name(src, "end-of-stream", &ret);
    gst_object_unref(src);
  }
  // The next batch, or NULL after 10 s.
  GstBuffer *pull() {
    GstElement *sink = by_name("out");
    GstSample *sample = NULL;
    g_signal_emit_by_name(sink, "try-pull-sample", 10 * GST_SECOND, &sample);
    gst_object_unref(sink);
    if (!sample)
      return NULL;
    GstBuffer *buffer = gst_buffer_ref(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return buffer;
  }

private:
  GstElement *by_name(const char *name) { return gst_bin_get_by_name(GST_BIN(pipeline_), name); }
  GstElement *pipeline_ = NULL;
};

int batch_metas(GstBuffer *buffer) {
  int n = 0;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, NVDS_META_API_TYPE)))
    n += reinterpret_cast<NvDsMeta *>(meta)->meta_type == NVDS_BATCH_GST_META;
  return n;
}

std::vector<NvDsObjectMeta *> objects_of(const NvDsFrameMeta *frame) {
  std::vector<NvDsObjectMeta *> found;
  for (GList *o = frame->obj_meta_list; o; o = o->next)
    found.push_back(static_cast<NvDsObjectMeta *>(o->data));
  return found;
}

const NvDims *dims_of(const NvDsFrameMeta *frame) {
  for (GList *u = frame->frame_user_meta_list; u; u = u->next) {
    auto *user = static_cast<NvDsUserMeta *>(u->data);
    if (user->base_meta.meta_type == NV_DIMS_TYPE)
      return static_cast<const NvDims *>(user->user_meta_data);
  }
  return NULL;
}

guint8 luma_at(GstBuffer *buffer, gsize offset) {
  guint8 value = 0;
  gst_buffer_extract(buffer, offset, &value, 1);
  return value;
}

const char *kBatched = "batch-size=3 width=128 height=72";
const char *kRestore = "zarnnvmetademux unique-component-id=5 labels=ball;car;person";

struct Behaviour {
  const char *name;
  const char *mux;
};

class RestoreIntoBatch : public ::testing::TestWithParam<Behaviour> {};

// Three cameras into one batch: each frame gets its own camera's objects,
// in the batch's pixels, with what the SDK's elements read.
TEST_P(RestoreIntoBatch, EachCameraIntoItsOwnFrame) {
  Server server(3, std::string(kBatched) + " " + GetParam().mux, kRestore);
  // Camera 0: a ball half outside the frame (clipped), class from the labels.
  server.push(0, camera_frame(50, document(10, object("ball", 50, 4, 30, 10)), 0));
  // Camera 1: a class_id of its own, and a label the list lacks.
  server.push(1, camera_frame(100, document(11, object("car", 8, 8, 16, 8, "\"class_id\":9,") +
                                                    "," + object("tree", 0, 0, 4, 4)),
                              0));
  // Camera 2: no document.
  server.push(2, camera_frame(150, "", 0));
  GstBuffer *batched = server.pull();
  ASSERT_TRUE(batched);
  EXPECT_EQ(batch_metas(batched), 1);
  // The frames' pixels, scaled and apart: the bytes are the stream muxer's.
  ASSERT_EQ(gst_buffer_get_size(batched), 3 * kBatchFrameSize);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(batched);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->num_frames_in_batch, 3u);
  for (guint i = 0; i < 3; i++) {
    const NvDsFrameMeta *frame = nvds_get_nth_frame_meta(batch->frame_meta_list, i);
    SCOPED_TRACE(i);
    EXPECT_EQ(frame->batch_id, i);
    EXPECT_EQ(frame->pad_index, i);
    EXPECT_EQ(frame->source_id, i);
    EXPECT_EQ(frame->source_frame_width, static_cast<guint>(kWidth));
    EXPECT_EQ(luma_at(batched, i * kBatchFrameSize + kBatchWidth * 10 + 10), 50 * (i + 1));
  }

  const NvDsFrameMeta *f0 = nvds_get_nth_frame_meta(batch->frame_meta_list, 0);
  const NvDsFrameMeta *f1 = nvds_get_nth_frame_meta(batch->frame_meta_list, 1);
  const NvDsFrameMeta *f2 = nvds_get_nth_frame_meta(batch->frame_meta_list, 2);
  // Restored once, though the newer muxer carries the document both ways.
  ASSERT_EQ(objects_of(f0).size(), 1u);
  ASSERT_EQ(objects_of(f1).size(), 2u);
  EXPECT_TRUE(objects_of(f2).empty());
  EXPECT_TRUE(f0->bInferDone);
  EXPECT_FALSE(f2->bInferDone);

  const NvDsObjectMeta *ball = objects_of(f0)[0];
  EXPECT_FLOAT_EQ(ball->rect_params.left, 100);
  EXPECT_FLOAT_EQ(ball->rect_params.top, 8);
  EXPECT_FLOAT_EQ(ball->rect_params.width, 28); // 100 + 60 clipped at 128
  EXPECT_FLOAT_EQ(ball->rect_params.height, 20);
  EXPECT_FLOAT_EQ(ball->tracker_bbox_info.org_bbox_coords.width, 28);
  EXPECT_EQ(ball->unique_component_id, 5);
  EXPECT_EQ(ball->class_id, 0);
  EXPECT_EQ(ball->object_id, 42u);
  EXPECT_FLOAT_EQ(ball->confidence, 0.75f);
  EXPECT_EQ(ball->rect_params.border_width, 3u);
  EXPECT_DOUBLE_EQ(ball->rect_params.border_color.alpha, 1.0);
  EXPECT_STREQ(ball->text_params.display_text, "ball");
  EXPECT_STREQ(ball->text_params.font_params.font_name, "Serif");
  EXPECT_EQ(ball->text_params.x_offset, 100u);
  ASSERT_EQ(g_list_length(ball->classifier_meta_list), 1u);
  auto *classifier = static_cast<NvDsClassifierMeta *>(ball->classifier_meta_list->data);
  EXPECT_EQ(classifier->unique_component_id, 7);
  EXPECT_STREQ(classifier->classifier_type, "edge");
  EXPECT_EQ(objects_of(f1)[0]->class_id, 9);
  EXPECT_EQ(objects_of(f1)[1]->class_id, 3); // not among the three labels

  // The dimensions record now gives the batch's size after the muxer.
  const NvDims *dims = dims_of(f0);
  ASSERT_TRUE(dims);
  EXPECT_EQ(dims->start_width, kWidth);
  EXPECT_EQ(dims->end_width, kBatchWidth);
  EXPECT_EQ(dims->end_height, kBatchHeight);
  gst_buffer_unref(batched);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, RestoreIntoBatch,
                         ::testing::Values(Behaviour{"classic", ""},
                                           Behaviour{"newer", "new-muxer=true"}),
                         [](const ::testing::TestParamInfo<Behaviour> &info) {
                           return std::string(info.param.name);
                         });

// What each behaviour of the stand-in stream muxer lets into its frames,
// from a buffer that already carries a batch and the document meta.
TEST(StandinStreammux, ClassicDropsTheInputBatchNewerMergesIt) {
  struct Case {
    const char *mux;
    bool merged;
  } cases[] = {{"", false}, {"new-muxer=true", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mux);
    Server server(2, std::string("batch-size=2 ") + c.mux, "identity", false);
    GstBuffer *carrying = camera_frame(10, document(1, ""), 0);
    NvDsBatchMeta *input = zarn_standin_streammux_buffer(carrying, 77);
    ASSERT_TRUE(input);
    server.push(0, camera_frame(20, "", 0));
    server.push(1, carrying);
    GstBuffer *batched = server.pull();
    ASSERT_TRUE(batched);
    EXPECT_EQ(batch_metas(batched), 1);
    EXPECT_FALSE(gst_buffer_get_zarn_document_meta(batched));
    NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(batched);
    ASSERT_EQ(batch->num_frames_in_batch, 2u);
    const NvDsFrameMeta *second = nvds_get_nth_frame_meta(batch->frame_meta_list, 1);
    EXPECT_EQ(second->batch_id, 1u);
    // Merged, the input's frame keeps its pad_index (0) and frame_num: the
    // camera is lost, which is why a demux in front of a stream muxer
    // restores no batch.
    EXPECT_EQ(second->pad_index, c.merged ? 0u : 1u);
    EXPECT_EQ(second->frame_num, c.merged ? 77 : 0);
    GBytes *carried = zarn::frame_document(*second);
    EXPECT_EQ(carried != NULL, c.merged);
    if (carried)
      g_bytes_unref(carried);
    gst_buffer_unref(batched);
  }
}

// With no property the stand-in makes a batch of one of each buffer at
// once, on the buffer's own memory, as it always did.
TEST(StandinStreammux, DefaultIsABatchOfOneOnTheSameMemory) {
  Server server(1, "", "identity", false);
  GstBuffer *frame = camera_frame(30, "", 0);
  gst_buffer_add_nvds_id_meta(frame, g_new0(NvDsMetaId, 1));
  GstMemory *memory = gst_buffer_peek_memory(frame, 0);
  server.push(0, gst_buffer_ref(frame));
  server.push(0, camera_frame(30, "", GST_SECOND / 30));
  GstBuffer *first = server.pull();
  GstBuffer *second = server.pull();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gst_buffer_peek_memory(first, 0), memory);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(first);
  ASSERT_EQ(batch->num_frames_in_batch, 1u);
  auto *frame_meta = static_cast<NvDsFrameMeta *>(batch->frame_meta_list->data);
  EXPECT_TRUE(gst_buffer_get_nvds_id_meta(first)); // in the frame's user metas
  EXPECT_EQ(
      static_cast<NvDsFrameMeta *>(gst_buffer_get_nvds_batch_meta(second)->frame_meta_list->data)
          ->frame_num,
      frame_meta->frame_num + 1);
  gst_buffer_unref(frame);
  gst_buffer_unref(first);
  gst_buffer_unref(second);
}

// A camera that stops without EOS (UDP): after batched-push-timeout the
// batch goes out with the frames it has.
TEST(StandinStreammux, TimeoutSendsAPartialBatch) {
  Server server(2, "batch-size=2 batched-push-timeout=20000", "identity", false);
  server.push(0, camera_frame(10, "", 0));
  GstBuffer *batched = server.pull();
  ASSERT_TRUE(batched);
  EXPECT_EQ(gst_buffer_get_nvds_batch_meta(batched)->num_frames_in_batch, 1u);
  gst_buffer_unref(batched);
}

// A batch restored by a demux in front of the server's muxer's output,
// pulled without the second demux, for the cases on one buffer.
GstBuffer *unrestored_batch() {
  Server server(2, kBatched, "identity");
  server.push(0, camera_frame(50, document(1, object("ball", 10, 10, 10, 10)), 0));
  server.push(1, camera_frame(60, document(2, object("car", 20, 10, 10, 10)), 0));
  return server.pull();
}

GstHarness *batch_demux(const char *properties) {
  GstHarness *h = gst_harness_new_parse((std::string("zarnnvmetademux ") + properties).c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=128,height=72,framerate=30/1");
  return h;
}

guint objects_in(GstBuffer *buffer) {
  guint n = 0;
  for (GList *f = gst_buffer_get_nvds_batch_meta(buffer)->frame_meta_list; f; f = f->next)
    n += g_list_length(static_cast<NvDsFrameMeta *>(f->data)->obj_meta_list);
  return n;
}

// A batched buffer that others hold too is copied, its batch with it: the
// others' batch stays as it was. A second demux restores nothing twice.
TEST(RestoreIntoBatchBuffer, CopyAndSecondPass) {
  GstBuffer *batched = unrestored_batch();
  ASSERT_TRUE(batched);
  GstHarness *h = batch_demux("");
  GstBuffer *once = gst_harness_push_and_pull(h, gst_buffer_ref(batched));
  ASSERT_TRUE(once);
  EXPECT_NE(once, batched);
  EXPECT_EQ(objects_in(batched), 0u);
  EXPECT_EQ(objects_in(once), 2u);
  EXPECT_EQ(gst_buffer_get_size(once), gst_buffer_get_size(batched));
  GstBuffer *twice = gst_harness_push_and_pull(h, once);
  EXPECT_EQ(objects_in(twice), 2u);
  EXPECT_EQ(batch_metas(twice), 1);
  gst_buffer_unref(twice);
  gst_buffer_unref(batched);
  gst_harness_teardown(h);
}

// The SDK's pools have a size: a dry one stops the restore with a WARNING
// and the buffer goes on.
TEST(RestoreIntoBatchBuffer, DryPoolWarns) {
  GstBuffer *batched = unrestored_batch();
  ASSERT_TRUE(batched);
  // Ours alone before the pools shrink: a copy of a shared buffer's batch
  // would draw on them too, and the stand-in's copy does not expect a dry
  // pool. The server's pipeline may still let go of its reference while it
  // stops.
  batched = gst_buffer_make_writable(batched);
  zarn_test::DebugLog log("zarnnvmetademux", GST_LEVEL_WARNING);
  zarn_standin_limit_pools(1);
  GstHarness *h = batch_demux("");
  GstBuffer *out = gst_harness_push_and_pull(h, batched);
  zarn_standin_limit_pools(0);
  ASSERT_TRUE(out);
  EXPECT_FALSE(log.find(GST_LEVEL_WARNING, "ran dry").empty());
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// On the SDK's memory (memory:NVMM) a buffer's bytes are a surface: even
// bytes that end as a trailer would are never read or cut.
TEST(RestoreIntoBatchBuffer, SurfaceBytesAreNeverATrailer) {
  GstHarness *h = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(h, "video/x-raw(memory:NVMM),format=NV12,width=128,height=72");
  const std::vector<guint8> payload(64, 7);
  GstBuffer *in = zarn_test::muxed_buffer(payload, document(1, object("car", 1, 1, 2, 2)));
  const std::vector<guint8> bytes = zarn_test::bytes_of(in);
  GstBuffer *out = gst_harness_push_and_pull(h, in);
  ASSERT_TRUE(out);
  EXPECT_EQ(zarn_test::bytes_of(out), bytes);
  EXPECT_FALSE(gst_buffer_get_nvds_meta(out));
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// The stand-in stream demuxer gives each camera's frame on its pad, with a
// batch of that one frame.
TEST(StandinStreamdemux, EachCameraOnItsPad) {
  Server server(2, std::string(kBatched) + " new-muxer=true",
                std::string(kRestore) + " ! zarndemostreamdemux name=d d.src_1");
  server.push(0, camera_frame(50, document(1, object("ball", 10, 10, 10, 10)), 0));
  server.push(1, camera_frame(60, document(2, object("car", 20, 10, 10, 10)), 0));
  GstBuffer *camera = server.pull();
  ASSERT_TRUE(camera);
  EXPECT_EQ(gst_buffer_get_size(camera), kBatchFrameSize);
  EXPECT_EQ(luma_at(camera, 0), 60);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(camera);
  ASSERT_EQ(batch->num_frames_in_batch, 1u);
  auto *frame = static_cast<NvDsFrameMeta *>(batch->frame_meta_list->data);
  EXPECT_EQ(frame->pad_index, 1u);
  EXPECT_EQ(frame->batch_id, 0u);
  ASSERT_EQ(g_list_length(frame->obj_meta_list), 1u);
  EXPECT_STREQ(static_cast<NvDsObjectMeta *>(frame->obj_meta_list->data)->obj_label, "car");
  // The newer muxer's copies of the camera's metas are back on its buffer.
  EXPECT_TRUE(gst_buffer_get_zarn_document_meta(camera));
  NvDsMetaId *id = gst_buffer_get_nvds_id_meta(camera);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, 2);
  gst_buffer_unref(camera);
}

} // namespace
