/* qv-x-windows DISPLAY: the mapped top-level windows of the X display DISPLAY, one JSON object a
 * line: {"title", "x", "y", "width", "height", "transient"} with the window's title (_NET_WM_NAME
 * in UTF-8, "" when it has none), its place on the screen and size, and whether it is a dialog of
 * another window (WM_TRANSIENT_FOR). A virtual display has no window manager, so a window's frame
 * is the window itself; the real-window tests read the program's dialogs with this. Exit code 0,
 * or 1 when the display cannot be opened. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "x-common/x_window_title.h"

/* `text` as a JSON string. */
static void print_string(const char* text) {
  putchar('"');
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\')
      printf("\\%c", *c);
    else if (*c < 0x20)
      printf("\\u%04x", *c);
    else
      putchar(*c);
  }
  putchar('"');
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: qv-x-windows DISPLAY\n");
    return 1;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (!display) {
    fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);

  Window root = DefaultRootWindow(display), parent = None, *children = NULL;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable || attributes.override_redirect)
        continue;
      Window owner = None;
      const int transient = XGetTransientForHint(display, children[i], &owner) && owner != None;
      char* title = title_of(display, children[i], net_wm_name, utf8);
      printf("{\"title\":");
      print_string(title ? title : "");
      printf(",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"transient\":%s}\n", attributes.x,
             attributes.y, attributes.width, attributes.height, transient ? "true" : "false");
      if (title) XFree(title);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return 0;
}
