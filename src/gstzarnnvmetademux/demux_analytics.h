/* SPDX-License-Identifier: LGPL-2.1-or-later */
// GStreamer's own analytics metadata (gstreamer-analytics-1.0, GStreamer
// 1.24 and later) from the restored document, for receivers without the SDK:
// stock elements such as objectdetectionoverlay draw it. Built only where
// the library is found (the "analytics" option).
#ifndef ZARN_DEMUX_ANALYTICS_H
#define ZARN_DEMUX_ANALYTICS_H

#include <gst/gst.h>

#include "zarnmodel.h"

namespace zarn {
namespace demux {

// Adds a GstAnalyticsRelationMeta for a restored batch document on the
// buffer: one object-detection mtd per object of its frame, a
// classification mtd per classifier and a tracking mtd for a tracked object,
// each related to its object, with what the restored batch holds (labels
// as the SDK's arrays hold them, a missing member as the SDK's pools leave
// it). Boxes are scaled from the frame's stream-muxer size to width x height
// where both are known (0 where not) and rounded to whole pixels. A batch of
// several frames, whose pictures a single relation meta cannot tell apart,
// and a buffer that already carries a relation meta get none.
void attach_analytics(GstObject *log, const model::Document &document, GstBuffer *buffer,
                      int width, int height);

} // namespace demux
} // namespace zarn

#endif
