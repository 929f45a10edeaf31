// SPDX-License-Identifier: LGPL-2.1-or-later
// zarndemoclassifier: a secondary classifier as the SDK's inference element
// runs one, on the batches of zarndemostreammux. It works only on objects of
// "operate-on-gie-id" (-1: any) whose class_id "operate-on-class-ids" lists
// (unset: any; a negative class_id is an error, as the SDK's element fails
// on one), crops each object's box from the pixels of its frame (batch_id
// of the batch) and classifies the crop as "bright" or "dark" by its mean
// luma (I420). The result becomes a classifier meta of "unique-id" on the
// object, and the object's display text is made anew with it.

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gst/video/video.h>

#include "gstnvdsmeta.h"
#include "zarndemo.h"
#include "zarndemo_element.h"
#include "zarndemo_properties.h"

struct ZarnDemoClassifier {
  GstBaseTransform parent;
  gint unique_id;
  gint operate_on_gie_id;
  std::vector<bool> *class_ids; // empty: any class
  GstVideoInfo info;
  gboolean has_info;
};
struct ZarnDemoClassifierClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(ZarnDemoClassifier, zarn_demo_classifier, GST_TYPE_BASE_TRANSFORM)

enum { PROP_OPERATE_ON_CLASS_IDS = 3 };

namespace {

// The mean luma of the box in frame `batch_id`; negative when the box is
// not inside the frame or the frame cannot be read.
double mean_luma(ZarnDemoClassifier *self, GstBuffer *buf, guint batch_id,
                 const NvOSD_RectParams &r) {
  const GstVideoInfo &info = self->info;
  if (!self->has_info || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
    return -1;
  const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
  const int left = static_cast<int>(r.left), top = static_cast<int>(r.top);
  const int right = static_cast<int>(r.left + r.width);
  const int bottom = static_cast<int>(r.top + r.height);
  if (left < 0 || top < 0 || right > width || bottom > height || right <= left || bottom <= top)
    return -1;
  const gsize offset = GST_VIDEO_INFO_SIZE(&info) * batch_id;
  GstMapInfo map;
  if (offset + GST_VIDEO_INFO_SIZE(&info) > gst_buffer_get_size(buf) ||
      !gst_buffer_map(buf, &map, GST_MAP_READ))
    return -1;
  const guint8 *luma = map.data + offset + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  const gsize stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  guint64 sum = 0;
  for (int y = top; y < bottom; y++)
    for (int x = left; x < right; x++)
      sum += luma[stride * y + x];
  gst_buffer_unmap(buf, &map);
  return static_cast<double>(sum) / ((right - left) * (bottom - top));
}

bool wanted(ZarnDemoClassifier *self, const NvDsObjectMeta *obj, bool *bad_class) {
  if (self->operate_on_gie_id >= 0 && obj->unique_component_id != self->operate_on_gie_id)
    return false;
  if (self->class_ids->empty())
    return true;
  if (obj->class_id < 0) {
    *bad_class = true;
    return false;
  }
  const auto id = static_cast<std::size_t>(obj->class_id);
  return id < self->class_ids->size() && (*self->class_ids)[id];
}

void classify(ZarnDemoClassifier *self, NvDsBatchMeta *batch, NvDsObjectMeta *obj,
              double luma) {
  NvDsClassifierMeta *classifier = nvds_acquire_classifier_meta_from_pool(batch);
  NvDsLabelInfo *label = classifier ? nvds_acquire_label_info_meta_from_pool(batch) : NULL;
  if (!label)
    return;
  classifier->unique_component_id = self->unique_id;
  classifier->classifier_type = "brightness";
  const bool bright = luma > 128;
  g_strlcpy(label->result_label, bright ? "bright" : "dark", MAX_LABEL_SIZE);
  label->result_class_id = bright ? 1 : 0;
  label->result_prob = static_cast<gfloat>(bright ? luma / 255 : 1 - luma / 255);
  nvds_add_label_info_meta_to_classifier(classifier, label);
  nvds_add_classifier_meta_to_object(obj, classifier);
  // The SDK's element frees the display text and writes it again.
  gchar *text = g_strdup_printf("%s %s", obj->obj_label, label->result_label);
  g_free(obj->text_params.display_text);
  obj->text_params.display_text = text;
}

GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
  auto *self = reinterpret_cast<ZarnDemoClassifier *>(trans);
  NvDsBatchMeta *batch = gst_buffer_get_nvds_batch_meta(buf);
  if (!batch)
    return GST_FLOW_OK;
  bool bad_class = false;
  nvds_acquire_meta_lock(batch);
  for (GList *f = batch->frame_meta_list; f; f = f->next) {
    auto *frame = static_cast<NvDsFrameMeta *>(f->data);
    for (GList *o = frame->obj_meta_list; o; o = o->next) {
      auto *obj = static_cast<NvDsObjectMeta *>(o->data);
      if (!wanted(self, obj, &bad_class))
        continue;
      const double luma = mean_luma(self, buf, frame->batch_id, obj->rect_params);
      if (luma >= 0)
        classify(self, batch, obj, luma);
    }
  }
  nvds_release_meta_lock(batch);
  if (bad_class) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL),
                      ("an object with a negative class_id and operate-on-class-ids set"));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps * /*outcaps*/) {
  auto *self = reinterpret_cast<ZarnDemoClassifier *>(trans);
  self->has_info = gst_video_info_from_caps(&self->info, incaps);
  return TRUE;
}

