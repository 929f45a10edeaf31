// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame identity and dimensions records: type registration at load,
// DeepStream callbacks, attaching, lookup and accessors.

#include "zarnmeta.h"
#include "zarnmeta_callbacks.h"
#include "zarnmeta_frame.h"
#include "zarnmeta_order.h"

#include <cstdio>

extern "C" {
// The descriptor strings, exported with C names beside the types they give.
char _NVDS_META_ID_TYPE[] = "NVIDIA.ID.META";
char _NV_DIMS_TYPE[] = "NVIDIA.DIMS.META";

// Dynamic initialisation: runs when the library holding this file loads, the
// identity type first.
NvDsMetaType NVDS_META_ID_TYPE = nvds_get_user_meta_type(_NVDS_META_ID_TYPE);
// Definitions in one file are initialised in order, so the identity type is obtained before this
// one.
NvDsMetaType NV_DIMS_TYPE = nvds_get_user_meta_type(_NV_DIMS_TYPE);
}

namespace {

// With a batch, searches each frame's records in order and keeps the first of the wanted type.
// Otherwise only the newest buffer meta is checked, and it must hold data.
gpointer find_record(GstBuffer *buffer, NvDsMetaType wanted) {
  const zarn::Deciding d = zarn::deciding_metas(buffer);
  if (d.batch) {
    gpointer found = NULL;
    for (GList *f = d.batch->frame_meta_list; f && !found; f = f->next)
      zarn::for_each_frame_record(*static_cast<const NvDsFrameMeta *>(f->data),
                                  [wanted, &found](NvDsMetaType type, gpointer record) {
                                    if (type == wanted)
                                      found = record;
                                    // Returning false stops this frame's walk; the outer loop also
                                    // stops once found is set.
                                    return found == NULL;
                                  });
    return found;
  }
  if (d.newest && d.newest->meta_type == wanted && d.newest->meta_data)
    return d.newest->meta_data;
  return NULL;
}

// The record as buffer-level DeepStream metadata of its type, with the
// pair the stream muxer calls to make a frame user meta of it.
template <typename Record>
NvDsMeta *add_record_meta(GstBuffer *buffer, Record *record, NvDsMetaType type) {
  // The buffer now owns the record; copies and releases go through these two functions.
  NvDsMeta *added = gst_buffer_add_nvds_meta(buffer, record, NULL, zarn::record::copy<Record>,
                                             zarn::record::release);
  if (!added)
    return NULL;
  added->meta_type = type;
  zarn::mark_attached_here(added);
  added->gst_to_nvds_meta_transform_func = zarn::record::to_frame<Record>;
  added->gst_to_nvds_meta_release_func = zarn::record::frame_release;
  return added;
}

} // namespace

extern "C" {

NvDsMeta *gst_buffer_add_nvds_id_meta(GstBuffer *buffer, NvDsMetaId *meta) {
  // Also sets copyfunc, so the identity record's meta names its copy function in that field as
  // well.
  NvDsMeta *added = add_record_meta(buffer, meta, NVDS_META_ID_TYPE);
  // The identity record's meta also names its copy function there.
  if (added)
    added->copyfunc = zarn::record::copy<NvDsMetaId>;
  return added;
}

NvDsMeta *gst_buffer_add_dims_meta(GstBuffer *buffer, NvDims *meta) {
  return add_record_meta(buffer, meta, NV_DIMS_TYPE);
}

NvDsMetaId *gst_buffer_get_nvds_id_meta(GstBuffer *buffer) {
  return static_cast<NvDsMetaId *>(find_record(buffer, NVDS_META_ID_TYPE));
}

// Gives 0 both when no record is found and when the record's id is 0.
int64_t get_id_from_id_meta(GstBuffer *buffer) {
  const NvDsMetaId *meta = gst_buffer_get_nvds_id_meta(buffer);
  return meta ? meta->id : 0;
}

NvDims *gst_buffer_get_dims_meta(GstBuffer *buffer) {
  return static_cast<NvDims *>(find_record(buffer, NV_DIMS_TYPE));
}

// Height comes before width in the arguments, unlike set_start_dimensions and set_end_dimensions.
static void store_pair(NvDims *dims, int64_t height, int64_t width, bool is_start) {
  if (is_start) {
    dims->start_height = height;
    dims->start_width = width;
  } else {
    dims->end_height = height;
    dims->end_width = width;
  }
}

bool gst_buffer_add_or_update_dims_meta(GstBuffer *buffer, int64_t height, int64_t width,
                                        bool is_start) {
  // A record found in a batch frame is updated in place, as is a buffer-level one.
  NvDims *dims = gst_buffer_get_dims_meta(buffer);
  if (dims) {
    store_pair(dims, height, width, is_start);
    return true;
  }
  // Zero-filled so that the pair not given stays 0, which counts as not set: is_start true with
  // 1080 and 1920 leaves end_height and end_width at 0.
  dims = g_try_new0(NvDims, 1);
  if (!dims) {
    std::fputs("Failed to allocate memory for NvDims metadata.\n", stderr);
    return false;
  }
  store_pair(dims, height, width, is_start);
  // When attaching fails the record is still the caller's, so it is freed here.
  if (!gst_buffer_add_dims_meta(buffer, dims)) {
    g_free(dims);
    std::fputs("Failed to add NvDims metadata to buffer.\n", stderr);
    return false;
  }
  return true;
}

// Width comes first here; a NULL record is ignored.
void set_start_dimensions(NvDims *dims, int64_t width, int64_t height) {
  if (!dims)
    return;
  dims->start_width = width;
  dims->start_height = height;
}

void set_end_dimensions(NvDims *dims, int64_t width, int64_t height) {
  if (!dims)
    return;
  dims->end_width = width;
  dims->end_height = height;
}

// Each getter returns 0 for a NULL record, the same value that means not set.
int64_t get_start_width(const NvDims *dims) { return dims ? dims->start_width : 0; }
int64_t get_start_height(const NvDims *dims) { return dims ? dims->start_height : 0; }
int64_t get_end_width(const NvDims *dims) { return dims ? dims->end_width : 0; }
int64_t get_end_height(const NvDims *dims) { return dims ? dims->end_height : 0; }

} // extern "C"
