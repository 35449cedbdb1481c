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
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const Window window = find_window(display, argv[2]);
  int asked = 0;
  if (window != None) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)delete_window;
    event.xclient.data.l[1] = CurrentTime;
    asked = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return asked ? 0 : 2;
}
