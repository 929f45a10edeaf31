/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The carriers of the metadata document: where it travels with a GstBuffer.
//
// In the buffer's bytes, each in a file of its own with its byte layout:
//   trailer (zarncarrier_trailer.cpp): after the payload, then its length;
//   sei     (zarncarrier_sei.cpp, the NAL unit made in
//           zarncarrier_sei_write.cpp): an H.264/H.265 SEI message inside
//           the access unit.
// Beside the bytes (zarncarrier_meta.cpp):
//   document meta: the document meta (zarndocmeta.h), or the copy of our
//           SEI message that GStreamer's parsers attach;
//   frames: a document in each frame of the SDK's batch, as the stream
//           muxer carries it there (zarnframe_document.h).
// Every carrier answers the same four questions behind one interface,
// Carrier: where the document is (locate), what its bytes are (read), how
// to take it out again (remove) and how to put one in (attach). An element
// chooses the carrier for a buffer in one place. Nothing here copies the
// payload: buffers share their memory blocks.
#ifndef ZARNCARRIER_H
#define ZARNCARRIER_H

#include <cstddef>
#include <cstdint>

#include <gst/gst.h>

namespace zarn {
namespace carrier {

// What a buffer holds for a carrier.
enum class Found {
  kNone,    // no document of ours: bytes that never passed a mux
  kOurs,    // a document, at the Location given
  kDamaged, // ours, but not readable: the buffer must go on untouched
};

// Where a document lies. [start, end) is what remove() takes out of the
// bytes; the document's `length` bytes begin at `document` (escaped for the
// SEI). `index` counts the documents of one buffer: a batch has one per
// frame, every other carrier only the first.
struct Location {
  gsize start = 0;
  gsize end = 0;
  gsize document = 0;
  std::uint32_t length = 0;
  guint index = 0;
};

namespace trailer {

Found locate(GstBuffer *buffer, Location *where);
// Copies the document's bytes into `dst` (room for where.length).
bool read(GstBuffer *buffer, const Location &where, char *dst);
// Cuts the (writable) buffer to its payload, dropping the blocks that held
// only trailer bytes.
void remove(GstBuffer *buffer, const Location &where);
// A new buffer: the payload's blocks, shared, then one block with the
// document and its length. `flags` says what else of the input it takes.
GstBuffer *attach(GstBuffer *buffer, const char *document, std::size_t length,
                  GstBufferCopyFlags flags);

} // namespace trailer

namespace sei {

enum class Codec { kNone, kH264, kH265 };

// An H.264 or H.265 stream as its caps describe it.
struct Stream {
  Codec codec = Codec::kNone;
  // Bytes of each NAL unit's length (avc, avc3, hvc1, hev1); 0 for a byte
  // stream with start codes.
  unsigned length_size = 0;
  bool access_units = false;
};

// What the caps say. False for anything but H.264/H.265 (Stream left with
// Codec::kNone).
bool stream_from_caps(const GstCaps *caps, Stream *out);

// The project's user_data_unregistered UUID.
extern const std::uint8_t kUuid[16];

// The SEI NAL unit of ours among those before the access unit's first
// slice. `why` (never NULL on kDamaged) tells what is wrong with it.
Found locate(GstBuffer *buffer, const Stream &stream, Location *where, const char **why);
// Copies the document's bytes, emulation prevention removed, into `dst`.
bool read(GstBuffer *buffer, const Location &where, char *dst);
// Takes the NAL unit out of the (writable) buffer, with its start code or
// length; the memory on either side is shared.
void remove(GstBuffer *buffer, const Location &where);
// A new buffer: the access unit with one SEI NAL unit carrying the document
// before its first slice; NULL when the NAL unit cannot be written (longer
// than the stream's NAL length size allows).
GstBuffer *attach(GstBuffer *buffer, const Stream &stream, const char *document,
                  std::size_t length, GstBufferCopyFlags flags);
// Takes off the copies of our SEI message that a parser attached as metas.
void remove_copies(GstBuffer *buffer);

} // namespace sei

// One way the document travels, whichever it is.
class Carrier {
public:
  virtual ~Carrier() = default;

