/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Helpers of the SDK stand-in that have no SDK function of their own: they do
 * what SDK elements do, so that tests and the demo can produce realistic
 * input without the SDK. Not part of the SDK's API; never call them from the
 * plug-ins.
 */
#ifndef NVDS_STANDIN_H
#define NVDS_STANDIN_H

#include "gstnvdsmeta.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What the stream muxer does with the buffer-level records of a frame: makes
 * a batch of one frame (frame_num as given) for the buffer, turns every
 * NvDsMeta of a user type on it into a frame user meta of the same type
 * through the meta's gst_to_nvds_meta_transform_func and
 * gst_to_nvds_meta_release_func, removes those buffer-level metas (the real
 * muxer's output buffer does not carry them) and attaches the batch last.
 * Returns the batch, or NULL when the buffer is not writable.
 */
NvDsBatchMeta *zarn_standin_streammux_buffer(GstBuffer *buffer, gint frame_num);

/*
 * The stream muxer's handling of one input buffer's metas for its frame:
 * every NvDsMeta of a user type with a gst_to_nvds_meta_transform_func
 * becomes a frame user meta of the same type through that callback (and
 * is removed from the buffer when `remove` is set).
 */
void zarn_standin_nvds_metas_to_frame(GstBuffer *buffer, NvDsBatchMeta *batch,
                                      NvDsFrameMeta *frame, gboolean remove);

/*
 * The newer stream muxer's (SDK 6.1 and later) handling of the other metas:
 * copies of every meta of the buffer that is not an NvDsMeta, through each
 * meta's transform in copy mode, held by a GstBuffer that becomes the data
 * of one frame user meta of type NVDS_BUFFER_GST_AS_FRAME_USER_META (none
 * when the buffer has no such meta). FALSE when the pool ran dry.
 */
gboolean zarn_standin_copy_gst_meta_to_frame_meta(GstBuffer *buffer, NvDsBatchMeta *batch,
                                                  NvDsFrameMeta *frame);

/* What the stream demuxer does with them: the copies go onto the buffer it
 * gives for the frame, again through each meta's transform in copy mode. */
void zarn_standin_copy_frame_gst_metas_to_buffer(const NvDsFrameMeta *frame, GstBuffer *buffer);

/* Attaches the batch as the SDK's elements do (NVDS_BATCH_GST_META, the
 * batch copy and release callbacks); the NvDsMeta, or NULL when the buffer
 * is not writable. */
NvDsMeta *zarn_standin_attach_batch(GstBuffer *buffer, NvDsBatchMeta *batch);

/*
 * The SDK's pools have a size, and an acquisition from a pool that ran dry
 * returns NULL. The stand-in's pools grow on demand unless this is set: then
 * each pool hands out at most `records` records (0, the default, lifts the
 * limit). Process-wide, for tests of what the plug-ins do with a dry pool.
 */
void zarn_standin_limit_pools(guint records);

#ifdef __cplusplus
}
#endif

#endif /* NVDS_STANDIN_H */
