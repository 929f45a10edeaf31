// SPDX-License-Identifier: LGPL-2.1-or-later
/**
 * SECTION:element-zarnnvmetademux
 * @title: zarnnvmetademux
 *
 * Reads the metadata document that zarnnvmetamux wrote at the end of each
 * buffer (or, on H.264 and H.265 caps, in an SEI message of the access
 * unit), takes it out, so that the payload is byte for byte what entered
 * the mux, and attaches the metadata again: the frame identity and
 * dimensions records, and for a batch document a rebuilt DeepStream batch.
 * A buffer whose trailer or document is not valid goes on untouched, with a
 * WARNING.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 filesrc location=muxed.gdp ! gdpdepay ! zarnnvmetademux ! fakesink
 * ]|
 *
 * This file holds the plug-in and element frame and the per-buffer flow;
 * the trailer reader and the restorers live in their own files.
 */

#include "gstzarnnvmetademux.h"

#include <cstring>

#include "demux_carried.h"
#include "demux_frame_restore.h"
#if ZARN_HAVE_ANALYTICS
#include "demux_analytics.h"
#endif
#include "demux_restore.h"
#include "zarnelement.h"
#include "zarncarrier.h"
#include "zarnframe_document.h"

GST_DEBUG_CATEGORY(gst_zarnnvmetademux_debug);
#define GST_CAT_DEFAULT gst_zarnnvmetademux_debug

// How the document found in a buffer is read and taken out again.
struct Carrier {
  bool (*read)(GstBuffer *, const zarn::carrier::Location &, char *);
  void (*remove)(GstBuffer *, const zarn::carrier::Location &);
};
static const Carrier kTrailer = {zarn::carrier::trailer::read, zarn::carrier::trailer::remove};
static const Carrier kSei = {zarn::carrier::sei::read, zarn::carrier::sei::remove};

enum { PROP_0, PROP_SILENT, PROP_STATS, PROP_RESTORE, PROP_UNIQUE_COMPONENT_ID, PROP_LABELS };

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

static GType gst_zarnnvmetademux_restore_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {RESTORE_BATCH, "The records, a batch and the document meta", "batch"},
      {RESTORE_FRAME_META, "The records and the document for a stream muxer, no batch",
       "frame-meta"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstZarnNvMetaDemuxRestore", values));
  return type;
}

static GstStaticPadTemplate sink_factory =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("ANY"));

static GstStaticPadTemplate src_factory =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("ANY"));

#define gst_zarnnvmetademux_parent_class parent_class
G_DEFINE_TYPE(Gstzarnnvmetademux, gst_zarnnvmetademux, GST_TYPE_ELEMENT);

static void gst_zarnnvmetademux_set_property(GObject *object, guint prop_id,
                                             const GValue *value, GParamSpec *pspec);
static void gst_zarnnvmetademux_get_property(GObject *object, guint prop_id, GValue *value,
                                             GParamSpec *pspec);
static gboolean gst_zarnnvmetademux_sink_event(GstPad *pad, GstObject *parent,
                                               GstEvent *event);
static GstFlowReturn gst_zarnnvmetademux_chain(GstPad *pad, GstObject *parent,
                                               GstBuffer *buf);
static void gst_zarnnvmetademux_finalize(GObject *object);
static GstStateChangeReturn gst_zarnnvmetademux_change_state(GstElement *element,
                                                             GstStateChange transition);

void zarn::demux::ensure_debug_category() {
  if (G_UNLIKELY(!gst_zarnnvmetademux_debug))
    GST_DEBUG_CATEGORY_INIT(gst_zarnnvmetademux_debug, "zarnnvmetademux", 0,
                            "Template zarnnvmetademux");
}

