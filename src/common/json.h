// Strict JSON reading and the two writing forms.
//
// Reading refuses what nlohmann's ordinary parser lets through: a repeated
// member name, a leading byte-order mark, input over the caller's size cap and
// nesting over a depth cap. The number's form survives: 1 is read as an
// integer, 1.0 and 1e0 as a fraction, so callers that want the integer form
// can insist on it (`integer_form`) and others can take any integral value
// (`integral_value`, 3.0 counts as 3).
//
// Writing: records are `nlohmann::ordered_json` (members in the order they are
// listed); objects built at run time are `nlohmann::json` (keys in byte order).
// Both are written compactly (no white space) by `write_compact`.
//
// All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

using Json = nlohmann::json;                 // objects keyed in byte order
using OrderedJson = nlohmann::ordered_json;  // objects keyed in listed order

// What the strict reader refused.
enum class JsonRefusal {
  too_large,         // the text is longer than ReadLimits::max_bytes
  byte_order_mark,   // the text starts with EF BB BF
  syntax,            // not one JSON text (trailing content, bad token, bad UTF-8 in a string)
  duplicate_member,  // an object names one member twice
  too_deep,          // arrays/objects nested deeper than ReadLimits::max_depth
  too_much_memory,   // the values read would take more than ReadLimits::max_memory
};

struct JsonReadError {
  JsonRefusal refusal;
  std::size_t offset = 0;  // byte offset where the refusal was noticed
  std::string detail;      // for logs: the repeated name, the parser's message...
};

// Name of a refusal for logs ("duplicate_member").
std::string_view refusal_name(JsonRefusal refusal);

struct ReadLimits {
  std::size_t max_bytes;        // a text of exactly max_bytes is read; one more is refused
  std::size_t max_depth = 128;  // number of nested arrays/objects accepted
  // Heap memory the values read may take (their strings, containers and map
  // nodes with the allocator's overhead, and room for arrays that grow while
  // they are read); the read stops as soon as it would take more. Compact text can take thirty times its size in memory
  // (an array of empty arrays), so a caller keeping many reads at once bounds
  // them here rather than by their text.
  std::size_t max_memory = SIZE_MAX;
};

// Reads one JSON text strictly. Objects come back keyed in byte order.
std::expected<Json, JsonReadError> parse_strict(std::string_view text, const ReadLimits& limits);

// As parse_strict, but objects keep the member order of the text.
std::expected<OrderedJson, JsonReadError> parse_strict_ordered(std::string_view text,
                                                               const ReadLimits& limits);

// Compact text of a value (no white space; non-ASCII written as UTF-8).
// Fails with `JSON_SERIALIZE_FAILED` when a string holds invalid UTF-8.
Result<std::string> write_compact(const Json& value);
Result<std::string> write_compact(const OrderedJson& value);
// The same text appended to `out` (a buffer reused across values); on failure
// `out` is left as it was.
Result<void> append_compact(const Json& value, std::string& out);

// Byte length of write_compact(value), counted without building the text.
// Fails like write_compact.
Result<std::size_t> compact_size(const Json& value);
Result<std::size_t> compact_size(const OrderedJson& value);

// Converts between the two object orders (recursively). Converting an ordered
// record to Json sorts its keys; converting Json to ordered keeps byte order.
Json to_sorted(const OrderedJson& value);
OrderedJson to_ordered(const Json& value);

// JSON value equality of the strict kind: same type, texts byte for byte,
// numbers of the same form (integer or fraction) and value, objects with the
// same member names (order ignored) and equal members, arrays element-wise.
// Unlike nlohmann's operator==, 1 and 1.0 differ.
bool strict_equal(const Json& a, const Json& b);
bool strict_equal(const OrderedJson& a, const OrderedJson& b);

// The written form of a number as read: integer (no fraction, no exponent) or
// fraction (had "." or an exponent, or did not fit 64 bits). Not a number: nullopt.
enum class NumberForm { integer, fraction };

template <class BasicJson>
std::optional<NumberForm> number_form(const BasicJson& value) {
  if (value.is_number_integer()) return NumberForm::integer;
  if (value.is_number_float()) return NumberForm::fraction;
  return std::nullopt;
}

// The value when it was written in integer form and lies in [min, max].
template <class BasicJson>
std::optional<std::int64_t> integer_form(const BasicJson& value, std::int64_t min,
                                         std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (max < 0 || u > static_cast<std::uint64_t>(max)) return std::nullopt;
    const auto v = static_cast<std::int64_t>(u);
    return v < min ? std::nullopt : std::optional<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    return (v < min || v > max) ? std::nullopt : std::optional<std::int64_t>(v);
  }
  return std::nullopt;
}

// Unsigned 64-bit value in integer form (kept exact over the whole range).
template <class BasicJson>
std::optional<std::uint64_t> unsigned_integer_form(const BasicJson& value) {
  if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Any finite integral number form (3, 3.0, 3e0) within [min, max].
template <class BasicJson>
std::optional<std::int64_t> integral_value(const BasicJson& value, std::int64_t min,
                                           std::int64_t max) {
  if (value.is_number_integer()) return integer_form(value, min, max);
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.template get<double>();
  // 2^63 is exactly representable; anything at or above it cannot be an int64.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  const auto v = static_cast<std::int64_t>(d);
  if (static_cast<double>(v) != d) return std::nullopt;
  return (v < min || v > max) ? std::nullopt : std::optional<std::int64_t>(v);
}

// The text of member `name` of `object`; null when `object` is not an object
// or the member is missing or not a string. Points into `object`.
const std::string* string_member(const Json& object, std::string_view name);

// True when `object` has a member `name` whose value is the text `value`.
bool text_member_is(const Json& object, std::string_view name, std::string_view value);

// True when `value` is an object whose members are exactly `names` (in any
// order).
bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names);

// The member `name` of `object`; null when `object` is not an object or has no
// such member.
const Json* find_member(const Json& object, std::string_view name);

// True when `object` has a member `name` whose value is the boolean `value`.
bool bool_member_is(const Json& object, std::string_view name, bool value);

}  // namespace qv::common
