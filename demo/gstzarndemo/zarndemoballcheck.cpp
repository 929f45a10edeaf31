// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemoballcheck: on decoded I420 frames whose metadata was restored,
// compares the restored "ball" box with the ball in the frame's own pixels
// and writes one line per frame to "location":
//
//   index  overlap
//
// overlap is the two boxes' intersection over their union, in the stream
// muxer's coordinates where the boxes live, or "-" when the frame has no
// ball box or no ball in its pixels. So a receiver shows that each box
// landed on the picture it was made for, whatever the encoder reordered.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <gst/video/video.h>

#include "gstnvdsmeta.h"
#include "zarndemo.h"
#include "zarndemo_ball.h"
#include "zarndemo_element.h"
#include "zarndemo_properties.h"
#include "zarndemo_frame.h"

struct ZarnDemoBallCheck {
  GstBaseTransform parent;
  gchar *location;
  FILE *file;
  guint64 count;
  GstVideoInfo info;
  gboolean i420;
};
struct ZarnDemoBallCheckClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoBallCheck, zarn_demo_ball_check, GST_TYPE_BASE_TRANSFORM)

namespace {

const NvDsObjectMeta *ball_object(const NvDsFrameMeta *frame) {
  for (GList *o = frame->obj_meta_list; o; o = o->next) {
    auto *obj = static_cast<const NvDsObjectMeta *>(o->data);
    if (std::strcmp(obj->obj_label, "ball") == 0)
      return obj;
  }
  return NULL;
}

// Intersection over union of two boxes given as left, top, right, bottom.
double overlap(const double a[4], const double b[4]) {
  const double w = MIN(a[2], b[2]) - MAX(a[0], b[0]);
  const double h = MIN(a[3], b[3]) - MAX(a[1], b[1]);
  if (w <= 0 || h <= 0)
    return 0;
  const double both = w * h;
  const double area_a = (a[2] - a[0]) * (a[3] - a[1]);
  const double area_b = (b[2] - b[0]) * (b[3] - b[1]);
  return both / (area_a + area_b - both);
}

// The overlap for this frame; negative when it cannot be measured.
double measure(ZarnDemoBallCheck *self, GstBuffer *buf) {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buf);
  if (!self->i420 || !batch || !batch->frame_meta_list)
    return -1;
  auto *frame = static_cast<const NvDsFrameMeta *>(batch->frame_meta_list->data);
  const NvDsObjectMeta *ball = ball_object(frame);
  if (!ball)
    return -1;
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->info, buf, GST_MAP_READ))
    return -1;
  const int width = GST_VIDEO_INFO_WIDTH(&self->info);
  const int height = GST_VIDEO_INFO_HEIGHT(&self->info);
  const ZarnDemoBox seen = zarn_demo_bright_box(
      static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0)),
      GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0), width, height);
  gst_video_frame_unmap(&video);
  if (seen.right <= seen.left)
    return -1;
  double mux_width = width, mux_height = height;
  zarn_demo_mux_size(frame, &mux_width, &mux_height);
  const double sx = mux_width / width, sy = mux_height / height;
  const double in_pixels[4] = {seen.left * sx, seen.top * sy, seen.right * sx, seen.bottom * sy};
  const NvOSD_RectParams &r = ball->rect_params;
  const double restored[4] = {r.left, r.top, r.left + r.width, r.top + r.height};
  return overlap(in_pixels, restored);
}

} // namespace

static GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  auto *self = reinterpret_cast<ZarnDemoBallCheck *>(trans);
  const double value = measure(self, buf);
  if (self->file) {
    if (value < 0)
      std::fprintf(self->file, "%" G_GUINT64_FORMAT "\t-\n", self->count);
    else
      std::fprintf(self->file, "%" G_GUINT64_FORMAT "\t%.3f\n", self->count, value);
    std::fflush(self->file);
  }
  self->count++;
  return GST_FLOW_OK;
}

static gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps * /*outcaps*/) {
  auto *self = reinterpret_cast<ZarnDemoBallCheck *>(trans);
  self->i420 = gst_video_info_from_caps(&self->info, incaps) &&
               GST_VIDEO_INFO_FORMAT(&self->info) == GST_VIDEO_FORMAT_I420;
  return TRUE;
}

static gboolean start(GstBaseTransform *trans) {
  auto *self = reinterpret_cast<ZarnDemoBallCheck *>(trans);
  self->count = 0;
  return zarn_demo_open_lines(trans, self->location, &self->file);
}

static gboolean stop(GstBaseTransform *trans) {
  zarn_demo_close_lines(&reinterpret_cast<ZarnDemoBallCheck *>(trans)->file);
  return TRUE;
}

static void finalize(GObject *object) {
  g_free(reinterpret_cast<ZarnDemoBallCheck *>(object)->location);
  G_OBJECT_CLASS(zarn_demo_ball_check_parent_class)->finalize(object);
}

static void zarn_demo_ball_check_class_init(ZarnDemoBallCheckClass *klass) {
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_STRING(ZarnDemoBallCheck, location, "location", "Location",
                       "File the overlaps are written to"),
  };
  zarn_demo_transform_class_init(klass, "Demo ball check",
                                 "Compares the restored ball box with the ball in the frame's pixels",
                                 {transform_ip, set_caps, start, stop, NULL, finalize}, properties);
}

static void zarn_demo_ball_check_init(ZarnDemoBallCheck *self) {
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
