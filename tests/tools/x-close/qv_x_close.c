/* qv-x-close DISPLAY TITLE: asks the mapped top-level window titled TITLE on the X display
 * DISPLAY to close, the way a window manager passes on a click on the title bar's close button
 * (the WM_DELETE_WINDOW message of WM_PROTOCOLS). A virtual display has no window manager, so the
 * real-window tests close the program's window with this. Exit code 0 when the window was asked,
 * 2 when no such window is mapped (yet), 1 on any other failure. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "x-common/x_window_title.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: qv-x-close DISPLAY TITLE\n");
    return 1;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (!display) {
    fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Window root = DefaultRootWindow(display), parent = None, *children = NULL;
  unsigned int count = 0;
  int asked = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !asked; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      char* title = title_of(display, children[i], net_wm_name, utf8);
      if (title && strcmp(title, argv[2]) == 0) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)delete_window;
        event.xclient.data.l[1] = CurrentTime;
        asked = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
      }
      if (title) XFree(title);
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return asked ? 0 : 2;
}
