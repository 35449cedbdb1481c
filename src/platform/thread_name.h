// Thread names. Linux keeps at most 15 bytes of a thread's name, so the
// system sees the program's name cut to fit (at a character boundary), while
// the full name stays available for logs through `current_thread_name`.
// Safe to call from any thread; each call concerns the calling thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

inline constexpr std::size_t kSystemThreadNameMaxBytes = 15;

// `name` cut to at most 15 bytes without splitting a UTF-8 character.
std::string system_thread_name(std::string_view name);

// Names the calling thread: the cut name for the system, the full name for logs.
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or empty when none was given.
const std::string& current_thread_name();

}  // namespace qv::platform
