// qv-x-tray: a notification area (XEmbed system tray) on the display of
// $DISPLAY, until the display goes or the process is ended. A virtual display
// has no desktop and so no place for the program's tray icon; the tests that
// hide the program's window into its tray start this beside it.
#include <gtk/gtk.h>

#include "support/notification_area.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  qv::test::NotificationArea area;
  gtk_main();
  return 0;
}
