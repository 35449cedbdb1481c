/*
 * Splits an absolute URL into normalised parts, and encodes and decodes percent and form escapes.
 * `parse_url` works from the outside in: it cleans the text, takes the scheme off the front, cuts
 * fragment and query off the back, then divides what is left into user info, host, port and path.
 * Hosts go through `parse_host`, which hands anything ending in a number to the IPv4 code, and
 * paths go through `parse_path`, which resolves dot segments. A broken part makes the whole parse
 * return nullopt, so callers never see a half-filled `Url`.
 */
#include "common/url.h"

#include <algorithm>
#include <array>

#include "common/hex.h"

namespace qv::common {
namespace {

// A scheme listed here gets an authority and a path; the number is the default port, which
// `parse_url` leaves out of the result. Names are lower case because they are compared with the
// lowered scheme.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kSpecialSchemes = {{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { fragment, query, path, userinfo };

// Tells whether a byte must be escaped in the given part of a URL. Control bytes, DEL and
// non-ASCII bytes are escaped in every set. "%" is in none of them, so an escape already in the
// input, such as "%20", passes through instead of becoming "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != chars.npos; };
  switch (set) {
    case EncodeSet::fragment:
      return any(" \"<>`");
    case EncodeSet::query:
      return any(" \"#<>'");
    case EncodeSet::path:
      return any(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Appends "%XY" for the byte `c`.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      append_escape(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part is refused, which is what makes "1..2" fail as an address.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // "0x7f" reads as 127 and "010" as 8. A bare "0x" leaves no digits and counts as 0, while a
    // lone "0" is too short for either prefix and stays decimal.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The largest limit in `parse_ipv4` is 2^32, so a value this big is refused there whatever
    // digits follow, and stopping here keeps the 64-bit sum from overflowing.
    if (value > 0xffffffffull * 256) return value;  // too large either way; stop growing
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use `back()` freely. One
// trailing dot is ignored: "1.2.3.4." gives four parts.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == host.npos ? host.npos : dot - start));
    if (dot == host.npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  const auto parts = split_dots(host);
  const std::string_view last = parts.back();
  // An all-digit last part counts even when it is no valid number: "09" is bad octal, yet the host
  // must then fail as an address rather than pass as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto parts = split_dots(host);
  // At most four parts also keeps the shift counts below in range.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    // IPv6 literals are kept as written (lower case); no host the program
    // compares against is one.
    if (input.back() != ']') return std::nullopt;
    std::string host;
    for (char c : input) host.push_back(lower(c));
    // The input starts with "[" and ends with "]", so it has at least two characters and the
    // subtraction cannot wrap.
    const std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return hex_digit_value(c) >= 0 || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    return host;
  }
  // Decoding comes before the character checks, so an escaped delimiter is caught as well: "a%2Fb"
  // turns into "a/b" and is refused.
  const std::string decoded = percent_decode(input);
  std::string host;
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;  // would need IDNA
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) {
      return std::nullopt;
    }
    host.push_back(lower(ch));
  }
  if (host.empty()) return std::nullopt;
  if (ends_in_a_number(host)) return parse_ipv4(host);
  return host;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The dots may be escaped one by one, so lengths run from 2 ("..") to 6 ("%2e%2e").
bool double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Builds the path as a stack of segments: "/a/./b/../c" keeps "a", skips ".", pushes and pops "b",
// and ends as "/a/c". A ".." with nothing left to pop is ignored, so the path cannot climb above
// its root.
std::string parse_path(std::string_view input) {
  // `input` starts after the authority: empty or beginning with "/" or "\".
  std::vector<std::string> segments;
  if (!input.empty()) input.remove_prefix(1);
  for (;;) {
    const std::size_t end = input.find_first_of("/\\");
    const std::string_view segment = input.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment behind, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::path));
    }
    if (last) break;
    input.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

// Unlike `encode`, this escapes "%" as well, so `parse_form` gives back the original value: "a
// b&c%" is written as "a+b%26c%25".
std::string form_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" at the end is copied as it is.
    // Decoded bytes are not scanned again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::string> target_query_value(std::string_view target, std::string_view key) {
  const std::size_t question = target.find('?');
  if (question == target.npos) return std::string();
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The key is compared with the raw bytes of the pair, so an escaped key in the target does not
    // match. The first match decides, even when its value is malformed and a later pair would
    // decode.
    if (eq != pair.npos && pair.substr(0, eq) == key) {
      return percent_decode_strict(pair.substr(eq + 1));
    }
    if (amp == rest.npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::string();
}

std::optional<Url> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  // `rest` and the views cut from it point into `input`, which must stay unchanged until the end
  // of the parse.
  std::string_view rest = input;

  Url url;
  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon == rest.size() || rest[colon] != ':') return std::nullopt;
  for (char c : rest.substr(0, colon)) url.scheme.push_back(lower(c));
  rest.remove_prefix(colon + 1);

  // The fragment is cut before the query is looked for, because a "?" after the "#" belongs to the
  // fragment.
  if (const std::size_t hash = rest.find('#'); hash != rest.npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != rest.npos) {
    url.query = encode(rest.substr(question + 1), EncodeSet::query);
    rest = rest.substr(0, question);
  }
  const auto special = std::find_if(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                                    [&](const auto& s) { return s.first == url.scheme; });
  if (special == kSpecialSchemes.end()) {
    if (url.scheme == "file") return std::nullopt;
    url.path = std::string(rest);
    return url;
  }

  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = authority_end == rest.npos ? "" : rest.substr(authority_end);

  // The last "@" ends the user info, so "a@b@host" has the user "a%40b". Within it the first ":"
  // splits, and later colons belong to the password.
  if (const std::size_t at = authority.rfind('@'); at != authority.npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t split = userinfo.find(':');
    url.username = encode(userinfo.substr(0, split), EncodeSet::userinfo);
    if (split != userinfo.npos)
      url.password = encode(userinfo.substr(split + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon inside brackets is part of an IPv6 literal: "[::1]" has no port, while in "[::1]:8080"
  // the last colon follows the bracket.
  if (port_colon != authority.npos && (bracket == authority.npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  // A colon with nothing after it counts as no port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps `port` far from overflow however long the text is; leading
      // zeros are harmless.
      if (port > 65535) return std::nullopt;
    }
    if (port != special->second) url.port = static_cast<std::uint16_t>(port);
  }
  url.path = parse_path(path);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    // "+" must become a space before the escapes are decoded, or a literal plus sent as "%2B"
    // would turn into a space too.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percent_decode(plus);
  };
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      pairs.emplace_back(decode(piece.substr(0, eq)),
                         eq == piece.npos ? std::string() : decode(piece.substr(eq + 1)));
    }
    if (amp == text.npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace qv::common
