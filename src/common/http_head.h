// HTTP/1.1 heads on the program's loopback connections: the request and
// response heads its clients and servers write, the status texts they send,
// and the readers of the heads they receive. One exchange per connection: no
// connection is kept alive and no transfer coding is ever decoded.
//
// Contract of the readers:
// - A head ends at the first CR LF CR LF of the received bytes; every byte
//   after it is the body. The readers take bytes the caller already holds and
//   never read a socket; the caller caps what it reads (`scan_head` tells a
//   head that passed its cap without ending).
// - `parse_request_head` is the strict server rule. It refuses (400) a
//   request line with fewer than two spaces (method, target and version are
//   split at single spaces), a target that does not begin with "/", a header
//   line without a colon, a field named twice in any case, a Content-Length
//   that is not 1-9 ASCII digits and a Transfer-Encoding without a
//   Content-Length; it answers 413 for a declared body above the caller's cap.
// - The lenient readers (`head_lines`, `find_header`, `header_values`,
//   `next_word`, `parse_status_line`) never judge a head as a whole: they
//   find what they are asked for under the line and field-name rules the
//   caller names, because the program's peers differ in how they end lines
//   and spell field names. The caller decides what a missing part means.
//
// Nothing here keeps state; every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::common::http {

// The blank line that ends every head.
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Field {
  std::string_view name;
  std::string_view value;
};

// --- Writing ------------------------------------------------------------

// "METHOD TARGET HTTP/1.1", then "Name: value" for each field in the given
// order, each line ended by CR LF, then the blank line.
std::string request_head(std::string_view method, std::string_view target,
                         std::span<const Field> fields);

// "HTTP/1.1 STATUS REASON", then the fields as `request_head`, then the blank
// line.
std::string response_head(int status, std::string_view reason, std::span<const Field> fields);
// The same head appended to `out` (a buffer a server reuses per answer).
void append_response_head(std::string& out, int status, std::string_view reason,
                          std::span<const Field> fields);

// The reason phrase the program writes for `status` (200, 204, 400, 403,
// 404, 405, 413, 421); nullopt for any other status, whose text each server
// chooses itself.
std::optional<std::string_view> status_text(int status);

// --- Reading ------------------------------------------------------------

// The offset of the blank line that ends the head, searching from `from`;
// nullopt while the head has not ended.
std::optional<std::size_t> find_head_end(std::string_view received, std::size_t from = 0);

// A head being received: `end` once its blank line arrived; `too_long` when
// more than `max_head_bytes` arrived without one (a head that ends within the
// bytes at hand is complete whatever their length).
struct HeadScan {
  std::optional<std::size_t> end;
  bool too_long = false;
};
HeadScan scan_head(std::string_view received, std::size_t max_head_bytes);

// A received message split at its head's end: the head without the blank
// line and every byte after it. nullopt when the head has not ended.
struct Message {
  std::string_view head;
  std::string_view body;
};
std::optional<Message> split_message(std::string_view received);

enum class LineBreak {
  crlf,        // lines end at CR LF; a lone LF stays inside its line
  lf_or_crlf,  // lines end at LF, losing one CR just before it
};

// The lines of a head (given without its blank line); the first is the
// request or status line. The piece after the last break is a line even when
// empty, so a head always has at least one line.
std::vector<std::string_view> head_lines(std::string_view head, LineBreak breaks);

enum class NameMatch {
  // The text before the line's first colon equals the name in ASCII case.
  any_case,
  // The same after white space around the name is trimmed.
  any_case_trimmed,
  // The line begins with the name and a colon, spelt exactly as given or all
  // lower case ("Content-Length:" or "content-length:").
  as_given_or_lower,
};

// The value (trimmed of white space) of the first of `lines` whose field name
// matches; lines without a colon are passed over.
std::optional<std::string_view> find_header(std::span<const std::string_view> lines,
                                            std::string_view name, NameMatch match);

// The values (trimmed) of every one of `lines` whose field name matches, in
// order.
std::vector<std::string_view> header_values(std::span<const std::string_view> lines,
                                            std::string_view name, NameMatch match);

// The next word of `rest` (a run of characters other than Unicode white
// space, after any white space), taken off `rest`; nullopt when nothing but
// white space is left. Meant for valid UTF-8: a byte that cannot lead a
// character counts as one character.
std::optional<std::string_view> next_word(std::string_view& rest);

// The first two words of a status line, split at runs of Unicode white space
// (the line must be valid UTF-8): the version as written and the status as a
// decimal 0-65535 (an optional "+" as `parse_decimal`). nullopt when there is
// no second word or it is not such a number; the version is not checked.
struct StatusLine {
  std::string_view version;
  std::uint16_t status = 0;
};
std::optional<StatusLine> parse_status_line(std::string_view line);

// A request head read under the strict server rule.
struct RequestHead {
  std::string method;
  std::string target;                         // as sent: path with query
  std::map<std::string, std::string> fields;  // names lower-cased; values trimmed of SP and HT
  std::size_t content_length = 0;             // 0 without a Content-Length

  // The value of a field by its lower-case name, or empty when absent.
  std::string field(const std::string& lower_name) const;
};

enum class RequestFault {
  bad_request,  // 400
  too_large,    // 413: the declared body passes the cap
};

// A Content-Length value under the strict server rule: 1-9 ASCII digits and
// nothing else; nullopt for any other value.
std::optional<std::size_t> parse_content_length(std::string_view value);

// Reads the head (given without its blank line) under the strict rule in the
// header comment. An empty Content-Length value counts as absent.
std::expected<RequestHead, RequestFault> parse_request_head(std::string_view head,
                                                            std::size_t max_body_bytes);

}  // namespace qv::common::http
