// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemorecords: attaches a frame identity record (a running id from
// "first-id", the wall-clock reception time) and a dimensions record (the
// caps' size as source, "mux-width" x "mux-height" after the muxer).

#include "zarndemo.h"
#include "zarndemo_element.h"
#include "zarndemo_properties.h"
#include "zarnmeta.h"

// next_id is the id the next buffer gets, and each buffer advances it by one. width and height
// come from the caps. mux_width and mux_height come from the properties.
struct ZarnDemoRecords {
  GstBaseTransform parent;
  gint64 next_id;
  gint mux_width;
  gint mux_height;
  gint width;
  gint height;
};
struct ZarnDemoRecordsClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoRecords, zarn_demo_records, GST_TYPE_BASE_TRANSFORM)

static gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps * /*outcaps*/) {
  auto *self = reinterpret_cast<ZarnDemoRecords *>(trans);
  const GstStructure *s = gst_caps_get_structure(incaps, 0);
  // When the caps lack a size, 0 is stored rather than keeping the last stream's value. The
  // function always returns TRUE, so negotiation never fails here.
  if (!gst_structure_get_int(s, "width", &self->width))
    self->width = 0;
  if (!gst_structure_get_int(s, "height", &self->height))
    self->height = 0;
  return TRUE;
}

static GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  auto *self = reinterpret_cast<ZarnDemoRecords *>(trans);
  // The record is allocated zeroed, so img_pts stays 0 when the buffer has no valid PTS. It is
  // freed here only if attaching it fails.
  NvDsMetaId *id = g_new0(NvDsMetaId, 1);
  id->id = self->next_id++;
  // Microseconds become milliseconds. Likewise a PTS of 2,500,000,000 ns divided by GST_MSECOND
  // gives img_pts 2500.
  id->received = g_get_real_time() / 1000;
  if (GST_BUFFER_PTS_IS_VALID(buf))
    id->img_pts = static_cast<gint64>(GST_BUFFER_PTS(buf) / GST_MSECOND);
  if (!gst_buffer_add_nvds_id_meta(buf, id))
    g_free(id);
  // The true call carries the caps' size and the false call the muxer's size. Both take height
  // before width.
  gst_buffer_add_or_update_dims_meta(buf, self->height, self->width, true);
  gst_buffer_add_or_update_dims_meta(buf, self->mux_height, self->mux_width, false);
  return GST_FLOW_OK;
}

static void zarn_demo_records_class_init(ZarnDemoRecordsClass *klass) {
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_INT64(ZarnDemoRecords, next_id, "first-id", "First id",
                       "Identity of the first frame", 0, G_MAXINT64, 1),
      ZARN_DEMO_INT(ZarnDemoRecords, mux_width, "mux-width", "Muxer width",
                       "Width after the stream muxer", 0, G_MAXINT, 1280),
      ZARN_DEMO_INT(ZarnDemoRecords, mux_height, "mux-height", "Muxer height",
                       "Height after the stream muxer", 0, G_MAXINT, 720),
  };
  zarn_demo_transform_class_init(klass, "Demo frame records",
                                 "Attaches frame identity and dimensions records",
                                 {transform_ip, set_caps, NULL, NULL, NULL, NULL}, properties);
}

static void zarn_demo_records_init(ZarnDemoRecords *self) {
  // These match the property defaults of 1, 1280 and 720.
  self->next_id = 1;
  self->mux_width = 1280;
  self->mux_height = 720;
  // In place, the buffer goes on as it came with only the records added.
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
