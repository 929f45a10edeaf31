// SPDX-License-Identifier: LGPL-2.1-or-later
// NvDsMeta of the SDK stand-in: the GstMeta that carries DeepStream data on a
// buffer, and the stream muxer's turning of buffer-level metas into frame
// user metas.

#include "gstnvdsmeta.h"
#include "nvds_standin.h"

#include <algorithm>
#include <vector>

namespace {

gboolean nvds_meta_init(GstMeta *meta, gpointer /*params*/, GstBuffer * /*buffer*/) {
  auto *m = reinterpret_cast<NvDsMeta *>(meta);
  m->meta_data = NULL;
  m->user_data = NULL;
  m->meta_type = NVDS_GST_INVALID_META;
  m->copyfunc = NULL;
  m->freefunc = NULL;
  m->gst_to_nvds_meta_transform_func = NULL;
  m->gst_to_nvds_meta_release_func = NULL;
  return TRUE;
}

void nvds_meta_free(GstMeta *meta, GstBuffer * /*buffer*/) {
  auto *m = reinterpret_cast<NvDsMeta *>(meta);
  if (m->freefunc && m->meta_data)
    m->freefunc(m->meta_data, m->user_data);
  m->meta_data = NULL;
}

// A buffer copy deep-copies the data through the meta's copy function; other
// transformations do not carry the meta.
gboolean nvds_meta_transform(GstBuffer *dest, GstMeta *meta, GstBuffer * /*buffer*/,
                             GQuark type, gpointer /*data*/) {
  auto *src = reinterpret_cast<NvDsMeta *>(meta);
  if (!GST_META_TRANSFORM_IS_COPY(type) || !src->copyfunc)
    return FALSE;
  gpointer copy = src->meta_data ? src->copyfunc(src->meta_data, src->user_data) : NULL;
  NvDsMeta *dst = gst_buffer_add_nvds_meta(dest, copy, src->user_data, src->copyfunc,
                                           src->freefunc);
  if (!dst) {
    if (copy && src->freefunc)
      src->freefunc(copy, src->user_data);
    return FALSE;
  }
  dst->meta_type = src->meta_type;
  dst->gst_to_nvds_meta_transform_func = src->gst_to_nvds_meta_transform_func;
  dst->gst_to_nvds_meta_release_func = src->gst_to_nvds_meta_release_func;
  return TRUE;
}

// Callers rely on the first DeepStream meta of a buffer being the one
// attached last. GStreamer before 1.16 keeps a buffer's metas newest first;
// later versions keep them in the order they were added. (A copy made
// before 1.16 holds them reversed, oldest first: that, this cannot see.) Which one this
// process runs is found out once, on a scratch buffer.
bool meta_list_is_newest_first() {
  static gsize probed = 0;
  static bool newest_first = true;
  if (g_once_init_enter(&probed)) {
    GstBuffer *scratch = gst_buffer_new();
    gst_buffer_add_meta(scratch, NVDS_META_INFO, NULL);
    GstMeta *second = gst_buffer_add_meta(scratch, NVDS_META_INFO, NULL);
    gpointer state = NULL;
    newest_first = gst_buffer_iterate_meta(scratch, &state) == second;
    gst_buffer_unref(scratch);
    g_once_init_leave(&probed, 1);
  }
  return newest_first;
}

// The newest NvDsMeta of the buffer that `accept` takes, or NULL.
template <typename Accept> NvDsMeta *newest_nvds_meta(GstBuffer *buffer, Accept accept) {
  const bool newest_first = meta_list_is_newest_first();
  NvDsMeta *found = NULL;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, NVDS_META_API_TYPE))) {
    auto *m = reinterpret_cast<NvDsMeta *>(meta);
    if (!accept(m))
      continue;
    found = m;
    if (newest_first)
      break;
  }
  return found;
}

} // namespace

