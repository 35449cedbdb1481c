/*
 * Writes HTTP/1.1 heads into strings and takes received heads apart. A reader's usual path is to
 * find the blank line, split head from body, cut the head into lines and look up fields in those
 * lines. These steps return views into the caller's bytes, so the received buffer must stay alive
 * and unchanged while they are in use. The strict request parser builds on the same line splitting
 * but copies what it keeps, so its result stands on its own.
 */
#include "common/http_head.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace qv::common::http {
namespace {

constexpr std::string_view kVersion = "HTTP/1.1";
// At most 999999999, which fits in 32 bits, so converting the digits cannot overflow.
constexpr std::size_t kMaxLengthDigits = 9;

void append_fields(std::string& head, std::span<const Field> fields) {
  for (const Field& field : fields) {
    head.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  // Written even without fields: together with the line break of the start line it forms the blank
  // line that ends the head.
  head.append("\r\n");
}

// Changes ASCII letters only, whatever the locale, so bytes of other characters compare as they
// are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_any_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The trimmed value of `line` when its field name matches.
std::optional<std::string_view> matching_value(std::string_view line, std::string_view name,
                                               NameMatch match) {
  if (match == NameMatch::as_given_or_lower) {
    // The colon must follow the name directly: for "Content-Length" (14 characters) `size` is 15
    // and line[14] has to be ":". The length test comes first so that the index stays inside the
    // line.
    const std::size_t size = name.size() + 1;
    if (line.size() < size || line[name.size()] != ':') return std::nullopt;
    const std::string_view written = line.substr(0, name.size());
    if (written != name && written != ascii_lower(name)) return std::nullopt;
    return trim_white_space(line.substr(size));
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view written = line.substr(0, colon);
  // Only this mode accepts "Name : value"; under `any_case` the space before the colon makes the
  // names differ.
  if (match == NameMatch::any_case_trimmed) written = trim_white_space(written);
  if (!equals_any_case(written, name)) return std::nullopt;
  return trim_white_space(line.substr(colon + 1));
}

// Takes a whole character, not a byte, because Unicode white space can be several bytes long.
// Empty text would count as white space too, so callers pass at least one byte.
bool is_white_space_char(std::string_view c) { return trim_white_space(c).empty(); }

// One character's length from its lead byte (1 for a byte that cannot lead),
// never past the end of the text.
std::size_t char_length(std::string_view text) {
  // The text must not be empty. A lead byte of 0xC2 gives 2 and 0xE3 gives 3; a character cut off
  // at the end of the text is shortened to the bytes that are there.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  }
  return std::min(length, text.size());
}

// The strict parser trims field values with this, so other white space stays part of the value.
std::string_view trim_spaces_and_tabs(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

std::string request_head(std::string_view method, std::string_view target,
                         std::span<const Field> fields) {
  std::string head;
  head.append(method).append(" ").append(target).append(" ").append(kVersion).append("\r\n");
  append_fields(head, fields);
  return head;
}

std::string response_head(int status, std::string_view reason, std::span<const Field> fields) {
  std::string head;
  append_response_head(head, status, reason, fields);
  return head;
}

void append_response_head(std::string& out, int status, std::string_view reason,
                          std::span<const Field> fields) {
  // A 32-bit int takes at most 11 characters with its sign, so the conversion always has room.
  char digits[16];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), status).ptr;
  out.append(kVersion).append(" ").append(digits, end).append(" ");
  out.append(reason).append("\r\n");
  append_fields(out, fields);
}

std::optional<std::string_view> status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> find_head_end(std::string_view received, std::size_t from) {
  // A caller that resumes a search must start at least three bytes before the newly received data,
  // as the four-byte mark may be split between two reads.
  const std::size_t at = received.find(kHeadEnd, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

HeadScan scan_head(std::string_view received, std::size_t max_head_bytes) {
  if (auto end = find_head_end(received)) return HeadScan{end, false};
  // The cap itself is still allowed: with a cap of 8192, 8192 bytes without a blank line may go
  // on, and 8193 are too long.
  return HeadScan{std::nullopt, received.size() > max_head_bytes};
}

std::optional<Message> split_message(std::string_view received) {
  const auto end = find_head_end(received);
  if (!end) return std::nullopt;
  return Message{received.substr(0, *end), received.substr(*end + kHeadEnd.size())};
}

std::vector<std::string_view> head_lines(std::string_view head, LineBreak breaks) {
  const std::string_view separator = breaks == LineBreak::crlf ? "\r\n" : "\n";
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = head.find(separator);
    // On the last piece `end` is npos and substr takes everything left, so "a\nb" gives "a" and
    // "b", and "a\n" gives "a" and an empty line.
    std::string_view line = head.substr(0, end);
    if (breaks == LineBreak::lf_or_crlf && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    head.remove_prefix(end + separator.size());
  }
}

std::optional<std::string_view> find_header(std::span<const std::string_view> lines,
                                            std::string_view name, NameMatch match) {
  for (const std::string_view line : lines) {
    if (auto value = matching_value(line, name, match)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> header_values(std::span<const std::string_view> lines,
                                            std::string_view name, NameMatch match) {
  std::vector<std::string_view> values;
  for (const std::string_view line : lines) {
    if (auto value = matching_value(line, name, match)) values.push_back(*value);
  }
  return values;
}

std::optional<std::string_view> next_word(std::string_view& rest) {
  // Skips leading white space one character at a time. From " 200 OK" the word is "200", and
  // `rest` keeps " OK" with its space for the next call to skip.
  while (!rest.empty()) {
    const std::size_t length = char_length(rest);
    if (!is_white_space_char(rest.substr(0, length))) break;
    rest.remove_prefix(length);
  }
  if (rest.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < rest.size()) {
    const std::size_t length = char_length(rest.substr(end));
    if (is_white_space_char(rest.substr(end, length))) break;
    // Moves by whole characters so that a continuation byte is not judged on its own.
    end += length;
  }
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

std::optional<StatusLine> parse_status_line(std::string_view line) {
  const auto version = next_word(line);
  // `line` is this function's own view, shortened by each call: "HTTP/1.1 200 OK" gives the
  // version, then "200", and the reason phrase is left unread.
  const auto status_word = version ? next_word(line) : std::nullopt;
  if (!status_word) return std::nullopt;
  const auto status = parse_decimal<std::uint16_t>(*status_word);
  if (!status) return std::nullopt;
  return StatusLine{*version, *status};
}

std::optional<std::size_t> parse_content_length(std::string_view value) {
  // The digit check is needed besides the conversion, because `parse_decimal` would accept a
  // leading "+".
  if (value.empty() || value.size() > kMaxLengthDigits || !is_ascii_digits(value)) {
    return std::nullopt;
  }
  return parse_decimal<std::size_t>(value);
}

std::string RequestHead::field(const std::string& lower_name) const {
  const auto it = fields.find(lower_name);
  return it == fields.end() ? std::string() : it->second;
}

std::expected<RequestHead, RequestFault> parse_request_head(std::string_view head,
                                                            std::size_t max_body_bytes) {
  const auto bad = std::unexpected(RequestFault::bad_request);
  const auto lines = head_lines(head, LineBreak::crlf);
  // `head_lines` returns at least one line even for an empty head, so front() is valid.
  const std::string_view line = lines.front();
  const std::size_t s1 = line.find(' ');
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from offset
  // 4. Without a first space the second search finds none either, and the next line refuses both
  // cases.
  const std::size_t s2 = line.find(' ', s1 == std::string_view::npos ? 0 : s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return bad;
  RequestHead request;
  request.method = std::string(line.substr(0, s1));
  request.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  if (request.target.empty() || request.target.front() != '/') return bad;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) return bad;
    std::string name = ascii_lower(lines[i].substr(0, colon));
    // Names are already in lower case here, so "Host" and "HOST" collide. Keeping one of two
    // Content-Length values would leave the body's length open to doubt.
    if (request.fields.contains(name)) return bad;
    request.fields.emplace(std::move(name),
                           std::string(trim_spaces_and_tabs(lines[i].substr(colon + 1))));
  }
  if (const std::string length = request.field("content-length"); !length.empty()) {
    const auto declared = parse_content_length(length);
    if (!declared) return bad;
    request.content_length = *declared;
    // A body of exactly the cap is accepted. The check uses the declared length, before the body
    // need have arrived.
    if (request.content_length > max_body_bytes) {
      return std::unexpected(RequestFault::too_large);
    }
  } else if (!request.field("transfer-encoding").empty()) {
    return bad;
  }
  return request;
}

}  // namespace qv::common::http
