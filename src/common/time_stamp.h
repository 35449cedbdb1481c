// RFC 3339 date-times: parsing in two dialects and formatting in UTC ("Z") or
// with the local offset.
//
// restricted: "YYYY-MM-DDTHH:MM:SS", an optional "." with one to three digits,
//   then "Z" or "+HH:MM"/"-HH:MM"; upper-case "T" and "Z" only; 20 to 29 ASCII
//   bytes; second at most 59.
// general: the RFC's date-time: "T", "t" or a space between date and time,
//   second up to 60 (leap second), a fraction of any number of digits, "Z",
//   "z" or an offset whose sign may also be U+2212 (minus sign).
// Both: a real calendar date (Gregorian leap years), hour <= 23, minute <= 59,
// offset hours <= 23 and minutes <= 59, nothing after the zone.
//
// Pure functions, safe from any thread (local time uses localtime_r).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::common {

enum class Rfc3339Dialect { restricted, general };

struct TimeStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;               // 60 only in the general dialect
  std::int64_t nanosecond = 0;  // fraction, digits past the ninth dropped
  int offset_minutes = 0;       // east of UTC; "Z" is 0
  bool utc_designator = false;  // the zone was "Z" (or "z")

  // The instant named (a leap second 60 counts as the next second's start).
  std::chrono::sys_time<std::chrono::nanoseconds> instant() const;
};

std::optional<TimeStamp> parse_rfc3339(std::string_view text, Rfc3339Dialect dialect);

inline bool is_rfc3339(std::string_view text, Rfc3339Dialect dialect) {
  return parse_rfc3339(text, dialect).has_value();
}

// Number of fraction digits written: none, milliseconds, microseconds.
enum class FractionDigits { none = 0, milli = 3, micro = 6 };

// "2026-03-01T09:05:07.042Z" (digits truncated, not rounded).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time,
                               FractionDigits digits = FractionDigits::none);

// The same instant in the local time zone with its offset: "2026-03-01T18:05:07+09:00".
std::string format_rfc3339_local(std::chrono::system_clock::time_point time,
                                 FractionDigits digits = FractionDigits::none);

// With an explicit offset (minutes east of UTC); 0 writes "+00:00".
std::string format_rfc3339_offset(std::chrono::system_clock::time_point time, int offset_minutes,
                                  FractionDigits digits = FractionDigits::none);

}  // namespace qv::common
