// The window's own language: after speak_korean the messages and the names of months and weekdays
// (what the engine's date picker draws) are Korean, whatever the session's language was.
#include "framework/gtk/gtk_language.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace qv::framework {
namespace {

TEST(WindowLanguage, MonthsAndWeekdaysAreKorean) {
  ASSERT_TRUE(speak_korean()) << "the Korean locale " << kKoreanLocale
                              << " is missing; scripts/setup generates it";
  EXPECT_EQ(std::string(nl_langinfo(MON_12)), "12월");
  EXPECT_EQ(std::string(nl_langinfo(DAY_1)), "일요일");
  EXPECT_EQ(std::string(nl_langinfo(ABDAY_2)), "월");
  const char* time_locale = std::getenv("LC_TIME");
  ASSERT_NE(time_locale, nullptr) << "the engine's web process inherits the time locale";
  EXPECT_EQ(std::string(time_locale), kKoreanLocale);
}

}  // namespace
}  // namespace qv::framework
