/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The frame all demo elements share: an in-place GstBaseTransform with ANY
// caps on both pads.
#ifndef ZARNDEMO_ELEMENT_H
#define ZARNDEMO_ELEMENT_H

#include <cstdio>

#include <gst/base/gstbasetransform.h>

#include "zarndemo_properties.h"

// Both pads take ANY caps, so a demo element passes whatever stream it is placed in.
static GstStaticPadTemplate zarn_demo_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate zarn_demo_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// This adds both templates and the static metadata, with the klass "Filter/Debug", to the element
// class.
static inline void zarn_demo_class_setup(GstBaseTransformClass *klass, const char *longname,
                                         const char *description) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &zarn_demo_sink_template);
  gst_element_class_add_static_pad_template(element_class, &zarn_demo_src_template);
  gst_element_class_set_static_metadata(element_class, longname, "Filter/Debug", description,
                                        "zarn developers <dev@zarn.invalid>");
}

// A demo element's transform's virtual methods (NULL keeps the base
// class's) and its finalize.
struct ZarnDemoTransformFuncs {
  GstFlowReturn (*transform_ip)(GstBaseTransform *, GstBuffer *);
  gboolean (*set_caps)(GstBaseTransform *, GstCaps *, GstCaps *);
  gboolean (*start)(GstBaseTransform *);
  gboolean (*stop)(GstBaseTransform *);
  gboolean (*sink_event)(GstBaseTransform *, GstEvent *);
  void (*finalize)(GObject *);
};

// A demo element's class: its name and description, its methods and its
// properties.
static inline void zarn_demo_transform_class_init(gpointer klass, const char *longname,
                                                  const char *description,
                                                  const ZarnDemoTransformFuncs &f,
                                                  const ZarnDemoProperty *properties,
                                                  guint count) {
  // Each non-NULL pointer replaces the matching GstBaseTransform or GObject virtual method.
  // Properties are installed only when count is nonzero, and the pads and metadata are added last.
  auto *trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  if (f.transform_ip)
    trans_class->transform_ip = f.transform_ip;
  if (f.set_caps)
    trans_class->set_caps = f.set_caps;
  if (f.start)
    trans_class->start = f.start;
  if (f.stop)
    trans_class->stop = f.stop;
  if (f.sink_event)
    trans_class->sink_event = f.sink_event;
  if (f.finalize)
    G_OBJECT_CLASS(klass)->finalize = f.finalize;
  if (count)
    zarn_demo_install_properties(G_OBJECT_CLASS(klass), properties, count);
  zarn_demo_class_setup(trans_class, longname, description);
}

// N is deduced from the array, so a three-entry properties array installs three properties without
// the caller passing a count.
template <guint N>
static inline void zarn_demo_transform_class_init(gpointer klass, const char *longname,
                                                  const char *description,
                                                  const ZarnDemoTransformFuncs &f,
                                                  const ZarnDemoProperty (&properties)[N]) {
  zarn_demo_transform_class_init(klass, longname, description, f, properties, N);
}

// This overload is for elements without properties: NULL with a count of 0 skips the property
// installation entirely.
static inline void zarn_demo_transform_class_init(gpointer klass, const char *longname,
                                                  const char *description,
                                                  const ZarnDemoTransformFuncs &f) {
  zarn_demo_transform_class_init(klass, longname, description, f, NULL, 0);
}

// Opens the element's line file for writing when a path is set; false, with
// an element error posted, when it cannot be written.
static inline bool zarn_demo_open_lines(GstBaseTransform *element, const gchar *path,
                                        FILE **file) {
  // Without a path nothing is opened, *file is left as it is, and the call counts as a success.
  if (!path)
    return true;
  *file = std::fopen(path, "w");
  // fopen with "w" truncates an existing file at the path.
  if (!*file) {
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE, (NULL), ("cannot write %s", path));
    return false;
  }
  return true;
}

// The stream is closed only when one is open, and the pointer is then reset to NULL. A second call
// is therefore harmless, and the next zarn_demo_open_lines starts from a clean state.
static inline void zarn_demo_close_lines(FILE **file) {
  if (*file)
    std::fclose(*file);
  *file = NULL;
}

#endif
