// The rules and terms every hub command check shares.
#include "hub_bridge/paired_hub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "paired_hub_cases.h"

namespace qv::hub_bridge {
namespace {

using nlohmann::json;
using namespace testing;

// What counts is how the parser stores a number, not its value: 1.0 and 1e3 are whole but become
// floating point and fail. The large value is 2^64 - 1, the top of the 64-bit range.
TEST(PairedHubTerms, UnsignedIntegers) {
  EXPECT_TRUE(is_unsigned_integer(json::parse("0")));
  EXPECT_TRUE(is_unsigned_integer(json::parse("18446744073709551615")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("-1")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("1.0")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("1e3")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("\"1\"")));
  EXPECT_FALSE(is_unsigned_integer(json()));
  // The safe variant stops at 2^53 - 1, so the next integer is refused although it is unsigned.
  EXPECT_TRUE(is_safe_unsigned_integer(json::parse("9007199254740991")));
  EXPECT_FALSE(is_safe_unsigned_integer(json::parse("9007199254740992")));
}

// Hex digits may be in either case; the version digit must be 4 and the variant digit one of 8, 9,
// a or b.
TEST(PairedHubTerms, UuidVersion4Text) {
  EXPECT_TRUE(is_uuid_v4_text("123e4567-e89b-42d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid_v4_text("123E4567-E89B-42D3-B456-426614174000"));
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-12d3-a456-426614174000"));  // version 1
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-42d3-c456-426614174000"));  // variant c
  EXPECT_FALSE(is_uuid_v4_text("{123e4567-e89b-42d3-a456-426614174000}"));
  // Still 36 characters, since a hyphen was dropped and a digit added, so the positions of the
  // hyphens must be checked and not just the length.
  EXPECT_FALSE(is_uuid_v4_text("123e4567e89b-42d3-a456-4266141740000"));
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-42d3-a456-42661417400g"));
}

// Narrower than RFC 3339: T and Z must be capitals, a fraction has one to three digits, and second
// 60 is refused. A zone is required, up to 23:59 either way. February 29 follows the Gregorian
// rule, so 2000 passes and 1900 does not.
TEST(PairedHubTerms, Rfc3339Timestamps) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"2024-02-29T23:59:59Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2024-01-01T00:00:00.123+09:00", true},
      {"2024-01-01T00:00:00.1Z", true},
      {"2024-12-31T23:59:59-23:59", true},
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-00-10T00:00:00Z", false},
      {"2024-13-10T00:00:00Z", false},
      {"2024-01-00T00:00:00Z", false},
      {"2024-01-01t00:00:00Z", false},
      {"2024-01-01T00:00:00z", false},
      {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:60:00Z", false},
      {"2024-01-01T00:00:60Z", false},
      {"2024-01-01T00:00:00.1234Z", false},
      {"2024-01-01T00:00:00.Z", false},
      {"2024-01-01T00:00:00.", false},
      {"2024-01-01T00:00:00", false},
      {"2024-01-01T00:00:00+0900", false},
      {"2024-01-01T00:00:00+24:00", false},
      {"2024-01-01T00:00:00+09:60", false},
      {"2024-01-01T00:00:00ZZ", false},
      {"2024-01-01T00:00:00+09:00Z", false},
      {"2024-01-01 00:00:00Z", false},
      {"2024-1-01T00:00:00Z", false},
      {"+024-01-01T00:00:00Z", false},
      {"2024-01-01T00:00:00.123" + HANGUL, false},
  };
  for (const auto& [text, valid] : rows) EXPECT_EQ(is_rfc3339_timestamp(text), valid) << text;
}

TEST(PairedHubTerms, BoundedTrimmedText) {
  EXPECT_TRUE(is_bounded_trimmed_text("a"));
  EXPECT_TRUE(is_bounded_trimmed_text(std::string(2048, 'a')));
  // Length is in UTF-16 units. These 1024 characters take two each and reach 2048 exactly; one
  // more letter makes 2049 and fails below.
  EXPECT_TRUE(is_bounded_trimmed_text(repeat(EMOJI, 1024)));
  // A zero width space does not count as a blank, whereas the no-break and ideographic spaces
  // below do.
  EXPECT_TRUE(is_bounded_trimmed_text(ZERO_WIDTH_SPACE + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text(""));
  EXPECT_FALSE(is_bounded_trimmed_text(std::string(2049, 'a')));
  EXPECT_FALSE(is_bounded_trimmed_text(repeat(EMOJI, 1024) + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text("a "));
  EXPECT_FALSE(is_bounded_trimmed_text(NO_BREAK_SPACE + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text("a" + IDEOGRAPHIC_SPACE));
}

// The last two arguments are inclusive bounds on the length. The id has eight bytes, so it fits 1
// to 8 but neither 1 to 7 nor 9 to 20.
TEST(PairedHubTerms, UnreservedTokenMember) {
  const json object{{"id", "Az09-._~"}, {"slash", "a/b"}, {"hangul", HANGUL}, {"number", 5}};
  EXPECT_TRUE(is_unreserved_token_member(object, "id", 1, 8));
  EXPECT_FALSE(is_unreserved_token_member(object, "id", 1, 7));
  EXPECT_FALSE(is_unreserved_token_member(object, "id", 9, 20));
  EXPECT_FALSE(is_unreserved_token_member(object, "slash", 1, 10));
  EXPECT_FALSE(is_unreserved_token_member(object, "hangul", 1, 10));
  EXPECT_FALSE(is_unreserved_token_member(object, "number", 1, 10));
  // A minimum of 0 does not make the member optional.
  EXPECT_FALSE(is_unreserved_token_member(object, "absent", 0, 10));
  EXPECT_FALSE(is_unreserved_token_member(json::array({"id"}), "id", 0, 10));
}

TEST(PairedHubTerms, ParseDecimalDigits) {
  // The numbers are a start and an exclusive end: 1 to 5 selects "2024" and leaves out the y.
  EXPECT_EQ(parse_decimal_digits("x2024y", 1, 5), 2024u);
  EXPECT_EQ(parse_decimal_digits("0007", 0, 4), 7u);
  EXPECT_FALSE(parse_decimal_digits("20a4", 0, 4));
  EXPECT_FALSE(parse_decimal_digits("+123", 0, 4));
  // A range that runs past the text yields no value rather than the digits that are there.
  EXPECT_FALSE(parse_decimal_digits("12", 0, 3));
}

// Trimming works on the ends and keeps the blank inside "a b". Text that is blank throughout gives
// no value, just like absent text, so callers need not tell the two apart.
TEST(PairedHubTerms, TrimmedOptionalText) {
  EXPECT_EQ(trimmed_optional_text(" \t" + IDEOGRAPHIC_SPACE + "a b" + NO_BREAK_SPACE + "\n"),
            "a b");
  EXPECT_EQ(trimmed_optional_text(ZERO_WIDTH_SPACE), ZERO_WIDTH_SPACE);
  EXPECT_FALSE(trimmed_optional_text(" \t\r\n" + IDEOGRAPHIC_SPACE));
  EXPECT_FALSE(trimmed_optional_text(std::nullopt));
}

}  // namespace
}  // namespace qv::hub_bridge
