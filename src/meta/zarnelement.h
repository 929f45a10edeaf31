/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The element frame both plug-ins share: GStreamer's element template with
// one always-present sink and source pad proxying caps, a "silent"
// property, the plug-in descriptor's static registration, and the guard
// that keeps C++ exceptions out of GStreamer's streaming thread.
#ifndef ZARNELEMENT_H
#define ZARNELEMENT_H

#include <exception>

#include <gst/gst.h>

#include "zarndocmeta.h"

namespace zarn {

// Runs `work`; an exception it throws is logged at WARNING in the element's
// category, after `what` says what did not happen, and never reaches
// GStreamer. The caller keeps the buffer moving either way.
template <typename Work>
void guarded(GstDebugCategory *category, GstObject *element, const char *what, Work work) {
  try {
    work();
  } catch (const std::exception &e) {
    GST_CAT_WARNING_OBJECT(category, element, "%s: %s", what, e.what());
  } catch (...) {
    GST_CAT_WARNING_OBJECT(category, element, "%s", what);
  }
}

inline GParamSpec *silent_param_spec() {
  return g_param_spec_boolean("silent", "Silent", "Produce verbose output ?", FALSE,
                              static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

// A read-only GstStructure of counters since the element was made, as
// identity's "stats": what an application reads instead of the log.
inline GParamSpec *stats_param_spec(const char *blurb) {
  return g_param_spec_boxed("stats", "Statistics", blurb, GST_TYPE_STRUCTURE,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
}

inline void set_template_class(GstElementClass *klass, const char *longname,
                               GstStaticPadTemplate *sink, GstStaticPadTemplate *src) {
  gst_element_class_set_static_metadata(klass, longname, "FIXME:Generic",
                                        "FIXME:Generic Template Element",
                                        "zarn developers <dev@zarn.invalid>");
  gst_element_class_add_static_pad_template(klass, src);
  gst_element_class_add_static_pad_template(klass, sink);
}

// The sink pad (with the event and chain functions) first, then the source
// pad; both proxy caps.
inline void add_template_pads(GstElement *element, GstStaticPadTemplate *sink,
                              GstStaticPadTemplate *src, GstPadEventFunction event,
                              GstPadChainFunction chain, GstPad **sinkpad, GstPad **srcpad) {
  *sinkpad = gst_pad_new_from_static_template(sink, "sink");
  gst_pad_set_event_function(*sinkpad, event);
  gst_pad_set_chain_function(*sinkpad, chain);
  GST_PAD_SET_PROXY_CAPS(*sinkpad);
  gst_element_add_pad(element, *sinkpad);

  *srcpad = gst_pad_new_from_static_template(src, "src");
  GST_PAD_SET_PROXY_CAPS(*srcpad);
  gst_element_add_pad(element, *srcpad);
}

// GObject's own warning for an invalid property id, naming the element's
// source directory.
inline void warn_invalid_property_id(GObject *object, guint prop_id, GParamSpec *pspec,
                                     const char *source, int line) {
  g_warning("%s:%d: invalid %s id %u for \"%s\" of type '%s' in '%s'", source, line, "property",
            prop_id, pspec->name, g_type_name(G_PARAM_SPEC_TYPE(pspec)),
            g_type_name(G_OBJECT_TYPE(object)));
}

// Registers the element, and the document meta first: registered while
// GStreamer loads one plug-in at a time, so that the other plug-in then
// finds the meta by its name.
inline gboolean register_element(GstPlugin *plugin, const char *name, GType type) {
  zarn_document_meta_get_info();
  return gst_element_register(plugin, name, GST_RANK_NONE, type);
}

inline void register_static(const GstPluginDesc &desc) {
  gst_plugin_register_static(desc.major_version, desc.minor_version, desc.name,
                             desc.description, desc.plugin_init, desc.version, desc.license,
                             desc.source, desc.package, desc.origin);
}

} // namespace zarn

// The plug-in `name`'s descriptor, its gst_plugin_NAME_get_desc() and
// gst_plugin_NAME_register(). Written out rather than made with
// GST_PLUGIN_DEFINE so that it names GStreamer 1.14, the oldest version the
// plug-ins run on, whatever headers they are built with.
#define ZARN_PLUGIN_DESCRIPTOR(name, init)                                                        \
  static const GstPluginDesc gst_plugin_desc = {                                                 \
      1, 14, #name, "Template " #name, init, "0.1", "LGPL", "myfirst" #name, "GStreamer",      \
      "https://gstreamer.freedesktop.org/", NULL, {NULL, NULL, NULL, NULL}};                    \
  const GstPluginDesc *gst_plugin_##name##_get_desc(void) { return &gst_plugin_desc; }          \
  void gst_plugin_##name##_register(void) { zarn::register_static(gst_plugin_desc); }

#endif // ZARNELEMENT_H
