// SPDX-License-Identifier: LGPL-2.1-or-later
// The carriers beside the buffer's bytes: the document meta (or the copy of
// our SEI message a parser attached), and the frames of the SDK's batch.

#include <cstring>
#include <memory>

#include "zarncarrier.h"
#include "zarnframe_document.h"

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

// The first copy of our message on the buffer, or NULL.
SeiUserDataUnregisteredMeta *first_sei_copy(GstBuffer *buffer) {
  const GType api = sei_copy_api();
  if (!api)
    return NULL;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, api))) {
    auto *copy = reinterpret_cast<SeiUserDataUnregisteredMeta *>(meta);
    if (std::memcmp(copy->uuid, zarn::carrier::sei::kUuid, sizeof copy->uuid) == 0)
      return copy;
  }
  return NULL;
}

// The document's bytes as a meta carries them: the document meta's, else a
// parser's copy of the SEI message's. False when the buffer has neither.
bool carried_bytes(GstBuffer *buffer, const void **data, gsize *size) {
  if (const ZarnDocumentMeta *meta = gst_buffer_get_zarn_document_meta(buffer)) {
    *data = g_bytes_get_data(meta->document, size);
    return true;
  }
  const SeiUserDataUnregisteredMeta *copy = first_sei_copy(buffer);
  if (!copy || (!copy->data && copy->size != 0))
    return false;
  *data = copy->data;
  *size = copy->size;
  return true;
}

using Held = std::unique_ptr<GBytes, void (*)(GBytes *)>;

Held held(GBytes *bytes) { return Held(bytes, g_bytes_unref); }

// Holds the batch's lock while the frames are looked at.
class BatchLock {
public:
  explicit BatchLock(NvDsBatchMeta *batch) : batch_(batch) { nvds_acquire_meta_lock(batch_); }
  ~BatchLock() { nvds_release_meta_lock(batch_); }
  BatchLock(const BatchLock &) = delete;
  BatchLock &operator=(const BatchLock &) = delete;

private:
  NvDsBatchMeta *batch_;
};

} // namespace

namespace zarn {
namespace carrier {

void sei::remove_copies(GstBuffer *buffer) {
  // Removing while iterating would skip the meta after the removed one.
  while (SeiUserDataUnregisteredMeta *copy = first_sei_copy(buffer))
    if (!gst_buffer_remove_meta(buffer, &copy->meta))
      break;
}

Found DocumentMeta::locate(GstBuffer *buffer, guint index, Location *where,
                           const char **why) const {
  const void *data;
  gsize size;
  if (index != 0 || !carried_bytes(buffer, &data, &size))
    return Found::kNone;
  if (size > G_MAXUINT32) {
    *why = "longer than a document can be";
    return Found::kDamaged;
  }
  *where = Location();
  where->length = static_cast<std::uint32_t>(size);
  return Found::kOurs;
}

bool DocumentMeta::read(GstBuffer *buffer, const Location &where, char *dst) const {
  const void *data;
  gsize size;
  if (!carried_bytes(buffer, &data, &size) || size != where.length)
    return false;
  if (size != 0)
    std::memcpy(dst, data, size);
  return true;
}

bool DocumentMeta::attach(GstBuffer **buffer, const char *document, std::size_t length) const {
  GBytes *bytes = g_bytes_new(document, length);
  GstBuffer *out = gst_buffer_make_writable(*buffer);
  *buffer = out;
  const bool attached = gst_buffer_add_zarn_document_meta(out, bytes) != NULL;
  g_bytes_unref(bytes);
  return attached;
}

Found Frames::locate(GstBuffer *buffer, guint index, Location *where, const char **why) const {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buffer);
  if (!batch)
    return Found::kNone;
  BatchLock lock(batch);
  guint i = 0;
  for (GList *f = batch->frame_meta_list; f; f = f->next, i++) {
    if (i < index)
      continue;
    Held document = held(frame_document(*static_cast<const NvDsFrameMeta *>(f->data)));
    if (!document)
      continue;
    *where = Location();
    where->index = i;
    const gsize size = g_bytes_get_size(document.get());
    if (size > G_MAXUINT32) {
      *why = "longer than a document can be";
      return Found::kDamaged;
    }
    where->length = static_cast<std::uint32_t>(size);
    return Found::kOurs;
  }
  return Found::kNone;
}

bool Frames::read(GstBuffer *buffer, const Location &where, char *dst) const {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buffer);
  if (!batch)
    return false;
  BatchLock lock(batch);
  const NvDsFrameMeta *frame = nvds_get_nth_frame_meta(batch->frame_meta_list, where.index);
  Held document = held(frame ? frame_document(*frame) : NULL);
  gsize size = 0;
  const void *data = document ? g_bytes_get_data(document.get(), &size) : NULL;
  if (!document || size != where.length)
    return false;
  if (size != 0)
    std::memcpy(dst, data, size);
  return true;
}

bool Frames::attach(GstBuffer **buffer, const char *document, std::size_t length) const {
  Held bytes = held(g_bytes_new(document, length));
  *buffer = gst_buffer_make_writable(*buffer);
  return add_document_nvds_meta(*buffer, bytes.get()) != NULL;
}

} // namespace carrier
} // namespace zarn
