/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The element's document reader against the reference reader on the same
// bytes: the same verdict, and the same records and batch on the buffer,
// field by field, floats bit for bit.
#ifndef ZARN_TESTS_DIFFERENTIAL_H
#define ZARN_TESTS_DIFFERENTIAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "demux_restore.h"
#include "fixtures.h"
#include "gstnvdsmeta.h"
#include "nvdsmeta.h"
#include "reference_reader.h"
#include "zarnmeta.h"

namespace zarn_test {

// Floats are compared by their bit pattern, so a NaN matches an identical NaN and -0 differs from
// +0, where == would say otherwise.
inline std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Prints the label only up to its first NUL, or all MAX_LABEL_SIZE bytes if it has none, so a
// label without a terminator never reads past the array.
inline void describe_label(std::ostream &os, const char (&label)[MAX_LABEL_SIZE]) {
  os << '"' << std::string(label, strnlen(label, MAX_LABEL_SIZE)) << '"';
}

// Everything a restore leaves on a buffer, in attach order.
inline std::string restored_state(GstBuffer *buffer) {
  // Two restores count as the same exactly when these strings are equal, so every field the
  // comparison must cover has to be written here.
  std::ostringstream os;
  for (NvDsMeta *meta : nvds_metas_in_attach_order(buffer)) {
    if (meta->meta_type == NVDS_META_ID_TYPE) {
      const auto *id = static_cast<const NvDsMetaId *>(meta->meta_data);
      os << "id " << id->id << ' ' << id->received << ' ' << id->corrected << ' ' << id->img_pts
         << '\n';
    } else if (meta->meta_type == NV_DIMS_TYPE) {
      const auto *d = static_cast<const NvDims *>(meta->meta_data);
      os << "dims " << d->start_width << ' ' << d->start_height << ' ' << d->end_width << ' '
         << d->end_height << '\n';
    } else if (meta->meta_type == NVDS_BATCH_GST_META) {
      const auto *batch = static_cast<const NvDsBatchMeta *>(meta->meta_data);
      os << "batch " << batch->max_frames_in_batch << '\n';
      // Frames, user metas, objects, classifiers and labels are listed in their list order, so the
      // same content in another order counts as a difference.
      for (GList *f = batch->frame_meta_list; f; f = f->next) {
        const auto *frame = static_cast<const NvDsFrameMeta *>(f->data);
        os << " frame " << frame->frame_num << '\n';
        for (GList *u = frame->frame_user_meta_list; u; u = u->next) {
          const auto *user = static_cast<const NvDsUserMeta *>(u->data);
          os << "  user meta " << user->base_meta.meta_type << ':';
          if (user->base_meta.meta_type == NVDS_META_ID_TYPE) {
            const auto *id = static_cast<const NvDsMetaId *>(user->user_meta_data);
            os << ' ' << id->id << ' ' << id->received << ' ' << id->corrected << ' '
               << id->img_pts;
          } else if (user->base_meta.meta_type == NV_DIMS_TYPE) {
            const auto *d = static_cast<const NvDims *>(user->user_meta_data);
            os << ' ' << d->start_width << ' ' << d->start_height << ' ' << d->end_width << ' '
               << d->end_height;
          }
          os << '\n';
        }
        for (GList *o = frame->obj_meta_list; o; o = o->next) {
          const auto *obj = static_cast<const NvDsObjectMeta *>(o->data);
          const NvOSD_RectParams &r = obj->rect_params;
          const NvBbox_Coords &t = obj->tracker_bbox_info.org_bbox_coords;
          // Box, confidence and tracker floats are written as bits, so 0.1f and the next float up
          // give different lines.
          os << "  object " << bits(r.left) << ' ' << bits(r.top) << ' ' << bits(r.width) << ' '
             << bits(r.height) << ' ' << bits(obj->confidence) << ' ' << obj->class_id << ' ';
          describe_label(os, obj->obj_label);
          // A null display_text prints as (null), distinct from an empty string, which prints as
          // "".
          os << " \"" << (obj->text_params.display_text ? obj->text_params.display_text : "(null)")
             << "\" tracker " << bits(t.left) << ' ' << bits(t.top) << ' ' << bits(t.width) << ' '
             << bits(t.height) << ' ' << bits(obj->tracker_confidence) << ' ' << obj->object_id
             << '\n';
          for (GList *c = obj->classifier_meta_list; c; c = c->next) {
            const auto *classifier = static_cast<const NvDsClassifierMeta *>(c->data);
            os << "   classifier " << classifier->unique_component_id << '\n';
            for (GList *l = classifier->label_info_list; l; l = l->next) {
              const auto *label = static_cast<const NvDsLabelInfo *>(l->data);
              os << "    label ";
              describe_label(os, label->result_label);
              os << ' ' << bits(label->result_prob) << '\n';
            }
          }
        }
      }
    } else {
      // Meta of any other type shows only its type number, so its contents are not compared.
      os << "meta " << meta->meta_type << '\n';
    }
  }
  return os.str();
}

// An integer literal outside [-2^63, 2^64 - 1] (no fraction, no exponent)
// outside any string: the reference reads it as a double, the element's
// parser refuses the document.
inline bool has_integer_beyond_64_bits(const std::string &text) {
  bool beyond = false;
  // The callback returns false only once an out-of-range literal is found, which ends the search
  // with beyond still true.
  zarn_reference::scan_outside_strings(text.data(), text.size(), [&](std::size_t &i) {
    const char c = text[i];
    if (c != '-' && (c < '0' || c > '9'))
      return true;
    std::size_t end = i;
    // The token takes in any run of sign, dot, exponent and digit characters, so "-1.5e3" is seen
    // whole and then skipped as a float.
    while (end < text.size() && std::strchr("-+.eE0123456789", text[end]))
      end++;
    const std::string token = text.substr(i, end - i);
    // Moving i to the token's last byte keeps its later digits from being read as the start of
    // another literal.
    i = end - 1;
    if (token.find_first_of(".eE") != std::string::npos || token == "-")
      return true;
    const bool negative = token[0] == '-';
    const std::string digits = token.substr(negative ? 1 : 0);
    // The negative limit is 2^63 and the positive one is 2^64 - 1.
    const std::string limit = negative ? "9223372036854775808" : "18446744073709551615";
    // For digit strings of equal length, string order is numeric order. For example,
    // "18446744073709551616" has 20 digits, like the limit, and is greater, so it counts as
    // beyond.
    beyond = digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
    return !beyond;
  });
  return beyond;
}

struct Outcome {
  bool same = true;
  std::string report;
};

// Restores `text` with both readers onto buffers of their own and compares.
inline Outcome compare_readers(const std::string &text) {
  Outcome outcome;
  GstBuffer *a = gst_buffer_new_allocate(NULL, 8, NULL);
  GstBuffer *b = gst_buffer_new_allocate(NULL, 8, NULL);
  // One reader is made on the first call and reused by every later one; reader_free runs at
  // program exit.
  static std::unique_ptr<zarn::demux::Reader, void (*)(zarn::demux::Reader *)> reader(
      zarn::demux::reader_new(), zarn::demux::reader_free);
  // The text goes into the reader's own buffer, sized to the text, and restore_document reads
  // those bytes from there.
  char *copy = zarn::demux::reader_text(*reader, text.size());
  std::memcpy(copy, text.data(), text.size());
  const bool ours = zarn::demux::restore_document(*reader, text.size(), a);
  const bool reference = zarn_reference::deserialize(
      reinterpret_cast<const unsigned char *>(text.data()), static_cast<unsigned int>(text.size()),
      b);
  const std::string state_a = restored_state(a);
  const std::string state_b = restored_state(b);
  if (ours != reference) {
    // The one difference by design.
    if (!(reference && !ours && state_a.empty() && has_integer_beyond_64_bits(text))) {
      outcome.same = false;
      outcome.report = std::string("verdict: one-pass ") + (ours ? "accepts" : "refuses") +
                       ", reference " + (reference ? "accepts" : "refuses");
    }
  } else if (state_a != state_b) {
    outcome.same = false;
    outcome.report = "one-pass restored:\n" + state_a + "reference restored:\n" + state_b;
  }
  // The report is already a copy of both states, so the buffers can be released before it is
  // returned.
  gst_buffer_unref(a);
  gst_buffer_unref(b);
  return outcome;
}

} // namespace zarn_test

#endif
