// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemostreammux: the SDK's stream muxer as its headers and documentation
// describe it, on system memory. Request pads sink_%u, one per camera; each
// output buffer is a batch of up to "batch-size" frames, one per pad, with
// the frames' pixels back to back (frame batch_id at batch_id times the
// frame size), scaled to "width" x "height" when those are set.
//
// A batch goes out when every pad that has not ended holds a frame, when
// "batch-size" frames are waiting, or "batched-push-timeout" microseconds
// of wall-clock time after its first frame arrived: a camera that stops
// sending over UDP sends no EOS either.
//
// What reaches the frames of a batch ("new-muxer"):
//   classic:  each NvDsMeta with a gst_to_nvds_meta_transform_func becomes a
//             frame user meta of its type; nothing else of the input buffer
//             does, a batch on it neither.
//   newer:    the same, and every other meta goes, copied, into one frame
//             user meta of type NVDS_BUFFER_GST_AS_FRAME_USER_META; the
//             frames of a batch already on the input are copied as they are,
//             only their batch_id set.
// With one pad and no other property it makes a batch of one frame of each
// buffer at once, on the buffer's own memory.

#include <cstdio>
#include <vector>

#include <gst/video/video.h>

#include "nvds_standin.h"
#include "zarndemo.h"
#include "zarndemo_properties.h"

struct ZarnDemoStreammuxPad {
  GstPad *pad;
  guint index;
  GstBuffer *pending;
  gboolean eos;
  GstCaps *caps;
  gboolean has_info; // video caps
  GstVideoInfo info;
  gint frame_num;
  GstVideoConverter *converter;
  GstVideoInfo converter_in;
};

struct ZarnDemoStreammux {
  GstElement parent;
  GstPad *srcpad;

  // Properties, under the object lock.
  guint batch_size;
  gint width;
  gint height;
  gint timeout_us;
  gboolean new_muxer;

  // Pads and waiting frames, under `lock`; `cond` wakes chain functions
  // that wait for their frame to be taken and the timer.
  GMutex lock;
  GCond cond;
  std::vector<ZarnDemoStreammuxPad *> *pads;
  guint next_index;
  gboolean flushing;
  gint64 batch_started; // monotonic µs of the waiting batch's first frame, 0 for none
  guint next_first;     // the pad a batch of fewer frames than pads starts at
  gboolean eos_sent;
  gboolean stopping;
  GThread *timer;

  // Taking a batch and pushing it, in order.
  GMutex push_lock;
  gboolean started_src;
  GstCaps *out_caps;
  GstVideoInfo out_info;
  gboolean has_out_info;
  GstFlowReturn last_flow;
};
struct ZarnDemoStreammuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoStreammux, zarn_demo_streammux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

namespace {

struct Frame {
  ZarnDemoStreammuxPad *pad;
  GstBuffer *buffer;
};

void clear_buffer(GstBuffer **buffer) {
  if (*buffer)
    gst_buffer_unref(*buffer);
  *buffer = NULL;
}

ZarnDemoStreammuxPad *pad_data(GstPad *pad) {
  return static_cast<ZarnDemoStreammuxPad *>(gst_pad_get_element_private(pad));
}

// Call with the lock held.
bool batch_ready(ZarnDemoStreammux *self, gint64 now) {
  guint waiting = 0, open = 0;
  for (auto *p : *self->pads) {
    waiting += p->pending != NULL;
    open += p->pending || !p->eos;
  }
  if (waiting == 0)
    return false;
  GST_OBJECT_LOCK(self);
  const guint batch_size = MAX(self->batch_size, 1u);
  const gint64 timeout = self->timeout_us;
  GST_OBJECT_UNLOCK(self);
  return waiting >= batch_size || waiting == open ||
         (timeout > 0 && now >= self->batch_started + timeout);
}

// Takes up to batch-size waiting frames, starting after the pad the last
// partial batch started at. Call with the lock held.
std::vector<Frame> take_batch(ZarnDemoStreammux *self) {
  GST_OBJECT_LOCK(self);
  const guint batch_size = MAX(self->batch_size, 1u);
  GST_OBJECT_UNLOCK(self);
  std::vector<Frame> frames;
  const guint n = static_cast<guint>(self->pads->size());
  for (guint k = 0; k < n && frames.size() < batch_size; k++) {
    ZarnDemoStreammuxPad *p = (*self->pads)[(self->next_first + k) % n];
    if (!p->pending)
      continue;
    frames.push_back({p, p->pending});
    p->pending = NULL;
  }
  if (n)
    self->next_first = (self->next_first + 1) % n;
  self->batch_started = 0;
  for (auto *p : *self->pads)
    if (p->pending && self->batch_started == 0)
      self->batch_started = g_get_monotonic_time();
  g_cond_broadcast(&self->cond);
  return frames;
}

bool all_ended(ZarnDemoStreammux *self) {
  for (auto *p : *self->pads)
    if (!p->eos || p->pending)
      return false;
  return !self->pads->empty();
}

// Stream start, then (after the caps) the segment: the first camera's time
// line serves for the batch.
void start_src(ZarnDemoStreammux *self) {
  if (self->started_src)
    return;
  gchar *id = g_strdup_printf("zarndemostreammux-%p", static_cast<void *>(self));
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(id));
  g_free(id);
}

