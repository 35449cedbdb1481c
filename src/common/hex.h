// Lower-case hexadecimal, the form of every token, nonce, revision and digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::common {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0".."9", "a".."f" or "A".."F".
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// Upper-case form, for the few places that ask for it.
std::string to_upper_hex(std::span<const std::uint8_t> bytes);

// Decodes an even number of hexadecimal digits. With lower_only (the default)
// an upper-case letter is refused. nullopt on any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text, bool lower_only = true);

// True when the text is exactly `length` characters of "0".."9" / "a".."f".
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace qv::common
