/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The records' DeepStream callbacks, one of each for either record: copy
// and release for a buffer's meta, and the transform pair the stream muxer
// calls with the NvDsUserMeta whose data is the record. Not exported.
#ifndef ZARNMETA_CALLBACKS_H
#define ZARNMETA_CALLBACKS_H

#include "zarnmeta.h"

namespace zarn {
namespace record {

template <typename Record> gpointer copy(gpointer data, gpointer /*user_data*/) {
  if (!data)
    return NULL;
  auto *copy = g_new0(Record, 1);
  *copy = *static_cast<const Record *>(data);
  return copy;
}

inline void release(gpointer data, gpointer /*user_data*/) { g_free(data); }

template <typename Record> gpointer to_frame(gpointer data, gpointer user_data) {
  auto *user = static_cast<NvDsUserMeta *>(data);
  return user ? copy<Record>(user->user_meta_data, user_data) : NULL;
}

inline void frame_release(gpointer data, gpointer user_data) {
  auto *user = static_cast<NvDsUserMeta *>(data);
  if (!user)
    return;
  release(user->user_meta_data, user_data);
  user->user_meta_data = NULL;
}

} // namespace record
} // namespace zarn

#endif
