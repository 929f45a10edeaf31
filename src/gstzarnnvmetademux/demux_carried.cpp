// SPDX-License-Identifier: LGPL-2.1-or-later
// Documents carried by metas: the project's document meta, and GStreamer's
// own copy of an SEI user_data_unregistered message.

#include "demux_carried.h"

#include <cstring>

#include "zarncarrier.h"
#include "zarnmeta.h"

namespace {

// GstVideoSEIUserDataUnregisteredMeta as gst/video/video-sei.h declares it
// in GStreamer 1.22 and later. The plug-ins keep to GStreamer 1.14's API, so
// the meta is found by its API's name at run time, and its layout is
// written out here.
struct SeiUserDataUnregisteredMeta {
  GstMeta meta;
  guint8 uuid[16];
  guint8 *data;
  gsize size;
};

// 0 until GStreamer's video library has registered the API, which it does
// when it first attaches such a meta: looked up again until then.
GType sei_copy_api() {
  static GType api = 0;
  if (!api)
    api = g_type_from_name("GstVideoSEIUserDataUnregisteredMetaAPI");
  return api;
}

// Calls visit(meta, copy) for each copy of the project's message, until it
// returns false.
template <typename Visit> void for_each_sei_copy(GstBuffer *buffer, Visit visit) {
  const GType api = sei_copy_api();
  if (!api)
    return;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, api))) {
    auto *copy = reinterpret_cast<SeiUserDataUnregisteredMeta *>(meta);
    if (std::memcmp(copy->uuid, zarn::carrier::sei::kUuid, sizeof copy->uuid) == 0 &&
        !visit(meta, *copy))
      return;
  }
}

} // namespace

namespace zarn {
namespace demux {

GBytes *carried_document(GstBuffer *buffer) {
  if (const ZarnDocumentMeta *meta = gst_buffer_get_zarn_document_meta(buffer))
    return g_bytes_ref(meta->document);
  GBytes *found = NULL;
  for_each_sei_copy(buffer, [&found](GstMeta *, const SeiUserDataUnregisteredMeta &copy) {
    if (copy.data || copy.size == 0)
      found = g_bytes_new(copy.data, copy.size);
    return false;
  });
  return found;
}

void remove_sei_copies(GstBuffer *buffer) {
  // Removing while iterating would skip the meta after the removed one.
  for (bool removed = true; removed;) {
    removed = false;
    for_each_sei_copy(buffer, [buffer, &removed](GstMeta *meta,
                                                 const SeiUserDataUnregisteredMeta &) {
      removed = gst_buffer_remove_meta(buffer, meta);
      return false;
    });
  }
}

} // namespace demux
} // namespace zarn
