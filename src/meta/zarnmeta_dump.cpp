// SPDX-License-Identifier: LGPL-2.1-or-later
// print_all_meta: a human-readable dump of a buffer's metadata on standard
// output.

#include "zarnmeta.h"
#include "zarnmeta_order.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Truncates toward zero like a cast, but without the undefined behaviour of
// casting NaN or out-of-range values: NaN prints 0, the rest saturate.
int32_t float_to_int32(float value) {
  // NaN compares false with every bound below, so it has to be caught first or it would reach the
  // cast.
  if (std::isnan(value))
    return 0;
  // The literal rounds to 2147483648.0f (2^31), as float cannot hold 2^31 - 1, so every value that
  // would overflow int32 lands here; for example, 3e9f gives INT32_MAX.
  if (value >= 2147483647.0f)
    return INT32_MAX;
  if (value <= -2147483648.0f)
    return INT32_MIN;
  // In range, the cast truncates toward zero: -3.7f gives -3, 12.9f gives 12.
  return static_cast<int32_t>(value);
}

void print_id(const NvDsMetaId *id) {
  std::printf("Frame id %" PRId64 "\n", id->id);
  std::printf("timestamp %" PRId64 "\n", id->received);
  std::printf("corrected %" PRId64 "\n", id->corrected);
}

void print_object(const NvDsObjectMeta *obj) {
  std::printf("left %" PRId32 "\n", float_to_int32(obj->rect_params.left));
  std::printf("top %" PRId32 "\n", float_to_int32(obj->rect_params.top));
  std::printf("height %" PRId32 "\n", float_to_int32(obj->rect_params.height));
  std::printf("width %" PRId32 "\n", float_to_int32(obj->rect_params.width));
  std::printf("confidence %" PRId32 "\n", float_to_int32(obj->confidence));
}

} // namespace

extern "C" void print_all_meta(GstBuffer *buffer) {
  // A batch is found wherever it lies in the meta list; newest is NULL only when the buffer
  // carries no DeepStream meta at all.
  const zarn::Deciding d = zarn::deciding_metas(buffer);
  if (!d.newest) {
    std::printf("No metadata\n");
    return;
  }
  // A batch decides alone. Dimensions records in a frame print as "Another user meta", and the
  // early return keeps the buffer-level meta from being printed as well.
  if (NvDsBatchMeta *batch = d.batch) {
    for (GList *f = batch->frame_meta_list; f; f = f->next) {
      auto *frame = static_cast<NvDsFrameMeta *>(f->data);
      for (GList *o = frame->obj_meta_list; o; o = o->next)
        print_object(static_cast<NvDsObjectMeta *>(o->data));
      for (GList *u = frame->frame_user_meta_list; u; u = u->next) {
        auto *user = static_cast<NvDsUserMeta *>(u->data);
        if (user->base_meta.meta_type == NVDS_META_ID_TYPE) {
          if (user->user_meta_data)
            print_id(static_cast<NvDsMetaId *>(user->user_meta_data));
        } else {
          std::printf("Another user meta\n");
        }
      }
    }
    return;
  }
  // Without a batch, only an identity record as the newest meta prints. When a reversed copy's
  // identity and dimensions pair makes the dimensions record the newest, nothing is printed.
  if (d.newest->meta_type == NVDS_META_ID_TYPE && d.newest->meta_data)
    print_id(static_cast<NvDsMetaId *>(d.newest->meta_data));
}
