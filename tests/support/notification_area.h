// A notification area of the XEmbed system tray, as desktops without an
// indicator host have: it owns the screen's tray selection, tells the clients
// it is there, and embeds each icon that asks to dock. The tray tests and the
// virtual display of the program's own tests (qv-x-tray) use it.
#pragma once

// clang-format off
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// clang-format on

#include <string>

namespace qv::test {

class NotificationArea {
 public:
  NotificationArea() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show_all(window_);
    GdkWindow* own = gtk_widget_get_window(window_);
    gdk_window_add_filter(own, &NotificationArea::on_message, this);

    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const int screen = gdk_x11_screen_get_screen_number(gdk_screen_get_default());
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(x, name.c_str(), False);
    opcode_ = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Window owner = GDK_WINDOW_XID(own);
    const Time now = gdk_x11_get_server_time(own);
    XSetSelectionOwner(x, selection, owner, now);

    const Window root = RootWindow(x, screen);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(x, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = static_cast<long>(now);
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(x, root, False, StructureNotifyMask, &manager);
    XFlush(x);
  }
  ~NotificationArea() {
    gdk_window_remove_filter(gtk_widget_get_window(window_), &NotificationArea::on_message, this);
    gtk_widget_destroy(window_);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

 private:
  static GdkFilterReturn on_message(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<NotificationArea*>(data);
    auto* event = static_cast<XEvent*>(native);
    constexpr long kRequestDock = 0;
    if (event->type != ClientMessage || event->xclient.message_type != self->opcode_ ||
        event->xclient.data.l[1] != kRequestDock) {
      return GDK_FILTER_CONTINUE;
    }
    GtkWidget* socket = gtk_socket_new();
    gtk_box_pack_start(GTK_BOX(self->box_), socket, FALSE, FALSE, 0);
    gtk_widget_show(socket);
    gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(event->xclient.data.l[2]));
    return GDK_FILTER_REMOVE;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  Atom opcode_ = None;
};

}  // namespace qv::test
