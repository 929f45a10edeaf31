// SPDX-License-Identifier: LGPL-2.1-or-later
// The buffer's metadata document: which of its metadata it is written from,
// get_json_from_meta and the document log.

#include "mux_document.h"
#if ZARN_HAVE_ANALYTICS
#include "mux_analytics.h"
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "gstzarnnvmetamux.h"
#include "mux_writer.h"
#include "zarnmeta_order.h"

#define GST_CAT_DEFAULT gst_zarn_nv_meta_mux_debug

namespace {

// The document in memory, kept by each streaming thread from buffer to
// buffer so that its arrays keep their memory.
zarn::model::Document &scratch_document() {
  static thread_local zarn::model::Document document;
  return document;
}

} // namespace

int64_t getTs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json process_meta_from_buffer(GstBuffer *buffer) {
  zarn::model::Document document;
  zarn::mux::model_from_records(buffer, zarn::deciding_metas(buffer).newest, &document);
  zarn::mux::Text text;
  zarn::mux::write_json(document, getTs(), text);
  return nlohmann::json::parse(text.data.get(), text.data.get() + text.size)["frames"][0];
}

namespace zarn {
namespace mux {

bool write_document(GstBuffer *buffer, GstzarnNvMetaMux *element, Text &text) {
  std::string path;
  if (element) {
    GST_OBJECT_LOCK(element);
    if (element->savepath)
      path.assign(element->savepath->str, element->savepath->len);
    GST_OBJECT_UNLOCK(element);
  }
  ensure_debug_category();
  const std::int64_t now = getTs();

  text.size = 0;
  const zarn::Deciding d = zarn::deciding_metas(buffer);
  zarn::model::Document &document = scratch_document();
  const char *kind;
  if (d.batch) {
    model_from_batch(*d.batch, &document);
    write_json(document, now, text);
    kind = "batch";
  } else if (d.newest) {
    model_from_records(buffer, d.newest, &document);
    write_json(document, now, text);
    kind = "buffer-level";
  } else if (const ZarnDocumentMeta *carried = gst_buffer_get_zarn_document_meta(buffer)) {
    // The document as the mux before the encoder made it: its
    // "pipeline_time" and records are those of the frame it was made for.
    gsize length = 0;
    const void *bytes = g_bytes_get_data(carried->document, &length);
    TextWriter w(text);
    w.verbatim(static_cast<const char *>(bytes), length);
    kind = "carried";
#if ZARN_HAVE_ANALYTICS
  } else if (model_from_analytics(buffer, &document)) {
    // A sender without the SDK: GStreamer's own analytics metas.
    write_json(document, now, text);
    kind = "analytics";
#endif
  } else {
    return false;
  }
  // The trailer's length has 32 bits.
  if (text.size > std::numeric_limits<std::uint32_t>::max()) {
    text.size = 0;
    return false;
  }
  GST_DEBUG_OBJECT(element, "%s document, %zu bytes", kind, text.size);
  if (element && !path.empty()) {
    const bool was_open = element->save_file != NULL;
    add_to_file(std::string(text.data.get(), text.size), path, &element->save_file);
    if (!element->save_file)
      GST_WARNING_OBJECT(element, "cannot open the document log file %s: %s", path.c_str(),
                         g_strerror(errno));
    else if (!was_open)
      GST_INFO_OBJECT(element, "document log file %s opened", path.c_str());
  }
  return true;
}

} // namespace mux
} // namespace zarn

unsigned char *get_json_from_meta(GstBuffer *buffer, unsigned int *length,
                                  GstzarnNvMetaMux *element) {
  zarn::mux::Text text;
  if (!zarn::mux::write_document(buffer, element, text))
    return NULL;
  auto *array = new unsigned char[text.size];
  std::memcpy(array, text.data.get(), text.size);
  *length = static_cast<unsigned int>(text.size);
  return array;
}
