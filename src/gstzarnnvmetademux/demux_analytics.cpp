// SPDX-License-Identifier: LGPL-2.1-or-later
// The restored batch as GStreamer's analytics metas.

#include "demux_analytics.h"

#include <cmath>
#include <cstring>

#include <gst/analytics/analytics.h>

#include "demux_restore.h"
#include "gstnvdsmeta.h"
#include "nvdsmeta.h"
#include "zarnmeta_frame.h"


namespace {

// A box edge in the picture's whole pixels.
gint pixels(float value, double scale) {
  const double scaled = std::round(static_cast<double>(value) * scale);
  if (!(scaled > G_MININT) || !(scaled < G_MAXINT))
    return scaled > 0 ? G_MAXINT : G_MININT;
  return static_cast<gint>(scaled);
}

bool add_object(GstObject *log, GstAnalyticsRelationMeta *relations, const NvDsObjectMeta *obj,
                double sx, double sy) {
  const NvOSD_RectParams &r = obj->rect_params;
  GstAnalyticsODMtd od;
  if (!gst_analytics_relation_meta_add_od_mtd(
          relations, g_quark_from_string(obj->obj_label), pixels(r.left, sx), pixels(r.top, sy),
          pixels(r.width, sx), pixels(r.height, sy), obj->confidence, &od)) {
    GST_WARNING_OBJECT(log, "no room for an object-detection mtd: the rest are left out");
    return false;
  }
  // The classes each classifier gave, as one classification mtd with a
  // level per label, in order.
  for (GList *c = obj->classifier_meta_list; c; c = c->next) {
    const auto *classifier = static_cast<const NvDsClassifierMeta *>(c->data);
    const gsize n = g_list_length(classifier->label_info_list);
    if (n == 0)
      continue;
    gfloat *levels = g_new(gfloat, n);
    GQuark *labels = g_new(GQuark, n);
    gsize i = 0;
    for (GList *l = classifier->label_info_list; l; l = l->next, i++) {
      const auto *info = static_cast<const NvDsLabelInfo *>(l->data);
      levels[i] = info->result_prob;
      labels[i] = g_quark_from_string(info->result_label);
    }
    GstAnalyticsClsMtd cls;
    const bool added = gst_analytics_relation_meta_add_cls_mtd(relations, n, levels, labels, &cls);
    g_free(levels);
    g_free(labels);
    if (!added ||
        !gst_analytics_relation_meta_set_relation(relations, GST_ANALYTICS_REL_TYPE_RELATE_TO,
                                                  od.id, cls.id)) {
      GST_WARNING_OBJECT(log, "no room for a classification mtd: left out");
      return false;
    }
  }
  if (obj->tracker_confidence != 0.0f && obj->object_id != UNTRACKED_OBJECT_ID) {
    GstAnalyticsTrackingMtd tracking;
    if (!gst_analytics_relation_meta_add_tracking_mtd(relations, obj->object_id,
                                                      GST_CLOCK_TIME_NONE, &tracking) ||
        !gst_analytics_relation_meta_set_relation(relations, GST_ANALYTICS_REL_TYPE_RELATE_TO,
                                                  od.id, tracking.id)) {
      GST_WARNING_OBJECT(log, "no room for a tracking mtd: left out");
      return false;
    }
  }
  return true;
}

} // namespace

namespace zarn {
namespace demux {

void attach_analytics(GstObject *log, GstBuffer *buffer, int width, int height) {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buffer);
  if (!batch || !batch->frame_meta_list)
    return;
  if (batch->frame_meta_list->next) {
    GST_DEBUG_OBJECT(log, "a batch of several frames gets no analytics metas");
    return;
  }
  if (gst_buffer_get_meta(buffer, GST_ANALYTICS_RELATION_META_API_TYPE)) {
    GST_DEBUG_OBJECT(log, "the buffer already has analytics metas: none added");
    return;
  }
  const auto *frame = static_cast<const NvDsFrameMeta *>(batch->frame_meta_list->data);
  if (!frame->obj_meta_list)
    return;
  // Boxes are in the stream muxer's coordinates, which the frame's
  // dimensions record gives.
  double sx = 1, sy = 1;
  zarn::for_each_frame_record(*frame, [&](NvDsMetaType type, const void *record) {
    if (type != NV_DIMS_TYPE)
      return true;
    const auto *dims = static_cast<const NvDims *>(record);
    if (width > 0 && height > 0 && dims->end_width > 0 && dims->end_height > 0) {
      sx = static_cast<double>(width) / static_cast<double>(dims->end_width);
      sy = static_cast<double>(height) / static_cast<double>(dims->end_height);
    }
    return false;
  });
  GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(buffer);
  if (!relations)
    return;
  for (GList *o = frame->obj_meta_list; o; o = o->next)
    if (!add_object(log, relations, static_cast<const NvDsObjectMeta *>(o->data), sx, sy))
      break;
}

} // namespace demux
} // namespace zarn