static void gst_zarnnvmetademux_class_init(GstzarnnvmetademuxClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  gobject_class->set_property = gst_zarnnvmetademux_set_property;
  gobject_class->get_property = gst_zarnnvmetademux_get_property;
  gobject_class->finalize = gst_zarnnvmetademux_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR(gst_zarnnvmetademux_change_state);

  g_object_class_install_property(gobject_class, PROP_SILENT, zarn::silent_param_spec());
  g_object_class_install_property(
      gobject_class, PROP_STATS,
      zarn::stats_param_spec("Counters: buffers, restored (documents), untouched (buffers "
                             "passed on as they came), refused (documents)"));
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      gobject_class, PROP_RESTORE,
      g_param_spec_enum("restore", "Restore",
                        "What a stream's document is restored as: \"batch\" for the SDK's "
                        "elements on this stream, \"frame-meta\" in front of the SDK's stream "
                        "muxer (after the decoder), whose batch then carries each camera's "
                        "document into its frame",
                        gst_zarnnvmetademux_restore_get_type(), RESTORE_BATCH, flags));
  g_object_class_install_property(
      gobject_class, PROP_UNIQUE_COMPONENT_ID,
      g_param_spec_int("unique-component-id", "Unique component id",
                       "unique_component_id of the objects restored into a stream muxer's "
                       "batch, as a detector's gie-unique-id: what operate-on-gie-id of a "
                       "secondary inference names",
                       0, G_MAXINT, 1, flags));
  g_object_class_install_property(
      gobject_class, PROP_LABELS,
      g_param_spec_string("labels", "Labels",
                          "The edge detector's labels in class id order, separated by ';' as "
                          "in the SDK's label files: the class_id of objects restored into a "
                          "stream muxer's batch whose document has none",
                          NULL, flags));
  zarn::set_template_class(element_class, "zarnnvmetademux", &sink_factory, &src_factory);
}

static void gst_zarnnvmetademux_init(Gstzarnnvmetademux *filter) {
  zarn::add_template_pads(GST_ELEMENT(filter), &sink_factory, &src_factory,
                          GST_DEBUG_FUNCPTR(gst_zarnnvmetademux_sink_event),
                          GST_DEBUG_FUNCPTR(gst_zarnnvmetademux_chain), &filter->sinkpad,
                          &filter->srcpad);

  // Its output is its input less the trailer: the pools and metas that
  // downstream offers serve upstream as well, as they do through identity.
  GST_PAD_SET_PROXY_ALLOCATION(filter->sinkpad);

  filter->silent = FALSE;
  filter->restore = RESTORE_BATCH;
  filter->unique_component_id = 1;
  filter->labels = NULL;
  filter->batched_memory = FALSE;
  filter->reader = zarn::demux::reader_new(GST_OBJECT(filter));
  filter->stream = zarn::carrier::sei::Stream();
  filter->buffers = filter->restored = filter->untouched = filter->refused = 0;
  filter->refusal_posted = 0;
}

static void gst_zarnnvmetademux_finalize(GObject *object) {
  Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(object);
  zarn::demux::reader_free(filter->reader);
  filter->reader = NULL;
  g_strfreev(filter->labels);
  filter->labels = NULL;
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_zarnnvmetademux_set_property(GObject *object, guint prop_id,
                                             const GValue *value, GParamSpec *pspec) {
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

static void gst_zarnnvmetademux_get_property(GObject *object, guint prop_id, GValue *value,
                                             GParamSpec *pspec) {
  Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(object);
  switch (prop_id) {
  case PROP_SILENT:
    g_value_set_boolean(value, g_atomic_int_get(&filter->silent));
    break;
  case PROP_STATS:
    GST_OBJECT_LOCK(filter);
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
    g_value_take_string(value, filter->labels ? g_strjoinv(";", filter->labels) : NULL);
    GST_OBJECT_UNLOCK(filter);
    break;
  default:
    zarn::warn_invalid_property_id(object, prop_id, pspec, "src/gstzarnnvmetademux", __LINE__);
    break;
  }
}

static gboolean gst_zarnnvmetademux_sink_event(GstPad *pad, GstObject *parent,
                                               GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps *caps;
    gst_event_parse_caps(event, &caps);
    Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(parent);
    zarn::carrier::sei::stream_from_caps(caps, &filter->stream);
    const GstStructure *s = gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : NULL;
    if (!s || !gst_structure_get_int(s, "width", &filter->width) ||
        !gst_structure_get_int(s, "height", &filter->height))
      filter->width = filter->height = 0;
    GstCapsFeatures *features = s ? gst_caps_get_features(caps, 0) : NULL;
    filter->batched_memory = features && gst_caps_features_contains(features, "memory:NVMM");
  }
  return gst_pad_event_default(pad, parent, event);
}

static GstStateChangeReturn gst_zarnnvmetademux_change_state(GstElement *element,
                                                             GstStateChange transition) {
  const GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
  // A new stream brings its own caps.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    GST_ZARNNVMETADEMUX(element)->stream = zarn::carrier::sei::Stream();
    GST_ZARNNVMETADEMUX(element)->width = GST_ZARNNVMETADEMUX(element)->height = 0;
    GST_ZARNNVMETADEMUX(element)->batched_memory = FALSE;
  }
  return ret;
}