extern "C" {

GType nvds_meta_api_get_type(void) {
  static gsize type_id = 0;
  static const gchar *tags[] = {NVDS_META_STRING, NULL};
  if (g_once_init_enter(&type_id)) {
    GType type = gst_meta_api_type_register("NvDsMetaAPI", tags);
    g_once_init_leave(&type_id, type);
  }
  return type_id;
}

const GstMetaInfo *nvds_meta_get_info(void) {
  static const GstMetaInfo *info = NULL;
  if (g_once_init_enter(&info)) {
    const GstMetaInfo *registered =
        gst_meta_register(NVDS_META_API_TYPE, "NvDsMeta", sizeof(NvDsMeta), nvds_meta_init,
                          nvds_meta_free, nvds_meta_transform);
    g_once_init_leave(&info, registered);
  }
  return info;
}

NvDsMeta *gst_buffer_add_nvds_meta(GstBuffer *buffer, gpointer meta_data, gpointer user_data,
                                   NvDsMetaCopyFunc copy_func,
                                   NvDsMetaReleaseFunc release_func) {
  // Checked here rather than left to gst_buffer_add_meta, which would raise
  // a critical warning: callers expect a quiet NULL.
  if (!buffer || !gst_buffer_is_writable(buffer))
    return NULL;
  auto *meta =
      reinterpret_cast<NvDsMeta *>(gst_buffer_add_meta(buffer, NVDS_META_INFO, NULL));
  if (!meta)
    return NULL;
  meta->meta_data = meta_data;
  meta->user_data = user_data;
  meta->copyfunc = copy_func;
  meta->freefunc = release_func;
  return meta;
}

NvDsMeta *gst_buffer_get_nvds_meta(GstBuffer *buffer) {
  return newest_nvds_meta(buffer, [](NvDsMeta *) { return true; });
}

NvDsBatchMeta *gst_buffer_get_nvds_batch_meta(GstBuffer *buffer) {
  NvDsMeta *meta =
      newest_nvds_meta(buffer, [](NvDsMeta *m) { return m->meta_type == NVDS_BATCH_GST_META; });
  return meta ? static_cast<NvDsBatchMeta *>(meta->meta_data) : NULL;
}

void zarn_standin_nvds_metas_to_frame(GstBuffer *buffer, NvDsBatchMeta *batch,
                                       NvDsFrameMeta *frame, gboolean remove) {
  // The frame's user metas in the order the records were attached, which
  // the list's order gives only after it is read from the right end.
  std::vector<GstMeta *> attached;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, NVDS_META_API_TYPE)))
    attached.push_back(meta);
  if (meta_list_is_newest_first())
    std::reverse(attached.begin(), attached.end());

  std::vector<GstMeta *> moved;
  for (GstMeta *meta : attached) {
    auto *m = reinterpret_cast<NvDsMeta *>(meta);
    if (m->meta_type < NVDS_START_USER_META || !m->gst_to_nvds_meta_transform_func)
      continue;
    NvDsUserMeta *user = nvds_acquire_user_meta_from_pool(batch);
    if (!user)
      break;
    user->base_meta.meta_type = static_cast<NvDsMetaType>(m->meta_type);
    user->base_meta.copy_func = m->gst_to_nvds_meta_transform_func;
    user->base_meta.release_func = m->gst_to_nvds_meta_release_func;
    // The transform callback reads the data from the user meta it is given.
    user->user_meta_data = m->meta_data;
    user->user_meta_data = m->gst_to_nvds_meta_transform_func(user, m->user_data);
    nvds_add_user_meta_to_frame(frame, user);
    moved.push_back(meta);
  }
  if (remove)
    for (GstMeta *done : moved)
      gst_buffer_remove_meta(buffer, done);
}