  // The buffer's `index`-th document of this carrier, from 0. `why` (never
  // NULL on Found::kDamaged) tells what is wrong with a damaged one.
  virtual Found locate(GstBuffer *buffer, guint index, Location *where,
                       const char **why) const = 0;
  // Copies the document's bytes into `dst` (room for where.length).
  virtual bool read(GstBuffer *buffer, const Location &where, char *dst) const = 0;
  // Takes a read document out of the (writable) buffer's bytes, so that
  // they are what entered the mux. A carrier beside the bytes keeps its
  // document: a decoder carries it on to the next demux.
  virtual void remove(GstBuffer *buffer, const Location &where) const = 0;
  // Puts `length` bytes of document into *buffer, which it replaces (the
  // reference given is taken) with the buffer that carries them. False,
  // with *buffer as it was, when the carrier cannot hold them.
  virtual bool attach(GstBuffer **buffer, const char *document, std::size_t length) const = 0;
  // Whether the document travels in the buffer's bytes rather than beside
  // them.
  virtual bool in_bytes() const = 0;
};

class Trailer final : public Carrier {
public:
  Found locate(GstBuffer *buffer, guint index, Location *where, const char **why) const override;
  bool read(GstBuffer *buffer, const Location &where, char *dst) const override;
  void remove(GstBuffer *buffer, const Location &where) const override;
  bool attach(GstBuffer **buffer, const char *document, std::size_t length) const override;
  bool in_bytes() const override { return true; }
};

// The SEI message of the stream the element's caps describe. Taking it out
// also takes off the copies of it that a parser attached as metas: they
// would describe bytes that are no longer in the stream.
class Sei final : public Carrier {
public:
  explicit Sei(const sei::Stream &stream) : stream_(stream) {}
  Found locate(GstBuffer *buffer, guint index, Location *where, const char **why) const override;
  bool read(GstBuffer *buffer, const Location &where, char *dst) const override;
  void remove(GstBuffer *buffer, const Location &where) const override;
  bool attach(GstBuffer **buffer, const char *document, std::size_t length) const override;
  bool in_bytes() const override { return true; }

private:
  const sei::Stream &stream_;
};

// A carrier beside the buffer's bytes keeps its document when the demux
// has read it: a decoder carries it on to the next demux.
class BesideBytes : public Carrier {
public:
  void remove(GstBuffer *, const Location &) const final {}
  bool in_bytes() const final { return false; }
};

// The document meta, which encoders and decoders carry to their output; on
// a buffer without one, the copy of our SEI message that GStreamer's
// parsers attach from 1.22 on (h264parse; h265parse from 1.24) and
// decoders carry to the frame. Attaching adds a document meta and never
// maps the buffer's memory, which may be the SDK's device memory.
class DocumentMeta final : public BesideBytes {
public:
  Found locate(GstBuffer *buffer, guint index, Location *where, const char **why) const override;
  bool read(GstBuffer *buffer, const Location &where, char *dst) const override;
  bool attach(GstBuffer **buffer, const char *document, std::size_t length) const override;
};

// The documents in the frames of the SDK's batch, where.index being the
// frame's place in the batch. Attaching gives the buffer the document as
// the DeepStream metadata that the stream muxer carries into the frame it
// makes of the buffer.
class Frames final : public BesideBytes {
public:
  Found locate(GstBuffer *buffer, guint index, Location *where, const char **why) const override;
  bool read(GstBuffer *buffer, const Location &where, char *dst) const override;
  bool attach(GstBuffer **buffer, const char *document, std::size_t length) const override;
};

// The carriers an element chooses among for one buffer.
struct Carriers {
  explicit Carriers(const sei::Stream &stream) : sei_message(stream) {}
  Trailer trailer;
  Sei sei_message;
  DocumentMeta meta;
  Frames frames;
};

// Cuts a writable buffer to its first `size` bytes; blocks past them are
// dropped rather than left behind empty.
void truncate(GstBuffer *buffer, gsize size);

// A new memory block of `size` bytes, mapped for writing into *map; NULL
// when it cannot be had.
GstMemory *new_block(gsize size, GstMapInfo *map);

} // namespace carrier
} // namespace zarn

#endif // ZARNCARRIER_H
