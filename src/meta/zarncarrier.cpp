// SPDX-License-Identifier: LGPL-2.1-or-later
// The carriers in the buffer's bytes behind the carrier interface; their
// byte layouts are in zarncarrier_trailer.cpp and zarncarrier_sei.cpp.

#include "zarncarrier.h"

namespace zarn {
namespace carrier {
namespace {

// The buffer that carries a document is new and shares the input's
// payload; it keeps the input's timing and flags so that downstream
// elements can still schedule, encode and payload it.
const GstBufferCopyFlags kKept =
    static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS);

// Replaces *buffer with `out` when there is one.
bool replace(GstBuffer **buffer, GstBuffer *out) {
  if (!out)
    return false;
  gst_buffer_unref(*buffer);
  *buffer = out;
  return true;
}

} // namespace

Found Trailer::locate(GstBuffer *buffer, guint index, Location *where, const char **) const {
  return index == 0 ? trailer::locate(buffer, where) : Found::kNone;
}

bool Trailer::read(GstBuffer *buffer, const Location &where, char *dst) const {
  return trailer::read(buffer, where, dst);
}

void Trailer::remove(GstBuffer *buffer, const Location &where) const {
  trailer::remove(buffer, where);
}

bool Trailer::attach(GstBuffer **buffer, const char *document, std::size_t length) const {
  return replace(buffer, trailer::attach(*buffer, document, length, kKept));
}

Found Sei::locate(GstBuffer *buffer, guint index, Location *where, const char **why) const {
  return index == 0 ? sei::locate(buffer, stream_, where, why) : Found::kNone;
}

bool Sei::read(GstBuffer *buffer, const Location &where, char *dst) const {
  return sei::read(buffer, where, dst);
}

void Sei::remove(GstBuffer *buffer, const Location &where) const {
  sei::remove(buffer, where);
  sei::remove_copies(buffer);
}

bool Sei::attach(GstBuffer **buffer, const char *document, std::size_t length) const {
  return replace(buffer, sei::attach(*buffer, stream_, document, length, kKept));
}

} // namespace carrier
} // namespace zarn
