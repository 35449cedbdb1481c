/*
 * Covers the strict JSON readers, the compact writers and the helpers that inspect values. Text
 * goes through parse_strict or parse_strict_ordered under a set of limits and gives either a value
 * or an error with a refusal kind and a detail. The two readers refuse the same input and differ
 * in member order: one sorts by name, the other keeps the order read. Later tests use parse_strict
 * to make their input, so a broken reader shows up in them as well. A recurring theme is that 1
 * and 1.0 are different forms of a number.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::common {
namespace {

// Small enough that the refusal cases can exceed each cap by one: 1025 bytes and nine levels of
// brackets.
constexpr ReadLimits kLimits{.max_bytes = 1024, .max_depth = 8};

// The kind of refusal is part of the contract, so each case names the one expected and not merely
// that reading fails.
struct RefusalCase {
  const char* name;
  std::string text;
  JsonRefusal refusal;
};

TEST(StrictJsonReader, RefusesWhatThePlainParserAccepts) {
  // Several cases show which refusal wins. 1025 blanks hold no value and would also be a syntax
  // error, yet the size is what gets reported. In the UTF-8 case C3 calls for a continuation byte
  // from 80 to BF, and 28 is a plain "(".
  const RefusalCase cases[] = {
      {"repeated member", R"({"a":1,"a":1})", JsonRefusal::duplicate_member},
      {"repeated member nested", R"({"x":{"b":true,"c":0,"b":false}})",
       JsonRefusal::duplicate_member},
      {"repeated member in array item", R"([{"k":1},{"k":1,"k":2}])",
       JsonRefusal::duplicate_member},
      {"byte-order mark", "\xEF\xBB\xBF{}", JsonRefusal::byte_order_mark},
      {"trailing content", R"({} {})", JsonRefusal::syntax},
      {"trailing comma", R"([1,])", JsonRefusal::syntax},
      {"comment", "{} // note", JsonRefusal::syntax},
      {"single quotes", "{'a':1}", JsonRefusal::syntax},
      {"invalid UTF-8 in string", "\"\xC3\x28\"", JsonRefusal::syntax},
      {"lone surrogate escape", R"("\ud800")", JsonRefusal::syntax},
      {"NaN", "NaN", JsonRefusal::syntax},
      {"leading zero", "01", JsonRefusal::syntax},
      {"empty text", "", JsonRefusal::syntax},
      {"too deep", "[[[[[[[[[1]]]]]]]]]", JsonRefusal::too_deep},
      {"too large", std::string(1025, ' '), JsonRefusal::too_large},
  };
  for (const auto& c : cases) {
    const auto sorted = parse_strict(c.text, kLimits);
    ASSERT_FALSE(sorted.has_value()) << c.name;
    EXPECT_EQ(sorted.error().refusal, c.refusal) << c.name << ": " << sorted.error().detail;
    // The order-keeping reader has to refuse the same text for the same reason.
    const auto ordered = parse_strict_ordered(c.text, kLimits);
    ASSERT_FALSE(ordered.has_value()) << c.name;
    EXPECT_EQ(ordered.error().refusal, c.refusal) << c.name;
  }
}

TEST(StrictJsonReader, AcceptsAtTheCaps) {
  // Exactly max_bytes is read; exactly max_depth levels are read.
  std::string text = R"({"a":")" + std::string(1024 - 8, 'x') + R"("})";
  // The frame {"a":" and "} takes 8 bytes and the x's the other 1016. The assertion guards that
  // sum, since a shorter text would pass without touching the cap.
  ASSERT_EQ(text.size(), 1024u);
  EXPECT_TRUE(parse_strict(text, kLimits).has_value());
  EXPECT_TRUE(parse_strict("[[[[[[[[1]]]]]]]]", kLimits).has_value());
  // The same member name at different levels or in sibling objects is fine.
  EXPECT_TRUE(parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", kLimits).has_value());
}

// The memory bound counts what the values take, not the text: a long string
// takes about its length, while empty arrays and objects take many times the
// few bytes that write them.
TEST(StrictJsonReader, BoundsTheMemoryOfTheValuesRead) {
  // Up to 1 MiB of text but only 256 KiB for the values. The repeated texts below stay within 32
  // KiB, so the byte cap cannot be what refuses them.
  constexpr ReadLimits kMemory{.max_bytes = 1 << 20, .max_depth = 8, .max_memory = 256 << 10};
  const auto repeated = [](std::string_view item, std::size_t length) {
    std::string text = "[";
    // The 1 stands for a comma, and the strict comparison leaves a byte for the closing bracket,
    // so the result is never longer than length.
    while (text.size() + item.size() + 1 < length) {
      // A size above 1 means that an item already follows the opening bracket.
      if (text.size() > 1) text += ',';
      text += item;
    }
    return text + "]";
  };
  // The counterpart: 200 KiB in one string stays below the 256 KiB bound although the text is over
  // six times longer than the refused ones.
  const std::string string = "[\"" + std::string(200 << 10, 'x') + "\"]";
  EXPECT_TRUE(parse_strict(string, kMemory).has_value());
  for (const std::string_view item : {"[]", "{}", "0", "[[[]]]", "{\"a\":null}"}) {
    const std::string text = repeated(item, 32 << 10);
    const auto read = parse_strict(text, kMemory);
    ASSERT_FALSE(read.has_value()) << item << " repeated in " << text.size() << " bytes";
    EXPECT_EQ(read.error().refusal, JsonRefusal::too_much_memory) << item;
    EXPECT_EQ(parse_strict_ordered(text, kMemory).error().refusal, JsonRefusal::too_much_memory)
        << item;
    // Read without the bound, the same text is one value.
    EXPECT_TRUE(parse_strict(text, ReadLimits{.max_bytes = 1 << 20, .max_depth = 8}).has_value())
        << item;
  }
}

TEST(StrictJsonReader, ReportsTheRepeatedName) {
  const auto read = parse_strict(R"({"schema":"x","schema":"y"})", kLimits);
  ASSERT_FALSE(read);
  // For a repeated member the detail is the bare name, without quotes or position.
  EXPECT_EQ(read.error().detail, "schema");
}

TEST(StrictJsonReader, KeepsTheNumberForm) {
  const auto read =
      parse_strict(R"([1, 1.0, 1e0, -0, 18446744073709551615, 18446744073709551616])", kLimits);
  ASSERT_TRUE(read);
  const Json& v = *read;
  // The form follows the spelling, not the value: 1, 1.0 and 1e0 are equal in value, but a decimal
  // point or an exponent makes a fraction. -0 counts as an integer and is written back as 0.
  EXPECT_EQ(number_form(v[0]), NumberForm::integer);
  EXPECT_EQ(number_form(v[1]), NumberForm::fraction);
  EXPECT_EQ(number_form(v[2]), NumberForm::fraction);
  EXPECT_EQ(number_form(v[3]), NumberForm::integer);
  EXPECT_EQ(unsigned_integer_form(v[4]), UINT64_MAX);  // exact over the whole range
  EXPECT_EQ(number_form(v[5]), NumberForm::fraction);  // beyond 64 bits
  // A string of digits is not a number, so it has no form at all.
  EXPECT_EQ(number_form(Json("1")), std::nullopt);
  // Written back in the form read.
  EXPECT_EQ(write_compact(v).value(), "[1,1.0,1.0,0,18446744073709551615,1.8446744073709552e+19]");
}

TEST(StrictJsonReader, KeepsMemberOrderWhenAsked) {
  const auto ordered = parse_strict_ordered(R"({"b":1,"a":{"d":2,"c":3}})", kLimits);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(write_compact(*ordered).value(), R"({"b":1,"a":{"d":2,"c":3}})");
  // The sorting reader orders nested objects too, so c comes before d inside a.
  const auto sorted = parse_strict(R"({"b":1,"a":{"d":2,"c":3}})", kLimits);
  EXPECT_EQ(write_compact(*sorted).value(), R"({"a":{"c":3,"d":2},"b":1})");
}

// integer_form accepts only numbers held as integers, while integral_value also takes a fraction
// with a whole value: 3.0 and 3e0 give 3 there, and -0.0 gives 0. Both return nullopt outside the
// inclusive range, so 100 passes and 101 does not.
TEST(NumberReading, IntegerFormAndIntegralValue) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> integer;   // integer_form(0, 100)
    std::optional<std::int64_t> integral;  // integral_value(0, 100)
  };
  const Case cases[] = {
      {"3", 3, 3},      {"3.0", {}, 3},    {"3e0", {}, 3},  {"3.5", {}, {}},
      {"-1", {}, {}},   {"100", 100, 100}, {"101", {}, {}}, {"\"3\"", {}, {}},
      {"true", {}, {}}, {"1e300", {}, {}}, {"-0.0", {}, 0}, {"0", 0, 0},
  };
  for (const auto& c : cases) {
    const Json value = parse_strict(c.text, kLimits).value();
    EXPECT_EQ(integer_form(value, 0, 100), c.integer) << c.text;
    EXPECT_EQ(integral_value(value, 0, 100), c.integral) << c.text;
  }
  // 9223372036854775808 is 2^63, one more than INT64_MAX, so it fits an unsigned but not a signed
  // 64-bit integer.
  const Json big = parse_strict("9223372036854775808", kLimits).value();
  EXPECT_EQ(integer_form(big, INT64_MIN, INT64_MAX), std::nullopt);
  // INT64_MAX rounds up to 2^63 when converted to double, so a bounds check done purely in doubles
  // would let this value through and the conversion to int64 would overflow.
  EXPECT_EQ(integral_value(Json(9223372036854775808.0), INT64_MIN, INT64_MAX), std::nullopt);
  EXPECT_EQ(integer_form(Json(-5), -10, 10), -5);
}

TEST(JsonWriters, RecordsKeepListedOrderAndObjectsSortByBytes) {
  const OrderedJson record = {{"schema", "QV-X-1"}, {"b", 1}, {"a", {{"z", 1}, {"y", 2}}}};
  EXPECT_EQ(write_compact(record).value(), R"({"schema":"QV-X-1","b":1,"a":{"z":1,"y":2}})");
  // Byte order: upper case before lower case, and 0xEA (Korean) after ASCII.
  Json object = {{"b", 1}, {"B", 2}, {"가", 3}, {"a", 4}};
  EXPECT_EQ(write_compact(object).value(), "{\"B\":2,\"a\":4,\"b\":1,\"가\":3}");
  // Sorting reaches the nested object as well: z, y becomes y, z.
  EXPECT_EQ(write_compact(to_sorted(record)).value(),
            R"({"a":{"y":2,"z":1},"b":1,"schema":"QV-X-1"})");
  // Converting back cannot recover the order in which the members were listed; the ordered copy
  // takes over the sorted one.
  EXPECT_EQ(write_compact(to_ordered(object)).value(), "{\"B\":2,\"a\":4,\"b\":1,\"가\":3}");
}

TEST(JsonWriters, CompactSizeMatchesTheText) {
  // Chosen so that characters and written bytes differ: a quote or backslash needs an escape,
  // U+0001 has no short escape and takes six bytes, and a Hangul syllable takes three bytes of
  // UTF-8.
  const Json values[] = {
      Json::parse(R"({"a":[1,2.5,"x\"y\\z\u0001",null,true],"한글":{"k":-3}})"),
      Json::object(),
      Json("탭\t"),
      Json(0.1),
  };
  for (const auto& value : values) {
    EXPECT_EQ(compact_size(value).value(), write_compact(value).value().size()) << value.dump();
    // Member order may differ between the two kinds of object, but not the total length.
    EXPECT_EQ(compact_size(to_ordered(value)).value(), write_compact(value).value().size());
  }
}

TEST(JsonWriters, InvalidUtf8FailsInsteadOfThrowing) {
  // Built directly from a string, because the strict reader would refuse such bytes before a
  // writer saw them.
  const Json value = std::string("\xFF");
  EXPECT_EQ(write_compact(value).error().code, "JSON_SERIALIZE_FAILED");
  EXPECT_EQ(compact_size(value).error().code, "JSON_SERIALIZE_FAILED");
}

TEST(StrictEqual, NumbersOfTheSameFormOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Member order is ignored and array order is not. The pair -1 and 18446744073709551615 has the
  // same 64 bits in two's complement, so comparing after a cast would wrongly call them equal.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.5", "1.50", true},
      {R"({"a":1,"b":[1,"x"]})", R"({"b":[1,"x"],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"[1,2]", "[2,1]", false},
      {"\"1\"", "1", false},
      {"-1", "18446744073709551615", false},
      {"5", "5", true},
      {"null", "null", true},
  };
  for (const auto& c : cases) {
    const Json a = parse_strict(c.a, kLimits).value();
    const Json b = parse_strict(c.b, kLimits).value();
    // Both directions are checked, since an uneven comparison could overlook the extra member "b"
    // when it starts from the smaller object.
    EXPECT_EQ(strict_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(strict_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
  // A signed and an unsigned representation of one integer are equal.
  EXPECT_TRUE(strict_equal(Json(std::int64_t{7}), Json(std::uint64_t{7})));
}

TEST(MemberHelpers, StringMembersOfObjectsOnly) {
  struct Case {
    std::string json;
    const char* text;  // nullptr: no string member "a"
  };
  const Case cases[] = {
      {R"({"a":"x","b":1})", "x"}, {R"({"a":""})", ""},         {R"({"a":1})", nullptr},
      {R"({"a":null})", nullptr},  {R"({"a":["x"]})", nullptr}, {R"({"b":"x"})", nullptr},
      {R"(["a"])", nullptr},       {R"("a")", nullptr},
  };
  for (const Case& c : cases) {
    const Json value = parse_strict(c.json, kLimits).value();
    // The result points to the string, or is null when value is no object, has no such member or
    // holds another type there.
    const std::string* text = string_member(value, "a");
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.json;
      // A missing or non-string member must not pass for an empty text.
      EXPECT_FALSE(text_member_is(value, "a", "")) << c.json;
    } else {
      // Ends the test before the dereference below if the pointer is null.
      ASSERT_NE(text, nullptr) << c.json;
      EXPECT_EQ(*text, c.text);
      EXPECT_TRUE(text_member_is(value, "a", c.text)) << c.json;
      EXPECT_FALSE(text_member_is(value, "a", "other")) << c.json;
    }
  }
}

TEST(MemberHelpers, ExactMembersInAnyOrder) {
  struct Case {
    std::string json;
    bool exact;
  };
  // Both the count and the names have to fit: {"a":1,"c":2} has two members but lacks b. A null
  // value still counts as present.
  const Case cases[] = {
      {R"({"a":1,"b":null})", true},
      {R"({"b":1,"a":2})", true},
      {R"({"a":1})", false},
      {R"({"a":1,"b":2,"c":3})", false},
      {R"({"a":1,"c":2})", false},
      {R"([1,2])", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    const Json value = parse_strict(c.json, kLimits).value();
    EXPECT_EQ(has_exact_members(value, {"a", "b"}), c.exact) << c.json;
  }
  // An empty list of names is met by an empty object.
  EXPECT_TRUE(has_exact_members(Json::object(), {}));
}

TEST(MemberHelpers, AnyMemberAndBooleanMembers) {
  struct Case {
    std::string json;
    bool found;                   // member "a" present
    std::optional<bool> boolean;  // its value when it is a boolean
  };
  const Case cases[] = {
      {R"({"a":true})", true, true}, {R"({"a":false,"b":1})", true, false},
      {R"({"a":null})", true, {}},   {R"({"a":"true"})", true, {}},
      {R"({"a":1})", true, {}},      {R"({"b":true})", false, {}},
      {R"([true])", false, {}},      {"true", false, {}},
  };
  for (const Case& c : cases) {
    const Json value = parse_strict(c.json, kLimits).value();
    const Json* member = find_member(value, "a");
    EXPECT_EQ(member != nullptr, c.found) << c.json;
    if (member != nullptr) {
      // Compares addresses: the pointer refers to the member inside value, not to a copy, so it
      // must not outlive value.
      EXPECT_EQ(member, &value["a"]) << c.json;
    }
    // An empty optional equals neither true nor false, so for a missing or non-boolean member both
    // calls must return false.
    EXPECT_EQ(bool_member_is(value, "a", true), c.boolean == true) << c.json;
    EXPECT_EQ(bool_member_is(value, "a", false), c.boolean == false) << c.json;
  }
}

}  // namespace
}  // namespace qv::common
