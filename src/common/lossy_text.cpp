/*
 * Reads bytes as text without refusing malformed input. Both public functions walk the input with
 * sequence_length, whose sign tells a good sequence from a bad one and whose size is how far to
 * step. That size is at least 1, so the loops always advance. One function copies the text with
 * replacements, the other cuts it into views.
 */
#include "common/lossy_text.h"

#include <vector>

namespace qv::common {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `pos`, or the length of its
// maximal invalid prefix (at least 1) as a negative number.
int sequence_length(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    // The narrowed second-byte range refuses overlong forms here and after F0, surrogates after
    // ED, and values above U+10FFFF after F4.
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return -1;
  }
  // A bad byte is not counted in the prefix, so it is read afresh. For E2 82 41, 82 fits, 41 does
  // not, and -2 is returned; 41 then stands as "A".
  for (int i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return -i;
    const unsigned char b = byte(pos + i);
    if (b < lo || b > hi) return -i;
    // Only the second byte can have a narrowed range; later ones take 80 to BF.
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

// Needs the positive length sequence_length gave for this position, since nothing is checked again
// here.
char32_t decode_at(std::string_view s, std::size_t pos, int len) {
  auto b = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int len = sequence_length(bytes, pos);
    if (len > 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      out.append(kReplacement);
      pos += -len;
    }
  }
  return out;
}

// The words are views into `text`, which must outlive them. Malformed bytes count as part of a
// word, and `start` is npos while between words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    int len = sequence_length(text, pos);
    const bool white = len > 0 && is_white_space(decode_at(text, pos, len));
    if (len < 0) len = -len;
    if (white && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace qv::common
