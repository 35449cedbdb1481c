// The GTK host's process keeps the shop's local time whatever zone the machine
// (or an earlier local time reading) had.
#include "framework/gtk/gtk_time_zone.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace qv::framework {
namespace {

// 15:30 UTC on 2026-12-14: already 00:30 on the 15th in Seoul.
constexpr std::time_t kHalfPastSeoulMidnight = 1797262200;

std::tm local_time(std::time_t at) {
  std::tm local{};
  EXPECT_NE(localtime_r(&at, &local), nullptr);
  return local;
}

TEST(GtkTimeZone, TheShopsZoneReplacesTheMachinesOnceLocalTimeWasRead) {
  const char* before = g_getenv("TZ");
  const std::optional<std::string> kept =
      before ? std::optional<std::string>(before) : std::nullopt;
  // A machine twelve hours behind UTC, whose local time the process already read.
  g_setenv("TZ", "Etc/GMT+12", TRUE);
  tzset();
  ASSERT_EQ(local_time(kHalfPastSeoulMidnight).tm_mday, 14);

  use_shop_time_zone();

  EXPECT_STREQ(g_getenv("TZ"), kShopTimeZone);
  const std::tm seoul = local_time(kHalfPastSeoulMidnight);
  EXPECT_EQ(seoul.tm_gmtoff, 9 * 3600);
  EXPECT_EQ(seoul.tm_mday, 15);
  EXPECT_EQ(seoul.tm_hour, 0);
  EXPECT_EQ(seoul.tm_min, 30);

  if (kept)
    g_setenv("TZ", kept->c_str(), TRUE);
  else
    g_unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace qv::framework
