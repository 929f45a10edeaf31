// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemosheet: keeps "count" frames of BGRx video spread evenly over the
// "expected" frames of the stream and, when the stream ends, writes them
// side by side, "columns" to a row, each "tile-width" pixels wide and named
// by its frame number, as a PNG to "location". Frames pass unchanged.

#include <cairo.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarndemo.h"
#include "zarndemo_element.h"
#include "zarndemo_properties.h"

struct ZarnDemoSheet {
  GstBaseTransform parent;
  gchar *location;
  guint count;
  guint columns;
  guint tile_width;
  guint64 expected;
  gint width;
  gint height;
  guint64 seen;
  // Each pair holds a kept frame's stream index and its own surface copy. The element owns both:
  // the vector is created in init and deleted in finalize.
  std::vector<std::pair<guint64, cairo_surface_t *>> *frames;
};
struct ZarnDemoSheetClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoSheet, zarn_demo_sheet, GST_TYPE_BASE_TRANSFORM)

static void drop_frames(ZarnDemoSheet *self) {
  for (auto &frame : *self->frames)
    cairo_surface_destroy(frame.second);
  self->frames->clear();
}

static void write_sheet(ZarnDemoSheet *self) {
  // With no location the frames stay until start or finalize drops them.
  if (!self->location || self->frames->empty())
    return;
  // For 1920x1080 input and tile-width 320, scale is 1/6 and tile_height is 180.
  const double scale = static_cast<double>(self->tile_width) / self->width;
  const int tile_height = static_cast<int>(self->height * scale);
  const int caption = 18;
  // There are never more columns than frames, and at least one. For 2 frames with columns 3 this
  // gives 2 columns; 5 frames at 3 to a row need 2 rows.
  const guint columns = MAX(1u, MIN(self->columns, static_cast<guint>(self->frames->size())));
  const guint rows = (static_cast<guint>(self->frames->size()) + columns - 1) / columns;
  // With 6 frames, 3 columns, 320-pixel tiles 180 high and an 18-pixel caption, the sheet is
  // 960x396.
  cairo_surface_t *sheet = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(columns * self->tile_width),
      static_cast<int>(rows * (tile_height + caption)));
  cairo_t *cr = cairo_create(sheet);
  // The dark background also fills empty cells of the last row and the caption strips.
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12.0);
  for (std::size_t i = 0; i < self->frames->size(); i++) {
    const double x = static_cast<double>((i % columns) * self->tile_width);
    const double y = static_cast<double>((i / columns) * (tile_height + caption));
    // Save and restore keep the translate and scale on the frame image only, so the caption is
    // placed in sheet pixels.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, (*self->frames)[i].second, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The baseline sits 13 pixels into the 18-pixel strip under the tile.
    cairo_move_to(cr, x + 4, y + tile_height + 13);
    cairo_show_text(cr, ("frame " + std::to_string((*self->frames)[i].first)).c_str());
  }
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(sheet, self->location);
  cairo_surface_destroy(sheet);
  if (status != CAIRO_STATUS_SUCCESS)
    GST_ELEMENT_WARNING(self, RESOURCE, WRITE, (NULL),
                        ("cannot write %s: %s", self->location, cairo_status_to_string(status)));
  // The frames are dropped even when writing fails. That way stop, coming after EOS, finds none
  // and returns early instead of writing the sheet again.
  drop_frames(self);
}

static gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps * /*outcaps*/) {
  auto *self = reinterpret_cast<ZarnDemoSheet *>(trans);
  const GstStructure *s = gst_caps_get_structure(incaps, 0);
  const gchar *format = gst_structure_get_string(s, "format");
  // Only BGRx with a positive width is accepted.
  const gboolean ok = format && std::strcmp(format, "BGRx") == 0 &&
                      gst_structure_get_int(s, "width", &self->width) &&
                      gst_structure_get_int(s, "height", &self->height) && self->width > 0;
  if (!ok)
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("needs video/x-raw,format=BGRx"));
  return ok;
}

static GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  auto *self = reinterpret_cast<ZarnDemoSheet *>(trans);
  // Every buffer advances seen, including ones that are not kept.
  const guint64 index = self->seen++;
  // With expected 300 and count 6, step is 50, keeping indexes 0, 50 … 250. With expected 0 the
  // step is 1, so the first count frames are kept. The size check stops extras: expected 10 and
  // count 3 give step 3, and index 9 is refused.
  const guint64 step = MAX(G_GUINT64_CONSTANT(1), self->expected / MAX(1u, self->count));
  if (index % step != 0 || self->frames->size() >= self->count)
    return GST_FLOW_OK;
  // cairo RGB24 uses four bytes per pixel, as BGRx does. The input rows are read at this stride.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, self->width);
  GstMapInfo map;
  // A buffer that cannot be mapped is skipped, but its index is already used.
  if (!gst_buffer_map(buf, &map, GST_MAP_READ))
    return GST_FLOW_OK;
  // A buffer too small for the full frame is not copied.
  if (map.size >= static_cast<gsize>(stride) * self->height) {
    cairo_surface_t *copy =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, self->width, self->height);
    // Writing into a cairo image's data directly needs a flush before and mark_dirty after.
    cairo_surface_flush(copy);
    const int copy_stride = cairo_image_surface_get_stride(copy);
    for (int y = 0; y < self->height; y++)
      std::memcpy(cairo_image_surface_get_data(copy) + static_cast<gsize>(copy_stride) * y,
                  map.data + static_cast<gsize>(stride) * y, static_cast<gsize>(stride));
    cairo_surface_mark_dirty(copy);
    self->frames->push_back({index, copy});
  }
  gst_buffer_unmap(buf, &map);
  return GST_FLOW_OK;
}

static gboolean sink_event(GstBaseTransform *trans, GstEvent *event) {
  // The sheet is written before EOS is passed on to the base class.
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS)
    write_sheet(reinterpret_cast<ZarnDemoSheet *>(trans));
  return GST_BASE_TRANSFORM_CLASS(zarn_demo_sheet_parent_class)->sink_event(trans, event);
}

static gboolean start(GstBaseTransform *trans) {
  auto *self = reinterpret_cast<ZarnDemoSheet *>(trans);
  // Frames left from an earlier run, for example with no location, are discarded.
  self->seen = 0;
  drop_frames(self);
  return TRUE;
}

static gboolean stop(GstBaseTransform *trans) {
  // A stream stopped before its end still gets the frames it had.
  write_sheet(reinterpret_cast<ZarnDemoSheet *>(trans));
  return TRUE;
}

static void finalize(GObject *object) {
  auto *self = reinterpret_cast<ZarnDemoSheet *>(object);
  // Surfaces are destroyed before the vector that holds them is deleted.
  drop_frames(self);
  delete self->frames;
  g_free(self->location);
  G_OBJECT_CLASS(zarn_demo_sheet_parent_class)->finalize(object);
}

static void zarn_demo_sheet_class_init(ZarnDemoSheetClass *klass) {
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_STRING(ZarnDemoSheet, location, "location", "Location", "The PNG to write"),
      ZARN_DEMO_UINT(ZarnDemoSheet, count, "count", "Count", "Frames on the sheet", 1, 100, 6),
      ZARN_DEMO_UINT(ZarnDemoSheet, columns, "columns", "Columns", "Frames to a row", 1, 100, 3),
      ZARN_DEMO_UINT(ZarnDemoSheet, tile_width, "tile-width", "Tile width",
                       "Width of each frame on the sheet", 16, 8192, 320),
      ZARN_DEMO_UINT64(ZarnDemoSheet, expected, "expected", "Expected",
                       "Frames the stream will have", 0, G_MAXUINT64, 0),
  };
  zarn_demo_transform_class_init(klass, "Demo contact sheet",
                                 "Writes a few frames spread over the stream as one PNG",
                                 {transform_ip, set_caps, start, stop, sink_event, finalize}, properties);
}

static void zarn_demo_sheet_init(ZarnDemoSheet *self) {
  // These match the property defaults.
  self->count = 6;
  self->columns = 3;
  self->tile_width = 320;
  self->frames = new std::vector<std::pair<guint64, cairo_surface_t *>>();
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  // Passthrough with in-place leaves each buffer as it came; transform_ip only reads it.
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
