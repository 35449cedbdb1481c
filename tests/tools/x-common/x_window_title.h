/* What the real-window tests' X tools share: a top-level window's title. */
#ifndef QV_TESTS_TOOLS_X_WINDOW_TITLE_H
#define QV_TESTS_TOOLS_X_WINDOW_TITLE_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>

/* The window's title (_NET_WM_NAME in UTF-8), or NULL; freed with XFree. */
static char* title_of(Display* display, Window window, Atom net_wm_name, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* value = NULL;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &left, &value) != Success)
    return NULL;
  if (type != utf8 || format != 8) {
    if (value) XFree(value);
    return NULL;
  }
  return (char*)value;
}

#endif
