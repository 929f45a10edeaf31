// SPDX-License-Identifier: LGPL-2.1-or-later
// GStreamer's analytics metas as the document in memory.

#include "mux_analytics.h"

#include <cstring>

#include <gst/analytics/analytics.h>

#include "zarndocument.h"

namespace doc = zarn::doc;
namespace model = zarn::model;

namespace {

// A quark's name, cut to whole characters as the SDK's label arrays would
// hold it. Quarks live as long as the process.
model::Text label_of(GQuark quark) {
  model::Text text;
  if (const gchar *name = g_quark_to_string(quark)) {
    text.data = name;
    text.length = doc::label_length(name, std::strlen(name));
  }
  return text;
}

// Each related classification mtd as the classes of a classifier id of its
// own, counted from 1, so that consecutive classifiers stay apart.
void add_classes(model::Document *document, GstAnalyticsRelationMeta *relations, guint od_id) {
  namespace classification = doc::classification;
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  gint index = 0;
  while (gst_analytics_relation_meta_get_direct_related(relations, od_id,
                                                        GST_ANALYTICS_REL_TYPE_RELATE_TO,
                                                        gst_analytics_cls_mtd_get_mtd_type(),
                                                        &state, &mtd)) {
    auto *cls = reinterpret_cast<GstAnalyticsClsMtd *>(&mtd);
    ++index;
    for (gsize i = 0; i < gst_analytics_cls_mtd_get_length(cls); i++) {
      model::Class c;
      c.present = 1u << classification::classifier_id | 1u << classification::result_label |
                  1u << classification::result_prob;
      c.classifier_id = index;
      c.result_label = label_of(gst_analytics_cls_mtd_get_quark(cls, i));
      // As from the SDK's metadata: a class without a label is left out.
      if (c.result_label.length == 0)
        continue;
      c.result_prob = gst_analytics_cls_mtd_get_level(cls, i);
      document->classes.push_back(c);
    }
  }
}

// A related tracking mtd: its id, with the object's box as the tracker's.
// A tracking mtd has no confidence of its own; the document has a tracker
// only with one that is not 0.
void add_track(GstAnalyticsRelationMeta *relations, guint od_id, model::Object *o) {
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
  model::set(&o->present, doc::object::tracker);
  o->tracker.present = (1u << doc::tracker::count) - 1;
  o->tracker.object_id = id;
  o->tracker.left = o->left;
  o->tracker.top = o->top;
  o->tracker.width = o->width;
  o->tracker.height = o->height;
  o->tracker.tracker_confidence = o->confidence != 0.0f ? o->confidence : 1.0f;
}

} // namespace

namespace zarn {
namespace mux {

bool model_from_analytics(GstBuffer *buffer, model::Document *document) {
  namespace object = doc::object;
  document->clear();
  auto *relations = reinterpret_cast<GstAnalyticsRelationMeta *>(
      gst_buffer_get_meta(buffer, GST_ANALYTICS_RELATION_META_API_TYPE));
  if (!relations)
    return false;
  model::Frame frame;
  frame.present = 1u << doc::frame::frame_num | 1u << doc::frame::objects;
  gpointer state = NULL;
  GstAnalyticsMtd mtd;
  while (gst_analytics_relation_meta_iterate(relations, &state,
                                             gst_analytics_od_mtd_get_mtd_type(), &mtd)) {
    auto *od = reinterpret_cast<GstAnalyticsODMtd *>(&mtd);
    model::Object o;
    o.present = 1u << object::classes | 1u << object::confidence | 1u << object::display_text |
                1u << object::height | 1u << object::left | 1u << object::obj_label |
                1u << object::top | 1u << object::width;
    gint x, y, w, h;
    gfloat confidence;
    gst_analytics_od_mtd_get_location(od, &x, &y, &w, &h, &confidence);
    o.left = static_cast<float>(x);
    o.top = static_cast<float>(y);
    o.width = static_cast<float>(w);
    o.height = static_cast<float>(h);
    o.confidence = confidence;
    o.obj_label = label_of(gst_analytics_od_mtd_get_obj_type(od));
    o.display_text = o.obj_label;
    o.first_class = document->classes.size();
    add_classes(document, relations, mtd.id);
    o.class_count = document->classes.size() - o.first_class;
    add_track(relations, mtd.id, &o);
    document->objects.push_back(o);
  }
  frame.object_count = document->objects.size();
  if (frame.object_count == 0)
    return false;
  document->frames.push_back(frame);
  return true;
}

} // namespace mux
} // namespace zarn
