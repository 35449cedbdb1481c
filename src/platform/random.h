// The system's random source (getrandom(2); the kernel's CSPRNG). Every token,
// nonce, identifier and passphrase of the program draws from here.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace qv::platform {

inline constexpr char kRandomUnavailable[] = "RANDOM_UNAVAILABLE";

// Fills the buffer completely or fails with `RANDOM_UNAVAILABLE` (the detail
// names the errno). Never returns partial or predictable bytes.
Result<> fill_random(std::span<std::uint8_t> out);

// `count` fresh random bytes.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// `byte_count` fresh random bytes as 2*byte_count lower-case hex digits.
Result<std::string> random_hex(std::size_t byte_count);

}  // namespace qv::platform
