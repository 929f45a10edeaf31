/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The metadata document on its way into a frame of the SDK's batch. Not
// exported.
//
// The SDK's classic stream muxer carries into its frames only the NvDsMetas
// that have a gst_to_nvds_meta_transform_func: the document goes as one of
// those, of a user meta type of its own. The newer stream muxer (SDK 6.1 and
// later) also carries every other meta of the buffer, copied into a
// GstBuffer that is the data of a frame user meta of type
// NVDS_BUFFER_GST_AS_FRAME_USER_META: there the document meta arrives too.
#ifndef ZARNFRAME_DOCUMENT_H
#define ZARNFRAME_DOCUMENT_H

#include "zarnmeta.h"

namespace zarn {

// "ZARN.DOCUMENT.META"'s user meta type; the same in every library of the
// process.
NvDsMetaType document_user_meta_type();

// The type of NVDS_BUFFER_GST_AS_FRAME_USER_META, which SDKs before 6.1 do
// not name.
constexpr gint kGstAsFrameUserMeta = NVDS_GST_CUSTOM_META + 4;

// Attaches the document (a reference is taken) as buffer-level DeepStream
// metadata that the stream muxer turns into a frame user meta. NULL when
// the buffer is not writable.
NvDsMeta *add_document_nvds_meta(GstBuffer *buffer, GBytes *document);

// The document as the stream muxer leaves it in a frame: a frame user meta
// of document_user_meta_type() holding a reference. False, with nothing
// taken, when the batch's pool has no user meta to give. Call with the
// batch lock held.
bool add_frame_document_meta(NvDsBatchMeta *batch, NvDsFrameMeta *frame, GBytes *document);

// The document a frame of a batch carries, either way; the first found. A
// new reference, or NULL.
GBytes *frame_document(const NvDsFrameMeta &frame);

} // namespace zarn

#endif
