// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemodetector: adds "num-objects" deterministic objects to every frame
// of the buffer's batch: boxes that move from frame to frame, confidences,
// labels and display texts, tracker ids and boxes (every fifth object is
// untracked), and labels from two classifiers. The same "seed" and frame
// number always give the same objects. With "ball" set, on I420 video, the
// first object is a real detection: the box around the frame's bright
// pixels (videotestsrc's ball), in the stream muxer's coordinates.

#include <cstdio>
#include <cstring>

#include "gstnvdsmeta.h"
#include "zarndemo.h"
#include "zarndemo_ball.h"
#include "zarndemo_element.h"
#include "zarndemo_properties.h"
#include "zarndemo_frame.h"

// The three properties sit in the first fields; width, height and i420 are written only by
// set_caps.
struct ZarnDemoDetector {
  GstBaseTransform parent;
  guint num_objects;
  guint seed;
  gboolean ball;
  gint width;
  gint height;
  // TRUE only when the negotiated caps are raw I420 with a positive size; until then the ball is
  // never searched for.
  gboolean i420;
};
struct ZarnDemoDetectorClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoDetector, zarn_demo_detector, GST_TYPE_BASE_TRANSFORM)

static void add_label(NvDsBatchMeta *batch, NvDsClassifierMeta *classifier, const char *text,
                      float prob) {
  // The label comes from the batch's pool and its text is cut to MAX_LABEL_SIZE; it is appended to
  // the classifier's label list.
  NvDsLabelInfo *label = nvds_acquire_label_info_meta_from_pool(batch);
  g_strlcpy(label->result_label, text, MAX_LABEL_SIZE);
  label->result_prob = prob;
  nvds_add_label_info_meta_to_classifier(classifier, label);
}

// The ball in an I420 frame of the default layout.
static ZarnDemoBox bright_box(GstBuffer *buf, int width, int height) {
  // Assumes GStreamer's default I420 layout, with the luma plane first and its stride rounded up
  // to 4 (width 321 gives stride 324). The zero box it returns on failure has right == left, which
  // transform_ip reads as no ball.
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READ))
    return {0, 0, 0, 0};
  const gsize stride = GST_ROUND_UP_4(width);
  ZarnDemoBox box = {0, 0, 0, 0};
  // Only scans when the mapped buffer covers the whole luma plane.
  if (map.size >= stride * static_cast<gsize>(height))
    box = zarn_demo_bright_box(map.data, stride, width, height);
  gst_buffer_unmap(buf, &map);
  return box;
}

// Converts the box from frame pixels to muxer coordinates: with a 640x480 frame and a 1280x720
// dimensions record, sx = 2 and sy = 1.5, so a left edge at 100 becomes 200. Without the record,
// sx and sy stay 1.
static void add_ball(ZarnDemoDetector *self, NvDsBatchMeta *batch, NvDsFrameMeta *frame,
                     const ZarnDemoBox &box) {
  double mux_width = self->width, mux_height = self->height;
  zarn_demo_mux_size(frame, &mux_width, &mux_height);
  const double sx = mux_width / self->width, sy = mux_height / self->height;
  NvDsObjectMeta *obj = nvds_acquire_obj_meta_from_pool(batch);
  obj->unique_component_id = 1;
  // Class 4 sits outside the 0..3 used by add_objects, so the ball never shares a class with them.
  obj->class_id = 4;
  obj->rect_params.left = static_cast<float>(box.left * sx);
  obj->rect_params.top = static_cast<float>(box.top * sy);
  obj->rect_params.width = static_cast<float>((box.right - box.left) * sx);
  obj->rect_params.height = static_cast<float>((box.bottom - box.top) * sy);
  obj->confidence = 0.99f;
  g_strlcpy(obj->obj_label, "ball", MAX_LABEL_SIZE);
  obj->text_params.display_text = g_strdup("ball");
  obj->tracker_confidence = 0.9f;
  // The seed fills the upper 32 bits and the low bits are constant, so the ball keeps one track id
  // on every frame for a given seed.
  obj->object_id = static_cast<guint64>(self->seed) << 32 | 0xBA11u;
  obj->tracker_bbox_info.org_bbox_coords = {obj->rect_params.left, obj->rect_params.top,
                                            obj->rect_params.width, obj->rect_params.height};
  NvDsClassifierMeta *colour = nvds_acquire_classifier_meta_from_pool(batch);
  colour->unique_component_id = 3;
  add_label(batch, colour, "white", 0.95f);
  nvds_add_classifier_meta_to_object(obj, colour);
  nvds_add_obj_meta_to_frame(frame, obj, NULL);
}

static gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps * /*outcaps*/) {
  auto *self = reinterpret_cast<ZarnDemoDetector *>(trans);
  const GstStructure *s = gst_caps_get_structure(incaps, 0);
  const gchar *format = gst_structure_get_string(s, "format");
  // Missing or bad caps do not refuse negotiation; they only turn the ball off.
  self->i420 = gst_structure_has_name(s, "video/x-raw") && format &&
               std::strcmp(format, "I420") == 0 &&
               gst_structure_get_int(s, "width", &self->width) &&
               gst_structure_get_int(s, "height", &self->height) && self->width > 0 &&
               self->height > 0;
  return TRUE;
}

// Scrambles the bits of x with no state, so neighbouring inputs give unrelated outputs while the
// same input always gives the same output.
static guint64 mix(guint64 x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}


