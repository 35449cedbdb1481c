/*
 * Checks the text helpers: trimming, case conversion, UTF-8 validity and counting, and decimal
 * parsing. Inputs are spelled out as bytes where the exact encoding matters, including malformed
 * sequences. The helpers treat bad UTF-8 differently: trimming stops at it, case conversion and
 * utf16_length return nullopt, and count_text_chars still gives a number.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace qv::common {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Trimming must recognise whole encoded characters, from one byte (tab) to three (U+3000), and
  // it looks only at the two ends.
  const Case cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\rabc\r\n", "abc"},
      {"\xC2\xA0"
       "abc"
       "\xC2\xA0",
       "abc"},  // U+00A0 no-break space
      {"\xE3\x80\x80"
       "한글"
       "\xE3\x80\x80",
       "한글"},                                        // U+3000 ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},              // U+2028, U+2029
      {"\xC2\x85x\xE1\x9A\x80", "x"},                  // U+0085, U+1680
      {"\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+200A, U+202F, U+205F
      {"a b", "a b"},                                  // inner space kept
      {"\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B"},                    // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // nor U+FEFF
      {"\xE1\xA0\x8E"
       "x",
       "\xE1\xA0\x8E"
       "x"},  // nor U+180E
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // invalid bytes end the trim
      {" \xA0", "\xA0"},   // a stray continuation byte too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  }
  EXPECT_TRUE(is_blank(" \xE3\x80\x80\t"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(AsciiLower, ChangesAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("Content-Type: ABC xyz 0-9"), "content-type: abc xyz 0-9");
  EXPECT_EQ(ascii_lower("ÀÉ한"), "ÀÉ한");  // non-ASCII untouched
  // The direct neighbours of the letter ranges: @ and [ enclose A to Z, the backtick and { enclose
  // a to z, so a range that is off by one would change one of them.
  EXPECT_EQ(ascii_lower("[@`{"), "[@`{");
}

TEST(UnicodeCase, FullLowerAndSimpleUpper) {
  EXPECT_EQ(unicode_lower("ÀÉ Straße 한"), "àé straße 한");
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 becomes two characters
  EXPECT_EQ(unicode_lower(""), "");
  // One bad byte refuses the whole text; the valid "bad" before it is not returned.
  EXPECT_EQ(unicode_lower("bad\xFF"), std::nullopt);
  EXPECT_EQ(unicode_simple_upper("àé straße 한"), "ÀÉ STRAßE 한");  // ß has no one-letter upper
  EXPECT_EQ(unicode_simple_upper("bad\xFF"), std::nullopt);
}

TEST(Utf8, ValidityAndLengths) {
  struct Case {
    std::string text;
    std::optional<std::size_t> utf16;
    std::size_t chars;
  };
  // The character counts match the number of bytes that are not continuation bytes (80 to BF): C0
  // AF counts as 1 and a lone 80 as 0, though neither is valid. For valid text, a character above
  // U+FFFF adds two UTF-16 units, so the emoji between a and z gives 1 + 2 + 1 = 4 units but 3
  // characters.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"한글", 2, 2},
      {"\xF0\x9F\x98\x80", 2, 1},  // U+1F600 needs a surrogate pair
      {"a\xF0\x9F\x98\x80z", 4, 3},
      {"\xC0\xAF", std::nullopt, 1},          // overlong "/"
      {"\xED\xA0\x80", std::nullopt, 1},      // surrogate U+D800
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
      {"\xE2\x82", std::nullopt, 1},          // truncated
      {"\x80", std::nullopt, 0},              // lone continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.utf16.has_value()) << c.text;
    EXPECT_EQ(count_text_chars(c.text), c.chars) << c.text;
  }
}

TEST(ParseDecimal, StrictDigitsWithOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  // One plus sign and leading zeros are accepted, but the whole text must be ASCII digits after
  // that, so blanks, a second sign and Arabic-Indic digits are refused. Overflow gives nullopt
  // instead of wrapping: 65536 does not become 0.
  const Case cases[] = {
      {"43184", 43184},
      {"+43184", 43184},
      {"0", 0},
      {"00080", 80},
      {"65535", 65535},
      {"65536", {}},
      {"-1", {}},
      {"", {}},
      {"+", {}},
      {"++1", {}},
      {" 80", {}},
      {"80 ", {}},
      {"8 0", {}},
      {"0x50", {}},
      {"80.0", {}},
      {"١٢", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal<std::uint16_t>(c.text), c.value) << c.text;
  }
  // The optional bounds are inclusive: 100 passes as the lower limit, while 99 and 600 fall
  // outside.
  EXPECT_EQ(parse_decimal<std::uint16_t>("100", 100, 599), 100);
  EXPECT_EQ(parse_decimal<std::uint16_t>("99", 100, 599), std::nullopt);
  EXPECT_EQ(parse_decimal<std::uint16_t>("600", 100, 599), std::nullopt);
  // The largest 64-bit value is read exactly, and one more is refused.
  EXPECT_EQ(parse_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_decimal<std::uint64_t>("18446744073709551616"), std::nullopt);
}

}  // namespace
}  // namespace qv::common
