// SPDX-License-Identifier: LGPL-2.1-or-later
// The document meta: a buffer's metadata document as a GstMeta of its own,
// so that it passes the elements that drop the SDK's metadata.
//
// GStreamer's video encoders and decoders (GstVideoEncoder, GstVideoDecoder)
// and base transforms copy to their output only the metas whose API has no
// tags (or only video tags); the SDK's API is tagged "nvdsmeta". This API
// has none, and every transform copies the meta: a region copy, as a parser
// makes, as much as an encoder's or a decoder's copy. The text is shared,
// never copied, between the buffers that carry it.

#include "zarndocmeta.h"

#include <cstring>

namespace {

gboolean document_meta_init(GstMeta *meta, gpointer /*params*/, GstBuffer * /*buffer*/) {
  reinterpret_cast<ZarnDocumentMeta *>(meta)->document = NULL;
  return TRUE;
}

void document_meta_free(GstMeta *meta, GstBuffer * /*buffer*/) {
  auto *m = reinterpret_cast<ZarnDocumentMeta *>(meta);
  if (m->document)
    g_bytes_unref(m->document);
  m->document = NULL;
}

gboolean document_meta_transform(GstBuffer *dest, GstMeta *meta, GstBuffer * /*buffer*/,
                                 GQuark /*type*/, gpointer /*data*/) {
  auto *m = reinterpret_cast<ZarnDocumentMeta *>(meta);
  return m->document && gst_buffer_add_zarn_document_meta(dest, m->document) != NULL;
}

} // namespace

extern "C" {

// Both plug-ins link this file, and each has its own of these statics: the
// first library to ask registers the API and the meta, the other finds them
// by name. Both plug-ins ask when they load, which GStreamer does one
// plug-in at a time.
GType zarn_document_meta_api_get_type(void) {
  static gsize type = 0;
  static const gchar *tags[] = {NULL};
  if (g_once_init_enter(&type)) {
    GType found = g_type_from_name("ZarnDocumentMetaAPI");
    if (!found)
      found = gst_meta_api_type_register("ZarnDocumentMetaAPI", tags);
    g_once_init_leave(&type, found);
  }
  return type;
}

const GstMetaInfo *zarn_document_meta_get_info(void) {
  static const GstMetaInfo *info = NULL;
  if (g_once_init_enter(&info)) {
    const GstMetaInfo *found = gst_meta_get_info("ZarnDocumentMeta");
    if (!found)
      found = gst_meta_register(ZARN_DOCUMENT_META_API_TYPE, "ZarnDocumentMeta",
                                sizeof(ZarnDocumentMeta), document_meta_init,
                                document_meta_free, document_meta_transform);
    g_once_init_leave(&info, found);
  }
  return info;
}

ZarnDocumentMeta *gst_buffer_add_zarn_document_meta(GstBuffer *buffer, GBytes *document) {
  if (!buffer || !document || !gst_buffer_is_writable(buffer))
    return NULL;
  // One document a buffer: a later one replaces it.
  auto *meta = gst_buffer_get_zarn_document_meta(buffer);
  if (!meta)
    meta = reinterpret_cast<ZarnDocumentMeta *>(
        gst_buffer_add_meta(buffer, ZARN_DOCUMENT_META_INFO, NULL));
  if (!meta)
    return NULL;
  GBytes *old = meta->document;
  meta->document = g_bytes_ref(document);
  if (old)
    g_bytes_unref(old);
  return meta;
}

ZarnDocumentMeta *gst_buffer_get_zarn_document_meta(GstBuffer *buffer) {
  return reinterpret_cast<ZarnDocumentMeta *>(
      gst_buffer_get_meta(buffer, ZARN_DOCUMENT_META_API_TYPE));
}

} // extern "C"
