/* What the real-window tests' X tools share: a top-level window's title, and the mapped one with a
 * given title. */
#ifndef QV_TESTS_TOOLS_X_WINDOW_TITLE_H
#define QV_TESTS_TOOLS_X_WINDOW_TITLE_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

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

/* The mapped top-level window titled `wanted`, or None. */
static inline Window find_window(Display* display, const char* wanted) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display), parent = None, *children = NULL, found = None;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    char* title = title_of(display, children[i], net_wm_name, utf8);
    if (title && strcmp(title, wanted) == 0) found = children[i];
    if (title) XFree(title);
  }
  if (children) XFree(children);
  return found;
}

#endif
