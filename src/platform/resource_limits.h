// Process resource limits the program adjusts at start.
#pragma once

#include <cstdint>

#include "common/error.h"

namespace qv::platform {

inline constexpr const char* kResourceLimitFailed = "RESOURCE_LIMIT_FAILED";

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit
// (bounded by the kernel's fs.nr_open when the hard limit is unlimited), so
// that work holding many files open at once is not refused at 1,024. Returns
// the soft limit now in force. Call once at start, before threads open files.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace qv::platform
