/*
 * Tunes the C library's heap through mallopt and malloc_trim, and lifts the soft descriptor limit
 * through getrlimit and setrlimit.
 */
#include "platform/resource_limits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qv::platform {

void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kHeapKeepBytes);
  ::mallopt(M_ARENA_MAX, kHeapArenas);
}

void give_back_freed_memory() { ::malloc_trim(0); }

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(kResourceLimitFailed, std::strerror(errno));
  }
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // This value, 1,048,576, stands when the file cannot be opened.
    std::uint64_t nr_open = 1 << 20;
    std::ifstream("/proc/sys/fs/nr_open") >> nr_open;
    wanted = static_cast<rlim_t>(nr_open);
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return limit.rlim_cur;
  // The hard limit goes back as it was read: soft 1,024 with hard 4,096 becomes 4,096 for both.
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(kResourceLimitFailed, std::strerror(errno));
  }
  return static_cast<std::uint64_t>(wanted);
}

}  // namespace qv::platform
