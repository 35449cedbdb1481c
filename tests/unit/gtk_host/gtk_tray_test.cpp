// Whether the desktop shows the GTK host's tray icon. On a virtual display
// without any notification area (no indicator host on the session bus, no
// system tray) it is not shown, so a window hidden into it could not come
// back; once a notification area of the desktop (an XEmbed system tray, as
// desktops without an indicator host have) embeds the icon, it is shown.
// Runs on a virtual display of its own.
#include "framework/gtk/gtk_tray.h"

// googletest before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "support/eventually.h"
#include "support/notification_area.h"
#include "unit/gtk_host/xvfb_display.h"

namespace qv::framework {
namespace {

// Runs what GTK has to do now.
void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

using test::NotificationArea;

TEST(TrayIndicator, ShownOnlyWhereANotificationAreaTookIt) {
  // No indicator host can answer: the session bus is out of reach.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-session-bus", 1);
  const std::string opened = qv::testing::XvfbDisplay::open();
  ASSERT_EQ(opened, "");

  AppIndicator* indicator = new_tray_indicator("qv-tray-test", "application-x-executable");
  ASSERT_NE(indicator, nullptr);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("차팅 열기"));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Without an indicator host the icon falls back to a notification area's
  // icon, which nothing embeds on this display.
  ASSERT_TRUE(test::eventually([&] {
    pump();
    return tray_indicator_has_fallback(indicator);
  })) << "the indicator never fell back to a notification area's icon";
  EXPECT_FALSE(tray_indicator_shown(indicator));

  {
    NotificationArea area;
    EXPECT_TRUE(test::eventually([&] {
      pump();
      return tray_indicator_shown(indicator);
    })) << "the notification area did not embed the icon";
  }

  g_object_unref(indicator);
  pump();
}

}  // namespace
}  // namespace qv::framework
