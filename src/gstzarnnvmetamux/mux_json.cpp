// SPDX-License-Identifier: LGPL-2.1-or-later
// The document in memory as JSON text: every member it has, in name order,
// as the JSON library's compact dump would write them.

#include "mux_document.h"

namespace doc = zarn::doc;
namespace model = zarn::model;
using zarn::mux::TextWriter;

namespace {

// The float is widened to double before writing, so the digits are those of the double: a whole
// value such as 640.0f prints as 640.0, and a non-finite one prints as null.
void number(TextWriter &w, const doc::Member &name, float value) {
  w.key(name);
  w.value(static_cast<double>(value));
}

void integer(TextWriter &w, const doc::Member &name, std::int64_t value) {
  w.key(name);
  w.value(value);
}

void text(TextWriter &w, const doc::Member &name, const model::Text &value) {
  w.key(name);
  w.value(value.data, value.length);
}

void tracker_entry(TextWriter &w, const model::Tracker &t) {
  namespace tracker = doc::tracker;
  // The tests below follow the members' name order, which is the order of the library's sorted
  // dump; a new member must go in its alphabetical place or the text no longer matches the
  // library's.
  const doc::Member *m = tracker::members;
  w.begin_object();
  if (model::has(t.present, tracker::height))
    number(w, m[tracker::height], t.height);
  if (model::has(t.present, tracker::left))
    number(w, m[tracker::left], t.left);
  if (model::has(t.present, tracker::object_id)) {
    // object_id is an unsigned 64-bit value, so it goes through value_unsigned rather than the
    // signed integer helper.
    w.key(m[tracker::object_id]);
    w.value_unsigned(t.object_id);
  }
  if (model::has(t.present, tracker::top))
    number(w, m[tracker::top], t.top);
  if (model::has(t.present, tracker::tracker_confidence))
    number(w, m[tracker::tracker_confidence], t.tracker_confidence);
  if (model::has(t.present, tracker::width))
    number(w, m[tracker::width], t.width);
  w.end_object();
}

void class_entry(TextWriter &w, const model::Class &c) {
  namespace classification = doc::classification;
  const doc::Member *m = classification::members;
  w.begin_object();
  if (model::has(c.present, classification::classifier_id))
    integer(w, m[classification::classifier_id], c.classifier_id);
  if (model::has(c.present, classification::result_label))
    text(w, m[classification::result_label], c.result_label);
  if (model::has(c.present, classification::result_prob))
    number(w, m[classification::result_prob], c.result_prob);
  w.end_object();
}

void object_entry(TextWriter &w, const model::Document &document, const model::Object &o) {
  namespace object = doc::object;
  const doc::Member *m = object::members;
  w.begin_object();
  if (model::has(o.present, object::class_id))
    integer(w, m[object::class_id], o.class_id);
  // Classes live in the document's shared classes array; this object owns the run of class_count
  // entries starting at first_class. An object with none still writes an empty array, because the
  // classes bit is set regardless.
  if (model::has(o.present, object::classes)) {
    w.key(m[object::classes]);
    w.begin_array();
    for (std::size_t i = 0; i < o.class_count; i++)
      class_entry(w, document.classes[o.first_class + i]);
    w.end_array();
  }
  if (model::has(o.present, object::confidence))
    number(w, m[object::confidence], o.confidence);
  if (model::has(o.present, object::display_text))
    text(w, m[object::display_text], o.display_text);
  if (model::has(o.present, object::height))
    number(w, m[object::height], o.height);
  if (model::has(o.present, object::left))
    number(w, m[object::left], o.left);
  if (model::has(o.present, object::obj_label))
    text(w, m[object::obj_label], o.obj_label);
  if (model::has(o.present, object::top))
    number(w, m[object::top], o.top);
  // key() leaves first_ set, so the nested object's opening brace is written with no comma before
  // it.
  if (model::has(o.present, object::tracker)) {
    w.key(m[object::tracker]);
    tracker_entry(w, o.tracker);
  }
  if (model::has(o.present, object::width))
    number(w, m[object::width], o.width);
  w.end_object();
}

void pair(TextWriter &w, const doc::Member &name, std::int64_t width, std::int64_t height) {
  // A pair with either side zero is left out. A dimensions record with only mux sizes 1920x1080
  // writes "resolution":{"mux":[1920,1080]} and no "src", and with neither pair complete the
  // object is empty.
  if (width == 0 || height == 0)
    return;
  w.key(name);
  w.begin_array();
  w.value(width);
  w.value(height);
  w.end_array();
}

// Each timestamp that is set; "pipeline_time" is `now` minus "received".
void ts_entry(TextWriter &w, const model::Frame &f, std::int64_t now) {
  namespace ts = doc::ts;
  w.begin_object();
  if (f.corrected != 0)
    integer(w, ts::members[ts::corrected], f.corrected);
  if (f.img_pts != 0)
    integer(w, ts::members[ts::img_pts], f.img_pts);
  // Both members hang on received alone. With now 1700 and received 1200, pipeline_time is 500. A
  // received of 2000 gives -300 through the wrap. A received of 0 leaves both out even when the ts
  // bit is set.
  if (f.received != 0) {
    // Wrapping subtraction: a hostile "received" restored from a network
    // document must not overflow.
    integer(w, ts::members[ts::pipeline_time],
            static_cast<std::int64_t>(static_cast<std::uint64_t>(now) -
                                      static_cast<std::uint64_t>(f.received)));
    integer(w, ts::members[ts::received], f.received);
  }
  w.end_object();
}

void frame_entry(TextWriter &w, const model::Document &document, const model::Frame &f,
                 std::int64_t now) {
  namespace frame = doc::frame;
  const doc::Member *m = frame::members;
  // A frame that is not an entry becomes null in the frames array. model_from_records makes such a
  // frame for a buffer with no identity or dimensions record.
  if (f.kind != model::Frame::Kind::kEntry) {
    w.null();
    return;
  }
  w.begin_object();
  if (model::has(f.present, frame::frame_num))
    integer(w, m[frame::frame_num], f.frame_num);
  if (model::has(f.present, frame::id))
    integer(w, m[frame::id], f.id);
  // Objects are a slice of document.objects, from first_object for object_count entries. The
  // indices only hold against the document the frame was built into.
  if (model::has(f.present, frame::objects)) {
    w.key(m[frame::objects]);
    w.begin_array();
    for (std::size_t i = 0; i < f.object_count; i++)
      object_entry(w, document, document.objects[f.first_object + i]);
    w.end_array();
  }
  if (model::has(f.present, frame::resolution)) {
    namespace resolution = doc::resolution;
    w.key(m[frame::resolution]);
    w.begin_object();
    pair(w, resolution::members[resolution::mux], f.mux_width, f.mux_height);
    pair(w, resolution::members[resolution::src], f.src_width, f.src_height);
    w.end_object();
  }
  if (model::has(f.present, frame::ts)) {
    w.key(m[frame::ts]);
    ts_entry(w, f, now);
  }
  w.end_object();
}

} // namespace

namespace zarn {
namespace mux {

// Appends after any text out already holds, so write_document sets its size to 0 first to keep
// each document on its own. The root object has the frames member only.
void write_json(const model::Document &document, std::int64_t now, Text &out) {
  TextWriter w(out);
  w.begin_object();
  w.key(doc::root::members[doc::root::frames]);
  w.begin_array();
  for (const model::Frame &f : document.frames)
    frame_entry(w, document, f, now);
  w.end_array();
  w.end_object();
}

} // namespace mux
} // namespace zarn
