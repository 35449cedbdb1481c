/*
 * Registers a GObject subclass of AppIndicator whose class hooks remember the status icon an
 * indicator falls back to. Two overridden slots store and clear that icon as object data on the
 * indicator, and the query functions read it back. The parent's implementations are saved in
 * file-level pointers when the class is first initialized, so the hooks can still run them.
 */
#include "framework/gtk/gtk_tray.h"

#include <gtk/gtk.h>

namespace qv::framework {
namespace {

// Object data of an indicator: its fallback icon, while it has one.
constexpr const char* kFallbackIcon = "qv-fallback-icon";

struct QvTrayIndicator {
  // The parent instance must stay the first member, because GObject casts between the two types by
  // address.
  AppIndicator parent;
};

struct QvTrayIndicatorClass {
  AppIndicatorClass parent_class;
};

GtkStatusIcon* (*base_fallback)(AppIndicator*) = nullptr;
void (*base_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

GtkStatusIcon* keep_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = base_fallback ? base_fallback(indicator) : nullptr;
  if (icon) {
    // The indicator holds its own reference, dropped through g_object_unref when the data is
    // replaced or cleared or the indicator is finalized.
    g_object_set_data_full(G_OBJECT(indicator), kFallbackIcon, g_object_ref(icon), g_object_unref);
  }
  return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_object_set_data(G_OBJECT(indicator), kFallbackIcon, nullptr);
  if (base_unfallback) base_unfallback(indicator, icon);
}

void class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  // Save the inherited slots before overwriting them; the other way round, each hook would call
  // itself without end.
  base_fallback = indicator_class->fallback;
  base_unfallback = indicator_class->unfallback;
  indicator_class->fallback = keep_fallback;
  indicator_class->unfallback = drop_fallback;
}

GType tray_indicator_type() {
  // A type name can be registered only once per process, so the static keeps the first result.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "QvTrayIndicator", sizeof(QvTrayIndicatorClass), class_init,
      sizeof(QvTrayIndicator), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

AppIndicator* new_tray_indicator(const char* id, const char* icon_name) {
  return APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id, "category",
                                    "ApplicationStatus", "icon-name", icon_name, nullptr));
}

bool tray_indicator_has_fallback(AppIndicator* indicator) {
  return g_object_get_data(G_OBJECT(indicator), kFallbackIcon) != nullptr;
}

bool tray_indicator_shown(AppIndicator* indicator) {
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  if (connected) return true;
  auto* icon = static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kFallbackIcon));
  if (!icon) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_is_embedded(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace qv::framework
