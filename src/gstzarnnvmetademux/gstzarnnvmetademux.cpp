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

using zarn::carrier::Carrier;
using zarn::carrier::Found;
using zarn::carrier::Location;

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

// GStreamer's analytics metas beside the SDK's, where the build has them,
// made from the document while its texts are still the reader's.
static std::function<void(const zarn::model::Document &)> analytics_of(Gstzarnnvmetademux *filter,
                                                                       GstBuffer *buf) {
#if ZARN_HAVE_ANALYTICS
  return [filter, buf](const zarn::model::Document &document) {
    zarn::demux::attach_analytics(GST_OBJECT(filter), document, buf, filter->width,
                                  filter->height);
  };
#else
  (void)filter;
  (void)buf;
  return nullptr;
#endif
}

// What became of a buffer's documents.
enum class Outcome {
  kRestored, // restored, and taken out of the bytes
  kEmpty,    // an empty document: nothing to restore, taken out
  kAbsent,   // none of ours, or restored before: passed on untouched
  kRefused,  // not valid: passed on untouched
};

// Restores a stream's document onto the buffer: its records and, by the
// "restore" property, the batch or the document for the stream muxer. In
// front of a stream muxer the document goes before the records, so that the
// records stay the buffer's first DeepStream metas, as without it.
static bool restore_stream(Gstzarnnvmetademux *filter, std::size_t length, GstBuffer *buf,
                           GBytes *document) {
  if (!zarn::demux::restore_mode_is_frame_meta(filter))
    return zarn::demux::restore_document(*filter->reader, length, buf, true,
                                         analytics_of(filter, buf));
  NvDsMeta *carried = zarn::add_document_nvds_meta(buf, document);
  if (!carried)
    GST_WARNING_OBJECT(filter, "cannot attach the document for the stream muxer");
  if (zarn::demux::restore_document(*filter->reader, length, buf, false))
    return true;
  if (carried)
    gst_buffer_remove_meta(buf, &carried->meta);
  return false;
}

// Restores the document at `where` onto the (writable) buffer, or into the
// frame of its batch that carries it, and takes it out of the bytes. The
// document's bytes go straight from where the carrier keeps them into the
// reader, which needs them padded; memory blocks are never merged. The
// carrier is taken out only once its document has been read: a length
// damaged in transit points into the payload or into the document, and
// cutting there would corrupt the payload.
static Outcome restore_one(Gstzarnnvmetademux *filter, GstBuffer **buf, const Carrier &carrier,
                           const Location &where, const zarn::demux::FrameStyle *into_frames) {
  if (where.length == 0) {
    carrier.remove(*buf, where);
    return Outcome::kEmpty;
  }
  char *text = zarn::demux::reader_text(*filter->reader, where.length);
  if (!text) {
    GST_WARNING_OBJECT(filter, "no memory for a metadata document of %u bytes: not restored",
                       where.length);
    return Outcome::kRefused;
  }
  if (!carrier.read(*buf, where, text)) {
    GST_WARNING_OBJECT(filter, "cannot read the metadata document: not restored");
    return Outcome::kRefused;
  }
  if (into_frames) {
    switch (zarn::demux::restore_into_frame(*filter->reader, gst_buffer_get_nvds_batch_meta(*buf),
                                            where.index, where.length, *into_frames)) {
    case zarn::demux::FrameOutcome::kRestored:
      return Outcome::kRestored;
    case zarn::demux::FrameOutcome::kAlready:
      return Outcome::kAbsent;
    default:
      return Outcome::kRefused;
    }
  }
  // A decoder after the demux drops the restored metadata but carries the
  // document meta to the frame, where another demux restores it again.
  // Taken before the reader lets go of a large document's text.
  GBytes *kept = carrier.in_bytes() || zarn::demux::restore_mode_is_frame_meta(filter)
                     ? g_bytes_new(text, where.length)
                     : NULL;
  const bool restored = restore_stream(filter, where.length, *buf, kept);
  if (restored) {
    if (carrier.in_bytes()) {
      gst_buffer_add_zarn_document_meta(*buf, kept);
      carrier.remove(*buf, where);
    }
  }
  if (kept)
    g_bytes_unref(kept);
  if (!restored) {
    GST_WARNING_OBJECT(filter, carrier.in_bytes() ? "buffer of %" G_GSIZE_FORMAT
                       " bytes passed on untouched" : "the document carried by a meta of a "
                       "buffer of %" G_GSIZE_FORMAT " bytes was refused",
                       gst_buffer_get_size(*buf));
    return Outcome::kRefused;
  }
  return Outcome::kRestored;
}

// The carrier of the buffer's document, and where its first one lies.
struct Choice {
  const Carrier *carrier = nullptr;
  Found found = Found::kNone;
  Location where;
  const char *why = "";
};