void start_segment(ZarnDemoStreammux *self, const Frame &first) {
  if (self->started_src)
    return;
  self->started_src = TRUE;
  GstEvent *segment = gst_pad_get_sticky_event(first.pad->pad, GST_EVENT_SEGMENT, 0);
  if (!segment) {
    GstSegment time;
    gst_segment_init(&time, GST_FORMAT_TIME);
    segment = gst_event_new_segment(&time);
  }
  gst_pad_push_event(self->srcpad, segment);
}

// The batch's caps: the first frame's, scaled when width and height are set
// on video. Other caps pass as they are, and so do their bytes.
bool update_out_caps(ZarnDemoStreammux *self, const Frame &first) {
  if (!first.pad->caps)
    return false;
  GstCaps *caps;
  GST_OBJECT_LOCK(self);
  const gint width = self->width, height = self->height;
  GST_OBJECT_UNLOCK(self);
  if (first.pad->has_info && width > 0 && height > 0) {
    GstVideoInfo info = first.pad->info;
    gst_video_info_set_format(&info, GST_VIDEO_INFO_FORMAT(&first.pad->info), width, height);
    info.fps_n = first.pad->info.fps_n;
    info.fps_d = first.pad->info.fps_d;
    caps = gst_video_info_to_caps(&info);
  } else {
    caps = gst_caps_ref(first.pad->caps);
  }
  if (self->out_caps && gst_caps_is_equal(caps, self->out_caps)) {
    gst_caps_unref(caps);
    return true;
  }
  if (self->out_caps)
    gst_caps_unref(self->out_caps);
  self->out_caps = caps;
  self->has_out_info = gst_video_info_from_caps(&self->out_info, caps);
  return gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
}

// The frame's pixels as the batch holds them: its own memory when no
// scaling is asked for, else converted into a new block.
void append_frame(ZarnDemoStreammux *self, GstBuffer *out, const Frame &f) {
  const GstVideoInfo &in = f.pad->info;
  const GstVideoInfo &want = self->out_info;
  if (!f.pad->has_info || !self->has_out_info ||
      (GST_VIDEO_INFO_WIDTH(&in) == GST_VIDEO_INFO_WIDTH(&want) &&
       GST_VIDEO_INFO_HEIGHT(&in) == GST_VIDEO_INFO_HEIGHT(&want) &&
       GST_VIDEO_INFO_FORMAT(&in) == GST_VIDEO_INFO_FORMAT(&want))) {
    gst_buffer_copy_into(out, f.buffer, GST_BUFFER_COPY_MEMORY, 0, -1);
    return;
  }
  GstBuffer *scaled = gst_buffer_new_allocate(NULL, GST_VIDEO_INFO_SIZE(&want), NULL);
  if (!f.pad->converter || !gst_video_info_is_equal(&f.pad->converter_in, &in)) {
    if (f.pad->converter)
      gst_video_converter_free(f.pad->converter);
    f.pad->converter = gst_video_converter_new(const_cast<GstVideoInfo *>(&in),
                                               const_cast<GstVideoInfo *>(&want), NULL);
    f.pad->converter_in = in;
  }
  GstVideoFrame src, dst;
  if (f.pad->converter &&
      gst_video_frame_map(&src, const_cast<GstVideoInfo *>(&in), f.buffer, GST_MAP_READ)) {
    if (gst_video_frame_map(&dst, const_cast<GstVideoInfo *>(&want), scaled, GST_MAP_WRITE)) {
      gst_video_converter_frame(f.pad->converter, &src, &dst);
      gst_video_frame_unmap(&dst);
    }
    gst_video_frame_unmap(&src);
  }
  gst_buffer_copy_into(out, scaled, GST_BUFFER_COPY_MEMORY, 0, -1);
  gst_buffer_unref(scaled);
}