// GStreamer's analytics metas beside the SDK's, where the build has them.
static void attach_analytics(Gstzarnnvmetademux *filter, GstBuffer *buf) {
#if ZARN_HAVE_ANALYTICS
  zarn::demux::attach_analytics(GST_OBJECT(filter), buf, filter->width, filter->height);
#else
  (void)filter;
  (void)buf;
#endif
}

// The document's bytes go straight from the buffer's memory blocks into
// the reader, which needs them padded; the blocks are never merged. The
// carrier is taken out only once its document has been read: a length
// damaged in transit points into the payload or into the document, and
// cutting there would corrupt the payload. A buffer whose document is
// refused goes on as it arrived.
static bool restore_mode_is_frame_meta(Gstzarnnvmetademux *filter) {
  GST_OBJECT_LOCK(filter);
  const bool frame_meta = filter->restore == RESTORE_FRAME_META;
  GST_OBJECT_UNLOCK(filter);
  return frame_meta;
}

// Restores the document's records onto the buffer and, by the "restore"
// property, the batch or the document for the stream muxer. In front of a
// stream muxer the document goes before the records, so that the records
// stay the buffer's first DeepStream metas, as without it.
static bool restore_stream(Gstzarnnvmetademux *filter, std::size_t length, GstBuffer *buf,
                           GBytes *document) {
  if (!restore_mode_is_frame_meta(filter))
    return zarn::demux::restore_document(*filter->reader, length, buf);
  NvDsMeta *carried = zarn::add_document_nvds_meta(buf, document);
  if (!carried)
    GST_WARNING_OBJECT(filter, "cannot attach the document for the stream muxer");
  if (zarn::demux::restore_document(*filter->reader, length, buf, false))
    return true;
  if (carried)
    gst_buffer_remove_meta(buf, &carried->meta);
  return false;
}

static bool restore(Gstzarnnvmetademux *filter, GstBuffer *buf, const Carrier &carrier,
                    const zarn::carrier::Location &where) {
  char *text = filter->reader ? zarn::demux::reader_text(*filter->reader, where.length) : NULL;
  if (!text) {
    GST_WARNING_OBJECT(filter, "no memory for a metadata document of %u bytes: not restored",
                       where.length);
  } else if (!carrier.read(buf, where, text)) {
    GST_WARNING_OBJECT(filter, "cannot read the metadata document: not restored");
  } else {
    // A decoder after the demux drops the restored metadata but carries
    // this meta to the frame, where another demux restores it again. Taken
    // before the reader lets go of a large document's text.
    GBytes *document = g_bytes_new(text, where.length);
    const bool restored = restore_stream(filter, where.length, buf, document);
    if (restored) {
      attach_analytics(filter, buf);
      gst_buffer_add_zarn_document_meta(buf, document);
      carrier.remove(buf, where);
      if (&carrier == &kSei)
        zarn::demux::remove_sei_copies(buf);
    }
    g_bytes_unref(document);
    if (restored)
      return true;
  }
  GST_WARNING_OBJECT(filter, "buffer of %" G_GSIZE_FORMAT " bytes passed on untouched",
                     gst_buffer_get_size(buf));
  return false;
}

enum class Outcome { kEmptyTrailer, kRestored, kNoTrailer, kRefused };

