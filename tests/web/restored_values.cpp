// SPDX-License-Identifier: LGPL-2.1-or-later
// What the demux makes of inputs, one JSON line each, for readers written in
// other languages to be compared with it.
//
//   restored_values document          each input is a metadata document
//   restored_values sei CODEC N       each input is an access unit; CODEC is
//                                     h264 or h265, N the NAL length size
//                                     (0: a byte stream with start codes)
//
// Inputs come on standard input as records: a 32-bit little-endian length,
// then that many bytes. For a document the line is {"restored":false}, or
// {"restored":true,...} with the records and the batch the demux attached
// (floats as their 32-bit patterns, 64-bit integers as decimal strings). For
// an access unit it is {"found":"none"|"damaged"|"ours"}, with the
// document's bytes in hex when it is ours.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "demux_restore.h"
#include "fixtures.h"
#include "gstnvdsmeta.h"
#include "nvdsmeta.h"
#include "zarncarrier.h"
#include "zarnmeta.h"

using nlohmann::json;

namespace {

// Keeps the float's exact bit pattern, so readers in other languages can compare it without any
// decimal rounding.
std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Stops at the first NUL or at MAX_LABEL_SIZE, whichever comes first, so a label filling the whole
// array is never read past its end.
std::string label(const char (&text)[MAX_LABEL_SIZE]) {
  return std::string(text, strnlen(text, MAX_LABEL_SIZE));
}

// Yields a JSON array tagged "id", with each 64-bit field as a decimal string so readers limited
// to doubles lose no digits.
json identity(const NvDsMetaId *id) {
  return {"id", std::to_string(id->id), std::to_string(id->received),
          std::to_string(id->corrected), std::to_string(id->img_pts)};
}

json dimensions(const NvDims *d) {
  return {"dims", d->start_width, d->start_height, d->end_width, d->end_height};
}

// Floats go out as bit patterns. A NULL display text becomes "". Classifiers keep list order, each
// with its id and [label, probability bits] pairs.
json object_values(const NvDsObjectMeta *obj) {
  const NvOSD_RectParams &r = obj->rect_params;
  const NvBbox_Coords &t = obj->tracker_bbox_info.org_bbox_coords;
  json classifiers = json::array();
  for (GList *c = obj->classifier_meta_list; c; c = c->next) {
    const auto *classifier = static_cast<const NvDsClassifierMeta *>(c->data);
    json labels = json::array();
    for (GList *l = classifier->label_info_list; l; l = l->next) {
      const auto *info = static_cast<const NvDsLabelInfo *>(l->data);
      labels.push_back({label(info->result_label), bits(info->result_prob)});
    }
    classifiers.push_back({{"id", classifier->unique_component_id}, {"labels", labels}});
  }
  return {{"box", {bits(r.left), bits(r.top), bits(r.width), bits(r.height)}},
          {"confidence", bits(obj->confidence)},
          {"class_id", obj->class_id},
          {"obj_label", label(obj->obj_label)},
          {"display_text", obj->text_params.display_text ? obj->text_params.display_text : ""},
          {"tracker", {bits(t.left), bits(t.top), bits(t.width), bits(t.height)}},
          {"tracker_confidence", bits(obj->tracker_confidence)},
          {"object_id", std::to_string(obj->object_id)},
          {"classifiers", classifiers}};
}

// Frames and objects keep list order. Frame user metas of types other than id and dims are left
// out.
json batch_values(const NvDsBatchMeta *batch) {
  json frames = json::array();
  for (GList *f = batch->frame_meta_list; f; f = f->next) {
    const auto *frame = static_cast<const NvDsFrameMeta *>(f->data);
    json user = json::array();
    for (GList *u = frame->frame_user_meta_list; u; u = u->next) {
      const auto *meta = static_cast<const NvDsUserMeta *>(u->data);
      if (meta->base_meta.meta_type == NVDS_META_ID_TYPE)
        user.push_back(identity(static_cast<const NvDsMetaId *>(meta->user_meta_data)));
      else if (meta->base_meta.meta_type == NV_DIMS_TYPE)
        user.push_back(dimensions(static_cast<const NvDims *>(meta->user_meta_data)));
    }
    json objects = json::array();
    for (GList *o = frame->obj_meta_list; o; o = o->next)
      objects.push_back(object_values(static_cast<const NvDsObjectMeta *>(o->data)));
    frames.push_back({{"frame_num", frame->frame_num}, {"user", user}, {"objects", objects}});
  }
  return {{"max_frames", batch->max_frames_in_batch}, {"frames", frames}};
}

// Copies the input into the reader's text buffer, sized to the input, then restores onto an empty
// buffer. Metas are collected in attach order; if several batches are attached, the last one wins.
json document_values(zarn::demux::Reader &reader, const std::string &input) {
  char *text = zarn::demux::reader_text(reader, input.size());
  if (!text)
    return {{"restored", false}, {"error", "no memory"}};
  std::memcpy(text, input.data(), input.size());
  GstBuffer *buffer = gst_buffer_new();
  json out = {{"restored", zarn::demux::restore_document(reader, input.size(), buffer)}};
  json records = json::array();
  json batch = nullptr;
  for (NvDsMeta *meta : zarn_test::nvds_metas_in_attach_order(buffer)) {
    if (meta->meta_type == NVDS_META_ID_TYPE)
      records.push_back(identity(static_cast<const NvDsMetaId *>(meta->meta_data)));
    else if (meta->meta_type == NV_DIMS_TYPE)
      records.push_back(dimensions(static_cast<const NvDims *>(meta->meta_data)));
    else if (meta->meta_type == NVDS_BATCH_GST_META)
      batch = batch_values(static_cast<const NvDsBatchMeta *>(meta->meta_data));
  }
  // Records and batch are emitted only when restoring succeeded, giving the bare
  // {"restored":false} form otherwise.
  if (out["restored"].get<bool>()) {
    out["records"] = records;
    out["batch"] = batch;
  }
  gst_buffer_unref(buffer);
  return out;
}

json access_unit_values(const zarn::carrier::sei::Stream &stream, const std::string &input) {
  GstBuffer *buffer = gst_buffer_new_allocate(NULL, input.size(), NULL);
  gst_buffer_fill(buffer, 0, input.data(), input.size());
  zarn::carrier::Location where;
  const char *why = "";
  json out;
  // Sorts the access unit as none, damaged or ours. For ours the document is read into a buffer of
  // where.length bytes, and a read failure is reported as damaged.
  switch (zarn::carrier::sei::locate(buffer, stream, &where, &why)) {
  case zarn::carrier::Found::kNone:
    out = {{"found", "none"}};
    break;
  case zarn::carrier::Found::kDamaged:
    out = {{"found", "damaged"}, {"why", why}};
    break;
  case zarn::carrier::Found::kOurs: {
    std::vector<char> document(where.length);
    if (!zarn::carrier::sei::read(buffer, where, document.data())) {
      out = {{"found", "damaged"}, {"why", "unreadable"}};
      break;
    }
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    // Two lowercase hex digits per byte, high nibble first: byte 0x3C becomes "3c".
    for (char c : document) {
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 15];
    }
    out = {{"found", "ours"}, {"document", hex}, {"start", where.start}, {"end", where.end}};
    break;
  }
  }
  gst_buffer_unref(buffer);
  return out;
}