// The frame meta of one input: a copy of each frame of a batch it already
// carries (newer muxer only), or a new frame.
void add_frames(NvDsBatchMeta *batch, const Frame &f, guint batch_id, bool new_muxer) {
  NvDsBatchMeta *carried = new_muxer ? gst_buffer_get_nvds_batch_meta(f.buffer) : NULL;
  if (carried) {
    nvds_acquire_meta_lock(carried);
    for (GList *l = carried->frame_meta_list; l; l = l->next) {
      NvDsFrameMeta *frame = nvds_acquire_frame_meta_from_pool(batch);
      nvds_copy_frame_meta(static_cast<NvDsFrameMeta *>(l->data), frame);
      frame->batch_id = batch_id;
      zarn_standin_nvds_metas_to_frame(f.buffer, batch, frame, FALSE);
      zarn_standin_copy_gst_meta_to_frame_meta(f.buffer, batch, frame);
      nvds_add_frame_meta_to_batch(batch, frame);
    }
    nvds_release_meta_lock(carried);
    return;
  }
  NvDsFrameMeta *frame = nvds_acquire_frame_meta_from_pool(batch);
  frame->pad_index = f.pad->index;
  frame->source_id = f.pad->index;
  frame->batch_id = batch_id;
  frame->frame_num = f.pad->frame_num++;
  frame->buf_pts = GST_BUFFER_PTS(f.buffer);
  frame->num_surfaces_per_frame = 1;
  frame->source_frame_width = GST_VIDEO_INFO_WIDTH(&f.pad->info);
  frame->source_frame_height = GST_VIDEO_INFO_HEIGHT(&f.pad->info);
  zarn_standin_nvds_metas_to_frame(f.buffer, batch, frame, FALSE);
  if (new_muxer)
    zarn_standin_copy_gst_meta_to_frame_meta(f.buffer, batch, frame);
  nvds_add_frame_meta_to_batch(batch, frame);
}

// Makes the batch buffer of the frames taken and pushes it. Call with the
// push lock held.
GstFlowReturn push_batch(ZarnDemoStreammux *self, const std::vector<Frame> &frames) {
  if (frames.empty())
    return GST_FLOW_OK;
  start_src(self);
  GstFlowReturn ret = GST_FLOW_OK;
  if (!update_out_caps(self, frames.front())) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("no caps for the batch"));
    ret = GST_FLOW_NOT_NEGOTIATED;
  }
  start_segment(self, frames.front());
  GST_OBJECT_LOCK(self);
  const guint batch_size = MAX(self->batch_size, 1u);
  const bool new_muxer = self->new_muxer;
  GST_OBJECT_UNLOCK(self);
  GstBuffer *out = gst_buffer_new();
  NvDsBatchMeta *batch = nvds_create_batch_meta(batch_size);
  nvds_acquire_meta_lock(batch);
  for (guint i = 0; i < frames.size() && ret == GST_FLOW_OK; i++) {
    append_frame(self, out, frames[i]);
    add_frames(batch, frames[i], i, new_muxer);
  }
  nvds_release_meta_lock(batch);
  gst_buffer_copy_into(out, frames.front().buffer,
                       static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS |
                                                       GST_BUFFER_COPY_TIMESTAMPS),
                       0, -1);
  zarn_standin_attach_batch(out, batch);
  for (const Frame &f : frames)
    gst_buffer_unref(f.buffer);
  if (ret != GST_FLOW_OK) {
    gst_buffer_unref(out);
    return ret;
  }
  return gst_pad_push(self->srcpad, out);
}

// Pushes every batch that is ready, and EOS once every pad has ended and
// nothing waits. Call with neither lock held.
GstFlowReturn push_ready(ZarnDemoStreammux *self) {
  GstFlowReturn ret = GST_FLOW_OK;
  g_mutex_lock(&self->push_lock);
  for (;;) {
    g_mutex_lock(&self->lock);
    if (self->flushing || !batch_ready(self, g_get_monotonic_time())) {
      const bool eos = !self->flushing && all_ended(self) && !self->eos_sent;
      if (eos)
        self->eos_sent = TRUE;
      g_mutex_unlock(&self->lock);
      if (eos)
        gst_pad_push_event(self->srcpad, gst_event_new_eos());
      break;
    }
    std::vector<Frame> frames = take_batch(self);
    g_mutex_unlock(&self->lock);
    ret = push_batch(self, frames);
    self->last_flow = ret;
    if (ret != GST_FLOW_OK)
      break;
  }
  g_mutex_unlock(&self->push_lock);
  return ret;
}

