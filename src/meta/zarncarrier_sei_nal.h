/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the SEI carrier's reader and writer share: NAL unit types and
// sizes, and the making of the NAL unit itself. Not exported.
#ifndef ZARNCARRIER_SEI_NAL_H
#define ZARNCARRIER_SEI_NAL_H

#include "zarncarrier.h"

namespace zarn {
namespace carrier {
namespace sei {

constexpr std::uint8_t kPayloadType = 5;
constexpr unsigned kStartCodeSize = 4;

inline unsigned header_size(Codec codec) {
  return codec == Codec::kH264 ? 1 : 2;
}

inline int nal_type(Codec codec, int header) {
  return codec == Codec::kH264 ? header & 0x1f : header >> 1 & 0x3f;
}

inline bool is_sei(Codec codec, int type) {
  return type == (codec == Codec::kH264 ? 6 : 39);
}

inline bool is_vcl(Codec codec, int type) {
  if (codec == Codec::kH264)
    return (type >= 1 && type <= 5) || type == 14 || type == 20 || type == 21;
  return type <= 31;
}

// A new memory block holding one SEI NAL unit with the document, after its
// start code or its size as the stream has them (made as GStreamer's
// codecparsers make one, which the boards' GStreamer 1.14 lacks); H.265's
// TemporalId plus one as given. NULL when it cannot be written: longer than
// the stream's NAL length size allows.
GstMemory *create_sei_memory(const Stream &stream, int temporal_id_plus1, const char *document,
                             std::size_t length);

} // namespace sei
} // namespace carrier
} // namespace zarn

#endif
