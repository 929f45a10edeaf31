/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The demo elements' properties, each backed by a field of the element's
// instance: a class gives one table of param specs and field offsets, and
// one set and one get serve every element. Fields are read and written
// under the object lock, since properties may be set from any thread.
#ifndef ZARNDEMO_PROPERTIES_H
#define ZARNDEMO_PROPERTIES_H

#include <gst/gst.h>

struct ZarnDemoProperty {
  GParamSpec *param;
  glong offset; // G_STRUCT_OFFSET of the field
};

#define ZARN_DEMO_FLAGS static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)

// One table row each: the instance type T's `field` as the property `name`.
#define ZARN_DEMO_STRING(T, field, name, nick, blurb)                                             \
  { g_param_spec_string(name, nick, blurb, NULL, ZARN_DEMO_FLAGS), G_STRUCT_OFFSET(T, field) }
#define ZARN_DEMO_BOOLEAN(T, field, name, nick, blurb, def)                                       \
  { g_param_spec_boolean(name, nick, blurb, def, ZARN_DEMO_FLAGS), G_STRUCT_OFFSET(T, field) }
#define ZARN_DEMO_NUMBER(kind, T, field, name, nick, blurb, min, max, def)                        \
  { g_param_spec_##kind(name, nick, blurb, min, max, def, ZARN_DEMO_FLAGS),                      \
    G_STRUCT_OFFSET(T, field) }
#define ZARN_DEMO_INT(...) ZARN_DEMO_NUMBER(int, __VA_ARGS__)
#define ZARN_DEMO_UINT(...) ZARN_DEMO_NUMBER(uint, __VA_ARGS__)
#define ZARN_DEMO_INT64(...) ZARN_DEMO_NUMBER(int64, __VA_ARGS__)
#define ZARN_DEMO_UINT64(...) ZARN_DEMO_NUMBER(uint64, __VA_ARGS__)

static inline GQuark zarn_demo_properties_quark() {
  return g_quark_from_static_string("zarn-demo-properties");
}

static inline void zarn_demo_set_property(GObject *object, guint id, const GValue *value,
                                          GParamSpec *pspec);
static inline void zarn_demo_get_property(GObject *object, guint id, GValue *value,
                                          GParamSpec *pspec);

// The class's table (property id N is entry N - 1) and the pair that serves
// it; a class with a property of another kind sets its own pair after.
static inline void zarn_demo_install_properties(GObjectClass *klass,
                                                const ZarnDemoProperty *table, guint count) {
  klass->set_property = zarn_demo_set_property;
  klass->get_property = zarn_demo_get_property;
  g_type_set_qdata(G_OBJECT_CLASS_TYPE(klass), zarn_demo_properties_quark(),
                   const_cast<ZarnDemoProperty *>(table));
  for (guint i = 0; i < count; i++)
    g_object_class_install_property(klass, i + 1, table[i].param);
}

static inline gpointer zarn_demo_field(GObject *object, guint id) {
  auto *table = static_cast<const ZarnDemoProperty *>(
      g_type_get_qdata(G_OBJECT_TYPE(object), zarn_demo_properties_quark()));
  return G_STRUCT_MEMBER_P(object, table[id - 1].offset);
}

static inline void zarn_demo_set_property(GObject *object, guint id, const GValue *value,
                                          GParamSpec *pspec) {
  gpointer field = zarn_demo_field(object, id);
  GST_OBJECT_LOCK(object);
  switch (G_PARAM_SPEC_VALUE_TYPE(pspec)) {
  case G_TYPE_BOOLEAN: *static_cast<gboolean *>(field) = g_value_get_boolean(value); break;
  case G_TYPE_INT: *static_cast<gint *>(field) = g_value_get_int(value); break;
  case G_TYPE_UINT: *static_cast<guint *>(field) = g_value_get_uint(value); break;
  case G_TYPE_INT64: *static_cast<gint64 *>(field) = g_value_get_int64(value); break;
  case G_TYPE_UINT64: *static_cast<guint64 *>(field) = g_value_get_uint64(value); break;
  case G_TYPE_STRING:
    g_free(*static_cast<gchar **>(field));
    *static_cast<gchar **>(field) = g_value_dup_string(value);
    break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(object);
}

static inline void zarn_demo_get_property(GObject *object, guint id, GValue *value,
                                          GParamSpec *pspec) {
  gpointer field = zarn_demo_field(object, id);
  GST_OBJECT_LOCK(object);
  switch (G_PARAM_SPEC_VALUE_TYPE(pspec)) {
  case G_TYPE_BOOLEAN: g_value_set_boolean(value, *static_cast<gboolean *>(field)); break;
  case G_TYPE_INT: g_value_set_int(value, *static_cast<gint *>(field)); break;
  case G_TYPE_UINT: g_value_set_uint(value, *static_cast<guint *>(field)); break;
  case G_TYPE_INT64: g_value_set_int64(value, *static_cast<gint64 *>(field)); break;
  case G_TYPE_UINT64: g_value_set_uint64(value, *static_cast<guint64 *>(field)); break;
  case G_TYPE_STRING: g_value_set_string(value, *static_cast<gchar **>(field)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(object);
}

#endif
