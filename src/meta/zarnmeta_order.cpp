// SPDX-License-Identifier: LGPL-2.1-or-later
// The metas that decide a buffer's records and document; see the header
// for why they are not simply the platform's first DeepStream meta.

#include "zarnmeta_order.h"

namespace {

// The SDK's batch getter is documented to find a batch attached last; on a
// reversed copy the batch is at the other end, so the list is searched too.
NvDsBatchMeta *find_batch(GstBuffer *buffer) {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buffer);
  if (!batch)
    zarn::for_each_nvds_meta(buffer, [&batch](NvDsMeta *m) {
      if (m->meta_type == NVDS_BATCH_GST_META && m->meta_data)
        batch = static_cast<NvDsBatchMeta *>(m->meta_data);
      return batch == NULL;
    });
  return batch;
}

// The dimensions record of a buffer whose DeepStream metas are exactly one
// identity and one dimensions record; NULL for any other set.
NvDsMeta *dims_of_single_pair(GstBuffer *buffer) {
  NvDsMeta *id = NULL;
  NvDsMeta *dims = NULL;
  bool other = false;
  zarn::for_each_nvds_meta(buffer, [&](NvDsMeta *m) {
    NvDsMeta **slot = m->meta_type == NVDS_META_ID_TYPE ? &id
                      : m->meta_type == NV_DIMS_TYPE    ? &dims
                                                        : NULL;
    other = !slot || *slot;
    if (!other)
      *slot = m;
    return !other;
  });
  return id && !other ? dims : NULL;
}

bool is_copied_record(const NvDsMeta *meta) {
  return (meta->meta_type == NVDS_META_ID_TYPE || meta->meta_type == NV_DIMS_TYPE) &&
         !GST_META_FLAG_IS_SET(&meta->meta, zarn::kRecordAttachedHere);
}

} // namespace

namespace zarn {

bool copies_reverse_metas() {
  static gsize probed = 0;
  static bool reverses = false;
  if (g_once_init_enter(&probed)) {
    GstBuffer *first = gst_buffer_new();
    GstBuffer *second = gst_buffer_new();
    GstBuffer *scratch = gst_buffer_new();
    gst_buffer_add_parent_buffer_meta(scratch, first);
    gst_buffer_add_parent_buffer_meta(scratch, second);
    GstBuffer *copy = gst_buffer_copy(scratch);
    gpointer original_state = NULL;
    gpointer copy_state = NULL;
    auto *in_original = reinterpret_cast<GstParentBufferMeta *>(
        gst_buffer_iterate_meta(scratch, &original_state));
    auto *in_copy =
        reinterpret_cast<GstParentBufferMeta *>(gst_buffer_iterate_meta(copy, &copy_state));
    reverses = in_original && in_copy && in_original->buffer != in_copy->buffer;
    gst_buffer_unref(copy);
    gst_buffer_unref(scratch);
    gst_buffer_unref(second);
    gst_buffer_unref(first);
    g_once_init_leave(&probed, 1);
  }
  return reverses;
}

Deciding deciding_metas(GstBuffer *buffer) {
  Deciding d;
  d.newest = gst_buffer_get_nvds_meta(buffer);
  if (!d.newest)
    return d;
  d.batch = find_batch(buffer);
  if (d.batch || !is_copied_record(d.newest) || !copies_reverse_metas())
    return d;
  if (NvDsMeta *dims = dims_of_single_pair(buffer))
    d.newest = dims;
  return d;
}

} // namespace zarn