// A buffer whose bytes carry no document, restored from the document a
// meta carries: a decoded frame after `demux ! parser ! decoder`, or after
// a parser that copied the SEI message into a meta. Not when the buffer
// already has DeepStream metadata: a demux before restored it, and no
// decoder has dropped it since.
static Outcome restore_carried(Gstzarnnvmetademux *filter, GstBuffer **buf,
                               GBytes *document) {
  if (gst_buffer_get_nvds_meta(*buf)) {
    GST_DEBUG_OBJECT(filter, "buffer already restored: its carried document is not read again");
    return Outcome::kNoTrailer;
  }
  gsize length = 0;
  const void *bytes = g_bytes_get_data(document, &length);
  char *text = filter->reader && length <= G_MAXUINT32
                   ? zarn::demux::reader_text(*filter->reader, length)
                   : NULL;
  if (!text) {
    GST_WARNING_OBJECT(filter, "no memory for a metadata document of %" G_GSIZE_FORMAT
                       " bytes: not restored", length);
    return Outcome::kRefused;
  }
  if (length != 0)
    std::memcpy(text, bytes, length);
  *buf = gst_buffer_make_writable(*buf);
  if (length == 0)
    return Outcome::kEmptyTrailer;
  if (restore_stream(filter, length, *buf, document)) {
    attach_analytics(filter, *buf);
    return Outcome::kRestored;
  }
  GST_WARNING_OBJECT(filter, "the document carried by a meta was refused");
  return Outcome::kRefused;
}

// A batch of the SDK's stream muxer on a server: each camera's document,
// carried into its frame, is restored into that frame. The batch's bytes
// are surfaces, never a payload: they are neither read nor cut.
static Outcome restore_into_batch(Gstzarnnvmetademux *filter, GstBuffer **buf) {
  if (!filter->reader) {
    GST_WARNING_OBJECT(filter, "no document reader: the batch is not restored");
    return Outcome::kRefused;
  }
  zarn::demux::FrameStyle style;
  GST_OBJECT_LOCK(filter);
  style.unique_component_id = filter->unique_component_id;
  for (gchar **label = filter->labels; label && *label; label++)
    style.labels.emplace_back(*label);
  GST_OBJECT_UNLOCK(filter);
  style.width = filter->width;
  style.height = filter->height;
  // A buffer shared with others is copied, its batch with it.
  *buf = gst_buffer_make_writable(*buf);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(*buf);
  if (!batch)
    return Outcome::kNoTrailer;
  const zarn::demux::FrameOutcome outcome =
      zarn::demux::restore_into_frames(*filter->reader, batch, style);
  if (outcome.refused)
    GST_WARNING_OBJECT(filter, "%u frames' documents of the batch refused", outcome.refused);
  if (outcome.restored)
    return Outcome::kRestored;
  return outcome.refused ? Outcome::kRefused : Outcome::kNoTrailer;
}

// Whether the buffer is a batch of the SDK's stream muxer whose frames the
// demux restores into.
static bool is_server_batch(Gstzarnnvmetademux *filter, GstBuffer *buf) {
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buf);
  if (!batch)
    return false;
  if (filter->batched_memory)
    return true;
  nvds_acquire_meta_lock(batch);
  const bool carries = zarn::batch_carries_documents(*batch);
  nvds_release_meta_lock(batch);
  return carries;
}

// Counts the buffer, and tells the application of refused documents: the
// first at once, then at most once a second while refusals go on, so that
// a damaged link does not flood the bus.
static void count(Gstzarnnvmetademux *filter, Outcome outcome) {
  bool post = false;
  guint64 refused;
  GST_OBJECT_LOCK(filter);
  filter->buffers++;
  if (outcome == Outcome::kRestored)
    filter->restored++;
  if (outcome == Outcome::kNoTrailer || outcome == Outcome::kRefused)
    filter->untouched++;
  if (outcome == Outcome::kRefused) {
    filter->refused++;
    const gint64 now = g_get_monotonic_time();
    if (filter->refusal_posted == 0 || now - filter->refusal_posted >= G_USEC_PER_SEC) {
      filter->refusal_posted = now;
      post = true;
    }
  }
  refused = filter->refused;
  GST_OBJECT_UNLOCK(filter);
  if (post)
    GST_ELEMENT_WARNING(filter, STREAM, DECODE,
                        ("Metadata document refused: the buffer was passed on untouched."),
                        ("%" G_GUINT64_FORMAT " documents refused so far; see the element's "
                         "WARNING log for why", refused));
}

