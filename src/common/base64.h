// Base64 (RFC 4648) with strict decoding.
//
// Decoding accepts only the canonical text: the chosen alphabet, the padding
// rule chosen (with padding: length a multiple of 4 and exactly the "=" fill
// the length needs; without: no "=" and no length of 4n+1), no white space or
// line breaks, and zero bits in the unused low bits of the last character.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::common {

enum class Base64Alphabet { standard, url_safe };  // "+/" or "-_"
enum class Base64Padding { padded, unpadded };

std::string base64_encode(std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);
std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);

// nullopt for any text that is not the canonical encoding of some bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
    Base64Padding padding = Base64Padding::padded);

}  // namespace qv::common
