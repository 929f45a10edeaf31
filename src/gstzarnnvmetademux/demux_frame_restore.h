/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Restoring into the frames of a batch that the SDK's stream muxer made on
// a server: each frame's document goes into that frame.
#ifndef ZARN_DEMUX_FRAME_RESTORE_H
#define ZARN_DEMUX_FRAME_RESTORE_H

#include <string>
#include <vector>

#include "demux_restore.h"

namespace zarn {
namespace demux {

// What the restored objects get beside the document's values.
struct FrameStyle {
  // unique_component_id of every restored object.
  gint unique_component_id = 1;
  // The detector's labels in class id order, as the SDK's label files give
  // them: an object whose document has no class_id gets its label's index
  // here, or the number of labels for a label not listed.
  std::vector<std::string> labels;
  // The batch's frame size (0 where the caps do not say): boxes are scaled
  // to it from the document's "mux" size and clipped to it.
  gint width = 0;
  gint height = 0;
};

enum class FrameOutcome {
  kRestored,
  kAlready, // the frame holds objects of style.unique_component_id: restored before
  kRefused,
};

// Restores the `length` bytes in reader_text(), the document of the batch's
// frame `index`, into that frame, under the batch lock.
FrameOutcome restore_into_frame(Reader &reader, NvDsBatchMeta *batch, guint index,
                                std::size_t length, const FrameStyle &style);

} // namespace demux
} // namespace zarn

#endif
