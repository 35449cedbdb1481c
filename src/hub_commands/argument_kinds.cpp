/*
 * Reads command arguments of kinds that `Call` does not offer directly: arrays, arrays of strings
 * and 32-bit numbers. Each reader builds on a simpler one and passes its error on unchanged,
 * adding its own error text when the kind or range is wrong.
 */
#include "hub_commands/argument_kinds.h"

#include <limits>

namespace qv::hub_commands {
namespace {

using nlohmann::json;

// Numbers are shown with their value, other kinds by name alone, as in "invalid type: number `12`,
// expected a sequence". An array has no case of its own and falls under "value".
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number `" + value.dump() + "`";
    case json::value_t::string:
      return "string";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

json wrong_type(const framework::Call& call, std::string_view key, const json& value,
                std::string_view expected) {
  return framework::invalid_args_text(
      key, call.command(),
      "invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

}  // namespace

std::expected<json, json> array_argument(const framework::Call& call, std::string_view key) {
  auto value = call.value(key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) return std::unexpected(wrong_type(call, key, *value, "a sequence"));
  return std::move(*value);
}

// Stops at the first element that is not a string and returns no partial list. The error names the
// argument, not the position of the element. An empty array gives an empty vector.
std::expected<std::vector<std::string>, json> text_array_argument(const framework::Call& call,
                                                                  std::string_view key) {
  auto array = array_argument(call, key);
  if (!array) return std::unexpected(std::move(array.error()));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const json& element : *array) {
    if (!element.is_string()) return std::unexpected(wrong_type(call, key, element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::expected<std::optional<std::uint32_t>, json> optional_u32_argument(const framework::Call& call,
                                                                        std::string_view key) {
  auto value = call.optional_u64(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // An absent argument is a success with an empty optional, kept apart from a read error.
  if (!*value) return std::optional<std::uint32_t>();
  // Must come before the cast, which would wrap silently: 4294967295 passes, while 4294967296
  // would turn into 0.
  if (**value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(framework::invalid_args_text(
        key, call.command(),
        "invalid value: integer `" + std::to_string(**value) + "`, expected u32"));
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
}

}  // namespace qv::hub_commands
