/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the demux's reader and restorers: the debug category, the
// JSON text read into the document in memory, numeric conversions and the
// restores from it.
#ifndef ZARN_DEMUX_RESTORE_H
#define ZARN_DEMUX_RESTORE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <gst/gst.h>
#include <simdjson.h>

#include "zarndocument.h"
#include "zarnmeta.h"
#include "zarnmodel.h"

GST_DEBUG_CATEGORY_EXTERN(gst_zarnnvmetademux_debug);
#define GST_CAT_DEFAULT gst_zarnnvmetademux_debug

namespace zarn {
namespace demux {

using simdjson::dom::element;

// Creates the debug category when the restorers run before the plug-in was
// initialised (a caller of the exported functions).
void ensure_debug_category();

// Document numbers of any kind (signed, unsigned, float) as the record
// fields hold them. False, leaving *out as it is, for anything that is not a
// number (null included).
bool to_int64(GstObject *log, const element &value, std::int64_t *out);
// The low 32 bits, read as signed.
bool to_int32(GstObject *log, const element &value, std::int32_t *out);
bool to_float(GstObject *log, const element &value, float *out);

// The frame entries of a parsed "frames" array as the document in memory:
// their records always, and, when `with_objects` is set and some entry has
// an objects array (a batch document), every entry's frame number and
// objects.
void read_frames(GstObject *log, const simdjson::dom::array &frames, bool with_objects,
                 model::Document *document);

// A frame entry's records as the records' own structures (fields in their
// order: id, received, img_pts, corrected; start and end sizes).
inline NvDsMetaId identity_of(const model::Frame &f) {
  return NvDsMetaId{f.id, f.received, f.img_pts, f.corrected, 0};
}
inline NvDims dims_of(const model::Frame &f) {
  return NvDims{f.src_width, f.src_height, f.mux_width, f.mux_height};
}

// A label as the SDK's label arrays hold it: up to a U+0000, then at most
// doc::kLabelBytes bytes of whole characters.
inline std::string_view sdk_label(const model::Text &text) {
  const std::size_t nul = strnlen(text.data, text.length);
  return std::string_view(text.data, doc::label_length(text.data, nul));
}

// Attaches the identity and dimensions records of every frame entry of the
// document to the buffer.
void restore_records(GstObject *log, const model::Document &document, GstBuffer *buffer);

// Rebuilds the DeepStream batch from a batch document.
void restore_batch(GstObject *log, const model::Document &document, GstBuffer *buffer);

// Adds the objects of the document's frame to a frame of the batch, from
// its pools, and hands each new object to `made` when given. False when a
// pool ran dry. Call with the batch lock held.
bool restore_objects(GstObject *log, NvDsBatchMeta *batch, const model::Document &document,
                     const model::Frame &entry, NvDsFrameMeta *frame,
                     std::vector<NvDsObjectMeta *> *made = nullptr);

// The document reader of one element: a parser and a padded text buffer
// that are reused from buffer to buffer, and the element that its log
// lines name (NULL for callers of the exported functions). Every restorer
// takes that log target as its first argument.
struct Reader {
  GstObject *log = nullptr;
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;
  // The last document read; its texts are the parser's, valid until the
  // next one.
  model::Document document;
};

Reader *reader_new(GstObject *log = NULL);
void reader_free(Reader *reader);

// Room for a document of `length` bytes and the parser's padding; NULL when
// it cannot be had.
char *reader_text(Reader &reader, std::size_t length);

// Parses the `length` bytes in reader_text() and restores the records and,
// when `batch` is set, the batch onto the buffer, then hands the document
// to `restored` when given, while its texts are still the parser's. False
// when the text was refused.
bool restore_document(Reader &reader, std::size_t length, GstBuffer *buffer, bool batch = true,
                      const std::function<void(const model::Document &)> &restored = nullptr);

// Parses the `length` bytes in reader_text() into reader.document, objects
// included, attached nowhere. False when the text was refused; documents
// too large for the reader's own parser are refused too.
bool parse_entries(Reader &reader, std::size_t length);

} // namespace demux
} // namespace zarn

#endif