// h depends only on seed and i, which fixes each object's base position; the frame number n adds
// motion that wraps around. Example: h % 1000 = 300, i = 1 and n = 150 give left = 300 + (150 * 2)
// % 200 + 0.25 = 400.25.
static void add_objects(ZarnDemoDetector *self, NvDsBatchMeta *batch, NvDsFrameMeta *frame) {
  static const char *const kinds[] = {"car", "person", "bicycle", "truck"};
  static const char *const colours[] = {"red", "blue", "white"};
  static const char *const shapes[] = {"sedan", "suv", "van"};
  const guint n = static_cast<guint>(frame->frame_num);
  for (guint i = 0; i < self->num_objects; i++) {
    // Shifting the seed by 20 bits keeps it clear of i, because num-objects is at most 10000,
    // below 2^20.
    const guint64 h = mix((static_cast<guint64>(self->seed) << 20) ^ i);
    NvDsObjectMeta *obj = nvds_acquire_obj_meta_from_pool(batch);
    obj->unique_component_id = 1;
    // class_id and the label both cycle through kinds with the same i % 4.
    obj->class_id = static_cast<gint>(i % 4);
    obj->rect_params.left = static_cast<float>((h % 1000) + (n * (1 + i % 7)) % 200) + 0.25f;
    obj->rect_params.top = static_cast<float>(((h >> 10) % 500) + (n * (1 + i % 3)) % 100) + 0.5f;
    // The width grows by 0.125 per frame and returns to its start every 8 frames.
    obj->rect_params.width = 20.0f + static_cast<float>((h >> 20) % 200) + 0.125f * (n % 8);
    obj->rect_params.height = 30.0f + static_cast<float>((h >> 30) % 300);
    obj->confidence = 0.3f + static_cast<float>((h >> 40) % 700) / 1000.0f;
    g_strlcpy(obj->obj_label, kinds[i % 4], MAX_LABEL_SIZE);
    obj->text_params.display_text = g_strdup_printf("%s #%u", kinds[i % 4], i);
    // Objects 4, 9, 14 and so on get no tracker fields. The others carry the seed in the upper
    // half of object_id and i in the lower half.
    if (i % 5 != 4) {
      obj->tracker_confidence = 0.5f + static_cast<float>((h >> 8) % 500) / 1000.0f;
      obj->object_id = (static_cast<guint64>(self->seed) << 32) | i;
      // The tracker box is kept half a pixel or one pixel away from the detector box so the two
      // can be told apart.
      obj->tracker_bbox_info.org_bbox_coords = {obj->rect_params.left - 0.5f,
                                                obj->rect_params.top + 0.5f,
                                                obj->rect_params.width + 1.0f,
                                                obj->rect_params.height - 1.0f};
    }
    NvDsClassifierMeta *colour = nvds_acquire_classifier_meta_from_pool(batch);
    colour->unique_component_id = 3;
    add_label(batch, colour, colours[(h + n) % 3], 0.5f + static_cast<float>(n % 50) / 100.0f);
    if (i % 3 == 0)
      add_label(batch, colour, "", 0.1f); // an empty label: never written
    nvds_add_classifier_meta_to_object(obj, colour);
    // Only even-numbered objects also get a second classifier, component 4.
    if (i % 2 == 0) {
      NvDsClassifierMeta *shape = nvds_acquire_classifier_meta_from_pool(batch);
      shape->unique_component_id = 4;
      add_label(batch, shape, shapes[(h >> 3) % 3], 0.9f);
      nvds_add_classifier_meta_to_object(obj, shape);
    }
    nvds_add_obj_meta_to_frame(frame, obj, NULL);
  }
}

static GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  auto *self = reinterpret_cast<ZarnDemoDetector *>(trans);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buf);
  // With no batch meta there is no frame to attach objects to, so the buffer passes through
  // unchanged.
  if (!batch) {
    GST_WARNING_OBJECT(self, "no batch on the buffer: put a stream muxer before the detector");
    return GST_FLOW_OK;
  }
  ZarnDemoBox ball = {0, 0, 0, 0};
  if (self->ball && self->i420)
    ball = bright_box(buf, self->width, self->height);
  // The lock is held while each frame's object list grows.
  nvds_acquire_meta_lock(batch);
  for (GList *f = batch->frame_meta_list; f; f = f->next) {
    auto *frame = static_cast<NvDsFrameMeta *>(f->data);
    // right > left only when a bright region was found.
    if (ball.right > ball.left)
      add_ball(self, batch, frame, ball);
    add_objects(self, batch, frame);
  }
  nvds_release_meta_lock(batch);
  return GST_FLOW_OK;
}

static void zarn_demo_detector_class_init(ZarnDemoDetectorClass *klass) {
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_UINT(ZarnDemoDetector, num_objects, "num-objects", "Objects",
                       "Objects per frame", 0, 10000, 5),
      ZARN_DEMO_UINT(ZarnDemoDetector, seed, "seed", "Seed",
                       "Seed of the synthetic detections", 0, G_MAXUINT, 1),
      ZARN_DEMO_BOOLEAN(ZarnDemoDetector, ball, "ball", "Ball",
                       "Report the bright object of I420 frames first", FALSE),
  };
  zarn_demo_transform_class_init(klass, "Demo detector",
                                 "Adds deterministic detections, tracks and classes to each frame",
                                 {transform_ip, set_caps, NULL, NULL, NULL, NULL}, properties);
}

// The instance starts zeroed, so ball begins FALSE; the other defaults are set here to match the
// param specs, because installing the table does not write defaults into the fields.
static void zarn_demo_detector_init(ZarnDemoDetector *self) {
  self->num_objects = 5;
  self->seed = 1;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
