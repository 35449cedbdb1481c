// The HTTP head readers on arbitrary bytes: the strict request reader and
// every lenient reader, under each line and name rule. A head the strict
// reader accepts is written again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_head.h"

namespace http = qv::common::http;

namespace {

constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

void read_leniently(std::string_view head, http::LineBreak breaks) {
  const auto lines = http::head_lines(head, breaks);
  if (lines.empty()) std::abort();
  for (const auto match : {http::NameMatch::any_case, http::NameMatch::any_case_trimmed,
                           http::NameMatch::as_given_or_lower}) {
    const auto first = http::find_header(lines, "Content-Length", match);
    const auto all = http::header_values(lines, "Content-Length", match);
    // The first value found is the first of all values.
    if (first.has_value() != !all.empty()) std::abort();
    if (first && *first != all.front()) std::abort();
  }
  (void)http::parse_status_line(lines.front());
  std::string_view rest = lines.front();
  while (http::next_word(rest)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const auto scan = http::scan_head(received, 1024);
  if (scan.end && *scan.end != http::find_head_end(received)) std::abort();
  const auto message = http::split_message(received);
  const std::string_view head = message ? message->head : received;
  read_leniently(head, http::LineBreak::crlf);
  read_leniently(head, http::LineBreak::lf_or_crlf);
  (void)http::parse_content_length(head);

  const auto request = http::parse_request_head(head, kMaxBody);
  if (!request) return 0;
  if (request->content_length > kMaxBody) std::abort();
  std::vector<http::Field> fields;
  for (const auto& [name, value] : request->fields) fields.push_back({name, value});
  const std::string again = http::request_head(request->method, request->target, fields);
  const auto reread = http::split_message(again);
  if (!reread) std::abort();
  const auto second = http::parse_request_head(reread->head, kMaxBody);
  if (!second || second->method != request->method || second->target != request->target ||
      second->fields != request->fields || second->content_length != request->content_length) {
    std::abort();
  }
  return 0;
}
