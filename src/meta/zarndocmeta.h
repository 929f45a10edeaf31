/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * The document meta: a buffer's metadata document as a GstMeta of its own.
 * Both plug-ins export these names, as they do the records'.
 */
#ifndef ZARNDOCMETA_H
#define ZARNDOCMETA_H

#include <gst/gst.h>

#include "zarnexport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer's metadata document (the JSON text the mux writes, no NUL) as a
 * GstMeta whose API has no tags, so that GStreamer's video encoders,
 * decoders and parsers carry it to their output, which they do not do
 * with the SDK's metadata. zarnnvmetamux carrier=meta attaches it before an
 * encoder; a later mux writes it into the bytes, and zarnnvmetademux
 * attaches what it restored, so that a decoder carries it to the frame.
 * The text is shared, not copied, by every buffer that carries it. */
typedef struct _ZarnDocumentMeta {
  GstMeta meta;
  GBytes *document;
} ZarnDocumentMeta;

#define ZARN_DOCUMENT_META_API_TYPE (zarn_document_meta_api_get_type())
#define ZARN_DOCUMENT_META_INFO (zarn_document_meta_get_info())
ZARN_EXPORT GType zarn_document_meta_api_get_type(void);
ZARN_EXPORT const GstMetaInfo *zarn_document_meta_get_info(void);

/* Attaches the document (a reference is taken), or replaces the one the
 * buffer has; NULL when the buffer is not writable. */
ZARN_EXPORT ZarnDocumentMeta *gst_buffer_add_zarn_document_meta(GstBuffer *buffer,
                                                                GBytes *document);
ZARN_EXPORT ZarnDocumentMeta *gst_buffer_get_zarn_document_meta(GstBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif /* ZARNDOCMETA_H */