bool next_input(std::string *input) {
  unsigned char length[4];
  if (std::fread(length, 1, 4, stdin) != 4)
    return false;
  // Little-endian length: bytes 3C 00 00 00 give 60. The top byte is widened before the 24-bit
  // shift so bytes of 0x80 and up do not shift into an int's sign bit.
  const std::uint32_t n = length[0] | length[1] << 8 | length[2] << 16 |
                          static_cast<std::uint32_t>(length[3]) << 24;
  input->resize(n);
  // A short header or body ends the loop. A zero length yields an empty input without reading.
  return n == 0 || std::fread(&(*input)[0], 1, n, stdin) == n;
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  // Only two forms are accepted, "document" alone or "sei" with a codec and a length size;
  // anything else exits with status 2.
  const bool sei = argc == 4 && std::strcmp(argv[1], "sei") == 0;
  if (!sei && !(argc == 2 && std::strcmp(argv[1], "document") == 0)) {
    std::cerr << "usage: restored_values document | sei h264|h265 LENGTH_SIZE\n";
    return 2;
  }
  zarn::carrier::sei::Stream stream;
  if (sei) {
    // Any codec name other than "h265" is taken as H.264.
    stream.codec = std::strcmp(argv[2], "h265") == 0 ? zarn::carrier::sei::Codec::kH265
                                                     : zarn::carrier::sei::Codec::kH264;
    // 0 selects a byte stream with start codes, as the usage header says.
    stream.length_size = static_cast<unsigned>(std::atoi(argv[3]));
    stream.access_units = true;
  }
  zarn::demux::Reader *reader = zarn::demux::reader_new();
  if (!reader)
    return 1;
  std::string input;
  while (next_input(&input)) {
    const json line = sei ? access_unit_values(stream, input) : document_values(*reader, input);
    // The replace handler makes invalid UTF-8 in labels or reasons come out as replacement
    // characters instead of throwing.
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }
  zarn::demux::reader_free(reader);
  gst_deinit();
  return 0;
}