void set_class_ids(ZarnDemoClassifier *self, const gchar *text) {
  self->class_ids->clear();
  if (!text)
    return;
  gchar **ids = g_strsplit_set(text, ":;", -1);
  for (gchar **id = ids; *id; id++) {
    if (!**id)
      continue;
    const long value = std::strtol(*id, NULL, 10);
    if (value < 0 || value > 1023)
      continue;
    if (self->class_ids->size() <= static_cast<std::size_t>(value))
      self->class_ids->resize(value + 1, false);
    (*self->class_ids)[value] = true;
  }
  g_strfreev(ids);
}

} // namespace

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PROP_OPERATE_ON_CLASS_IDS)
    set_class_ids(reinterpret_cast<ZarnDemoClassifier *>(object), g_value_get_string(value));
  else
    zarn_demo_set_property(object, id, value, pspec);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id != PROP_OPERATE_ON_CLASS_IDS) {
    zarn_demo_get_property(object, id, value, pspec);
    return;
  }
  auto *self = reinterpret_cast<ZarnDemoClassifier *>(object);
  GString *text = g_string_new(NULL);
  for (std::size_t i = 0; i < self->class_ids->size(); i++)
    if ((*self->class_ids)[i])
      g_string_append_printf(text, "%s%zu", text->len ? ":" : "", i);
  g_value_take_string(value, g_string_free(text, FALSE));
}

static void finalize(GObject *object) {
  delete reinterpret_cast<ZarnDemoClassifier *>(object)->class_ids;
  G_OBJECT_CLASS(zarn_demo_classifier_parent_class)->finalize(object);
}

static void zarn_demo_classifier_class_init(ZarnDemoClassifierClass *klass) {
  static const ZarnDemoProperty properties[] = {
      ZARN_DEMO_INT(ZarnDemoClassifier, unique_id, "unique-id", "Unique id",
                       "The classifier's own component id", 0, G_MAXINT, 2),
      ZARN_DEMO_INT(ZarnDemoClassifier, operate_on_gie_id, "operate-on-gie-id", "Operate on GIE id",
                       "Only objects of this unique_component_id (-1: any)", -1, G_MAXINT, -1),
      ZARN_DEMO_STRING(ZarnDemoClassifier, class_ids, "operate-on-class-ids", "Operate on class ids",
                       "Only objects of these class ids, separated by ':' (unset: any)"),
  };
  zarn_demo_transform_class_init(klass, "Demo secondary classifier",
                                 "Classifies the crops of objects of one component and class",
                                 {transform_ip, set_caps, NULL, NULL, NULL, finalize}, properties);
  // The class ids' field is parsed, not copied: its own pair handles it.
  G_OBJECT_CLASS(klass)->set_property = set_property;
  G_OBJECT_CLASS(klass)->get_property = get_property;
}

static void zarn_demo_classifier_init(ZarnDemoClassifier *self) {
  self->unique_id = 2;
  self->operate_on_gie_id = -1;
  self->class_ids = new std::vector<bool>;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
