// SPDX-License-Identifier: LGPL-2.1-or-later
// The records handed to a frame of a batch, as the stream muxer hands them.

#include "zarnmeta_frame.h"

#include "zarnmeta_callbacks.h"

namespace {

// A record as the frame user meta the stream muxer makes of it: the
// transform pair copies and frees the record of the user meta it is given.
template <typename Record>
bool add_frame_record(NvDsBatchMeta *batch, NvDsFrameMeta *frame, NvDsMetaType type,
                      Record *record) {
  NvDsUserMeta *user = nvds_acquire_user_meta_from_pool(batch);
  if (!user)
    return false;
  user->user_meta_data = record;
  user->base_meta.meta_type = type;
  user->base_meta.copy_func = zarn::record::to_frame<Record>;
  user->base_meta.release_func = zarn::record::frame_release;
  nvds_add_user_meta_to_frame(frame, user);
  return true;
}

} // namespace

namespace zarn {

bool add_frame_id_meta(NvDsBatchMeta *batch, NvDsFrameMeta *frame, NvDsMetaId *record) {
  return add_frame_record(batch, frame, NVDS_META_ID_TYPE, record);
}

bool add_frame_dims_meta(NvDsBatchMeta *batch, NvDsFrameMeta *frame, NvDims *record) {
  return add_frame_record(batch, frame, NV_DIMS_TYPE, record);
}

} // namespace zarn
