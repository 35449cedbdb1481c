// GTK opened on the test process's virtual display (support/xvfb.h), for what
// only the GTK host draws, and screenshots of it.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/xvfb.h"

namespace qv::testing {

class XvfbDisplay {
 public:
  // Opens GTK on the test's display; an empty answer when it is ready, else why not.
  static std::string open() {
    static XvfbDisplay display;
    return display.failure_;
  }

  // Where screenshots of these tests go: test-output/screenshots/ of the build folder.
  static std::filesystem::path screenshots() {
    auto dir = std::filesystem::path(QV_BIN_DIR).parent_path() / "test-output" / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Saves what the display shows of `window` (its frame included) as a PNG.
  static bool shoot(GtkWidget* window, const std::filesystem::path& file) {
    while (gtk_events_pending()) gtk_main_iteration();
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(native, &x, &y);
    const int width = gdk_window_get_width(native);
    const int height = gdk_window_get_height(native);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (!shot) return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
  }

 private:
  XvfbDisplay() {
    const std::string& display = Xvfb::name();
    if (display.empty()) {
      failure_ = "Xvfb did not start (scripts/setup installs xvfb)";
      return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The file chooser remembers its settings; a test keeps them in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!gtk_init_check(nullptr, nullptr)) failure_ = "GTK could not open display " + display;
  }

  std::string failure_ = {};
};

}  // namespace qv::testing
