// SPDX-License-Identifier: LGPL-2.1-or-later
// The document reader: one validating parse of the document, then one walk
// over it that restores the per-frame identity and dimensions records and
// the batch. deserialize_json_to_meta is its exported entry point.

#include <cstring>
#include <exception>
#include <new>

#include "demux_restore.h"
#include "gstzarnnvmetademux.h"

using simdjson::dom::array;


namespace zarn {
namespace demux {
namespace {

// Documents the mux writes nest six levels deep. Anything deeper than this
// is refused by the parser, so nothing recurses over hostile nesting.
constexpr std::size_t kMaxNesting = 64;
// A reader keeps its buffers for documents up to this size; a larger one
// gets buffers of its own that go away with it.
constexpr std::size_t kKeptCapacity = 1 << 20;
constexpr std::size_t kInitialCapacity = 64 << 10;

const unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// Only refused documents are searched for a NUL byte, to say why.
void warn_refused(GstObject *log, simdjson::error_code error, const char *text,
                  std::size_t length) {
  if (std::memchr(text, '\0', length))
    GST_WARNING_OBJECT(log, "metadata document holds a NUL byte: not restored");
  else if (error == simdjson::DEPTH_ERROR)
    GST_WARNING_OBJECT(log, "metadata document nested deeper than %zu levels: not restored",
                       kMaxNesting);
  else
    GST_WARNING_OBJECT(log, "metadata document not restored: %s", simdjson::error_message(error));
}

// Parses the text into the document; false when it was refused. A
// document without a "frames" array has no frames.
bool parse(GstObject *log, simdjson::dom::parser &parser, const char *text, std::size_t length,
           bool with_objects, model::Document &document) {
  document.clear();
  // JSON text may start with a UTF-8 byte order mark; the parser does not
  // take one.
  if (length >= sizeof kByteOrderMark && std::memcmp(text, kByteOrderMark, 3) == 0) {
    text += sizeof kByteOrderMark;
    length -= sizeof kByteOrderMark;
    // Only one: simdjson from 3.12 on would skip a second one itself, and
    // the same document must get the same verdict wherever it is read.
    if (length >= sizeof kByteOrderMark && std::memcmp(text, kByteOrderMark, 3) == 0) {
      GST_WARNING_OBJECT(log, "metadata document starts with two byte order marks: not restored");
      return false;
    }
  }
  element root;
  const simdjson::error_code error = parser.parse(text, length, false).get(root);
  if (error != simdjson::SUCCESS) {
    warn_refused(log, error, text, length);
    return false;
  }
  // A name that comes twice keeps its last value, as a JSON object holds
  // only one value per name.
  simdjson::dom::object object;
  element value;
  bool found = false;
  if (root.get(object) == simdjson::SUCCESS)
    for (simdjson::dom::key_value_pair field : object)
      if (field.key == zarn::doc::root::members[zarn::doc::root::frames].name) {
        value = field.value;
        found = true;
      }
  array frames;
  if (!found || value.get_array().get(frames) != simdjson::SUCCESS) {
    GST_WARNING_OBJECT(log, "document without a \"frames\" array: no metadata restored");
    return true;
  }
  read_frames(log, frames, with_objects, &document);
  return true;
}

bool parse_and_restore(GstObject *log, simdjson::dom::parser &parser, const char *text,
                       std::size_t length, model::Document &document, GstBuffer *buffer,
                       bool batch, const std::function<void(const model::Document &)> &restored) {
  if (!parse(log, parser, text, length, batch, document))
    return false;
  restore_records(log, document, buffer);
  if (batch)
    restore_batch(log, document, buffer);
  if (restored)
    restored(document);
  return true;
}

bool init_parser(simdjson::dom::parser &parser, std::size_t capacity) {
  return parser.allocate(capacity, kMaxNesting) == simdjson::SUCCESS;
}

} // namespace

Reader *reader_new(GstObject *log) {
  Reader *reader = new (std::nothrow) Reader;
  if (reader)
    reader->log = log;
  if (reader && !init_parser(reader->parser, kInitialCapacity)) {
    delete reader;
    return NULL;
  }
  return reader;
}

void reader_free(Reader *reader) { delete reader; }

char *reader_text(Reader &reader, std::size_t length) {
  const std::size_t needed = length + simdjson::SIMDJSON_PADDING;
  if (needed > reader.capacity) {
    reader.text.reset(new (std::nothrow) char[needed]);
    reader.capacity = reader.text ? needed : 0;
    if (!reader.text)
      return NULL;
  }
  // The parser may read the padding; it reads zeros.
  std::memset(reader.text.get() + length, 0, simdjson::SIMDJSON_PADDING);
  return reader.text.get();
}

void restore_records(GstObject *log, const model::Document &document, GstBuffer *buffer) {
  // Identity record, then dimensions record, for each frame entry in
  // order. A record the buffer refuses stays with us and is freed.
  for (const model::Frame &f : document.frames) {
    if (f.kind != model::Frame::Kind::kEntry) {
      if (f.kind == model::Frame::Kind::kOther)
        GST_WARNING_OBJECT(log, "frame entry is not an object, skipped");
      continue;
    }
    if (model::has(f.present, zarn::doc::frame::id)) {
      NvDsMetaId *id = g_new0(NvDsMetaId, 1);
      *id = identity_of(f);
      if (!gst_buffer_add_nvds_id_meta(buffer, id))
        g_free(id);
    }
    NvDims *dims = g_new0(NvDims, 1);
    *dims = dims_of(f);
    if (!gst_buffer_add_dims_meta(buffer, dims))
      g_free(dims);
  }
}

bool parse_entries(Reader &reader, std::size_t length) {
  if (length + simdjson::SIMDJSON_PADDING > kKeptCapacity) {
    GST_WARNING_OBJECT(reader.log, "metadata document of %zu bytes for one frame: not restored",
                       length);
    return false;
  }
  return parse(reader.log, reader.parser, reader.text.get(), length, true, reader.document);
}

bool restore_document(Reader &reader, std::size_t length, GstBuffer *buffer, bool batch,
                      const std::function<void(const model::Document &)> &restored) {
  GstObject *const log = reader.log;
  if (length + simdjson::SIMDJSON_PADDING <= kKeptCapacity)
    return parse_and_restore(log, reader.parser, reader.text.get(), length, reader.document,
                             buffer, batch, restored);
  // The parser keeps what it allocates: a rare large document gets a parser
  // of its own, and its text buffer goes with it, so that it leaves nothing
  // of its size behind in the element.
  simdjson::dom::parser large;
  bool parsed = false;
  if (init_parser(large, length)) {
    model::Document document;
    parsed =
        parse_and_restore(log, large, reader.text.get(), length, document, buffer, batch, restored);
  } else {
    GST_WARNING_OBJECT(log, "no memory for a metadata document of %zu bytes: not restored", length);
  }
  reader.text.reset();
  reader.capacity = 0;
  return parsed;
}

} // namespace demux
} // namespace zarn

void deserialize_json_to_meta(const unsigned char *document, unsigned int length,
                              GstBuffer *buffer) {
  zarn::demux::ensure_debug_category();
  GstObject *const log = NULL;
  // Callers outside the element get a reader of their thread's own.
  static thread_local std::unique_ptr<zarn::demux::Reader> reader(zarn::demux::reader_new());
  try {
    char *text = reader ? zarn::demux::reader_text(*reader, length) : NULL;
    if (!text) {
      GST_WARNING_OBJECT(log, "no memory for a metadata document of %u bytes: not restored",
                         length);
      return;
    }
    std::memcpy(text, document, length);
    zarn::demux::restore_document(*reader, length, buffer);
  } catch (const std::exception &e) {
    GST_WARNING_OBJECT(log, "metadata document not restored: %s", e.what());
  }
}
