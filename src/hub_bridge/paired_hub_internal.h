// What the hub command checks (paired_hub*.cpp) share besides the public rules of
// paired_hub.h; nothing else includes this header.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_bridge {

// Codes and limits of more than one family. The messages are the system's own
// English texts (Korean where the hub's LAN approval and support site flows use
// Korean).
inline constexpr std::size_t PIN_LENGTH = 6;
inline constexpr std::size_t MAX_BOUNDED_TEXT_UTF16 = 2048;

// The failure of a check: the command error value, with the message as detail.
std::unexpected<Error> reject(std::string_view code, std::string_view message);

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool is_ascii_alnum(char c);

// Not empty, and every byte an ASCII digit.
bool all_digits(std::string_view text);

// `min_length`..`max_length` bytes, every byte in A-Z a-z 0-9 - . _ ~.
bool is_unreserved_token(std::string_view text, std::size_t min_length, std::size_t max_length);

// The member `name` of `value`, or JSON null when `value` is not an object or has
// no such member; rules that tell absent from null ask `contains`.
const nlohmann::json& member(const nlohmann::json& value, std::string_view name);

using common::string_member;

// The input written as compact JSON is at most `limit` bytes. A value that cannot be
// written (a string that is not UTF-8) does not pass.
bool compact_size_at_most(const nlohmann::json& value, std::size_t limit);

// Every listed member is a non-empty string equal to its trim and at most
// `max_utf16` UTF-16 code units; a missing member fails.
bool members_are_bounded_texts(const nlohmann::json& object,
                               std::initializer_list<std::string_view> names,
                               std::size_t max_utf16);

}  // namespace qv::hub_bridge
