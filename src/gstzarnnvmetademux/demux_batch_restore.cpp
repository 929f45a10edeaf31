// SPDX-License-Identifier: LGPL-2.1-or-later
// The document in memory as the SDK's metadata: a rebuilt DeepStream batch
// (frames, objects, tracker data and classifier labels), or the objects of
// one frame added to a frame of a batch. Members the document lacks leave
// the fields as the pools made them.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "demux_restore.h"
#include "gstnvdsmeta.h"
#include "nvdsmeta.h"
#include "zarnmeta_frame.h"

namespace zarn {
namespace demux {
namespace {

// Sets the field when the entry has the member.
template <typename T, typename U> void take(unsigned present, int member, const U &value, T *field) {
  if (model::has(present, member))
    *field = value;
}

// The SDK's text fields are C strings: a U+0000 inside a text ends it.
std::string_view as_c_string(GstObject *log, std::string_view text, const char *what) {
  const std::size_t nul = strnlen(text.data(), text.size());
  if (nul < text.size())
    GST_WARNING_OBJECT(log, "%s holds U+0000: cut there, after %" G_GSIZE_FORMAT " bytes", what,
                       nul);
  return text.substr(0, nul);
}

// At most kLabelBytes bytes, whole characters, and a NUL.
void copy_label(GstObject *log, const model::Text &from, gchar (&label)[MAX_LABEL_SIZE]) {
  std::string_view text(from.data, from.length);
  static_assert(doc::kLabelBytes < MAX_LABEL_SIZE, "room for the NUL");
  text = as_c_string(log, text, "label");
  const std::size_t n = doc::label_length(text.data(), text.size());
  if (n < text.size())
    GST_WARNING_OBJECT(log, "label of %" G_GSIZE_FORMAT " bytes cut to %" G_GSIZE_FORMAT,
                       text.size(), n);
  std::memcpy(label, text.data(), n);
  label[n] = '\0';
}

void restore_tracker(const model::Tracker &t, NvDsObjectMeta *obj) {
  namespace tracker = doc::tracker;
  NvBbox_Coords &box = obj->tracker_bbox_info.org_bbox_coords;
  take(t.present, tracker::height, t.height, &box.height);
  take(t.present, tracker::width, t.width, &box.width);
  take(t.present, tracker::left, t.left, &box.left);
  take(t.present, tracker::top, t.top, &box.top);
  take(t.present, tracker::tracker_confidence, t.tracker_confidence, &obj->tracker_confidence);
  take(t.present, tracker::object_id, static_cast<guint64>(t.object_id), &obj->object_id);
}

// The SDK promises no pool size: a pool may run dry. What was restored up to
// there stays; nothing more of the document is.
void pool_ran_dry(GstObject *log, const char *what) {
  GST_WARNING_OBJECT(log, "the batch's %s pool ran dry: the rest of the batch is not restored",
                     what);
}

// Class entries in document order. Consecutive entries with one
// "classifier_id" came from one classifier meta, so each run gets a
// classifier meta of its own with that id; this keeps the classifier ids
// through a round trip. "classes":[] still gets one, empty, classifier meta.
// False when a pool ran dry.
bool restore_classes(GstObject *log, NvDsBatchMeta *batch, const model::Document &document,
                     const model::Object &o, NvDsObjectMeta *obj) {
  namespace classification = doc::classification;
  NvDsClassifierMeta *classifier = NULL;
  for (std::size_t i = 0; i < o.class_count; i++) {
    const model::Class &c = document.classes[o.first_class + i];
    const bool has_id = model::has(c.present, classification::classifier_id);
    if (!classifier || (has_id && c.classifier_id != classifier->unique_component_id)) {
      if (classifier)
        nvds_add_classifier_meta_to_object(obj, classifier);
      classifier = nvds_acquire_classifier_meta_from_pool(batch);
      if (!classifier) {
        pool_ran_dry(log, "classifier meta");
        return false;
      }
      if (has_id)
        classifier->unique_component_id = c.classifier_id;
    }
    NvDsLabelInfo *label = nvds_acquire_label_info_meta_from_pool(batch);
    if (!label) {
      nvds_add_classifier_meta_to_object(obj, classifier);
      pool_ran_dry(log, "label info meta");
      return false;
    }
    if (model::has(c.present, classification::result_label))
      copy_label(log, c.result_label, label->result_label);
    take(c.present, classification::result_prob, c.result_prob, &label->result_prob);
    nvds_add_label_info_meta_to_classifier(classifier, label);
  }
  if (!classifier)
    classifier = nvds_acquire_classifier_meta_from_pool(batch);
  if (!classifier) {
    pool_ran_dry(log, "classifier meta");
    return false;
  }
  nvds_add_classifier_meta_to_object(obj, classifier);
  return true;
}

// False when a pool ran dry; the object is then on the frame with what it
// has. Its classes come last, so that only they can be missing.
bool restore_object(GstObject *log, NvDsBatchMeta *batch, const model::Document &document,
                    const model::Object &o, NvDsFrameMeta *frame,
                    std::vector<NvDsObjectMeta *> *made) {
  namespace object = doc::object;
  NvDsObjectMeta *obj = nvds_acquire_obj_meta_from_pool(batch);
  if (!obj) {
    pool_ran_dry(log, "object meta");
    return false;
  }
  take(o.present, object::left, o.left, &obj->rect_params.left);
  take(o.present, object::top, o.top, &obj->rect_params.top);
  take(o.present, object::height, o.height, &obj->rect_params.height);
  take(o.present, object::width, o.width, &obj->rect_params.width);
  take(o.present, object::confidence, o.confidence, &obj->confidence);
  take(o.present, object::class_id, o.class_id, &obj->class_id);
  if (model::has(o.present, object::obj_label))
    copy_label(log, o.obj_label, obj->obj_label);
  const bool has_text = model::has(o.present, object::display_text);
  const std::string_view text =
      has_text ? as_c_string(log, std::string_view(o.display_text.data, o.display_text.length),
                             "display_text")
               : std::string_view();
  g_free(obj->text_params.display_text);
  obj->text_params.display_text = has_text ? g_strndup(text.data(), text.size()) : g_strdup("");
  if (model::has(o.present, object::tracker))
    restore_tracker(o.tracker, obj);

  bool complete = true;
  if (model::has(o.present, object::classes))
    complete = restore_classes(log, batch, document, o, obj);
  nvds_add_obj_meta_to_frame(frame, obj, NULL);
  if (made)
    made->push_back(obj);
  return complete;
}

// The frame carries the entry's records as frame user metas, as the stream
// muxer left them on the frame the document was written from: a later mux
// then writes them again and a relay loses nothing.
void restore_frame_records(GstObject *log, NvDsBatchMeta *batch, const model::Frame &entry,
                           NvDsFrameMeta *frame) {
  if (model::has(entry.present, doc::frame::id)) {
    auto *id = g_new0(NvDsMetaId, 1);
    *id = identity_of(entry);
    if (!zarn::add_frame_id_meta(batch, frame, id)) {
      g_free(id);
      GST_WARNING_OBJECT(log,
                         "the batch's user meta pool ran dry: a frame lacks its identity record");
    }
  }
  auto *dims = g_new0(NvDims, 1);
  *dims = dims_of(entry);
  if (!zarn::add_frame_dims_meta(batch, frame, dims)) {
    g_free(dims);
    GST_WARNING_OBJECT(log,
                       "the batch's user meta pool ran dry: a frame lacks its dimensions record");
  }
}

// False when a pool ran dry; the frame is then in the batch with what it
// has.
bool restore_frame(GstObject *log, NvDsBatchMeta *batch, const model::Document &document,
                   const model::Frame &entry) {
  NvDsFrameMeta *frame = nvds_acquire_frame_meta_from_pool(batch);
  if (!frame) {
    pool_ran_dry(log, "frame meta");
    return false;
  }
  bool complete = true;
  if (entry.kind == model::Frame::Kind::kEntry) {
    restore_frame_records(log, batch, entry, frame);
    take(entry.present, doc::frame::frame_num, entry.frame_num, &frame->frame_num);
    complete = restore_objects(log, batch, document, entry, frame);
  }
  nvds_add_frame_meta_to_batch(batch, frame);
  return complete;
}

} // namespace

bool restore_objects(GstObject *log, NvDsBatchMeta *batch, const model::Document &document,
                     const model::Frame &entry, NvDsFrameMeta *frame,
                     std::vector<NvDsObjectMeta *> *made) {
  for (std::size_t i = 0; i < entry.object_count; i++)
    if (!restore_object(log, batch, document, document.objects[entry.first_object + i], frame,
                        made))
      return false;
  return true;
}

void restore_batch(GstObject *log, const model::Document &document, GstBuffer *buffer) {
  if (!document.is_batch())
    return;
  // Downstream elements of the SDK trust max_frames_in_batch: the batch is
  // as large as the document's.
  const guint frame_count = static_cast<guint>(document.frames.size());
  NvDsBatchMeta *batch = nvds_create_batch_meta(frame_count);
  if (!batch) {
    GST_WARNING_OBJECT(log, "no batch of %u frames to be had: none restored", frame_count);
    return;
  }
  NvDsMeta *meta = gst_buffer_add_nvds_meta(buffer, batch, NULL, nvds_batch_meta_copy_func,
                                            nvds_batch_meta_release_func);
  if (!meta) {
    GST_WARNING_OBJECT(log, "cannot attach a batch to the buffer: no batch restored");
    nvds_batch_meta_release_func(batch, NULL);
    return;
  }
  meta->meta_type = NVDS_BATCH_GST_META;
  batch->base_meta.batch_meta = batch;
  batch->base_meta.copy_func = nvds_batch_meta_copy_func;
  batch->base_meta.release_func = nvds_batch_meta_release_func;
  batch->max_frames_in_batch = frame_count;

  nvds_acquire_meta_lock(batch);
  // The lock is released whatever happens while the batch is filled.
  try {
    for (const model::Frame &entry : document.frames)
      if (!restore_frame(log, batch, document, entry))
        break;
  } catch (...) {
    nvds_release_meta_lock(batch);
    throw;
  }
  nvds_release_meta_lock(batch);

  // Never attached a second time: each attached meta releases the batch.
  if (gst_buffer_get_nvds_batch_meta(buffer) != batch)
    GST_WARNING_OBJECT(log, "the restored batch is not the one the buffer reports");
}

} // namespace demux
} // namespace zarn
