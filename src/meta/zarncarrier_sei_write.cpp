// SPDX-License-Identifier: LGPL-2.1-or-later
// The SEI carrier's NAL unit, made: the document in an H.264 or H.265 SEI
// NAL unit that every parser, payloader and container keeps and every
// decoder skips.
//
//   NAL header    H.264: 0x06 (nal_ref_idc 0, nal_unit_type 6, SEI)
//                 H.265: 0x4E then 0x01 to 0x07 (nal_unit_type 39, prefix
//                 SEI; layer 0; the TemporalId of the access unit's first
//                 slice, 0 where it has none)
//   0x05          payloadType 5, user_data_unregistered
//   0xFF.. n      payloadSize S = 16 + L: one 0xFF per whole 255, then S % 255
//   UUID          16 bytes, kUuid (a2a4f8dd-76e8-49db-8cbd-2714e0786fb5)
//   document      L bytes
//   0x80          rbsp_trailing_bits
//
// Everything after the NAL header is escaped as the standards require:
// wherever two zero bytes would be followed by a byte of 0x00 to 0x03, an
// emulation prevention byte 0x03 goes between them. The NAL unit has one
// message only.

#include <cstring>

#include "zarncarrier_sei_nal.h"

namespace zarn {
namespace carrier {
namespace sei {

namespace {

// Appends `n` bytes of `src` at `dst` with emulation prevention; `zeros`
// carries the run of zero bytes from one call to the next.
std::uint8_t *escape(const std::uint8_t *src, std::size_t n, std::uint8_t *dst, int &zeros) {
  while (n != 0) {
    if (zeros == 0) {
      const void *zero = std::memchr(src, 0, n);
      const std::size_t k =
          zero ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - src) : n;
      if (k != 0) {
        std::memcpy(dst, src, k);
        src += k;
        dst += k;
        n -= k;
        continue;
      }
    }
    const std::uint8_t c = *src++;
    --n;
    if (zeros >= 2 && c <= 3) {
      *dst++ = 3;
      zeros = 0;
    }
    *dst++ = c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return dst;
}

} // namespace

GstMemory *create_sei_memory(const Stream &stream, int temporal_id_plus1, const char *document,
                             std::size_t length) {
  const std::size_t payload = sizeof kUuid + length;
  // payloadType, then payloadSize in the 0xFF coding.
  const std::size_t head_size = 1 + payload / 255 + 1;
  const unsigned prefix = stream.length_size ? stream.length_size : kStartCodeSize;
  const unsigned nal_header = header_size(stream.codec);
  const std::size_t rbsp = head_size + payload + 1;
  // Emulation prevention adds at most one byte for every two.
  GstMapInfo map;
  GstMemory *memory = new_block(prefix + nal_header + rbsp + rbsp / 2 + 1, &map);
  if (!memory)
    return NULL;
  std::uint8_t *nal = map.data + prefix;
  std::uint8_t *p = nal;
  if (stream.codec == Codec::kH264) {
    *p++ = 0x06;
  } else {
    *p++ = 39 << 1;
    *p++ = static_cast<std::uint8_t>(temporal_id_plus1);
  }
  // Only the size's last byte can be zero; the escaping below knows.
  *p++ = kPayloadType;
  std::memset(p, 0xff, payload / 255);
  p += payload / 255;
  *p = static_cast<std::uint8_t>(payload % 255);
  int zeros = *p++ == 0 ? 1 : 0;
  static const std::uint8_t kTrailingBits = 0x80;
  p = escape(kUuid, sizeof kUuid, p, zeros);
  p = escape(reinterpret_cast<const std::uint8_t *>(document), length, p, zeros);
  p = escape(&kTrailingBits, 1, p, zeros);
  const std::size_t nal_size = static_cast<std::size_t>(p - nal);
  bool fits = true;
  if (stream.length_size == 0) {
    map.data[0] = map.data[1] = map.data[2] = 0;
    map.data[3] = 1;
  } else {
    fits = prefix >= sizeof(std::uint32_t) ||
           nal_size < static_cast<std::size_t>(1) << (8 * prefix);
    for (unsigned i = 0; i < prefix; ++i)
      map.data[i] = static_cast<std::uint8_t>(nal_size >> (8 * (prefix - 1 - i)));
    fits = fits && nal_size <= UINT32_MAX;
  }
  gst_memory_unmap(memory, &map);
  if (!fits) {
    gst_memory_unref(memory);
    return NULL;
  }
  gst_memory_resize(memory, 0, prefix + nal_size);
  return memory;


}

} // namespace sei
} // namespace carrier
} // namespace zarn