// The frames of a batch of the SDK's stream muxer on a server, whose bytes
// are surfaces, never a payload; on H.264 and H.265 an SEI message; a
// document carried by a meta: a decoded frame after `demux ! parser !
// decoder`, or after a parser that copied the SEI message into a meta;
// else a trailer, but never in the SDK's memory.
static Choice choose_carrier(Gstzarnnvmetademux *filter, GstBuffer *buf,
                             const zarn::carrier::Carriers &carriers) {
  Choice choice;
  const Carrier *candidates[] = {&carriers.frames, &carriers.sei_message, &carriers.meta,
                                 filter->batched_memory ? nullptr : &carriers.trailer};
  for (const Carrier *carrier : candidates) {
    if (!carrier)
      break;
    choice.carrier = carrier;
    choice.found = carrier->locate(buf, 0, &choice.where, &choice.why);
    if (choice.found != Found::kNone)
      break;
    if (carrier == &carriers.frames && filter->batched_memory &&
        gst_buffer_get_nvds_batch_meta(buf))
      break;
  }
  return choice;
}

static Outcome restore(Gstzarnnvmetademux *filter, GstBuffer **buf,
                       const zarn::carrier::Carriers &carriers, const Choice &choice) {
  const Carrier &carrier = *choice.carrier;
  if (choice.found == Found::kNone) {
    if (&carrier == &carriers.trailer)
      GST_WARNING_OBJECT(filter, "buffer of %" G_GSIZE_FORMAT
                         " bytes holds no valid metadata trailer, passed on untouched",
                         gst_buffer_get_size(*buf));
    return Outcome::kAbsent;
  }
  if (choice.found == Found::kDamaged) {
    GST_WARNING_OBJECT(filter, "buffer of %" G_GSIZE_FORMAT " bytes passed on untouched: its "
                       "metadata document is damaged (%s)", gst_buffer_get_size(*buf), choice.why);
    return Outcome::kRefused;
  }
  // A meta's document on a buffer that has DeepStream metadata: a demux
  // before restored it, and no decoder has dropped it since.
  if (&carrier == &carriers.meta && gst_buffer_get_nvds_meta(*buf)) {
    GST_DEBUG_OBJECT(filter, "buffer already restored: its carried document is not read again");
    return Outcome::kAbsent;
  }
  if (!filter->reader) {
    GST_WARNING_OBJECT(filter, "no document reader: not restored");
    return Outcome::kRefused;
  }
  // Taking the carrier out and attaching metadata need a buffer of our
  // own; a shared batch is copied with it.
  *buf = gst_buffer_make_writable(*buf);
  if (&carrier == &carriers.trailer && choice.where.start == 0)
    GST_WARNING_OBJECT(filter, "trailer fills the whole buffer: no payload, trailer left in place");

  zarn::demux::FrameStyle style;
  const bool into_frames = &carrier == &carriers.frames;
  if (into_frames)
    style = zarn::demux::frame_style(filter);
  guint restored = 0, refused = 0, empty = 0;
  Location where = choice.where;
  const char *why = "";
  for (Found found = choice.found; found == Found::kOurs;
       found = carrier.locate(*buf, where.index + 1, &where, &why)) {
    switch (restore_one(filter, buf, carrier, where, into_frames ? &style : nullptr)) {
    case Outcome::kRestored: restored++; break;
    case Outcome::kRefused: refused++; break;
    case Outcome::kEmpty: empty++; break;
    case Outcome::kAbsent: break;
    }
  }
  if (into_frames && refused)
    GST_WARNING_OBJECT(filter, "%u frames' documents of the batch refused", refused);
  if (restored)
    return Outcome::kRestored;
  if (refused)
    return Outcome::kRefused;
  return empty ? Outcome::kEmpty : Outcome::kAbsent;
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
  if (outcome == Outcome::kAbsent || outcome == Outcome::kRefused)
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
  const zarn::carrier::Carriers carriers(filter->stream);
  Outcome outcome = Outcome::kRefused;
  zarn::guarded(GST_CAT_DEFAULT, GST_OBJECT(filter), "metadata not restored", [&] {
    outcome = restore(filter, &buf, carriers, choose_carrier(filter, buf, carriers));
  });
  count(filter, outcome);
  return gst_pad_push(filter->srcpad, buf);
}

static gboolean zarnnvmetademux_init(GstPlugin *plugin) {
  zarn::demux::ensure_debug_category();
  return zarn::register_element(plugin, "zarnnvmetademux", GST_TYPE_ZARNNVMETADEMUX);
}

ZARN_PLUGIN_DESCRIPTOR(zarnnvmetademux, zarnnvmetademux_init)
