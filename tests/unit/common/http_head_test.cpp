/*
 * Checks how HTTP/1 heads are written, found in received bytes, split into lines and parsed. On
 * the reading side the steps build on each other: find the blank line that ends the head, split
 * the head into lines, then look up fields or parse the status line. parse_request_head takes a
 * whole request head and reports a fault instead of a value when it refuses one. Most tests are
 * tables in which an empty optional stands for "not found" or "refused". The lenient helpers leave
 * the line break and the name matching to the caller, while the request parser applies fixed
 * rules.
 */
#include "common/http_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::common::http {
namespace {

TEST(HttpHeadWriting, WritesFieldsInOrderAndEndsWithTheBlankLine) {
  const Field request_fields[] = {{"Host", "127.0.0.1:8080"}, {"Connection", "close"}};
  EXPECT_EQ(request_head("GET", "/health?x=1", request_fields),
            "GET /health?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n");
  // With no fields, the CRLF of the start line is followed directly by the CRLF of the blank line.
  EXPECT_EQ(request_head("POST", "/", {}), "POST / HTTP/1.1\r\n\r\n");

  const Field response_fields[] = {{"Content-Length", "0"}};
  EXPECT_EQ(response_head(404, "Not Found", response_fields),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // The reason text is the caller's argument and is written as given.
  EXPECT_EQ(response_head(599, "Error", {}), "HTTP/1.1 599 Error\r\n\r\n");
}

TEST(HttpHeadWriting, StatusTextsOfTheStatusesTheServersSend) {
  struct Case {
    int status;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Payload Too Large"},
      {421, "Misdirected Request"},
      {500, std::nullopt},  // each server names the statuses it never sends itself
      {0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(HttpHeadReading, HeadEndsAtTheFirstBlankLine) {
  struct Case {
    std::string received;
    std::optional<std::string> head;
    std::string body;
  };
  // In the first case the head is 15 + 2 + 4 = 21 bytes and the body starts at 25, after the four
  // bytes of the terminator. The second blank line belongs to the body and is left in it.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", "HTTP/1.1 200 OK\r\nA: b",
       "body\r\n\r\nmore"},
      {"\r\n\r\n", "", ""},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", std::nullopt, ""},
      {"HTTP/1.1 200 OK\n\nbody", std::nullopt, ""},  // bare line feeds never end a head
      {"HTTP/1.1 200 OK\r\n\r", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto message = split_message(c.received);
    // Stops the test on a mismatch, so the dereferences below run only when both the message and
    // the expected head exist.
    ASSERT_EQ(message.has_value(), c.head.has_value()) << c.received;
    if (!message) continue;
    EXPECT_EQ(message->head, *c.head);
    EXPECT_EQ(message->body, c.body);
    // The reported end is the offset of the first CR of the terminator, which equals the length of
    // the head.
    EXPECT_EQ(find_head_end(c.received), c.head->size());
  }
  // A search that resumes past the start still finds an end split across reads.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\n", 13), 14u);
  // The start line has 14 characters, so the terminator covers offsets 14 to 17. From 15 on only
  // "\n\r\n" is left, which is no terminator; a caller resuming a search therefore has to step
  // back up to three bytes before the new data.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\n", 15), std::nullopt);
}

TEST(HttpHeadReading, OverlongHeadsAreToldApartFromOpenOnes) {
  struct Case {
    std::string received;
    std::size_t cap;
    std::optional<std::size_t> end;
    bool too_long;
  };
  // 5 + 40 = 45 bytes with no terminator; the caps below sit just above, at and below that length.
  const std::string long_line = "GET /" + std::string(40, 'a');
  // The cap only matters while no end is found: 45 bytes against a cap of 44 is too long, yet the
  // same line followed by a blank line reports its end at 45 even with a cap of 10.
  const Case cases[] = {
      {long_line, 64, std::nullopt, false},
      {long_line, 45, std::nullopt, false},  // exactly at the cap: still open
      {long_line, 44, std::nullopt, true},
      {long_line + "\r\n\r\n", 10, 45, false},  // ended within the bytes at hand
  };
  for (const Case& c : cases) {
    const HeadScan scan = scan_head(c.received, c.cap);
    EXPECT_EQ(scan.end, c.end) << c.cap;
    EXPECT_EQ(scan.too_long, c.too_long) << c.cap;
  }
}

TEST(HttpHeadReading, LinesEndAtTheBreakTheCallerNames) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string head;
    LineBreak breaks;
    Lines lines;
  };
  // Splitting gives one line more than there are breaks, so an empty head gives one empty line and
  // a trailing break adds an empty one. With crlf a lone LF or CR is ordinary text and stays
  // inside its line.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2", LineBreak::crlf, {"HTTP/1.1 200 OK", "A: 1", "B: 2"}},
      {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2",
       LineBreak::lf_or_crlf,
       {"HTTP/1.1 200 OK", "A: 1", "B: 2"}},
      {"HTTP/1.1 200 OK\nA: 1\r\nB: 2", LineBreak::crlf, {"HTTP/1.1 200 OK\nA: 1", "B: 2"}},
      {"HTTP/1.1 200 OK\nA: 1\r\nB: 2", LineBreak::lf_or_crlf, {"HTTP/1.1 200 OK", "A: 1", "B: 2"}},
      {"A: 1\r\r\nB", LineBreak::lf_or_crlf, {"A: 1\r", "B"}},  // one CR is dropped
      {"A\rB", LineBreak::crlf, {"A\rB"}},
      {"", LineBreak::crlf, {""}},
      {"A\n", LineBreak::lf_or_crlf, {"A", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(head_lines(c.head, c.breaks), c.lines) << c.head;
}

// The three rules differ in how far a name may stray. any_case ignores case but wants the colon
// right after the name; any_case_trimmed also drops white space around the name; as_given_or_lower
// takes just the caller's spelling and its lower-case form, so "Content-length" fails for
// "Content-Length".
TEST(HttpHeadReading, FieldNamesMatchByTheCallersRule) {
  struct Case {
    std::string line;
    std::string_view name;
    NameMatch match;
    // An empty string means the field is there without a value; nullopt means that no line
    // matched.
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"Content-Type: application/json", "content-type", NameMatch::any_case, "application/json"},
      {"CONTENT-TYPE:application/json ", "Content-Type", NameMatch::any_case, "application/json"},
      {"Content-Type : text/plain", "content-type", NameMatch::any_case, std::nullopt},
      {"Content-Type : text/plain", "content-type", NameMatch::any_case_trimmed, "text/plain"},
      {" Content-Type: text/plain", "content-type", NameMatch::any_case_trimmed, "text/plain"},
      {"Content-Typo: text/plain", "content-type", NameMatch::any_case_trimmed, std::nullopt},
      {"X-Value: \xC2\xA0 a b \t", "x-value", NameMatch::any_case, "a b"},  // Unicode trim
      {"X-Empty:", "x-empty", NameMatch::any_case, ""},
      {"no colon here", "no colon here", NameMatch::any_case, std::nullopt},
      {"Content-Length: 12", "Content-Length", NameMatch::as_given_or_lower, "12"},
      {"content-length: 12", "Content-Length", NameMatch::as_given_or_lower, "12"},
      {"CONTENT-LENGTH: 12", "Content-Length", NameMatch::as_given_or_lower, std::nullopt},
      {"Content-length: 12", "Content-Length", NameMatch::as_given_or_lower, std::nullopt},
      {"Content-Length : 12", "Content-Length", NameMatch::as_given_or_lower, std::nullopt},
      {"Content-Length:", "Content-Length", NameMatch::as_given_or_lower, ""},
      {"Content-Lengt", "Content-Length", NameMatch::as_given_or_lower, std::nullopt},
  };
  for (const Case& c : cases) {
    // find_header takes a list of lines, so each case is wrapped in a list of one.
    const std::string_view lines[] = {c.line};
    EXPECT_EQ(find_header(lines, c.name, c.match), c.value) << c.line;
  }
}

TEST(HttpHeadReading, FirstMatchDecidesAndEveryMatchIsListed) {
  // The status line and "Other" have no colon and must be passed over without ending the search.
  const std::string_view lines[] = {"HTTP/1.1 200 OK", "Host: a", "Other", "host: b", "HOST:c"};
  EXPECT_EQ(find_header(lines, "host", NameMatch::any_case), "a");
  EXPECT_EQ(header_values(lines, "host", NameMatch::any_case),
            (std::vector<std::string_view>{"a", "b", "c"}));
  // Neither "Host" nor its lower-case form equals "HOST", so the third value is left out.
  EXPECT_EQ(header_values(lines, "Host", NameMatch::as_given_or_lower),
            (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(header_values(lines, "origin", NameMatch::any_case).empty());
}

TEST(HttpHeadReading, StatusLines) {
  struct Case {
    std::string line;
    std::optional<std::string_view> version;
    std::uint16_t status;
  };
  // The status is read as a 16-bit decimal number with an optional plus sign, not limited to three
  // digits: 65535 is accepted and 65536 overflows. In "2OO" the last two characters are letters.
  // The reason text may be absent, the status may not.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "HTTP/1.1", 200},
      {"  HTTP/1.0\t404", "HTTP/1.0", 404},
      {"HTTP/1.1\xE3\x80\x80"
       "503 Busy",
       "HTTP/1.1", 503},                  // U+3000 separates words
      {"SPDY 201 Created", "SPDY", 201},  // the version is the caller's
      {"HTTP/1.1 +204", "HTTP/1.1", 204},
      {"HTTP/1.1 65535 x", "HTTP/1.1", 65535},
      {"HTTP/1.1 65536 x", std::nullopt, 0},
      {"HTTP/1.1 -1", std::nullopt, 0},
      {"HTTP/1.1 2OO OK", std::nullopt, 0},
      {"HTTP/1.1", std::nullopt, 0},
      {" \r\n ", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_status_line(c.line);
    // A refused line ends its round at the continue below, so the 0 listed as its status is a
    // filler and is not compared.
    ASSERT_EQ(parsed.has_value(), c.version.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->version, *c.version);
    EXPECT_EQ(parsed->status, c.status);
  }
}

TEST(HttpHeadReading, WordsAreTakenOffOneByOne) {
  // The literal is broken after \xA8 because a hex escape takes in every hex digit that follows;
  // written together, the 200 would become part of it.
  std::string_view rest =
      "\tHTTP/1.1 \xE2\x80\xA8"
      "200\xC2\xA0OK \r\n ";
  // next_word moves rest past the word it returns, so the order of these calls matters. The fourth
  // finds only white space, returns nullopt and leaves rest empty.
  EXPECT_EQ(next_word(rest), "HTTP/1.1");
  EXPECT_EQ(next_word(rest), "200");
  EXPECT_EQ(next_word(rest), "OK");
  EXPECT_EQ(next_word(rest), std::nullopt);
  EXPECT_TRUE(rest.empty());
  std::string_view zero_width =
      "a\xE2\x80\x8B"
      "b c";  // U+200B is not white space
  EXPECT_EQ(next_word(zero_width),
            "a\xE2\x80\x8B"
            "b");
}

TEST(HttpHeadReading, StrictRequestHeads) {
  // Upper bound for Content-Length: 1000 still passes and 1001 is too_large.
  constexpr std::size_t kCap = 1000;
  struct Case {
    std::string head;
    // No fault means that the head must parse, and only then is length compared.
    std::optional<RequestFault> fault;
    std::size_t length = 0;
  };
  // The form of a length is judged apart from its size. Nine digits are read, so "000000012" is 12
  // and "999999999" is too_large, while the ten digits of "0000000012" are a bad_request although
  // the value would be small. A repeated Host or Content-Length is refused even when both values
  // agree, and names are compared without regard to case.
  const Case cases[] = {
      {"GET / HTTP/1.1", std::nullopt},
      {"GET /a?b HTTP/1.1\r\nHost: h\r\nX-Thing:  v \t", std::nullopt},
      {"POST /x HTTP/1.1\r\nContent-Length: 12", std::nullopt, 12},
      {"POST /x HTTP/1.1\r\ncontent-LENGTH: 000000012", std::nullopt, 12},
      {"POST /x HTTP/1.1\r\nContent-Length: 1000", std::nullopt, 1000},
      {"POST /x HTTP/1.1\r\nContent-Length:", std::nullopt, 0},  // empty counts as absent
      {"POST /x HTTP/1.1\r\nContent-Length: 1001", RequestFault::too_large},
      {"POST /x HTTP/1.1\r\nContent-Length: 999999999", RequestFault::too_large},
      {"POST /x HTTP/1.1\r\nContent-Length: 0000000012", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nContent-Length: +12", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nContent-Length: 1 2", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nContent-Length: -1", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nHost: a\r\nHOST: a", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked", RequestFault::bad_request},
      {"POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked", std::nullopt, 3},
      {"GET / HTTP/1.1\r\nno colon", RequestFault::bad_request},
      {"GET / HTTP/1.1\r\nA: b\nC: d", std::nullopt},  // a lone LF stays in the value
      {"GET /", RequestFault::bad_request},
      {"GET  / HTTP/1.1", RequestFault::bad_request},  // empty target between two spaces
      {"GET x HTTP/1.1", RequestFault::bad_request},
      {"", RequestFault::bad_request},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_request_head(c.head, kCap);
    if (c.fault) {
      ASSERT_FALSE(parsed.has_value()) << c.head;
      EXPECT_EQ(parsed.error(), *c.fault) << c.head;
      // A refused head has no value, so the checks after this block must be skipped.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.head;
    EXPECT_EQ(parsed->content_length, c.length) << c.head;
  }
}

TEST(HttpHeadReading, StrictRequestHeadParts) {
  // A cap of 0 still admits this head, since it declares no body. The tab and blanks around "v w"
  // are trimmed, the blank inside is kept.
  const auto parsed =
      parse_request_head("HEAD /a/b?c=%20 HTTP/1.0\r\nX-Name:\t v w \r\nHost: 127.0.0.1:1", 0);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->method, "HEAD");
  EXPECT_EQ(parsed->target, "/a/b?c=%20");
  EXPECT_EQ(parsed->field("x-name"), "v w");
  EXPECT_EQ(parsed->field("host"), "127.0.0.1:1");
  // The argument is not folded to lower case, and a name that is not found gives an empty string,
  // so a misspelt lookup looks just like a missing field.
  EXPECT_EQ(parsed->field("X-Name"), "") << "fields are looked up by their lower-case name";
  EXPECT_EQ(parsed->field("missing"), "");
  EXPECT_EQ(parse_request_head("GET / HTTP/1.1\r\nA: b\nC: d", 0)->field("a"), "b\nC: d");
}

}  // namespace
}  // namespace qv::common::http
