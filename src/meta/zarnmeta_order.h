/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Which of a buffer's DeepStream metas decide its records and its document.
// Not exported.
//
// The lookups and the mux want the meta attached last, and the platform's
// first DeepStream meta is that one on a buffer that was never copied. A
// copy is different on GStreamer before 1.16: metas are kept newest first
// and gst_buffer_copy() prepends each one it copies, so the copy holds them
// reversed and its first DeepStream meta is the oldest. GStreamer 1.14 has
// no sequence number on a meta to put that right, so the rules here do not
// rest on the list's order for what this project's elements attach:
//
// - a batch, when the buffer carries one, decides (the demux and the stream
//   muxer attach it after every record);
// - with no batch, the platform's first DeepStream meta decides, except on a
//   copy made where copies reverse the list and that holds exactly one
//   identity and one dimensions record: the dimensions record then counts
//   as the newest, as the demux (and the records' documented order) attach
//   the identity record first. A record tells a copy by a flag that the
//   attach functions set and a copy does not carry.
#ifndef ZARNMETA_ORDER_H
#define ZARNMETA_ORDER_H

#include "zarnmeta.h"

namespace zarn {

// Set on the GstMeta of a record attached by gst_buffer_add_nvds_id_meta or
// gst_buffer_add_dims_meta; the meta a copy adds starts with no flags.
constexpr GstMetaFlags kRecordAttachedHere = GST_META_FLAG_LAST;

inline void mark_attached_here(NvDsMeta *record) {
  record->meta.flags = static_cast<GstMetaFlags>(record->meta.flags | kRecordAttachedHere);
}

// Calls visit(meta) for each of the buffer's DeepStream metas, in the list's
// order, until it returns false.
template <typename Visit> void for_each_nvds_meta(GstBuffer *buffer, Visit visit) {
  static const GQuark tag = g_quark_from_static_string(NVDS_META_STRING);
  gpointer state = NULL;
  GstMeta *meta;
  while ((meta = gst_buffer_iterate_meta(buffer, &state))) {
    if (gst_meta_api_type_has_tag(meta->info->api, tag) &&
        !visit(reinterpret_cast<NvDsMeta *>(meta)))
      return;
  }
}

struct Deciding {
  // The buffer's batch, found wherever it is in the meta list; NULL when the
  // buffer carries none.
  NvDsBatchMeta *batch = nullptr;
  // With no batch: the meta taken as attached last; NULL when the buffer
  // carries no DeepStream meta.
  NvDsMeta *newest = nullptr;
};

Deciding deciding_metas(GstBuffer *buffer);

// Whether gst_buffer_copy() reverses the order of a buffer's metas in the
// GStreamer this process runs (before 1.16). Found out once, on a scratch
// buffer.
bool copies_reverse_metas();

} // namespace zarn

#endif
