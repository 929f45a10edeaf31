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
#include "demux_properties.h"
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

static GstStaticPadTemplate sink_factory =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("ANY"));

static GstStaticPadTemplate src_factory =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("ANY"));

#define gst_zarnnvmetademux_parent_class parent_class
G_DEFINE_TYPE(Gstzarnnvmetademux, gst_zarnnvmetademux, GST_TYPE_ELEMENT);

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

  gobject_class->set_property = zarn::demux::set_property;
  gobject_class->get_property = zarn::demux::get_property;
  gobject_class->finalize = gst_zarnnvmetademux_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR(gst_zarnnvmetademux_change_state);

  zarn::demux::install_properties(gobject_class);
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
  filter->restore = zarn::demux::RESTORE_BATCH;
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
// Restores the document's records onto the buffer and, by the "restore"
// property, the batch or the document for the stream muxer. In front of a
// stream muxer the document goes before the records, so that the records
// stay the buffer's first DeepStream metas, as without it.
static bool restore_stream(Gstzarnnvmetademux *filter, std::size_t length, GstBuffer *buf,
                           GBytes *document) {
  if (!zarn::demux::restore_mode_is_frame_meta(filter))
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
  const zarn::demux::FrameStyle style = zarn::demux::frame_style(filter);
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
