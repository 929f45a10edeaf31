// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera's document restored into its frame of the server's batch, so
// that the SDK's elements after the stream muxer work on the objects: the
// secondary inference (unique_component_id, class_id, boxes in the batch's
// pixels), the tracker (class_id, box, confidence, bInferDone), the
// on-screen display (border and text) and the message converter
// (classifier_type, the frame's size).

#include "demux_frame_restore.h"

#include <algorithm>
#include <cstring>

#include "zarnmeta_frame.h"


namespace {

using zarn::demux::FrameStyle;
namespace model = zarn::model;

// What the SDK's inference element gives the objects it detects, so that
// the on-screen display draws these alike.
constexpr unsigned kBorderWidth = 3;
constexpr unsigned kFontSize = 11;
char kFontName[] = "Serif";

bool has_restored_objects(const NvDsFrameMeta &frame, gint unique_component_id) {
  for (GList *o = frame.obj_meta_list; o; o = o->next)
    if (static_cast<const NvDsObjectMeta *>(o->data)->unique_component_id == unique_component_id)
      return true;
  return false;
}

// The first object entry of the document: a camera's buffer carries one
// frame.
const model::Frame *camera_entry(GstObject *log, const std::vector<model::Frame> &entries) {
  const model::Frame *found = nullptr;
  for (const model::Frame &entry : entries) {
    if (entry.kind != model::Frame::Kind::kEntry)
      continue;
    if (found) {
      GST_WARNING_OBJECT(log, "a frame's document has %zu frame entries: only the first is "
                         "restored", entries.size());
      break;
    }
    found = &entry;
  }
  return found;
}

float clip(float value, float limit) { return std::min(std::max(value, 0.0f), limit); }

// Scales a box by (sx, sy) and, when the frame's size is known, clips it to
// the frame.
void place(float *left, float *top, float *width, float *height, double sx, double sy,
           const FrameStyle &style) {
  float l = static_cast<float>(*left * sx), t = static_cast<float>(*top * sy);
  float r = static_cast<float>((*left + *width) * sx), b = static_cast<float>((*top + *height) * sy);
  if (style.width > 0 && style.height > 0) {
    const auto w = static_cast<float>(style.width), h = static_cast<float>(style.height);
    l = clip(l, w), r = clip(r, w), t = clip(t, h), b = clip(b, h);
  }
  *left = l, *top = t;
  *width = std::max(r - l, 0.0f), *height = std::max(b - t, 0.0f);
}

gint class_of(const NvDsObjectMeta &obj, const FrameStyle &style) {
  if (obj.class_id >= 0)
    return obj.class_id;
  const auto found = std::find(style.labels.begin(), style.labels.end(), obj.obj_label);
  return static_cast<gint>(found - style.labels.begin());
}

void style_object(NvDsObjectMeta *obj, double sx, double sy, const FrameStyle &style) {
  NvOSD_RectParams &r = obj->rect_params;
  place(&r.left, &r.top, &r.width, &r.height, sx, sy, style);
  NvBbox_Coords &t = obj->tracker_bbox_info.org_bbox_coords;
  if (t.width > 0 || t.height > 0)
    place(&t.left, &t.top, &t.width, &t.height, sx, sy, style);
  obj->unique_component_id = style.unique_component_id;
  obj->class_id = class_of(*obj, style);
  r.border_width = kBorderWidth;
  r.border_color = {1.0, 0.0, 0.0, 1.0};
  r.has_bg_color = 0;
  NvOSD_TextParams &text = obj->text_params;
  if (!text.display_text || !*text.display_text) {
    g_free(text.display_text);
    text.display_text = g_strdup(obj->obj_label);
  }
  text.x_offset = static_cast<unsigned>(r.left);
  text.y_offset = static_cast<unsigned>(std::max(r.top - 10.0f, 0.0f));
  text.font_params.font_name = kFontName;
  text.font_params.font_size = kFontSize;
  text.font_params.font_color = {1.0, 1.0, 1.0, 1.0};
  text.set_bg_clr = 1;
  text.text_bg_clr = {0.0, 0.0, 0.0, 1.0};
#if ZARN_HAVE_CLASSIFIER_TYPE
  // The message converter writes a classifier's labels only when it has a
  // type.
  for (GList *c = obj->classifier_meta_list; c; c = c->next) {
    auto *classifier = static_cast<NvDsClassifierMeta *>(c->data);
    if (!classifier->classifier_type)
      classifier->classifier_type = g_intern_static_string("edge");
  }
#endif
}

// The frame's records: its dimensions record gives the batch's size as the
// size after the stream muxer; a record the frame lacks comes from the
// document.
void update_records(GstObject *log, NvDsBatchMeta *batch, NvDsFrameMeta *frame,
                    const model::Frame &entry, const FrameStyle &style) {
  bool has_id = false, has_dims = false;
  zarn::for_each_frame_record(*frame, [&](NvDsMetaType type, gpointer record) {
    if (type == NVDS_META_ID_TYPE)
      has_id = true;
    if (type == NV_DIMS_TYPE) {
      has_dims = true;
      if (style.width > 0 && style.height > 0)
        set_end_dimensions(static_cast<NvDims *>(record), style.width, style.height);
    }
    return true;
  });
  if (!has_id && model::has(entry.present, zarn::doc::frame::id)) {
    auto *id = g_new0(NvDsMetaId, 1);
    *id = zarn::demux::identity_of(entry);
    if (!zarn::add_frame_id_meta(batch, frame, id)) {
      g_free(id);
      GST_WARNING_OBJECT(log, "the batch's user meta pool ran dry: a frame lacks its identity "
                         "record");
    }
  }
  if (!has_dims) {
    auto *dims = g_new0(NvDims, 1);
    *dims = zarn::demux::dims_of(entry);
    if (style.width > 0 && style.height > 0)
      set_end_dimensions(dims, style.width, style.height);
    if (!zarn::add_frame_dims_meta(batch, frame, dims)) {
      g_free(dims);
      GST_WARNING_OBJECT(log, "the batch's user meta pool ran dry: a frame lacks its "
                         "dimensions record");
    }
  }
}

// The scale from the document's boxes to the batch's: from its "mux" size,
// else its "src" size; 1 where either size is unknown.
void scale_of(const model::Frame &entry, const FrameStyle &style, double *sx, double *sy) {
  *sx = *sy = 1;
  if (style.width <= 0 || style.height <= 0)
    return;
  const NvDims d = zarn::demux::dims_of(entry);
  if (d.end_width > 0 && d.end_height > 0) {
    *sx = static_cast<double>(style.width) / static_cast<double>(d.end_width);
    *sy = static_cast<double>(style.height) / static_cast<double>(d.end_height);
  } else if (d.start_width > 0 && d.start_height > 0) {
    *sx = static_cast<double>(style.width) / static_cast<double>(d.start_width);
    *sy = static_cast<double>(style.height) / static_cast<double>(d.start_height);
  }
}

// False when the document was refused; a pool that ran dry stops the
// frame's objects with a WARNING, as for any restore.
bool restore_frame(zarn::demux::Reader &reader, NvDsBatchMeta *batch, NvDsFrameMeta *frame,
                   std::size_t length, const FrameStyle &style) {
  GstObject *const log = reader.log;
  if (!zarn::demux::parse_entries(reader, length))
    return false;
  const model::Document &document = reader.document;
  const model::Frame *entry = camera_entry(log, document.frames);
  if (!entry)
    return true;
  double sx, sy;
  scale_of(*entry, style, &sx, &sy);
  std::vector<NvDsObjectMeta *> made;
  zarn::demux::restore_objects(log, batch, document, *entry, frame, &made);
  for (NvDsObjectMeta *obj : made)
    style_object(obj, sx, sy, style);
  update_records(log, batch, frame, *entry, style);
  frame->bInferDone = TRUE;
  return true;
}

} // namespace

namespace zarn {
namespace demux {

FrameOutcome restore_into_frame(Reader &reader, NvDsBatchMeta *batch, guint index,
                                std::size_t length, const FrameStyle &style) {
  FrameOutcome outcome = FrameOutcome::kRefused;
  nvds_acquire_meta_lock(batch);
  // The lock is released whatever happens while the frame is filled.
  try {
    NvDsFrameMeta *frame = nvds_get_nth_frame_meta(batch->frame_meta_list, index);
    if (frame && has_restored_objects(*frame, style.unique_component_id)) {
      GST_DEBUG_OBJECT(reader.log, "frame %u already holds restored objects: not again",
                       frame->batch_id);
      outcome = FrameOutcome::kAlready;
    } else if (frame && restore_frame(reader, batch, frame, length, style)) {
      outcome = FrameOutcome::kRestored;
    }
  } catch (...) {
    nvds_release_meta_lock(batch);
    throw;
  }
  nvds_release_meta_lock(batch);
  return outcome;
}

} // namespace demux
} // namespace zarn
