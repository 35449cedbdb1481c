// Absolute URLs as a browser reads them, and form decoding of queries.
#include "common/url.h"

#include <gtest/gtest.h>

namespace qv::common {
namespace {

TEST(Url, ParsesTheSpecialSchemesAsABrowserDoes) {
  struct Case {
    std::string_view text;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const std::vector<Case> cases = {
      {"https://Accounts.Google.COM/o/oauth2/v2/auth?a=1",
       "accounts.google.com",
       {},
       "/o/oauth2/v2/auth",
       "a=1",
       {}},
      {"https://h:443/", "h", {}, "/", {}, {}},
      {"https://h:0443/", "h", {}, "/", {}, {}},
      {"https://h:8443", "h", 8443, "/", {}, {}},
      {"http://h:443/", "h", 443, "/", {}, {}},
      {"https:\\\\h\\a\\b", "h", {}, "/a/b", {}, {}},
      {"https:h/x", "h", {}, "/x", {}, {}},
      {"https://h/a/./b/../c", "h", {}, "/a/c", {}, {}},
      {"https://h/a/%2E%2e/c/.", "h", {}, "/c/", {}, {}},
      {"https://h/a b\"<>", "h", {}, "/a%20b%22%3C%3E", {}, {}},
      {"  https://h/\tpa\nth  ", "h", {}, "/path", {}, {}},
      {"https://h/?q='x'#", "h", {}, "/", "q=%27x%27", ""},
      {"https://h#f g", "h", {}, "/", {}, "f%20g"},
      {"https://%68ost/", "host", {}, "/", {}, {}},
      {"https://0x7f.1/", "127.0.0.1", {}, "/", {}, {}},
      {"https://2130706433/", "127.0.0.1", {}, "/", {}, {}},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    // Stops at the first refused text, since the lines below read through the result.
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
}

TEST(Url, UserInformationIsSplitAtTheLastAt) {
  // The last @ ends the user information and its first colon splits name from password, so the
  // earlier @ belongs to the password and is stored as %40.
  auto url = parse_url("https://u:p@x@h/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p%40x");
  EXPECT_EQ(url->host, "h");
  url = parse_url("https://@h/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "");
}

TEST(Url, RefusesWhatTheParserFails) {
  for (std::string_view text :
       {"", "/relative", "//h/", "1http://h/", "https://", "https://u@/", "https://h:65536/",
        "https://h:8x/", "https://h h/", "https://h%20/", "https://h</", "https://1.2.3.256/",
        "https://[1::/", "https://caf\xc3\xa9.example/", "file:///etc"}) {
    EXPECT_FALSE(parse_url(text)) << text;
  }
}

TEST(Url, OtherSchemesKeepTheirRestOpaque) {
  // The scheme is lowercased, and the @ stays in the path because no user information or host is
  // split off.
  auto url = parse_url("Mailto:a@b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "mailto");
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->path, "a@b");
  EXPECT_EQ(url->query, "x");
  EXPECT_EQ(url->fragment, "y");
}

TEST(Url, FormDecoding) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The empty piece between the two & is skipped, a missing = gives an empty value, and a broken
  // escape such as %zz stays as written. A + becomes a space, but %2B remains a plus.
  EXPECT_EQ(parse_form("a=1&&b=x+y%2Bz&c&=d&e=%zz"),
            (Pairs{{"a", "1"}, {"b", "x y+z"}, {"c", ""}, {"", "d"}, {"e", "%zz"}}));
  EXPECT_EQ(parse_form(""), Pairs{});
  EXPECT_EQ(parse_form("s%63ope=openid&"), (Pairs{{"scope", "openid"}}));
}

TEST(Url, FormEncoding) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // The NUL row passes its length, because a plain literal would end at the first byte. The tilde
  // is escaped here, although URL paths may carry it bare.
  const Case cases[] = {
      {"azAZ09*-._", "azAZ09*-._"},
      {"a b", "a+b"},
      {"x+y&z=1", "x%2By%26z%3D1"},
      {"~!'()", "%7E%21%27%28%29"},
      {"고객", "%EA%B3%A0%EA%B0%9D"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
    // The name v= keeps the empty text a pair of its own, so each row decodes to exactly one pair.
    const auto decoded = parse_form("v=" + form_encode(c.text));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded.front().second, c.text) << "a form value reads back as written";
  }
}

TEST(Url, TargetQueryValue) {
  struct Case {
    std::string_view target;
    std::optional<std::string> secret;
  };
  // A missing name and an empty value both give an empty string, while nullopt means the value has
  // a broken escape. The first match wins, and broken escapes in other parameters do not matter.
  // Unlike parse_form, a + stays a plus, so %41%2b+ reads as A++.
  const Case cases[] = {
      {"/__qv/events?secret=abc", "abc"},
      {"/x?a=1&secret=%41%2b+&secret=late", "A++"},
      {"/x?secretx=1&secret", ""},
      {"/x", ""},
      {"/x?", ""},
      {"/x?secret=", ""},
      {"/x?secret=%zz", std::nullopt},
      {"/x?secret=%4", std::nullopt},
      {"/x?secret=a%", std::nullopt},
      {"/x?secret=%%41", std::nullopt},
      {"/x?other=%zz&secret=ok", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_query_value(c.target, "secret"), c.secret) << c.target;
}

}  // namespace
}  // namespace qv::common
