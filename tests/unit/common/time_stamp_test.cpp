/*
 * Checks reading and writing of RFC 3339 time stamps. A table judges texts under both dialects,
 * parsed stamps are compared by field and by instant, and fixed calendar times are formatted in
 * UTC, at given offsets and in the local zone. The last test changes the TZ variable for the whole
 * process, so it saves the old value first and restores it at the end.
 */
#include "common/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::common {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// No row is accepted as restricted and refused as general, so the table treats the restricted
// dialect as a subset of the general one.
struct Case {
  const char* text;
  bool restricted;
  bool general;
};

TEST(Rfc3339, TheTwoDialects) {
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", true, true},
      {"2000-02-29T00:00:00Z", true, true},
      {"2024-01-01T00:00:00.123+09:00", true, true},
      {"2024-01-01T00:00:00.1-00:30", true, true},
      {"2023-02-29T00:00:00Z", false, false},  // not a leap year
      {"1900-02-29T00:00:00Z", false, false},  // century, not a leap year
      {"2024-04-31T00:00:00Z", false, false},
      {"2024-13-01T00:00:00Z", false, false},
      {"2024-00-10T00:00:00Z", false, false},
      {"2024-01-00T00:00:00Z", false, false},
      {"2024-01-01T24:00:00Z", false, false},
      {"2024-01-01T23:60:00Z", false, false},
      {"2024-01-01t00:00:00Z", false, true},
      {"2024-01-01 00:00:00Z", false, true},
      {"2024-01-01T00:00:00z", false, true},
      {"2024-12-31T23:59:60Z", false, true},  // leap second
      {"2024-01-01T00:00:00.1234Z", false, true},
      {"2024-01-01T00:00:00.123456789123Z", false, true},
      {"2024-01-01T00:00:00\xE2\x88\x92"
       "05:00",
       false, true},  // U+2212 minus sign
      {"2024-01-01T00:00:00.Z", false, false},
      {"2024-01-01T00:00:00", false, false},  // no zone
      {"2024-01-01T00:00:00+0900", false, false},
      {"2024-01-01T00:00:00+24:00", false, false},
      {"2024-01-01T00:00:00+09:60", false, false},
      {"2024-01-01T00:00:00+9:00", false, false},
      {"2024-01-01T00:00:00ZZ", false, false},
      {"2024-01-01T00:00:00Z ", false, false},
      {"2024-1-01T00:00:00Z", false, false},
      {"+024-01-01T00:00:00Z", false, false},
      {"2024-01-01T00:00Z", false, false},  // seconds are mandatory
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_rfc3339(c.text, Rfc3339Dialect::restricted), c.restricted) << c.text;
    EXPECT_EQ(is_rfc3339(c.text, Rfc3339Dialect::general), c.general) << c.text;
  }
}

TEST(Rfc3339, ParsedFieldsAndInstant) {
  const auto stamp = parse_rfc3339("2024-01-01T09:30:15.042+09:00", Rfc3339Dialect::restricted);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->offset_minutes, 540);
  EXPECT_EQ(stamp->nanosecond, 42000000);
  EXPECT_FALSE(stamp->utc_designator);
  // The instant is the written time less its offset: 09:30:15.042 minus 540 minutes is
  // 00:30:15.042 UTC on the same day.
  EXPECT_EQ(stamp->instant(), sys_days(std::chrono::year(2024) / 1 / 1) + 30min + 15s + 42ms);

  // The literal is split after \x92 because a hex escape takes in every hex digit that follows,
  // and would swallow the 05.
  const auto west = parse_rfc3339(
      "2023-12-31T19:30:15\xE2\x88\x92"
      "05:00",
      Rfc3339Dialect::general);
  ASSERT_TRUE(west);
  // A western offset is added back: 19:30:15 plus 5 hours crosses into the new year.
  EXPECT_EQ(west->instant(), sys_days(std::chrono::year(2024) / 1 / 1) + 30min + 15s);

  const auto utc = parse_rfc3339("2024-06-01T00:00:00.5z", Rfc3339Dialect::general);
  ASSERT_TRUE(utc);
  EXPECT_TRUE(utc->utc_designator);
  // The fraction counts from the left, so the single digit 5 means 500000000 ns, not 5.
  EXPECT_EQ(utc->nanosecond, 500000000);
}

TEST(Rfc3339, FormatsUtcAndOffsets) {
  const auto time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 5min + 7s + 42ms + 999us);
  // The digits past the chosen precision are cut, not rounded: 42 ms and 999 us print as .042, not
  // .043.
  EXPECT_EQ(format_rfc3339_utc(time, FractionDigits::milli), "2026-03-01T09:05:07.042Z");
  EXPECT_EQ(format_rfc3339_utc(time), "2026-03-01T09:05:07Z");
  EXPECT_EQ(format_rfc3339_utc(time, FractionDigits::micro), "2026-03-01T09:05:07.042999Z");
  EXPECT_EQ(format_rfc3339_offset(time, 540), "2026-03-01T18:05:07+09:00");
  // 09:05:07 less 570 minutes falls on the day before, which is 28 February because 2026 is no
  // leap year.
  EXPECT_EQ(format_rfc3339_offset(time, -570), "2026-02-28T23:35:07-09:30");
  EXPECT_EQ(format_rfc3339_offset(time, 0), "2026-03-01T09:05:07+00:00");
  // 1.5 s before the epoch must round down to second 58 plus .500; cutting towards zero would give
  // second 59.
  const auto before_epoch = std::chrono::system_clock::time_point{} - 1500ms;
  EXPECT_EQ(format_rfc3339_utc(before_epoch, FractionDigits::milli), "1969-12-31T23:59:58.500Z");
  // What is written reads back as the same instant.
  const auto written = format_rfc3339_local(time, FractionDigits::milli);
  const auto read = parse_rfc3339(written, Rfc3339Dialect::restricted);
  ASSERT_TRUE(read) << written;
  // The text carries milliseconds only, so the 999 us are dropped from the expected time as well.
  EXPECT_EQ(read->instant(), std::chrono::time_point_cast<std::chrono::milliseconds>(time));
}

TEST(Rfc3339, LocalOffsetFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer is
  // only tested for null.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Asia/Seoul", 1);
  tzset();
  const auto time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      sys_days(std::chrono::year(2026) / 3 / 1) + 20h);
  EXPECT_EQ(format_rfc3339_local(time), "2026-03-02T05:00:00+09:00");
  // An unset TZ is removed again rather than set to an empty string, which is a different setting.
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace qv::common
