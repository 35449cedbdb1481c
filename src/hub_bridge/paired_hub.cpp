// The rules and terms every family of hub command checks shares (see
// paired_hub.h), and the helpers of paired_hub_internal.h. The checks of each
// command family are in paired_hub_<family>.cpp.
#include "hub_bridge/paired_hub.h"

#include <algorithm>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

constexpr std::string_view PIN_MESSAGE = "pin must be exactly 6 digits";
// 2^53 - 1: up to here a double holds every integer exactly, so a JavaScript client reads the same
// number.
constexpr std::uint64_t MAX_SAFE_INTEGER = 9007199254740991ULL;

// At most `limit` UTF-16 code units; a text that is not UTF-8 is not bounded.
bool utf16_length_at_most(std::string_view text, std::size_t limit) {
  // A character outside the Basic Multilingual Plane counts as two units, as in a JavaScript
  // string length.
  const auto units = common::utf16_length(text);
  return units && *units <= limit;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved_byte(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Static, because `member` returns a reference that must outlive the call.
const json& null_value() {
  static const json value;
  return value;
}

// Not empty, equal to its own trim, at most `max_utf16` UTF-16 code units.
bool is_trimmed_text_within(std::string_view text, std::size_t max_utf16) {
  // Trimming can only shorten the text, so equal sizes mean that nothing was trimmed.
  return !text.empty() && common::trim_white_space(text).size() == text.size() &&
         utf16_length_at_most(text, max_utf16);
}

}  // namespace

std::unexpected<Error> reject(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_wire::command_error_payload(code, message), std::string(message));
}

bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool all_digits(std::string_view text) { return common::is_ascii_digits(text); }

// `all_of` holds for an empty text, so only a `min_length` of 1 or more refuses one. Bytes and
// characters count the same here, as the alphabet is ASCII.
bool is_unreserved_token(std::string_view text, std::size_t min_length, std::size_t max_length) {
  return text.size() >= min_length && text.size() <= max_length &&
         std::ranges::all_of(text, is_unreserved_byte);
}

// A non-object, a missing member and an explicit null all give null, so callers cannot tell them
// apart. A found member is a reference into `value` and lives only as long as it does.
const json& member(const json& value, std::string_view name) {
  if (!value.is_object()) return null_value();
  const auto found = value.find(name);
  return found == value.end() ? null_value() : *found;
}

// A value whose size cannot be determined is refused, not let through.
bool compact_size_at_most(const json& value, std::size_t limit) {
  const auto size = common::compact_size(value);
  return size && *size <= limit;
}

// One missing or unfit member fails the whole check; an empty list of names passes.
bool members_are_bounded_texts(const json& object, std::initializer_list<std::string_view> names,
                               std::size_t max_utf16) {
  for (const std::string_view name : names) {
    const std::string* text = string_member(object, name);
    if (text == nullptr || !is_trimmed_text_within(*text, max_utf16)) return false;
  }
  return true;
}

Result<> require_text(std::string_view member_name, std::optional<std::string_view> text) {
  if (!text || common::trim_white_space(*text).empty()) {
    return reject(hub_wire::INVALID_ARGUMENT, std::string(member_name) + " is required");
  }
  return {};
}

// Both tests are needed: "12345" has only digits but the wrong length, and "12 456" has the right
// length but a space.
Result<> validate_pin(std::string_view pin) {
  if (pin.size() != PIN_LENGTH || !all_digits(pin))
    return reject(hub_wire::INVALID_PIN, PIN_MESSAGE);
  return {};
}

std::optional<std::string> trimmed_optional_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_bounded_trimmed_text(std::string_view text) {
  return is_trimmed_text_within(text, MAX_BOUNDED_TEXT_UTF16);
}

bool is_unreserved_token_member(const json& object, std::string_view member_name,
                                std::size_t min_length, std::size_t max_length) {
  const std::string* text = string_member(object, member_name);
  return text != nullptr && is_unreserved_token(*text, min_length, max_length);
}

// An empty range gives 0, not nothing. Signs and spaces are refused, so "+5" does not parse. For
// "2024-05" with the range 5 to 7, the value goes from 0 to 5. The caller keeps ranges short,
// since the sum is not checked for overflow.
std::optional<unsigned> parse_decimal_digits(std::string_view text, std::size_t begin,
                                             std::size_t end) {
  if (begin > end || end > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool is_rfc3339_timestamp(std::string_view text) {
  // The shortest form is 19 characters plus "Z", which is 20; the longest adds ".123" and
  // "+09:00", which is 29. The lower bound also makes the fixed indexes up to 19 valid.
  if (text.size() < 20 || text.size() > 29) return false;
  if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  const auto year = parse_decimal_digits(text, 0, 4);
  const auto month = parse_decimal_digits(text, 5, 7);
  const auto day = parse_decimal_digits(text, 8, 10);
  const auto hour = parse_decimal_digits(text, 11, 13);
  const auto minute = parse_decimal_digits(text, 14, 16);
  const auto second = parse_decimal_digits(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return false;
  if (*month < 1 || *month > 12) return false;
  unsigned month_length = 31;
  if (*month == 4 || *month == 6 || *month == 9 || *month == 11) {
    month_length = 30;
  } else if (*month == 2) {
    // 2024 and 2000 are leap years; 1900 is not, as it divides by 100 but not by 400.
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    month_length = leap ? 29 : 28;
  }
  if (*day < 1 || *day > month_length || *hour > 23 || *minute > 59 || *second > 59) return false;

  // Index where the zone starts: 19 without a fraction. With ".123" three digits are counted and
  // it moves to 23.
  std::size_t zone = 19;
  if (text[19] == '.') {
    std::size_t digits = 0;
    while (20 + digits < text.size() && is_ascii_digit(text[20 + digits])) ++digits;
    if (digits < 1 || digits > 3) return false;
    zone = 20 + digits;
  }
  // The text may end right after the fraction, as in "2024-01-01T00:00:00.1", where `zone` equals
  // the size 21. This must be refused before `text[zone]` is read.
  if (zone >= text.size()) return false;
  if (text[zone] == 'Z') return zone + 1 == text.size();
  if (text[zone] != '+' && text[zone] != '-') return false;
  // A numeric offset takes exactly six characters: sign, two digits, colon, two digits. This also
  // rules out trailing text.
  if (text.size() - zone != 6 || text[zone + 3] != ':') return false;
  const auto zone_hours = parse_decimal_digits(text, zone + 1, zone + 3);
  const auto zone_minutes = parse_decimal_digits(text, zone + 4, zone + 6);
  return zone_hours && zone_minutes && *zone_hours <= 23 && *zone_minutes <= 59;
}

bool is_unsigned_integer(const json& value) {
  return common::unsigned_integer_form(value).has_value();
}

bool is_safe_unsigned_integer(const json& value) {
  // The form is tested first, because `get` throws on a value that is not a number and would
  // convert a negative one.
  return is_unsigned_integer(value) && value.get<std::uint64_t>() <= MAX_SAFE_INTEGER;
}

// Walks the text by index: dashes at four fixed places, the version digit at 14, the variant digit
// at 19 and hexadecimal digits elsewhere. The all-zero UUID therefore fails at index 14.
bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      // The variant bits are binary 10, which leaves 8, 9, a and b as digits; both letter cases
      // are listed because the search is case-sensitive.
      if (std::string_view("89abAB").find(c) == std::string_view::npos) return false;
    } else if (!common::is_hex_digit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace qv::hub_bridge