gpointer timer_loop(gpointer data) {
  auto *self = static_cast<ZarnDemoStreammux *>(data);
  g_mutex_lock(&self->lock);
  while (!self->stopping) {
    GST_OBJECT_LOCK(self);
    const gint64 timeout = self->timeout_us;
    GST_OBJECT_UNLOCK(self);
    if (self->batch_started == 0 || timeout <= 0) {
      g_cond_wait_until(&self->cond, &self->lock, g_get_monotonic_time() + 100000);
      continue;
    }
    const gint64 deadline = self->batch_started + timeout;
    if (g_get_monotonic_time() < deadline) {
      g_cond_wait_until(&self->cond, &self->lock, deadline);
      continue;
    }
    g_mutex_unlock(&self->lock);
    push_ready(self);
    g_mutex_lock(&self->lock);
  }
  g_mutex_unlock(&self->lock);
  return NULL;
}

GstFlowReturn sink_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(parent);
  ZarnDemoStreammuxPad *p = pad_data(pad);
  g_mutex_lock(&self->lock);
  while (p->pending && !self->flushing)
    g_cond_wait(&self->cond, &self->lock);
  if (self->flushing) {
    g_mutex_unlock(&self->lock);
    gst_buffer_unref(buffer);
    return GST_FLOW_FLUSHING;
  }
  p->pending = buffer;
  if (self->batch_started == 0)
    self->batch_started = g_get_monotonic_time();
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
  GstFlowReturn ret = push_ready(self);
  g_mutex_lock(&self->lock);
  if (ret == GST_FLOW_OK)
    ret = self->last_flow;
  g_mutex_unlock(&self->lock);
  return ret;
}

gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(parent);
  ZarnDemoStreammuxPad *p = pad_data(pad);
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_CAPS: {
    GstCaps *caps;
    gst_event_parse_caps(event, &caps);
    g_mutex_lock(&self->lock);
    gst_caps_replace(&p->caps, caps);
    p->has_info = gst_video_info_from_caps(&p->info, caps);
    g_mutex_unlock(&self->lock);
    gst_event_unref(event);
    return TRUE;
  }
  case GST_EVENT_STREAM_START:
  case GST_EVENT_SEGMENT:
    // The batch has a stream and a time line of its own; each pad keeps
    // its segment as a sticky event.
    gst_event_unref(event);
    return TRUE;
  case GST_EVENT_EOS:
    g_mutex_lock(&self->lock);
    p->eos = TRUE;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    gst_event_unref(event);
    push_ready(self);
    return TRUE;
  case GST_EVENT_FLUSH_START:
    g_mutex_lock(&self->lock);
    self->flushing = TRUE;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    return gst_pad_event_default(pad, parent, event);
  case GST_EVENT_FLUSH_STOP:
    g_mutex_lock(&self->lock);
    self->flushing = FALSE;
    p->eos = FALSE;
    clear_buffer(&p->pending);
    self->eos_sent = FALSE;
    self->last_flow = GST_FLOW_OK;
    g_mutex_unlock(&self->lock);
    return gst_pad_event_default(pad, parent, event);
  default:
    return gst_pad_event_default(pad, parent, event);
  }
}

} // namespace

static GstPad *request_new_pad(GstElement *element, GstPadTemplate *templ, const gchar *name,
                               const GstCaps * /*caps*/) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(element);
  g_mutex_lock(&self->lock);
  guint index = self->next_index;
  if (name && sscanf(name, "sink_%u", &index) != 1) {
    g_mutex_unlock(&self->lock);
    return NULL;
  }
  for (auto *p : *self->pads)
    if (p->index == index) {
      g_mutex_unlock(&self->lock);
      return NULL;
    }
  self->next_index = MAX(self->next_index, index + 1);
  gchar *pad_name = g_strdup_printf("sink_%u", index);
  GstPad *pad = gst_pad_new_from_template(templ, pad_name);
  g_free(pad_name);
  auto *p = g_new0(ZarnDemoStreammuxPad, 1);
  p->pad = pad;
  p->index = index;
  gst_pad_set_element_private(pad, p);
  gst_pad_set_chain_function(pad, sink_chain);
  gst_pad_set_event_function(pad, sink_event);
  self->pads->push_back(p);
  g_mutex_unlock(&self->lock);
  gst_pad_set_active(pad, TRUE);
  gst_element_add_pad(element, pad);
  return pad;
}

