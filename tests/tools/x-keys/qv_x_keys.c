/* qv-x-keys DISPLAY TITLE TEXT GAP_MS X Y: types TEXT into the mapped top-level window titled TITLE
 * on the X display DISPLAY the way a keyboard does, then presses the left mouse button at (X, Y) of
 * that window at once, as a user's hand does after the last key. The keys and the click come
 * through the X server's test extension (XTEST), so the program receives them as device input in
 * the order they were made: each character of TEXT (printable ASCII) as a key press and release,
 * GAP_MS milliseconds after the one before. The window is given the input focus first (a virtual
 * display has no window manager to give it). Exit code 0 when the keys and the click were sent,
 * 2 when no such window is mapped (yet), 1 on any other failure. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "x-common/x_window_title.h"

static void pause_ms(long ms) {
  struct timespec gap = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&gap, &gap) != 0) {
  }
}

/* Sends one key press and release of `c`; 0 when the keyboard has no key for it. */
static int type_character(Display* display, char c) {
  char name[2] = {c, 0};
  KeySym symbol = XStringToKeysym(name);
  if (symbol == NoSymbol) symbol = (KeySym)(unsigned char)c;
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return 0;
  const int shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XFlush(display);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: qv-x-keys DISPLAY TITLE TEXT GAP_MS X Y\n");
    return 1;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (!display) {
    fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "the display %s has no XTEST extension\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }
  const Window window = find_window(display, argv[2]);
  if (window == None) {
    XCloseDisplay(display);
    return 2;
  }
  const long gap = strtol(argv[4], NULL, 10);
  const int x = (int)strtol(argv[5], NULL, 10), y = (int)strtol(argv[6], NULL, 10);
  int screen_x = 0, screen_y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &screen_x, &screen_y,
                        &child);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);

  for (const char* c = argv[3]; *c; ++c) {
    if (c != argv[3] && gap > 0) pause_ms(gap);
    if (!type_character(display, *c)) {
      fprintf(stderr, "the keyboard has no key for '%c'\n", *c);
      XCloseDisplay(display);
      return 1;
    }
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), screen_x, screen_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
