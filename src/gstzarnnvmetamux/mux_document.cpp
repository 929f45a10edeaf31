// SPDX-License-Identifier: LGPL-2.1-or-later
// The metadata document: get_json_from_meta and the buffer-level builder.

#include "mux_document.h"
#if ZARN_HAVE_ANALYTICS
#include "mux_analytics.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "gstzarnnvmetamux.h"
#include "mux_writer.h"
#include "zarnmeta_order.h"

#define GST_CAT_DEFAULT gst_zarn_nv_meta_mux_debug

namespace doc = zarn::doc;
using zarn::mux::RecordMembers;
using zarn::mux::TextWriter;

namespace {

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

// The records a buffer-level entry is built from: searching newest first,
// a later match replaces an earlier one until both kinds are found.
RecordMembers buffer_records(GstBuffer *buffer, const NvDsMeta *newest) {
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
  RecordMembers records;
  if (id)
    records.add(*id);
  if (dims)
    records.add(*dims);
  return records;
}

// The entry: an object of the members that are written, or null.
void write_buffer_entry(TextWriter &w, const RecordMembers &records, std::int64_t now) {
  if (records.empty()) {
    w.null();
    return;
  }
  w.begin_object();
  records.write_id(w);
  records.write_resolution(w);
  records.write_ts(w, now);
  w.end_object();
}

} // namespace

namespace zarn {
namespace mux {

void write_buffer_document(GstBuffer *buffer, std::int64_t now, Text &out) {
  const RecordMembers records = buffer_records(buffer, zarn::deciding_metas(buffer).newest);
  write_frames(out, [&records, now](TextWriter &w) { write_buffer_entry(w, records, now); });
}

} // namespace mux
} // namespace zarn

int64_t getTs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json process_meta_from_buffer(GstBuffer *buffer) {
  zarn::mux::Text text;
  {
    TextWriter w(text);
    write_buffer_entry(w, buffer_records(buffer, zarn::deciding_metas(buffer).newest), getTs());
  }
  return nlohmann::json::parse(text.data.get(), text.data.get() + text.size);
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
  const char *kind;
  if (d.batch) {
    write_batch_document(*d.batch, now, text);
    kind = "batch";
  } else if (d.newest) {
    write_buffer_document(buffer, getTs(), text);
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
  } else if (NvDsBatchMeta *analytics = batch_from_analytics(buffer)) {
    // A sender without the SDK: GStreamer's own analytics metas.
    write_batch_document(*analytics, now, text);
    nvds_destroy_batch_meta(analytics);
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