static void free_pad_data(ZarnDemoStreammuxPad *p) {
  clear_buffer(&p->pending);
  gst_caps_replace(&p->caps, NULL);
  if (p->converter)
    gst_video_converter_free(p->converter);
  g_free(p);
}

static void release_pad(GstElement *element, GstPad *pad) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(element);
  ZarnDemoStreammuxPad *p = pad_data(pad);
  g_mutex_lock(&self->lock);
  for (auto it = self->pads->begin(); it != self->pads->end(); ++it)
    if (*it == p) {
      self->pads->erase(it);
      break;
    }
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
  gst_element_remove_pad(element, pad);
  free_pad_data(p);
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(element);
  switch (transition) {
  case GST_STATE_CHANGE_READY_TO_PAUSED:
    g_mutex_lock(&self->lock);
    self->flushing = FALSE;
    self->stopping = FALSE;
    self->eos_sent = FALSE;
    self->batch_started = 0;
    self->last_flow = GST_FLOW_OK;
    for (auto *p : *self->pads) {
      p->eos = FALSE;
      p->frame_num = 0;
    }
    g_mutex_unlock(&self->lock);
    self->started_src = FALSE;
    self->has_out_info = FALSE;
    gst_caps_replace(&self->out_caps, NULL);
    // Only a batched-push-timeout needs a thread of its own.
    GST_OBJECT_LOCK(self);
    if (self->timeout_us > 0)
      self->timer = g_thread_new("zarndemostreammux-timer", timer_loop, self);
    GST_OBJECT_UNLOCK(self);
    break;
  case GST_STATE_CHANGE_PAUSED_TO_READY:
    g_mutex_lock(&self->lock);
    self->flushing = TRUE;
    self->stopping = TRUE;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    break;
  default:
    break;
  }
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(zarn_demo_streammux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    if (self->timer)
      g_thread_join(self->timer);
    self->timer = NULL;
    g_mutex_lock(&self->lock);
    for (auto *p : *self->pads)
      clear_buffer(&p->pending);
    g_mutex_unlock(&self->lock);
  }
  return ret;
}

static void finalize(GObject *object) {
  auto *self = reinterpret_cast<ZarnDemoStreammux *>(object);
  for (auto *p : *self->pads)
    free_pad_data(p);
  delete self->pads;
  gst_caps_replace(&self->out_caps, NULL);
  g_mutex_clear(&self->lock);
  g_mutex_clear(&self->push_lock);
  g_cond_clear(&self->cond);
  G_OBJECT_CLASS(zarn_demo_streammux_parent_class)->finalize(object);
}

static void zarn_demo_streammux_class_init(ZarnDemoStreammuxClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  auto *element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->finalize = finalize;
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_UINT(ZarnDemoStreammux, batch_size, "batch-size", "Batch size",
                       "Most frames in a batch", 1, 1024, 1),
      ZARN_DEMO_INT(ZarnDemoStreammux, width, "width", "Width",
                       "Width of the batch's frames (0: as the input)", 0, 16384, 0),
      ZARN_DEMO_INT(ZarnDemoStreammux, height, "height", "Height",
                       "Height of the batch's frames (0: as the input)", 0, 16384, 0),
      ZARN_DEMO_INT(ZarnDemoStreammux, timeout_us, "batched-push-timeout", "Batched push timeout",
                       "Microseconds after a batch's first frame when it goes out with the frames it has (-1: wait for every camera)", -1, G_MAXINT, -1),
      ZARN_DEMO_BOOLEAN(ZarnDemoStreammux, new_muxer, "new-muxer", "New muxer",
                       "Behave as the newer stream muxer (SDK 6.1 and later): every meta of the input goes into its frame, an input batch is merged", FALSE),
  };
  zarn_demo_install_properties(gobject_class, properties, G_N_ELEMENTS(properties));
  element_class->request_new_pad = request_new_pad;
  element_class->release_pad = release_pad;
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Demo stream muxer", "Video/Muxer",
                                        "Makes a DeepStream batch of one frame per camera",
                                        "zarn developers <dev@zarn.invalid>");
}

static void zarn_demo_streammux_init(ZarnDemoStreammux *self) {
  self->batch_size = 1;
  self->timeout_us = -1;
  self->pads = new std::vector<ZarnDemoStreammuxPad *>;
  g_mutex_init(&self->lock);
  g_mutex_init(&self->push_lock);
  g_cond_init(&self->cond);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}
