// SPDX-License-Identifier: LGPL-2.1-or-later
// The restored document as GStreamer's analytics metas.

#include "demux_analytics.h"

#include <cmath>
#include <string>
#include <vector>

#include <gst/analytics/analytics.h>

#include "demux_restore.h"
#include "nvdsmeta.h"

namespace {

namespace doc = zarn::doc;
namespace model = zarn::model;

// A box edge in the picture's whole pixels.
gint pixels(float value, double scale) {
  // Rounds to the nearest pixel before clamping. Value 10.5 with scale 2 gives 21, and 1e10 with
  // scale 1 gives G_MAXINT. NaN fails both comparisons and is not above 0, so it yields G_MININT.
  const double scaled = std::round(static_cast<double>(value) * scale);
  if (!(scaled > G_MININT) || !(scaled < G_MAXINT))
    return scaled > 0 ? G_MAXINT : G_MININT;
  return static_cast<gint>(scaled);
}

// A label as the restored SDK's field holds it; empty where the document
// has none.
GQuark quark_of(unsigned present, int member, const model::Text &text) {
  // g_quark_from_string copies the text, so the temporary string may go once the quark is made.
  if (!model::has(present, member))
    return g_quark_from_static_string("");
  const std::string_view label = zarn::demux::sdk_label(text);
  return g_quark_from_string(std::string(label).c_str());
}

// The classes each classifier gave, as one classification mtd with a level
// per label, in order. The classes fall into classifiers as the restore
// makes them: a class whose "classifier_id" differs from the one before
// starts another.
bool add_classes(GstObject *log, GstAnalyticsRelationMeta *relations,
                 const model::Document &document, const model::Object &o, guint od_id) {
  namespace classification = doc::classification;
  // levels and labels grow in step, one entry per class. flush turns them into one mtd and empties
  // both.
  std::vector<gfloat> levels;
  std::vector<GQuark> labels;
  auto flush = [&]() {
    if (levels.empty())
      return true;
    GstAnalyticsClsMtd cls;
    // If the classification mtd cannot be added, no relation is attempted; either failure stops
    // the object.
    const bool added = gst_analytics_relation_meta_add_cls_mtd(relations, levels.size(),
                                                               levels.data(), labels.data(), &cls) &&
                       gst_analytics_relation_meta_set_relation(
                           relations, GST_ANALYTICS_REL_TYPE_RELATE_TO, od_id, cls.id);
    levels.clear();
    labels.clear();
    if (!added)
      GST_WARNING_OBJECT(log, "no room for a classification mtd: left out");
    return added;
  };
  // A classifier the document gives no id keeps the pool's, 0.
  gint current = 0;
  for (std::size_t i = 0; i < o.class_count; i++) {
    const model::Class &c = document.classes[o.first_class + i];
    const bool has_id = model::has(c.present, classification::classifier_id);
    // The first class always starts a run. A later one starts a new run only if it has an id that
    // differs from the current one, so ids 3, 3, none, 5 give runs [3, 3, none] and [5]. A first
    // class without an id sets current to 0, so a following id 0 joins its run.
    if (i == 0 || (has_id && c.classifier_id != current)) {
      if (!flush())
        return false;
      current = has_id ? c.classifier_id : 0;
    }
    // A missing probability becomes level 0.
    levels.push_back(model::has(c.present, classification::result_prob) ? c.result_prob : 0.0f);
    labels.push_back(quark_of(c.present, classification::result_label, c.result_label));
  }
  return flush();
}

bool add_object(GstObject *log, GstAnalyticsRelationMeta *relations,
                const model::Document &document, const model::Object &o, double sx, double sy) {
  namespace object = doc::object;
  namespace tracker = doc::tracker;
  GstAnalyticsODMtd od;
  if (!gst_analytics_relation_meta_add_od_mtd(
          relations, quark_of(o.present, object::obj_label, o.obj_label), pixels(o.left, sx),
          pixels(o.top, sy), pixels(o.width, sx), pixels(o.height, sy), o.confidence, &od)) {
    GST_WARNING_OBJECT(log, "no room for an object-detection mtd: the rest are left out");
    return false;
  }
  // A failure here ends the whole frame's objects, not just this one's classes.
  if (model::has(o.present, object::classes) && !add_classes(log, relations, document, o, od.id))
    return false;
  const bool tracked = model::has(o.present, object::tracker);
  const float confidence = tracked && model::has(o.tracker.present, tracker::tracker_confidence)
                               ? o.tracker.tracker_confidence
                               : 0.0f;
  const guint64 id = tracked && model::has(o.tracker.present, tracker::object_id)
                         ? o.tracker.object_id
                         : UNTRACKED_OBJECT_ID;
  // A tracking mtd needs both a nonzero confidence and a known id. A tracked object whose
  // confidence is missing or exactly 0 gets none.
  if (confidence != 0.0f && id != UNTRACKED_OBJECT_ID) {
    GstAnalyticsTrackingMtd tracking;
    // GST_CLOCK_TIME_NONE is passed because the document carries no time at which the object was
    // first seen.
    if (!gst_analytics_relation_meta_add_tracking_mtd(relations, id, GST_CLOCK_TIME_NONE,
                                                      &tracking) ||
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

void attach_analytics(GstObject *log, const model::Document &document, GstBuffer *buffer,
                      int width, int height) {
  // Only batch documents with exactly one frame get relation metas.
  if (!document.is_batch() || document.frames.empty())
    return;
  if (document.frames.size() > 1) {
    GST_DEBUG_OBJECT(log, "a batch of several frames gets no analytics metas");
    return;
  }
  // One relation meta per buffer: an existing one is left as it is, with nothing merged into it.
  if (gst_buffer_get_meta(buffer, GST_ANALYTICS_RELATION_META_API_TYPE)) {
    GST_DEBUG_OBJECT(log, "the buffer already has analytics metas: none added");
    return;
  }
  const model::Frame &frame = document.frames.front();
  if (frame.object_count == 0)
    return;
  // Boxes are in the stream muxer's coordinates, which the frame's
  // dimensions record gives.
  double sx = 1, sy = 1;
  // Scaling applies only when all four sizes are known; otherwise boxes keep the muxer's pixels. A
  // 1920x1080 picture from a 1280x720 muxer gives sx = sy = 1.5, so left 100 becomes 150.
  if (width > 0 && height > 0 && frame.mux_width > 0 && frame.mux_height > 0) {
    sx = static_cast<double>(width) / static_cast<double>(frame.mux_width);
    sy = static_cast<double>(height) / static_cast<double>(frame.mux_height);
  }
  GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(buffer);
  if (!relations)
    return;
  // Stops at the first object that does not fit; objects already added stay on the buffer.
  for (std::size_t i = 0; i < frame.object_count; i++)
    if (!add_object(log, relations, document, document.objects[frame.first_object + i], sx, sy))
      break;
}

} // namespace demux
} // namespace zarn
