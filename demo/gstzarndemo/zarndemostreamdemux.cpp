// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemostreamdemux: the SDK's stream demuxer for the batches of
// zarndemostreammux. Each frame of a batch leaves on the request pad
// src_N of its pad_index, as a buffer of its own pixels (frame batch_id of
// the batch) that carries a batch of that one frame; the metas the newer
// stream muxer kept for the frame (NVDS_BUFFER_GST_AS_FRAME_USER_META) go
// back onto the buffer. Frames of a pad that nobody requested are dropped.

#include <cstdio>
#include <map>
#include <vector>

#include <gst/video/video.h>

#include "nvds_standin.h"
#include "zarndemo.h"

struct ZarnDemoStreamdemux {
  GstElement parent;
  GstPad *sinkpad;
  // pad_index to its source pad; under the object lock.
  std::map<guint, GstPad *> *pads;
  // The size of one frame of the batch, from the caps; 0 for not video.
  gsize frame_size;
  GstFlowReturn combined;
};
struct ZarnDemoStreamdemuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoStreamdemux, zarn_demo_streamdemux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src_%u", GST_PAD_SRC, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);

namespace {

// The frame's own buffer: its pixels, its time, and a batch of one frame.
GstBuffer *frame_buffer(ZarnDemoStreamdemux *self, GstBuffer *batch_buffer,
                        const NvDsFrameMeta *frame) {
  const gsize size = self->frame_size;
  const gsize offset = size * frame->batch_id;
  if (size == 0 || offset + size > gst_buffer_get_size(batch_buffer))
    return NULL;
  GstBuffer *out = gst_buffer_copy_region(
      batch_buffer,
      static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_MEMORY | GST_BUFFER_COPY_FLAGS |
                                      GST_BUFFER_COPY_TIMESTAMPS),
      offset, size);
  GST_BUFFER_PTS(out) = frame->buf_pts;
  GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;

  NvDsBatchMeta *batch = nvds_create_batch_meta(1);
  nvds_acquire_meta_lock(batch);
  NvDsFrameMeta *copy = nvds_acquire_frame_meta_from_pool(batch);
  nvds_copy_frame_meta(const_cast<NvDsFrameMeta *>(frame), copy);
  copy->batch_id = 0;
  nvds_add_frame_meta_to_batch(batch, copy);
  nvds_release_meta_lock(batch);
  zarn_standin_copy_frame_gst_metas_to_buffer(frame, out);
  zarn_standin_attach_batch(out, batch);
  return out;
}

GstFlowReturn combine(GstFlowReturn a, GstFlowReturn b) {
  if (a == GST_FLOW_NOT_LINKED)
    return b;
  if (b == GST_FLOW_NOT_LINKED)
    return a;
  return a < b ? a : b;
}

GstFlowReturn sink_chain(GstPad * /*pad*/, GstObject *parent, GstBuffer *buffer) {
  auto *self = reinterpret_cast<ZarnDemoStreamdemux *>(parent);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buffer);
  GstFlowReturn ret = GST_FLOW_OK;
  bool pushed = false;
  if (batch) {
    nvds_acquire_meta_lock(batch);
    for (GList *l = batch->frame_meta_list; l; l = l->next) {
      auto *frame = static_cast<NvDsFrameMeta *>(l->data);
      GST_OBJECT_LOCK(self);
      auto found = self->pads->find(frame->pad_index);
      GstPad *src = found == self->pads->end() ? NULL : GST_PAD(gst_object_ref(found->second));
      GST_OBJECT_UNLOCK(self);
      if (!src)
        continue;
      GstBuffer *out = frame_buffer(self, buffer, frame);
      if (out) {
        // Pushed without the batch's lock: downstream may take it again.
        nvds_release_meta_lock(batch);
        GstFlowReturn r = gst_pad_push(src, out);
        nvds_acquire_meta_lock(batch);
        ret = pushed ? combine(ret, r) : r;
        pushed = true;
      } else {
        GST_WARNING_OBJECT(self, "frame %u of the batch is not in its buffer", frame->batch_id);
      }
      gst_object_unref(src);
    }
    nvds_release_meta_lock(batch);
  }
  gst_buffer_unref(buffer);
  // A camera nobody listens to is no error of the others.
  return ret == GST_FLOW_NOT_LINKED ? GST_FLOW_OK : ret;
}

gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  auto *self = reinterpret_cast<ZarnDemoStreamdemux *>(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps *caps;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo info;
    self->frame_size = gst_video_info_from_caps(&info, caps) ? GST_VIDEO_INFO_SIZE(&info) : 0;
  }
  // Every camera's pad gets every event; a pad whose peer refuses one
  // stops no other.
  std::vector<GstPad *> pads;
  GST_OBJECT_LOCK(self);
  for (auto &entry : *self->pads)
    pads.push_back(GST_PAD(gst_object_ref(entry.second)));
  GST_OBJECT_UNLOCK(self);
  for (GstPad *src : pads) {
    gst_pad_push_event(src, gst_event_ref(event));
    gst_object_unref(src);
  }
  (void)pad;
  gst_event_unref(event);
  return TRUE;
}

} // namespace

static GstPad *request_new_pad(GstElement *element, GstPadTemplate *templ, const gchar *name,
                               const GstCaps * /*caps*/) {
  auto *self = reinterpret_cast<ZarnDemoStreamdemux *>(element);
  guint index = 0;
  GST_OBJECT_LOCK(self);
  if (name) {
    if (sscanf(name, "src_%u", &index) != 1) {
      GST_OBJECT_UNLOCK(self);
      return NULL;
    }
  } else {
    while (self->pads->count(index))
      index++;
  }
  if (self->pads->count(index)) {
    GST_OBJECT_UNLOCK(self);
    return NULL;
  }
  gchar *pad_name = g_strdup_printf("src_%u", index);
  GstPad *pad = gst_pad_new_from_template(templ, pad_name);
  g_free(pad_name);
  (*self->pads)[index] = pad;
  GST_OBJECT_UNLOCK(self);
  gst_pad_use_fixed_caps(pad);
  gst_pad_set_active(pad, TRUE);
  // A pad requested while the stream runs gets its sticky events.
  gst_pad_sticky_events_foreach(self->sinkpad,
                                [](GstPad *, GstEvent **event, gpointer data) -> gboolean {
                                  gst_pad_store_sticky_event(static_cast<GstPad *>(data), *event);
                                  return TRUE;
                                },
                                pad);
  gst_element_add_pad(element, pad);
  return pad;
}

static void release_pad(GstElement *element, GstPad *pad) {
  auto *self = reinterpret_cast<ZarnDemoStreamdemux *>(element);
  GST_OBJECT_LOCK(self);
  for (auto it = self->pads->begin(); it != self->pads->end(); ++it)
    if (it->second == pad) {
      self->pads->erase(it);
      break;
    }
  GST_OBJECT_UNLOCK(self);
  gst_element_remove_pad(element, pad);
}

static void finalize(GObject *object) {
  delete reinterpret_cast<ZarnDemoStreamdemux *>(object)->pads;
  G_OBJECT_CLASS(zarn_demo_streamdemux_parent_class)->finalize(object);
}

static void zarn_demo_streamdemux_class_init(ZarnDemoStreamdemuxClass *klass) {
  auto *element_class = GST_ELEMENT_CLASS(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  element_class->request_new_pad = request_new_pad;
  element_class->release_pad = release_pad;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Demo stream demuxer", "Video/Demuxer",
                                        "Gives each camera's frames of a DeepStream batch on "
                                        "the pad of its pad_index",
                                        "zarn developers <dev@zarn.invalid>");
}

static void zarn_demo_streamdemux_init(ZarnDemoStreamdemux *self) {
  self->pads = new std::map<guint, GstPad *>;
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
}
