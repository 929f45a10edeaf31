/* SPDX-License-Identifier: LGPL-2.1-or-later */
// A document from GStreamer's own analytics metas (gstreamer-analytics-1.0,
// GStreamer 1.24 and later), for senders without the SDK. Built only where
// the library is found (the "analytics" option).
#ifndef ZARN_MUX_ANALYTICS_H
#define ZARN_MUX_ANALYTICS_H

#include <gst/gst.h>

#include "zarnmodel.h"

namespace zarn {
namespace mux {

// The document in memory of the buffer's GstAnalyticsRelationMeta: one
// frame with an object per object-detection mtd (its type as the label, its
// box and confidence), the classes of each related classification mtd (a
// label per level, in order), and the id of a related tracking mtd with the
// object's box as the tracker's. False when the buffer has no
// object-detection mtd.
bool model_from_analytics(GstBuffer *buffer, model::Document *document);

} // namespace mux
} // namespace zarn

#endif
