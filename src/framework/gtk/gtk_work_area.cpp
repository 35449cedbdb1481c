#include "framework/gtk/gtk_work_area.h"

namespace qv::framework {

std::optional<GdkRectangle> monitor_work_area(GtkWindow* near) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  GdkWindow* native = near ? gtk_widget_get_window(GTK_WIDGET(near)) : nullptr;
  if (native) monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

void fit_to_work_area(GtkWindow* window, GtkWindow* parent) {
  const auto area = monitor_work_area(parent);
  if (!area) return;
  // GTK keeps every size it asks of the window within the hints, its own
  // default sizes included; placed over its parent, it is then moved onto the
  // monitor.
  GdkGeometry hints{};
  hints.max_width = area->width;
  hints.max_height = area->height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
}

}  // namespace qv::framework