static GstFlowReturn gst_zarnnvmetademux_chain(GstPad * /*pad*/, GstObject *parent,
                                               GstBuffer *buf) {
  Gstzarnnvmetademux *filter = GST_ZARNNVMETADEMUX(parent);
  using zarn::carrier::Found;

  if (is_server_batch(filter, buf)) {
    Outcome outcome = Outcome::kRefused;
    zarn::guarded(GST_CAT_DEFAULT, GST_OBJECT(filter), "batch not restored",
                  [&] { outcome = restore_into_batch(filter, &buf); });
    count(filter, outcome);
    return gst_pad_push(filter->srcpad, buf);
  }

  // On H.264 and H.265 the document may be in an SEI message; anything
  // without one may still end in a trailer.
  zarn::carrier::Location where;
  const Carrier *carrier = &kSei;
  const char *why = "";
  Found found = zarn::carrier::sei::locate(buf, filter->stream, &where, &why);
  GBytes *carried = NULL;
  if (found == Found::kNone) {
    // A buffer that carries its document as a meta has none in its bytes:
    // a decoded frame ends in pixels, never in a trailer.
    carried = zarn::demux::carried_document(buf);
    // The SDK's memory holds a surface, never a payload with a trailer.
    if (!carried && !filter->batched_memory) {
      carrier = &kTrailer;
      found = zarn::carrier::trailer::locate(buf, &where);
    }
  }
  if (carried) {
    Outcome outcome = Outcome::kRefused;
    zarn::guarded(GST_CAT_DEFAULT, GST_OBJECT(filter), "metadata not restored",
                  [&] { outcome = restore_carried(filter, &buf, carried); });
    g_bytes_unref(carried);
    count(filter, outcome);
    return gst_pad_push(filter->srcpad, buf);
  }
  if (found == Found::kNone) {
    GST_WARNING_OBJECT(filter, "buffer of %" G_GSIZE_FORMAT
                       " bytes holds no valid metadata trailer, passed on untouched",
                       gst_buffer_get_size(buf));
    count(filter, Outcome::kNoTrailer);
    return gst_pad_push(filter->srcpad, buf);
  }
  if (found == Found::kDamaged) {
    GST_WARNING_OBJECT(filter, "access unit of %" G_GSIZE_FORMAT " bytes passed on untouched: "
                       "its metadata SEI message is damaged (%s)", gst_buffer_get_size(buf), why);
    count(filter, Outcome::kRefused);
    return gst_pad_push(filter->srcpad, buf);
  }

  // Taking the carrier out and attaching metadata need a buffer of our own.
  buf = gst_buffer_make_writable(buf);

  if (carrier == &kTrailer && where.start == 0)
    GST_WARNING_OBJECT(filter, "trailer fills the whole buffer: no payload, trailer left in place");
  Outcome outcome = Outcome::kRefused;
  zarn::guarded(GST_CAT_DEFAULT, GST_OBJECT(filter), "metadata not restored", [&] {
    if (where.length == 0) {
      carrier->remove(buf, where);
      outcome = Outcome::kEmptyTrailer;
    } else if (restore(filter, buf, *carrier, where)) {
      outcome = Outcome::kRestored;
    }
  });
  count(filter, outcome);
  return gst_pad_push(filter->srcpad, buf);
}

static gboolean zarnnvmetademux_init(GstPlugin *plugin) {
  zarn::demux::ensure_debug_category();
  // Registered while GStreamer loads one plug-in at a time: the other
  // plug-in then finds the document meta by its name.
  zarn_document_meta_get_info();
  return gst_element_register(plugin, "zarnnvmetademux", GST_RANK_NONE,
                              GST_TYPE_ZARNNVMETADEMUX);
}

// Written out rather than made with GST_PLUGIN_DEFINE so that it names
// GStreamer 1.14, the oldest version the plug-in runs on, whatever headers
// it is built with.
static const GstPluginDesc gst_plugin_desc = {
    1,
    14,
    "zarnnvmetademux",
    "Template zarnnvmetademux",
    zarnnvmetademux_init,
    "0.1",
    "LGPL",
    "myfirstzarnnvmetademux",
    "GStreamer",
    "https://gstreamer.freedesktop.org/",
    NULL,
    {NULL, NULL, NULL, NULL},
};

const GstPluginDesc *gst_plugin_zarnnvmetademux_get_desc(void) {
  return &gst_plugin_desc;
}

void gst_plugin_zarnnvmetademux_register(void) {
  zarn::register_static(gst_plugin_desc);
}
