/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The metadata document in memory, between the JSON text and the shapes
// the elements give it: plain structures that each adapter fills or reads
// (the SDK's batch, a frame of a batch the SDK's stream muxer made,
// GStreamer's analytics metas, the text), so that each of them is written
// once, against these and not against the others.
//
// A frame, an object, a class and a tracker say in `present` which of
// their members they have, one bit per member of the entry's table in
// zarndocument.h: a document read from the network may lack any of them,
// and a member it lacks leaves the SDK's field as its pool made it.
//
// The objects of every frame, and the classes of every object, lie in the
// document's own arrays, each frame and object naming its range: the
// arrays keep their memory from document to document.
#ifndef ZARNMODEL_H
#define ZARNMODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zarndocument.h"

namespace zarn {
namespace model {

// Text that lives where the document came from (the SDK's metadata, the
// parser's strings, a quark): valid as long as that is, and not
// NUL-terminated.
struct Text {
  const char *data = "";
  std::size_t length = 0;
};

inline bool has(unsigned present, int member) { return (present >> member & 1u) != 0; }
inline void set(unsigned *present, int member) { *present |= 1u << member; }

struct Class {
  unsigned present = 0; // doc::classification members
  std::int32_t classifier_id = 0;
  Text result_label;
  float result_prob = 0;
};

struct Tracker {
  unsigned present = 0; // doc::tracker members
  float height = 0;
  float left = 0;
  std::uint64_t object_id = 0;
  float top = 0;
  float tracker_confidence = 0;
  float width = 0;
};

struct Object {
  unsigned present = 0; // doc::object members
  std::int32_t class_id = 0;
  float confidence = 0;
  Text display_text;
  float height = 0;
  float left = 0;
  Text obj_label;
  float top = 0;
  Tracker tracker;
  float width = 0;
  // Its classes: the document's classes [first_class, first_class + class_count).
  std::size_t first_class = 0;
  std::size_t class_count = 0;
};

struct Frame {
  enum class Kind {
    kEntry, // an object of the frames array
    kNull,  // null: a buffer without records
    kOther, // anything else, which readers skip
  };
  Kind kind = Kind::kEntry;
  unsigned present = 0; // doc::frame members
  std::int32_t frame_num = 0;
  // The identity record: "id" and, with it, "ts" ("pipeline_time" is
  // written from "received" and never read).
  std::int64_t id = 0;
  std::int64_t corrected = 0;
  std::int64_t img_pts = 0;
  std::int64_t received = 0;
  // The dimensions record: "src" and "mux" of "resolution"; a pair of
  // zeros is not written.
  std::int64_t src_width = 0;
  std::int64_t src_height = 0;
  std::int64_t mux_width = 0;
  std::int64_t mux_height = 0;
  // Its objects: the document's objects [first_object, first_object + object_count).
  std::size_t first_object = 0;
  std::size_t object_count = 0;
};

struct Document {
  std::vector<Frame> frames;
  std::vector<Object> objects;
  std::vector<Class> classes;

  void clear() {
    frames.clear();
    objects.clear();
    classes.clear();
  }
  // Whether a frame has an objects array: a batch document's frames do,
  // a buffer-level document's do not.
  bool is_batch() const {
    for (const Frame &frame : frames)
      if (has(frame.present, doc::frame::objects))
        return true;
    return false;
  }
};

} // namespace model
} // namespace zarn

#endif
