/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The demux element's properties: their param specs, their handlers, and
// what the restorers read of them.
#ifndef ZARN_DEMUX_PROPERTIES_H
#define ZARN_DEMUX_PROPERTIES_H

#include "demux_frame_restore.h"
#include "gstzarnnvmetademux.h"

namespace zarn {
namespace demux {

// What a demux restores from a stream's document.
enum Restore {
  // The records, the batch and the document meta: for the SDK's elements
  // on this one stream.
  RESTORE_BATCH,
  // The records and the document as metas that the SDK's stream muxer
  // carries into the frame; no batch, which the newer stream muxer would
  // merge into its own under the wrong camera.
  RESTORE_FRAME_META,
};

void install_properties(GObjectClass *klass);
void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec);
void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec);

// Whether the stream's document goes to a stream muxer ("restore").
bool restore_mode_is_frame_meta(Gstzarnnvmetademux *filter);

// What objects restored into a stream muxer's batch get from the
// properties and the caps.
FrameStyle frame_style(Gstzarnnvmetademux *filter);

} // namespace demux
} // namespace zarn

#endif
