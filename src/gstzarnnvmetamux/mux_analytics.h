/* SPDX-License-Identifier: LGPL-2.1-or-later */
// A document from GStreamer's own analytics metas (gstreamer-analytics-1.0,
// GStreamer 1.24 and later), for senders without the SDK. Built only where
// the library is found (the "analytics" option).
#ifndef ZARN_MUX_ANALYTICS_H
#define ZARN_MUX_ANALYTICS_H

#include <gst/gst.h>

#include "gstnvdsmeta.h"

namespace zarn {
namespace mux {

// A batch of one frame made from the buffer's GstAnalyticsRelationMeta, for
// the batch document's writer: an object per object-detection mtd (its type
// as the label, its box and confidence), a classifier per related
// classification mtd (a label per level, in order), and the id of a related
// tracking mtd with the object's box as the tracker's. NULL when the buffer
// has no object-detection mtd. Free it with nvds_destroy_batch_meta().
NvDsBatchMeta *batch_from_analytics(GstBuffer *buffer);

} // namespace mux
} // namespace zarn

#endif
