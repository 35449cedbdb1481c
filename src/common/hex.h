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

// "0".."9", "a".."f" or "A".."F".
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
