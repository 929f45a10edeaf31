// SPDX-License-Identifier: LGPL-2.1-or-later
// Not built: the API check's own test for the analytics part, which may use
// GStreamer 1.24's analytics library and nothing newer. The oriented box
// came with 1.26 and must be named; the rest is 1.24's.
#include <gst/analytics/analytics.h>

void newer_analytics(GstBuffer *buffer) {
  GstAnalyticsRelationMeta *relations = gst_buffer_add_analytics_relation_meta(buffer);
  GstAnalyticsODMtd od;
  gst_analytics_relation_meta_add_od_mtd(relations, 0, 1, 2, 3, 4, 0.5f, &od);
  gst_analytics_relation_meta_add_oriented_od_mtd(relations, 0, 1, 2, 3, 4, 0.1f, 0.5f, &od);
}
