/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Documents that come with a buffer as a meta rather than in its bytes.
#ifndef ZARN_DEMUX_CARRIED_H
#define ZARN_DEMUX_CARRIED_H

#include <gst/gst.h>

namespace zarn {
namespace demux {

// The document a meta of the buffer carries: the project's document meta,
// which encoders and decoders carry to their output, or else the copy of
// the project's SEI message that GStreamer's parsers attach from 1.22 on
// (h264parse; h265parse from 1.24) and decoders carry to the frame. A new
// reference, or NULL.
GBytes *carried_document(GstBuffer *buffer);

// Takes off the copies of the project's SEI message that a parser attached:
// once the demux has taken the message out of the bytes, a copy would
// describe data that is no longer in the stream.
void remove_sei_copies(GstBuffer *buffer);

} // namespace demux
} // namespace zarn

#endif
