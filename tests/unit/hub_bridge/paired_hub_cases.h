// The table runner of the hub command check tests: a row's outcome is a pass or
// the exact code and message of the command error value; plus inputs of a given
// size and texts that probe the Unicode rules.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/paired_hub.h"

namespace qv::hub_bridge::testing {

using nlohmann::json;

// An expected outcome: `code` empty means the check passes.
struct Outcome {
  std::string code;
  std::string message;
};

inline const Outcome PASS{};

template <class T>
void expect_outcome(const Result<T>& result, const Outcome& expected, const std::string& row) {
  if (expected.code.empty()) {
    EXPECT_TRUE(result.has_value())
        << row << ": " << result.error().code << " " << result.error().detail;
  } else {
    ASSERT_FALSE(result.has_value()) << row << ": passed";
    EXPECT_EQ(result.error().code, expected.code) << row;
    EXPECT_EQ(result.error().detail, expected.message) << row;
    EXPECT_EQ(result.error().payload,
              hub_wire::command_error_payload(expected.code, expected.message))
        << row;
  }
}

struct JsonCase {
  std::string row;
  json input;
  Outcome expected;
};

template <class Check>
void run_table(const std::vector<JsonCase>& cases, Check check) {
  for (const JsonCase& c : cases) expect_outcome(check(c.input), c.expected, c.row);
}

inline std::size_t serialised_size(const json& value) {
  return common::compact_size(value).value();
}

// A text that is `prefix` padded with `fill` to exactly `bytes` bytes.
inline std::string padded(std::string_view prefix, std::size_t bytes, char fill = 'a') {
  std::string text(bytes, fill);
  text.replace(0, prefix.size(), prefix);
  return text;
}

// An object {"expected": expected, "request": request, "pad": "..."} whose compact JSON
// text is exactly `bytes` bytes.
inline json exchange_of_size(json expected, json request, std::size_t bytes) {
  json input{{"expected", std::move(expected)}, {"request", std::move(request)}, {"pad", ""}};
  const std::size_t base = serialised_size(input);
  input["pad"] = std::string(bytes - base, 'x');
  return input;
}

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

inline const std::string FULL_WIDTH_DIGIT = "\xEF\xBC\x91";   // U+FF11, three bytes
inline const std::string HANGUL = "\xEA\xB0\x80";             // U+AC00, three bytes
inline const std::string EMOJI = "\xF0\x9F\x98\x80";          // U+1F600, two UTF-16 units
inline const std::string IDEOGRAPHIC_SPACE = "\xE3\x80\x80";  // U+3000, white space
inline const std::string NO_BREAK_SPACE = "\xC2\xA0";         // U+00A0, white space
inline const std::string ZERO_WIDTH_SPACE = "\xE2\x80\x8B";   // U+200B, not white space

// A copy of `value` changed by `edit`.
template <class Edit>
json edited(json value, Edit edit) {
  edit(value);
  return value;
}

// `count` copies of `operation`.
inline std::vector<json> many(const json& operation, std::size_t count) {
  return std::vector<json>(count, operation);
}

}  // namespace qv::hub_bridge::testing
