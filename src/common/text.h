// Text rules shared by every subsystem.
//
// Texts are UTF-8 in std::string(_view). Trimming removes Unicode white space
// (the White_Space property) at both ends; `ascii_lower` touches ASCII letters
// only, `unicode_lower` follows Unicode's tables; lengths are bytes unless a rule asks for
// characters (Unicode scalar values) or UTF-16 code units. Decimal numbers in texts (ports, status
// codes) are ASCII digits with an optional leading "+", nothing else.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qv::common {

// The text without White_Space code points at either end. Bytes that are not
// valid UTF-8 are never removed (they end the trim).
std::string_view trim_white_space(std::string_view text);

// True when the text is empty after trimming.
bool is_blank(std::string_view text);

// ASCII "A".."Z" become "a".."z"; every other byte is kept.
std::string ascii_lower(std::string_view text);

// The text with the full default Unicode lower-case mapping applied (so one
// character may become two, as U+0130 does); nullopt when the text is not
// valid UTF-8.
std::optional<std::string> unicode_lower(std::string_view text);

// The text with every character mapped to its simple (one-to-one) Unicode
// upper-case form; nullopt when the text is not valid UTF-8.
std::optional<std::string> unicode_simple_upper(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Number of UTF-16 code units the text needs (2 for each code point above
// U+FFFF); nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

// Number of characters (Unicode scalar values): the bytes that are not UTF-8
// continuation bytes (10xxxxxx). Meant for valid UTF-8; never fails.
std::size_t count_text_chars(std::string_view text);

// Strict decimal: one or more ASCII digits with an optional leading "+"; no
// "-", no blanks, no other character. nullopt when malformed or outside
// [min, max].
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text, std::uint64_t min,
                                               std::uint64_t max);

template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text, T min = std::numeric_limits<T>::min(),
                               T max = std::numeric_limits<T>::max()) {
  const auto value = parse_decimal_u64(text, min, max);
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

// True when every byte is "0".."9" and the text is not empty (no sign).
bool is_ascii_digits(std::string_view text);

}  // namespace qv::common