namespace {

gpointer gst_as_frame_copy(gpointer data, gpointer /*user_data*/) {
  auto *user = static_cast<NvDsUserMeta *>(data);
  return user && user->user_meta_data
             ? gst_buffer_ref(static_cast<GstBuffer *>(user->user_meta_data))
             : NULL;
}

void gst_as_frame_release(gpointer data, gpointer /*user_data*/) {
  auto *user = static_cast<NvDsUserMeta *>(data);
  if (user && user->user_meta_data)
    gst_buffer_unref(static_cast<GstBuffer *>(user->user_meta_data));
  if (user)
    user->user_meta_data = NULL;
}

// Copies every meta of `from` that is not the SDK's onto `to`, through each
// meta's own transform in copy mode.
guint copy_plain_metas(GstBuffer *from, GstBuffer *to) {
  guint copied = 0;
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta(from, &state))) {
    if (meta->info->api == NVDS_META_API_TYPE || !meta->info->transform_func)
      continue;
    GstMetaTransformCopy copy = {FALSE, 0, static_cast<gsize>(-1)};
    if (meta->info->transform_func(to, meta, from, _gst_meta_transform_copy, &copy))
      copied++;
  }
  return copied;
}

} // namespace

gboolean zarn_standin_copy_gst_meta_to_frame_meta(GstBuffer *buffer, NvDsBatchMeta *batch,
                                                  NvDsFrameMeta *frame) {
  GstBuffer *holder = gst_buffer_new();
  if (copy_plain_metas(buffer, holder) == 0) {
    gst_buffer_unref(holder);
    return TRUE;
  }
  NvDsUserMeta *user = nvds_acquire_user_meta_from_pool(batch);
  if (!user) {
    gst_buffer_unref(holder);
    return FALSE;
  }
  user->base_meta.meta_type = static_cast<NvDsMetaType>(NVDS_BUFFER_GST_AS_FRAME_USER_META);
  user->base_meta.copy_func = gst_as_frame_copy;
  user->base_meta.release_func = gst_as_frame_release;
  user->user_meta_data = holder;
  nvds_add_user_meta_to_frame(frame, user);
  return TRUE;
}

void zarn_standin_copy_frame_gst_metas_to_buffer(const NvDsFrameMeta *frame, GstBuffer *buffer) {
  for (GList *u = frame->frame_user_meta_list; u; u = u->next) {
    auto *user = static_cast<NvDsUserMeta *>(u->data);
    if (static_cast<gint>(user->base_meta.meta_type) == NVDS_BUFFER_GST_AS_FRAME_USER_META &&
        user->user_meta_data)
      copy_plain_metas(static_cast<GstBuffer *>(user->user_meta_data), buffer);
  }
}

NvDsMeta *zarn_standin_attach_batch(GstBuffer *buffer, NvDsBatchMeta *batch) {
  batch->base_meta.batch_meta = batch;
  batch->base_meta.copy_func = nvds_batch_meta_copy_func;
  batch->base_meta.release_func = nvds_batch_meta_release_func;
  NvDsMeta *meta = gst_buffer_add_nvds_meta(buffer, batch, NULL, nvds_batch_meta_copy_func,
                                            nvds_batch_meta_release_func);
  if (meta)
    meta->meta_type = NVDS_BATCH_GST_META;
  return meta;
}

NvDsBatchMeta *zarn_standin_streammux_buffer(GstBuffer *buffer, gint frame_num) {
  if (!buffer || !gst_buffer_is_writable(buffer))
    return NULL;

  NvDsBatchMeta *batch = nvds_create_batch_meta(1);
  nvds_acquire_meta_lock(batch);
  NvDsFrameMeta *frame = nvds_acquire_frame_meta_from_pool(batch);
  frame->frame_num = frame_num;
  frame->batch_id = 0;
  frame->buf_pts = GST_BUFFER_PTS(buffer);
  zarn_standin_nvds_metas_to_frame(buffer, batch, frame, TRUE);
  nvds_add_frame_meta_to_batch(batch, frame);
  nvds_release_meta_lock(batch);
  zarn_standin_attach_batch(buffer, batch);
  return batch;
}

} // extern "C"
