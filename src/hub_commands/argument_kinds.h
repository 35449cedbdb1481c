// Argument kinds that only a few hub commands use (arrays, 32-bit counts), in
// the manner of the framework's getters: the value, or the framework's
// argument error text that names the key and the command.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

namespace qv::hub_commands {

// A JSON array under a required key; missing, null or another type refused.
std::expected<nlohmann::json, nlohmann::json> array_argument(const framework::Call& call,
                                                             std::string_view key);

// A JSON array of strings under a required key; any other element refused.
std::expected<std::vector<std::string>, nlohmann::json> text_array_argument(
    const framework::Call& call, std::string_view key);

// An integral number from 0 to 4294967295, absent or null not given.
std::expected<std::optional<std::uint32_t>, nlohmann::json> optional_u32_argument(
    const framework::Call& call, std::string_view key);

}  // namespace qv::hub_commands
