// SPDX-License-Identifier: LGPL-2.1-or-later
// The demo plug-in: stand-ins for the stages around the mux and the demux.

#include "zarndemo.h"

// GST_PLUGIN_DEFINE reads PACKAGE as the plug-in's package name, so it has to be defined before
// that macro below.
#define PACKAGE "zarndemo"

// Registers the nine demo elements by name; GST_RANK_NONE keeps autoplugging from ever choosing
// them, so each has to be named in a pipeline.
static gboolean plugin_init(GstPlugin *plugin) {
  // The && chain stops at the first registration that fails, and the FALSE it returns makes the
  // whole plug-in fail to load.
  return gst_element_register(plugin, "zarndemorecords", GST_RANK_NONE,
                              zarn_demo_records_get_type()) &&
         gst_element_register(plugin, "zarndemostreammux", GST_RANK_NONE,
                              zarn_demo_streammux_get_type()) &&
         gst_element_register(plugin, "zarndemostreamdemux", GST_RANK_NONE,
                              zarn_demo_streamdemux_get_type()) &&
         gst_element_register(plugin, "zarndemoclassifier", GST_RANK_NONE,
                              zarn_demo_classifier_get_type()) &&
         gst_element_register(plugin, "zarndemodetector", GST_RANK_NONE,
                              zarn_demo_detector_get_type()) &&
         gst_element_register(plugin, "zarndemotap", GST_RANK_NONE, zarn_demo_tap_get_type()) &&
         gst_element_register(plugin, "zarndemooverlay", GST_RANK_NONE,
                              zarn_demo_overlay_get_type()) &&
         gst_element_register(plugin, "zarndemosheet", GST_RANK_NONE,
                              zarn_demo_sheet_get_type()) &&
         gst_element_register(plugin, "zarndemoballcheck", GST_RANK_NONE,
                              zarn_demo_ball_check_get_type());
}

// plugin_init runs when GStreamer loads this plug-in, which it registers under the name zarndemo.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zarndemo,
                  "Demo stand-ins for the stages around zarnnvmetamux and zarnnvmetademux",
                  plugin_init, "0.1", "LGPL", "zarnnvmeta demo",
                  "https://gstreamer.freedesktop.org/")
