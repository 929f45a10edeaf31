// SPDX-License-Identifier: LGPL-2.1-or-later
// GStreamer's analytics metas as a batch the document's writer takes.

#include "mux_analytics.h"

#include <cstring>

#include <gst/analytics/analytics.h>

#include "nvdsmeta.h"
#include "zarndocument.h"

namespace {

void copy_label(const char *text, gchar (&label)[MAX_LABEL_SIZE]) {
  const std::size_t n = zarn::doc::label_length(text, std::strlen(text));
  std::memcpy(label, text, n);
  label[n] = '\0';
}

// False when a pool ran dry.
bool add_classes(NvDsBatchMeta *batch, GstAnalyticsRelationMeta *relations, guint od_id,
                 NvDsObjectMeta *obj) {
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  gint index = 0;
  while (gst_analytics_relation_meta_get_direct_related(relations, od_id,
                                                        GST_ANALYTICS_REL_TYPE_RELATE_TO,
                                                        gst_analytics_cls_mtd_get_mtd_type(),
                                                        &state, &mtd)) {
    auto *cls = reinterpret_cast<GstAnalyticsClsMtd *>(&mtd);
    NvDsClassifierMeta *classifier = nvds_acquire_classifier_meta_from_pool(batch);
    if (!classifier)
      return false;
    // Consecutive classifiers need ids of their own to stay apart.
    classifier->unique_component_id = ++index;
    for (gsize i = 0; i < gst_analytics_cls_mtd_get_length(cls); i++) {
      NvDsLabelInfo *label = nvds_acquire_label_info_meta_from_pool(batch);
      if (!label)
        break;
      const gchar *name = g_quark_to_string(gst_analytics_cls_mtd_get_quark(cls, i));
      copy_label(name ? name : "", label->result_label);
      label->result_prob = gst_analytics_cls_mtd_get_level(cls, i);
      nvds_add_label_info_meta_to_classifier(classifier, label);
    }
    nvds_add_classifier_meta_to_object(obj, classifier);
  }
  return true;
}

void add_track(GstAnalyticsRelationMeta *relations, guint od_id, NvDsObjectMeta *obj) {
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  if (!gst_analytics_relation_meta_get_direct_related(relations, od_id,
                                                      GST_ANALYTICS_REL_TYPE_RELATE_TO,
                                                      gst_analytics_tracking_mtd_get_mtd_type(),
                                                      &state, &mtd))
    return;
  guint64 id;
  GstClockTime first_seen, last_seen;
  gboolean lost;
  if (!gst_analytics_tracking_mtd_get_info(reinterpret_cast<GstAnalyticsTrackingMtd *>(&mtd), &id,
                                           &first_seen, &last_seen, &lost))
    return;
  obj->object_id = id;
  NvBbox_Coords &box = obj->tracker_bbox_info.org_bbox_coords;
  box.left = obj->rect_params.left;
  box.top = obj->rect_params.top;
  box.width = obj->rect_params.width;
  box.height = obj->rect_params.height;
  // A tracking mtd has no confidence of its own; the document writes a
  // tracker only with one that is not 0.
  obj->tracker_confidence = obj->confidence != 0.0f ? obj->confidence : 1.0f;
}

} // namespace

namespace zarn {
namespace mux {

NvDsBatchMeta *batch_from_analytics(GstBuffer *buffer) {
  auto *relations = reinterpret_cast<GstAnalyticsRelationMeta *>(
      gst_buffer_get_meta(buffer, GST_ANALYTICS_RELATION_META_API_TYPE));
  if (!relations)
    return NULL;
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  NvDsBatchMeta *batch = NULL;
  NvDsFrameMeta *frame = NULL;
  while (gst_analytics_relation_meta_iterate(relations, &state,
                                             gst_analytics_od_mtd_get_mtd_type(), &mtd)) {
    if (!batch) {
      batch = nvds_create_batch_meta(1);
      frame = batch ? nvds_acquire_frame_meta_from_pool(batch) : NULL;
      if (!frame) {
        if (batch)
          nvds_destroy_batch_meta(batch);
        return NULL;
      }
      nvds_add_frame_meta_to_batch(batch, frame);
    }
    auto *od = reinterpret_cast<GstAnalyticsODMtd *>(&mtd);
    NvDsObjectMeta *obj = nvds_acquire_obj_meta_from_pool(batch);
    if (!obj)
      break;
    gint x, y, w, h;
    gfloat confidence;
    gst_analytics_od_mtd_get_location(od, &x, &y, &w, &h, &confidence);
    obj->rect_params.left = static_cast<float>(x);
    obj->rect_params.top = static_cast<float>(y);
    obj->rect_params.width = static_cast<float>(w);
    obj->rect_params.height = static_cast<float>(h);
    obj->confidence = confidence;
    const gchar *type = g_quark_to_string(gst_analytics_od_mtd_get_obj_type(od));
    copy_label(type ? type : "", obj->obj_label);
    g_free(obj->text_params.display_text);
    obj->text_params.display_text = g_strdup(obj->obj_label);
    const bool complete = add_classes(batch, relations, mtd.id, obj);
    add_track(relations, mtd.id, obj);
    nvds_add_obj_meta_to_frame(frame, obj, NULL);
    if (!complete)
      break;
  }
  return batch;
}

} // namespace mux
} // namespace zarn
