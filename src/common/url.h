// Absolute URLs as a browser reads them (the WHATWG URL Standard's basic
// parser, without a base), and the form decoding of a query.
//
// Covered: the special schemes (http, https, ws, wss, ftp) with their
// authority, host lower-casing and IPv4 forms, default-port dropping, "\" as
// "/", dot-segment removal and the percent-encode sets; any other scheme is
// kept with its remainder as an opaque path. Hosts that need IDNA (non-ASCII
// after percent-decoding) and "file:" URLs are refused: the program only
// checks addresses whose hosts it knows. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::common {

struct Url {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // percent-encoded
  std::string password;                 // percent-encoded
  std::string host;                     // serialised host; empty for an opaque URL
  std::optional<std::uint16_t> port;    // absent: none given, or the scheme's default
  std::string path;                     // serialised path ("/" at least for special schemes)
  std::optional<std::string> query;     // without "?"; absent when there was no "?"
  std::optional<std::string> fragment;  // without "#"; absent when there was no "#"
};

// Parses `text` as an absolute URL; nothing when the parser fails.
std::optional<Url> parse_url(std::string_view text);

// The name-value pairs of an application/x-www-form-urlencoded text, in order:
// split on "&" (empty pieces skipped), then at the first "=", "+" read as a
// space and percent escapes decoded.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// One value written as application/x-www-form-urlencoded: ASCII letters,
// digits and "*-._" kept, a space as "+", every other byte as "%XY" (upper
// case).
std::string form_encode(std::string_view text);

// Decodes "%XY" escapes (an escape that is not two hexadecimal digits stays).
std::string percent_decode(std::string_view text);

// Decodes "%XY" escapes; nullopt when a "%" is not followed by two
// hexadecimal digits. "+" stays as it is.
std::optional<std::string> percent_decode_strict(std::string_view text);

// The value of `key` in the query of a request target ("/path?a=1&b=2"): the
// first "key=value" pair naming it, decoded by `percent_decode_strict`. An
// empty text when the target has no query or no pair names the key (a pair
// without "=" names nothing); nullopt when the value holds a bad escape.
std::optional<std::string> target_query_value(std::string_view target, std::string_view key);

}  // namespace qv::common
