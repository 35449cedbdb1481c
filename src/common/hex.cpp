/*
 * Converts bytes to hexadecimal text and back through one encoder, which takes its digit set as a
 * parameter, and one digit reader, which can refuse upper case.
 */
#include "common/hex.h"

namespace qv::common {

namespace {

std::string encode(const std::uint8_t* data, std::size_t size, const char* digits) {
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xA7 gives index 10, then 7, so "a7".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

int digit_value(char c, bool lower_only) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (!lower_only && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  return encode(bytes.data(), bytes.size(), "0123456789abcdef");
}

std::string to_hex(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                "0123456789abcdef");
}

std::string to_upper_hex(std::span<const std::uint8_t> bytes) {
  return encode(bytes.data(), bytes.size(), "0123456789ABCDEF");
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text, bool lower_only) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit_value(text[2 * i], lower_only);
    const int low = digit_value(text[2 * i + 1], lower_only);
    // Checked before the halves are combined, since -1 would otherwise corrupt the byte. One bad
    // digit discards the whole result; empty text decodes to an empty vector.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (digit_value(c, true) < 0) return false;
  }
  return true;
}

}  // namespace qv::common
