/*
 * Turns bytes into base64 text and back. Both encoding overloads end in one routine that maps
 * three bytes to four digits, while decoding pushes six bits per character through an accumulator
 * and takes bytes off it. Decoding refuses doubtful text instead of repairing it, so accepted text
 * encodes back to itself under the same alphabet and padding.
 */
#include "common/base64.h"

#include <array>

namespace qv::common {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const char* alphabet_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
}

// Maps each byte value to its digit, with -1 for characters outside the alphabet. The cast to
// unsigned char matters because plain char may be negative and would index before the table.
std::array<int, 256> reverse_table(const char* alphabet) {
  std::array<int, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

std::string encode(const std::uint8_t* data, std::size_t size, Base64Alphabet alphabet,
                   Base64Padding padding) {
  const char* digits = alphabet_of(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without padding this
  // is an upper bound.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The first byte takes the highest bits: "Man" is 0x4D616E, which splits into 19, 22, 5, 46
    // and gives "TWFu".
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += digits[n >> 6 & 63];
    out += digits[n & 63];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    // The missing bytes count as zero, and data[i + 1] is read only if it exists. "M" becomes
    // 0x4D0000, digits 19 and 16, so "TQ" and then "==" when padded.
    const std::uint32_t n = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    if (rest == 2) out += digits[n >> 6 & 63];
    if (padding == Base64Padding::padded) out.append(3 - rest, '=');
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                          Base64Padding padding) {
  return encode(bytes.data(), bytes.size(), alphabet, padding);
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), alphabet,
                padding);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       Base64Alphabet alphabet,
                                                       Base64Padding padding) {
  static const auto standard_table = reverse_table(kStandard);
  static const auto url_table = reverse_table(kUrlSafe);
  const auto& table = alphabet == Base64Alphabet::standard ? standard_table : url_table;

  std::size_t fill = 0;
  if (padding == Base64Padding::padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Stops after two, the longest valid fill. A third "=" stays in the text and fails the table
    // lookup below, as in "A===".
    while (fill < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++fill;
    }
  }
  // With the "=" fill removed (or none used), 4n+1 characters cannot occur.
  const std::size_t tail = text.size() % 4;
  if (tail == 1) return std::nullopt;
  if (padding == Base64Padding::padded && fill != (tail == 0 ? 0 : 4 - tail)) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  // Counts the low accumulator bits not yet written out; higher bits are stale and simply shift
  // away. "TR==" ends with four such bits, 0001, and is refused, whereas "TQ==" ends with 0000.
  int bits = 0;
  for (const char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;  // "=" inside, white space, other alphabet
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits & 0xFF));
    }
  }
  // The bits left over must be zero for the text to be canonical.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace qv::common
