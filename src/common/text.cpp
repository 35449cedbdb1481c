/*
 * Strict UTF-8 helpers for trimming, case mapping, counting and number parsing. Most of the
 * Unicode functions step through the text with decode_at, which returns 0 for malformed bytes;
 * trimming stops there, while the mapping and UTF-16 counting functions answer nullopt. Full
 * lower-casing goes through ICU's UTF-16 functions, after the text has been validated. No state is
 * kept between calls.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace qv::common {

namespace {

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length and
// code point, or 0 when the bytes there are not well-formed.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& code_point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop so that a sequence cut off by the end of the text is not read past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
  // above U+10FFFF are refused too.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Returns a view into `text`. Malformed bytes are not white space, so trimming stops at them from
// either side and leaves them in place.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t length = decode_at(text, begin, c);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    char32_t c;
    const std::size_t length = decode_at(text, start, c);
    // The decoded sequence must end exactly at `end`. With a space followed by a stray 80, `start`
    // steps back to the space, which decodes to length 1 while 2 bytes were spanned, so nothing is
    // trimmed.
    if (length != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Uses the full mapping, so the result can be longer than the input. ICU gets buffers sized for
// the worst case at each step, and the real length is cut out at the end.
std::optional<std::string> unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  if (text.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(text.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  // The full mapping grows a text by at most three units per unit.
  std::u16string lower(static_cast<std::size_t>(wide_length) * 3 + 1, u'\0');
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                            wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return std::nullopt;
  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length,
              &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Maps each code point to exactly one other, so U+00DF stays as it is and does not become "SS".
// The byte length can still change, which is why each result is encoded anew.
std::optional<std::string> unicode_simple_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t length = decode_at(text, i, c);
    if (length == 0) return std::nullopt;
    const auto upper = static_cast<std::uint32_t>(u_toupper(static_cast<UChar32>(c)));
    if (upper < 0x80) {
      out += static_cast<char>(upper);
    } else if (upper < 0x800) {
      out += static_cast<char>(0xC0 | (upper >> 6));
      out += static_cast<char>(0x80 | (upper & 0x3F));
    } else if (upper < 0x10000) {
      out += static_cast<char>(0xE0 | (upper >> 12));
      out += static_cast<char>(0x80 | ((upper >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (upper & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (upper >> 18));
      out += static_cast<char>(0x80 | ((upper >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((upper >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (upper & 0x3F));
    }
    i += length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) { return utf16_length(text).has_value(); }

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t length = decode_at(text, i, c);
    if (length == 0) return std::nullopt;
    // Code points above U+FFFF take a surrogate pair in UTF-16.
    units += c > 0xFFFF ? 2 : 1;
    i += length;
  }
  return units;
}

// Counts the bytes that are not continuation bytes, which equals the number of code points when
// the text is valid UTF-8. Nothing is validated, so a stray continuation byte adds nothing.
std::size_t count_text_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

// Accepts one leading plus sign and leading zeros, so "+007" gives 7. A lone "+", a minus sign,
// white space or an empty text gives nullopt.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text, std::uint64_t min,
                                               std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!is_ascii_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With `value` at
    // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

// An empty text is refused, which parse_decimal_u64 relies on to reject a sign without digits.
bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace qv::common
