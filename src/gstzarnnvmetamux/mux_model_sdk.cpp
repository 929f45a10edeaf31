// SPDX-License-Identifier: LGPL-2.1-or-later
// The SDK's metadata as the document in memory: one frame per frame of the
// buffer's batch, with its objects and records, or, for a buffer without a
// batch, one frame of the buffer's own records.

#include <algorithm>
#include <cstring>

#include "mux_document.h"
#include "zarnmeta_frame.h"
#include "zarnmeta_order.h"

namespace doc = zarn::doc;
namespace model = zarn::model;

namespace {

// A later identity record replaces "id", and "ts" when it sets any
// timestamp; a later dimensions record replaces "resolution" when it has a
// complete pair.
void add_record(model::Frame *f, const NvDsMetaId &id) {
  model::set(&f->present, doc::frame::id);
  f->id = id.id;
  if (id.received != 0 || id.corrected != 0 || id.img_pts != 0) {
    model::set(&f->present, doc::frame::ts);
    f->corrected = id.corrected;
    f->img_pts = id.img_pts;
    f->received = id.received;
  }
}

void add_record(model::Frame *f, const NvDims &dims) {
  if ((dims.end_width == 0 || dims.end_height == 0) &&
      (dims.start_width == 0 || dims.start_height == 0))
    return;
  model::set(&f->present, doc::frame::resolution);
  f->src_width = dims.start_width;
  f->src_height = dims.start_height;
  f->mux_width = dims.end_width;
  f->mux_height = dims.end_height;
}

model::Text text_of(const char *text, std::size_t length) {
  model::Text t;
  t.data = text;
  t.length = length;
  return t;
}

// A classifier's label, or false when it has none. One too long for
// result_label is kept in pResult_label, with result_label left empty; it
// travels cut to whole characters.
bool class_label(const NvDsLabelInfo &info, model::Text *text) {
  if (info.result_label[0] != '\0') {
    *text = text_of(info.result_label, strnlen(info.result_label, MAX_LABEL_SIZE));
  } else if (info.pResult_label && info.pResult_label[0] != '\0') {
    *text = text_of(info.pResult_label,
                    doc::label_length(info.pResult_label, std::strlen(info.pResult_label)));
  } else {
    return false;
  }
  return true;
}

// The labels of every classifier of the object in walk order; empty labels
// are left out.
void add_classes(model::Document *document, const NvDsObjectMeta &obj) {
  namespace classification = doc::classification;
  for (GList *c = obj.classifier_meta_list; c; c = c->next) {
    const auto *classifier = static_cast<const NvDsClassifierMeta *>(c->data);
    for (GList *l = classifier->label_info_list; l; l = l->next) {
      const auto *info = static_cast<const NvDsLabelInfo *>(l->data);
      model::Class entry;
      if (!class_label(*info, &entry.result_label))
        continue;
      entry.present = 1u << classification::classifier_id | 1u << classification::result_label |
                      1u << classification::result_prob;
      entry.classifier_id = classifier->unique_component_id;
      entry.result_prob = info->result_prob;
      document->classes.push_back(entry);
    }
  }
}

// Its tracker only when the tracker gave a confidence. class_id stays out:
// the document has never carried it from the SDK's metadata.
void add_object(model::Document *document, const NvDsObjectMeta &obj) {
  namespace object = doc::object;
  // Filled where it lies: only the classes grow meanwhile.
  document->objects.emplace_back();
  model::Object &o = document->objects.back();
  o.present = 1u << object::classes | 1u << object::confidence | 1u << object::display_text |
              1u << object::height | 1u << object::left | 1u << object::obj_label |
              1u << object::top | 1u << object::width;
  o.confidence = obj.confidence;
  const char *display = obj.text_params.display_text;
  o.display_text = text_of(display ? display : "", display ? std::strlen(display) : 0);
  const NvOSD_RectParams &r = obj.rect_params;
  o.height = r.height;
  o.left = r.left;
  o.top = r.top;
  o.width = r.width;
  // Label arrays are NUL-terminated by contract, but a label that fills all
  // its bytes must not be read past them.
  o.obj_label = text_of(obj.obj_label, strnlen(obj.obj_label, MAX_LABEL_SIZE));
  if (obj.tracker_confidence != 0.0f) {
    model::set(&o.present, object::tracker);
    const NvBbox_Coords &box = obj.tracker_bbox_info.org_bbox_coords;
    o.tracker.present = (1u << doc::tracker::count) - 1;
    o.tracker.height = box.height;
    o.tracker.left = box.left;
    o.tracker.object_id = static_cast<std::uint64_t>(obj.object_id);
    o.tracker.top = box.top;
    o.tracker.tracker_confidence = obj.tracker_confidence;
    o.tracker.width = box.width;
  }
  o.first_class = document->classes.size();
  add_classes(document, obj);
  o.class_count = document->classes.size() - o.first_class;
}

void add_frame(model::Document *document, const NvDsFrameMeta &frame) {
  model::Frame f;
  f.present = 1u << doc::frame::frame_num | 1u << doc::frame::objects;
  f.frame_num = frame.frame_num;
  zarn::for_each_frame_record(frame, [&f](NvDsMetaType type, gpointer record) {
    if (type == NVDS_META_ID_TYPE)
      add_record(&f, *static_cast<const NvDsMetaId *>(record));
    else
      add_record(&f, *static_cast<const NvDims *>(record));
    return true;
  });
  f.first_object = document->objects.size();
  for (GList *o = frame.obj_meta_list; o; o = o->next)
    add_object(document, *static_cast<const NvDsObjectMeta *>(o->data));
  f.object_count = document->objects.size() - f.first_object;
  document->frames.push_back(f);
}

// The buffer's DeepStream metas, newest first. GStreamer before 1.16 keeps
// metas newest first, later versions oldest first; the meta that decides
// the buffer's records tells which end is the newest. On a copy made before
// 1.16 with several records of a kind that end cannot be told (see
// zarnmeta_order.h).
std::vector<NvDsMeta *> nvds_metas_newest_first(GstBuffer *buffer, const NvDsMeta *newest) {
  std::vector<NvDsMeta *> metas;
  zarn::for_each_nvds_meta(buffer, [&metas](NvDsMeta *meta) {
    metas.push_back(meta);
    return true;
  });
  if (metas.size() > 1 && metas.back() == newest)
    std::reverse(metas.begin(), metas.end());
  return metas;
}

} // namespace

namespace zarn {
namespace mux {

void model_from_batch(const NvDsBatchMeta &batch, model::Document *document) {
  document->clear();
  for (GList *f = batch.frame_meta_list; f; f = f->next)
    add_frame(document, *static_cast<const NvDsFrameMeta *>(f->data));
}

void model_from_records(GstBuffer *buffer, const NvDsMeta *newest, model::Document *document) {
  document->clear();
  // Searching newest first, a later match replaces an earlier one until
  // both kinds are found.
  const NvDsMetaId *id = NULL;
  const NvDims *dims = NULL;
  for (NvDsMeta *meta : nvds_metas_newest_first(buffer, newest)) {
    if (meta->meta_type == NVDS_META_ID_TYPE)
      id = static_cast<const NvDsMetaId *>(meta->meta_data);
    else if (meta->meta_type == NV_DIMS_TYPE)
      dims = static_cast<const NvDims *>(meta->meta_data);
    if (id && dims)
      break;
  }
  model::Frame f;
  if (id)
    add_record(&f, *id);
  if (dims)
    add_record(&f, *dims);
  if (f.present == 0)
    f.kind = model::Frame::Kind::kNull;
  document->frames.push_back(f);
}

} // namespace mux
} // namespace zarn
