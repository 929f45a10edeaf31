// SPDX-License-Identifier: LGPL-2.1-or-later
// The demux element's properties. Properties may be set from any thread:
// the streaming thread reads them under the object lock, "silent"
// atomically.

#include "demux_properties.h"

#include <utility>

#include "zarnelement.h"

namespace {

// The demux element's properties: install_properties registers silent, stats, restore,
// unique-component-id and labels on the class, and set_property and get_property move values
// between GValues and the element's fields. Every field except "silent" is read and written under
// the object lock; "silent" uses atomic access. restore_mode_is_frame_meta and frame_style give
// the streaming thread a snapshot of the settings it needs, taken under that same lock. Property
// ids start after PROP_0 because GObject reserves id 0.
enum { PROP_0, PROP_SILENT, PROP_STATS, PROP_RESTORE, PROP_UNIQUE_COMPONENT_ID, PROP_LABELS };

// Registers the "restore" enum type on the first call only: g_once_init_enter and
// g_once_init_leave make concurrent first callers agree on one GType. The values table is static
// because GLib keeps the pointer.
GType gst_zarnnvmetademux_restore_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {zarn::demux::RESTORE_BATCH, "The records, a batch and the document meta", "batch"},
      {zarn::demux::RESTORE_FRAME_META,
       "The records and the document for a stream muxer, no batch", "frame-meta"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstZarnNvMetaDemuxRestore", values));
  return type;
}

} // namespace

namespace zarn {
namespace demux {

void install_properties(GObjectClass *gobject_class) {
  g_object_class_install_property(gobject_class, PROP_SILENT, zarn::silent_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_STATS,
      zarn::stats_param_spec("Counters: buffers, restored (documents), untouched (buffers "
                             "passed on as they came), refused (documents)"));
  // G_PARAM_STATIC_STRINGS lets GLib keep the name, nick and blurb pointers without copying them,
  // which holds for these literals.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      gobject_class, PROP_RESTORE,
      g_param_spec_enum("restore", "Restore",
                        "What a stream's document is restored as: \"batch\" for the SDK's "
                        "elements on this stream, \"frame-meta\" in front of the SDK's stream "
                        "muxer (after the decoder), whose batch then carries each camera's "
                        "document into its frame",
                        gst_zarnnvmetademux_restore_get_type(), RESTORE_BATCH, flags));
  // The default of 1 matches FrameStyle's own default, so a style built without this property set
  // still names the same component.
  g_object_class_install_property(
      gobject_class, PROP_UNIQUE_COMPONENT_ID,
      g_param_spec_int("unique-component-id", "Unique component id",
                       "unique_component_id of the objects restored into a stream muxer's "
                       "batch, as a detector's gie-unique-id: what operate-on-gie-id of a "
                       "secondary inference names",
                       0, G_MAXINT, 1, flags));
  // With the default NULL, frame_style yields no labels, and class_of then gives class 0, the
  // number of labels, to every object lacking a class_id.
  g_object_class_install_property(
      gobject_class, PROP_LABELS,
      g_param_spec_string("labels", "Labels",
                          "The edge detector's labels in class id order, separated by ';' as "
                          "in the SDK's label files: the class_id of objects restored into a "
                          "stream muxer's batch whose document has none",
                          NULL, flags));
}

void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(object);
  switch (prop_id) {
  case PROP_SILENT:
    // Properties may be set from any thread. Atomic rather than under the
    // object lock: GLib's mutex is built on futexes, which
    // ThreadSanitizer cannot see, and this one is checked there.
    g_atomic_int_set(&filter->silent, g_value_get_boolean(value));
    break;
  case PROP_RESTORE:
    GST_OBJECT_LOCK(filter);
    filter->restore = g_value_get_enum(value);
    GST_OBJECT_UNLOCK(filter);
    break;
  case PROP_UNIQUE_COMPONENT_ID:
    GST_OBJECT_LOCK(filter);
    filter->unique_component_id = g_value_get_int(value);
    GST_OBJECT_UNLOCK(filter);
    break;
  case PROP_LABELS: {
    const gchar *text = g_value_get_string(value);
    // The text is split before the lock is taken and the old array is freed after it is released,
    // so the lock covers only the pointer swap. "car;person" becomes {"car", "person"}; NULL
    // clears the labels.
    gchar **labels = text ? g_strsplit(text, ";", -1) : NULL;
    GST_OBJECT_LOCK(filter);
    std::swap(labels, filter->labels);
    GST_OBJECT_UNLOCK(filter);
    g_strfreev(labels);
    break;
  }
  default:
    zarn::warn_invalid_property_id(object, prop_id, pspec, "src/gstzarnnvmetademux", __LINE__);
    break;
  }
}

void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(object);
  switch (prop_id) {
  case PROP_SILENT:
    g_value_set_boolean(value, g_atomic_int_get(&filter->silent));
    break;
  case PROP_STATS:
    GST_OBJECT_LOCK(filter);
    // All four counters are read under one lock, so they agree with each other. g_value_take_boxed
    // hands the new structure to the value.
    g_value_take_boxed(value, gst_structure_new("application/x-zarnnvmetademux-stats",
                                                "buffers", G_TYPE_UINT64, filter->buffers,
                                                "restored", G_TYPE_UINT64, filter->restored,
                                                "untouched", G_TYPE_UINT64, filter->untouched,
                                                "refused", G_TYPE_UINT64, filter->refused, NULL));
    GST_OBJECT_UNLOCK(filter);
    break;
  case PROP_RESTORE:
    GST_OBJECT_LOCK(filter);
    g_value_set_enum(value, filter->restore);
    GST_OBJECT_UNLOCK(filter);
    break;
  case PROP_UNIQUE_COMPONENT_ID:
    GST_OBJECT_LOCK(filter);
    g_value_set_int(value, filter->unique_component_id);
    GST_OBJECT_UNLOCK(filter);
    break;
  case PROP_LABELS:
    GST_OBJECT_LOCK(filter);
    // Joining with ';' gives back the text as it was split, and NULL stays NULL.
    g_value_take_string(value, filter->labels ? g_strjoinv(";", filter->labels) : NULL);
    GST_OBJECT_UNLOCK(filter);
    break;
  default:
    zarn::warn_invalid_property_id(object, prop_id, pspec, "src/gstzarnnvmetademux", __LINE__);
    break;
  }
}

// Read under the object lock because set_property may change the mode from another thread while
// buffers flow.
bool restore_mode_is_frame_meta(Gstzarnnvmetademux *filter) {
  GST_OBJECT_LOCK(filter);
  const bool frame_meta = filter->restore == RESTORE_FRAME_META;
  GST_OBJECT_UNLOCK(filter);
  return frame_meta;
}

// The labels are copied into std::string values under the lock, so the caller keeps working on its
// own copy even if set_property later frees the array.
FrameStyle frame_style(Gstzarnnvmetademux *filter) {
  FrameStyle style;
  GST_OBJECT_LOCK(filter);
  style.unique_component_id = filter->unique_component_id;
  for (gchar **label = filter->labels; label && *label; label++)
    style.labels.emplace_back(*label);
  GST_OBJECT_UNLOCK(filter);
  style.width = filter->width;
  style.height = filter->height;
  return style;
}

} // namespace demux
} // namespace zarn
