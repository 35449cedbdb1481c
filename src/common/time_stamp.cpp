/*
 * Turns date-time text into separate calendar fields, and clock instants back into text. Parsing
 * reads the first 19 bytes at fixed positions, then walks the optional fraction and the zone, and
 * gives up with nullopt at the first broken rule. The parsed fields stay in the wall time of the
 * text's own zone; `instant` is the step that takes the offset out. The public formatters differ
 * only in the offset and designator they choose and leave the writing to `format`.
 */
#include "common/time_stamp.h"

#include <time.h>

#include <cstdio>

namespace qv::common {

namespace {

bool leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table holds 28 for February and the leap case overrides it: 2000 and 2024 give 29, 1900
  // gives 28. The month must already be 1 to 12, because it indexes the table unchecked.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Reads `count` ASCII digits at text[at]; -1 when any is not a digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // The -1 lies below the lowest value of every field, so the range checks in `parse_rfc3339`
  // catch non-digits too.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";  // U+2212

std::string format(std::chrono::system_clock::time_point time, int offset_minutes,
                   bool utc_designator, FractionDigits digits) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(time);
  // Rounding down rather than toward zero keeps the fraction non-negative before 1970: -0.25 s
  // splits into second -1 and 750000 microseconds.
  auto seconds_part = floor<seconds>(micros);
  const auto fraction = (micros - seconds_part).count();  // 0..999999
  // The offset goes in before the date is taken, so the printed day may differ from the UTC day:
  // 23:30 UTC with 540 minutes prints 08:30 of the next day.
  const auto local = seconds_part + minutes(offset_minutes);
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss clock(local - day);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                        static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  std::string out(buffer, static_cast<std::size_t>(n));
  if (digits == FractionDigits::milli) {
    n = std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(fraction / 1000));
    out.append(buffer, static_cast<std::size_t>(n));
  } else if (digits == FractionDigits::micro) {
    n = std::snprintf(buffer, sizeof buffer, ".%06d", static_cast<int>(fraction));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (utc_designator) {
    out += 'Z';
  } else {
    // The sign is written on its own, since dividing a negative offset would put a minus in both
    // parts: -330 becomes "-05:30".
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::chrono::sys_time<std::chrono::nanoseconds> TimeStamp::instant() const {
  using namespace std::chrono;
  const sys_days date =
      year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day)));
  // Wall time minus the offset is UTC: 18:05 with offset 540 gives 09:05. A second of 60 needs no
  // special case, as the sum carries it into the next minute.
  return sys_time<nanoseconds>(date) + hours(hour) + minutes(minute) + seconds(second) +
         nanoseconds(nanosecond) - minutes(offset_minutes);
}

std::optional<TimeStamp> parse_rfc3339(std::string_view text, Rfc3339Dialect dialect) {
  const bool general = dialect == Rfc3339Dialect::general;
  if (!general) {
    // The shortest form is 19 bytes plus "Z"; the longest is 19 plus ".123" plus "+09:00", which
    // makes 29.
    if (text.size() < 20 || text.size() > 29) return std::nullopt;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
  }
  if (text.size() < 20) return std::nullopt;
  TimeStamp stamp;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  const char separator = text[10];
  if (!(separator == 'T' || (general && (separator == 't' || separator == ' ')))) {
    return std::nullopt;
  }
  stamp.year = digits_at(text, 0, 4);
  stamp.month = digits_at(text, 5, 2);
  stamp.day = digits_at(text, 8, 2);
  stamp.hour = digits_at(text, 11, 2);
  stamp.minute = digits_at(text, 14, 2);
  stamp.second = digits_at(text, 17, 2);
  // The order matters: the month is known to be 1 to 12 before `days_in_month` uses it as an
  // index.
  if (stamp.year < 0 || stamp.month < 1 || stamp.month > 12 || stamp.day < 1 ||
      stamp.day > days_in_month(stamp.year, stamp.month) || stamp.hour < 0 || stamp.hour > 23 ||
      stamp.minute < 0 || stamp.minute > 59 || stamp.second < 0 ||
      stamp.second > (general ? 60 : 59)) {
    return std::nullopt;
  }

  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // The first fraction digit is worth 10^8 nanoseconds, so ".042" gives 42000000. After nine
    // digits the scale has reached 0, and further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      stamp.nanosecond += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    const std::size_t count = at - first;
    if (count == 0 || (!general && count > 3)) return std::nullopt;
  }

  const std::string_view zone = text.substr(at);
  if (zone == "Z" || (general && zone == "z")) {
    stamp.utc_designator = true;
    return stamp;
  }
  std::string_view offset = zone;
  int sign;
  if (offset.starts_with('+')) {
    sign = 1, offset.remove_prefix(1);
  } else if (offset.starts_with('-')) {
    sign = -1, offset.remove_prefix(1);
  } else if (general && offset.starts_with(kUnicodeMinus)) {
    sign = -1, offset.remove_prefix(kUnicodeMinus.size());
  } else {
    return std::nullopt;
  }
  if (offset.size() != 5 || offset[2] != ':') return std::nullopt;
  const int hours = digits_at(offset, 0, 2);
  const int minutes = digits_at(offset, 3, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
  stamp.offset_minutes = sign * (hours * 60 + minutes);
  return stamp;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time, FractionDigits digits) {
  return format(time, 0, true, digits);
}

std::string format_rfc3339_offset(std::chrono::system_clock::time_point time, int offset_minutes,
                                  FractionDigits digits) {
  return format(time, offset_minutes, false, digits);
}

std::string format_rfc3339_local(std::chrono::system_clock::time_point time,
                                 FractionDigits digits) {
  // The offset is looked up for this very instant, so daylight saving follows the date being
  // written. If the lookup fails, the offset stays 0 and the text ends in "+00:00".
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm local {};
  int offset_minutes = 0;
  if (localtime_r(&seconds, &local) != nullptr) {
    offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  }
  return format(time, offset_minutes, false, digits);
}

}  // namespace qv::common
