// A virtual display of the test process for what only the GTK host draws: one
// Xvfb started on first use (its number read from -displayfd, so the wait ends
// when the server answers), GTK opened on it, the server ended with the process.
#pragma once

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

  ~XvfbDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  XvfbDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) {
      failure_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x960x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      failure_ = "Xvfb did not start (scripts/setup installs xvfb)";
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The file chooser remembers its settings; a test keeps them in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!gtk_init_check(nullptr, nullptr)) failure_ = "GTK could not open display :" + number;
  }

  pid_t pid_ = -1;
  std::string failure_ = {};
};

}  // namespace qv::testing
