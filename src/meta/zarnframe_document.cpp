// SPDX-License-Identifier: LGPL-2.1-or-later
// The document as buffer-level DeepStream metadata for the stream muxer,
// and found again in a frame of its batch.

#include "zarnframe_document.h"

namespace {

// The descriptor that document_user_meta_type() turns into a user meta type; the header promises
// the same type for it in every library of the process.
char kDescriptor[] = "ZARN.DOCUMENT.META";

// A copy takes a new reference, so every copy shares the one text; NULL stays NULL.
gpointer document_copy(gpointer data, gpointer /*user_data*/) {
  return data ? g_bytes_ref(static_cast<GBytes *>(data)) : NULL;
}

// Drops the one reference the meta held.
void document_release(gpointer data, gpointer /*user_data*/) {
  if (data)
    g_bytes_unref(static_cast<GBytes *>(data));
}

// The frame user meta's pair: the stream muxer, and every copy of the
// batch, hand them the user meta.
gpointer document_to_frame(gpointer data, gpointer /*user_data*/) {
  // Here data is the user meta, and user_meta_data is the GBytes, so the frame gets its own
  // reference to the same text.
  auto *user = static_cast<NvDsUserMeta *>(data);
  return user ? document_copy(user->user_meta_data, NULL) : NULL;
}

// Drops the frame's reference and clears the pointer, so a second release of the same user meta
// finds NULL and does nothing.
void document_frame_release(gpointer data, gpointer /*user_data*/) {
  auto *user = static_cast<NvDsUserMeta *>(data);
  if (!user)
    return;
  document_release(user->user_meta_data, NULL);
  user->user_meta_data = NULL;
}

} // namespace

namespace zarn {

NvDsMetaType document_user_meta_type() {
  // The static means the descriptor is registered once, on first use.
  static const NvDsMetaType type = nvds_get_user_meta_type(kDescriptor);
  return type;
}

NvDsMeta *add_document_nvds_meta(GstBuffer *buffer, GBytes *document) {
  if (!document)
    return NULL;
  // The meta gets its own reference; if attaching fails, that reference is dropped below and the
  // caller's reference is left as it was.
  NvDsMeta *meta = gst_buffer_add_nvds_meta(buffer, g_bytes_ref(document), NULL, document_copy,
                                            document_release);
  if (!meta) {
    g_bytes_unref(document);
    return NULL;
  }
  meta->meta_type = document_user_meta_type();
  // These two are what make the stream muxer carry the meta into a frame.
  meta->gst_to_nvds_meta_transform_func = document_to_frame;
  meta->gst_to_nvds_meta_release_func = document_frame_release;
  return meta;
}

bool add_frame_document_meta(NvDsBatchMeta *batch, NvDsFrameMeta *frame, GBytes *document) {
  // With no document, nothing is taken from the pool.
  NvDsUserMeta *user = document ? nvds_acquire_user_meta_from_pool(batch) : NULL;
  if (!user)
    return false;
  user->base_meta.meta_type = document_user_meta_type();
  user->base_meta.copy_func = document_to_frame;
  user->base_meta.release_func = document_frame_release;
  // The frame meta holds its own reference, which document_frame_release drops.
  user->user_meta_data = g_bytes_ref(document);
  nvds_add_user_meta_to_frame(frame, user);
  return true;
}

GBytes *frame_document(const NvDsFrameMeta &frame) {
  const NvDsMetaType own = document_user_meta_type();
  // Walks the frame's user metas in list order and returns the first document found.
  for (GList *u = frame.frame_user_meta_list; u; u = u->next) {
    const auto *user = static_cast<const NvDsUserMeta *>(u->data);
    if (!user->user_meta_data)
      continue;
    if (user->base_meta.meta_type == own)
      return g_bytes_ref(static_cast<GBytes *>(user->user_meta_data));
    // The newer muxer's case: the data should be a GstBuffer holding copies of the source buffer's
    // metas, so it is checked before its document meta is looked up.
    if (static_cast<gint>(user->base_meta.meta_type) == kGstAsFrameUserMeta) {
      auto *copies = static_cast<GstBuffer *>(user->user_meta_data);
      if (!GST_IS_BUFFER(copies))
        continue;
      if (const ZarnDocumentMeta *meta = gst_buffer_get_zarn_document_meta(copies))
        if (meta->document)
          return g_bytes_ref(meta->document);
    }
  }
  // NULL when neither kind of user meta holds a document.
  return NULL;
}

} // namespace zarn
