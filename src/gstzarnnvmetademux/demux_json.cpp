// SPDX-License-Identifier: LGPL-2.1-or-later
// The parsed JSON text as the document in memory: one walk over each entry
// that finds its members by the entry's table, and each member's value
// checked and converted once. A member that is missing, null or of the
// wrong type is left out of the document; one that the SDK's fields need
// says so.

#include "demux_restore.h"

#include <cstring>

using simdjson::dom::array;

namespace zarn {
namespace demux {
namespace {

// The members of one object of the document, found in one walk over it and
// indexed by the entry's member table. A name that comes twice keeps its
// last value, as a JSON object holds only one value per name.
template <std::size_t N> struct Members {
  element value[N];
  unsigned present = 0;

  const element *get(int index) const { return present >> index & 1u ? &value[index] : nullptr; }
};

// False, with nothing found, when `entry` is not an object.
template <std::size_t N>
bool collect(const element &entry, const doc::Member (&table)[N], Members<N> *out) {
  static_assert(N <= 32, "one bit per member");
  simdjson::dom::object object;
  if (entry.get(object) != simdjson::SUCCESS)
    return false;
  // The writer puts members in table order: try the next one first.
  std::size_t next = 0;
  for (simdjson::dom::key_value_pair field : object) {
    const std::size_t length = field.key.size();
    int index;
    if (next < N && table[next].name_length == length &&
        std::memcmp(table[next].name, field.key.data(), length) == 0)
      index = static_cast<int>(next);
    else
      index = doc::find_member(table, field.key.data(), length);
    if (index < 0)
      continue;
    out->value[index] = field.value;
    out->present |= 1u << index;
    next = static_cast<std::size_t>(index) + 1;
  }
  return true;
}

// Each member read sets its bit in `present` when its value is of the
// member's type. `required` members say when they are missing too.
template <std::size_t N> class Reading {
public:
  Reading(GstObject *log, const Members<N> &m, const doc::Member (&table)[N], unsigned *present)
      : log_(log), m_(m), table_(table), present_(present) {}

  void number(int index, float *field, bool required = false) {
    const element *value = m_.get(index);
    if (value && to_float(log_, *value, field))
      model::set(present_, index);
    else if (value || required)
      GST_WARNING_OBJECT(log_, "object member \"%s\" missing or not a number, default kept",
                         table_[index].name);
  }
  void integer(int index, std::int32_t *field) {
    const element *value = m_.get(index);
    if (value && to_int32(log_, *value, field))
      model::set(present_, index);
    else if (value)
      GST_WARNING_OBJECT(log_, "member \"%s\" is not a number, default kept", table_[index].name);
  }
  void text(int index, model::Text *field) {
    const element *value = m_.get(index);
    std::string_view text;
    if (value && value->get_string().get(text) == simdjson::SUCCESS) {
      field->data = text.data();
      field->length = text.size();
      model::set(present_, index);
    } else {
      GST_WARNING_OBJECT(log_, "member \"%s\" missing or not a string, default kept",
                         table_[index].name);
    }
  }

private:
  GstObject *log_;
  const Members<N> &m_;
  const doc::Member (&table_)[N];
  unsigned *present_;
};

void read_tracker(GstObject *log, const element &entry, model::Tracker *t) {
  namespace tracker = doc::tracker;
  Members<tracker::count> m;
  collect(entry, tracker::members, &m);
  Reading<tracker::count> r(log, m, tracker::members, &t->present);
  r.number(tracker::height, &t->height, true);
  r.number(tracker::width, &t->width, true);
  r.number(tracker::left, &t->left, true);
  r.number(tracker::top, &t->top, true);
  r.number(tracker::tracker_confidence, &t->tracker_confidence, true);
  // The writer writes the whole unsigned 64-bit id; it is read back whole.
  const element *id = m.get(tracker::object_id);
  std::int64_t value;
  if (id && to_int64(log, *id, &value)) {
    t->object_id = static_cast<std::uint64_t>(value);
    model::set(&t->present, tracker::object_id);
  } else {
    GST_WARNING_OBJECT(log, "tracker member \"object_id\" missing or not a number, default kept");
  }
}

void read_classes(GstObject *log, const array &classes, model::Document *document) {
  namespace classification = doc::classification;
  for (element entry : classes) {
    Members<classification::count> m;
    if (!collect(entry, classification::members, &m)) {
      GST_WARNING_OBJECT(log, "class entry is not an object, skipped");
      continue;
    }
    document->classes.emplace_back();
    model::Class &c = document->classes.back();
    // A classifier id that is not a number is no id, without a word: the
    // class then stays with the classifier before it.
    const element *id = m.get(classification::classifier_id);
    if (id && to_int32(log, *id, &c.classifier_id))
      model::set(&c.present, classification::classifier_id);
    Reading<classification::count> r(log, m, classification::members, &c.present);
    r.text(classification::result_label, &c.result_label);
    r.number(classification::result_prob, &c.result_prob, true);
  }
}

void read_object(GstObject *log, const Members<doc::object::count> &m, model::Document *document) {
  namespace object = doc::object;
  // Filled where it lies: only the classes grow meanwhile.
  document->objects.emplace_back();
  model::Object &o = document->objects.back();
  Reading<object::count> r(log, m, object::members, &o.present);
  r.number(object::left, &o.left);
  r.number(object::top, &o.top);
  r.number(object::height, &o.height);
  r.number(object::width, &o.width);
  r.number(object::confidence, &o.confidence);
  r.integer(object::class_id, &o.class_id);
  r.text(object::obj_label, &o.obj_label);
  r.text(object::display_text, &o.display_text);
  if (const element *value = m.get(object::tracker)) {
    if (value->is_object()) {
      model::set(&o.present, object::tracker);
      read_tracker(log, *value, &o.tracker);
    }
  }
  array classes;
  o.first_class = document->classes.size();
  if (const element *value = m.get(object::classes)) {
    if (value->get_array().get(classes) == simdjson::SUCCESS) {
      model::set(&o.present, object::classes);
      read_classes(log, classes, document);
    }
  }
  o.class_count = document->classes.size() - o.first_class;
}

// A "src" or "mux" pair: each element that is there and a number sets its
// field, as a 32-bit value.
void read_pair(GstObject *log, const Members<doc::resolution::count> &m, int index,
               std::int64_t *width, std::int64_t *height) {
  const element *pair = m.get(index);
  if (!pair)
    return;
  const char *name = doc::resolution::members[index].name;
  array elements;
  if (pair->get_array().get(elements) != simdjson::SUCCESS) {
    GST_WARNING_OBJECT(log, "member \"%s\" is not an array, ignored", name);
    return;
  }
  std::int64_t *fields[2] = {width, height};
  std::size_t i = 0;
  for (element value : elements) {
    if (i == 2)
      break;
    std::int32_t v;
    if (to_int32(log, value, &v))
      *fields[i] = v;
    else
      GST_WARNING_OBJECT(log, "member \"%s\" has no number at index %zu", name, i);
    i++;
  }
  for (; i < 2; i++)
    GST_WARNING_OBJECT(log, "member \"%s\" has no number at index %zu", name, i);
}

// The identity record's members: "id", and "ts" with it.
void read_identity(GstObject *log, const Members<doc::frame::count> &entry, model::Frame *f) {
  namespace ts = doc::ts;
  const element *id = entry.get(doc::frame::id);
  // Batches whose frames carried no identity record are common: a missing
  // "id" is no warning, one of the wrong type is.
  if (!id) {
    GST_DEBUG_OBJECT(log, "frame entry without \"id\": no identity record");
    return;
  }
  if (!to_int64(log, *id, &f->id)) {
    GST_WARNING_OBJECT(log, "frame entry \"id\" is not a number: no identity record");
    return;
  }
  model::set(&f->present, doc::frame::id);
  Members<ts::count> times;
  const element *value = entry.get(doc::frame::ts);
  if (!value || !collect(*value, ts::members, &times))
    return;
  model::set(&f->present, doc::frame::ts);
  const int members[] = {ts::received, ts::corrected, ts::img_pts};
  std::int64_t *fields[] = {&f->received, &f->corrected, &f->img_pts};
  for (int i = 0; i < 3; i++) {
    const element *v = times.get(members[i]);
    if (v && !to_int64(log, *v, fields[i]))
      GST_WARNING_OBJECT(log, "member \"%s\" is not a number, left at %" G_GINT64_FORMAT,
                         ts::members[members[i]].name, *fields[i]);
  }
}

void read_dimensions(GstObject *log, const Members<doc::frame::count> &entry, model::Frame *f) {
  namespace resolution = doc::resolution;
  Members<resolution::count> m;
  const element *value = entry.get(doc::frame::resolution);
  if (!value || !collect(*value, resolution::members, &m))
    return;
  model::set(&f->present, doc::frame::resolution);
  read_pair(log, m, resolution::src, &f->src_width, &f->src_height);
  read_pair(log, m, resolution::mux, &f->mux_width, &f->mux_height);
}

} // namespace

void read_frames(GstObject *log, const array &frames, bool with_objects,
                 model::Document *document) {
  namespace frame = doc::frame;
  document->clear();
  // A batch document has an objects array in some frame entry; only then
  // are its frames' numbers and objects read, in every frame entry.
  bool batch = false;
  for (element entry : frames) {
    Members<frame::count> m;
    const element *objects = collect(entry, frame::members, &m) ? m.get(frame::objects) : nullptr;
    if (with_objects && objects && objects->is_array()) {
      batch = true;
      break;
    }
  }
  for (element entry : frames) {
    document->frames.emplace_back();
    model::Frame &f = document->frames.back();
    Members<frame::count> m;
    if (!collect(entry, frame::members, &m)) {
      f.kind = entry.is_null() ? model::Frame::Kind::kNull : model::Frame::Kind::kOther;
      continue;
    }
    read_identity(log, m, &f);
    read_dimensions(log, m, &f);
    if (!batch)
      continue;
    const element *number = m.get(frame::frame_num);
    if (number && to_int32(log, *number, &f.frame_num))
      model::set(&f.present, frame::frame_num);
    else if (number)
      GST_WARNING_OBJECT(log, "member \"frame_num\" is not a number, default kept");
    array objects;
    const element *value = m.get(frame::objects);
    if (!value || value->get_array().get(objects) != simdjson::SUCCESS)
      continue;
    model::set(&f.present, frame::objects);
    f.first_object = document->objects.size();
    for (element o : objects) {
      Members<doc::object::count> members;
      if (collect(o, doc::object::members, &members))
        read_object(log, members, document);
      else
        GST_WARNING_OBJECT(log, "object entry is not an object, skipped");
    }
    f.object_count = document->objects.size() - f.first_object;
  }
}

} // namespace demux
} // namespace zarn
