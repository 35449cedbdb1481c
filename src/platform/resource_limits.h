// Process resource limits the program adjusts at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace qv::platform {

inline constexpr const char* kResourceLimitFailed = "RESOURCE_LIMIT_FAILED";

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit
// (bounded by the kernel's fs.nr_open when the hard limit is unlimited), so
// that work holding many files open at once is not refused at 1,024. Returns
// the soft limit now in force. Call once at start, before threads open files.
Result<std::uint64_t> raise_open_file_limit();

// Keeps memory the process frees for its next allocations instead of handing
// it back to the system at once: blocks up to kHeapBlockBytes come from the
// heap, and the heap gives memory back only when more than kHeapKeepBytes of
// it are free at its end. Without this the C library maps every block above
// about 128 KiB anew and trims the heap after most large frees, so each
// served file or copy buffer faults in fresh pages. Every thread allocates
// from the one heap (kHeapArenas): the C library would give each thread an
// arena of its own, which reserves 64 MiB of address space when it is made
// and keeps the free end of its heap, so memory freed after a burst on many
// threads would stay with them. That one heap costs threads that allocate at
// once (the demo hub's benchmarks with 16 clients) and is kept because the
// demo hub's memory bound does not hold without it: with an arena per thread,
// 400 connections' bodies of 200 KB left the hub holding 48 MiB after their
// peers closed, against the 24 MiB its test allows (DemoHubMemory.
// BodiesBeingReceivedStayWithinTheHubsBound; with none of these settings
// the bodies of 1 MB also left more than the 32 MiB it allows, and those of
// 200 KB 52 MiB). Call once at start, before any thread.
inline constexpr int kHeapBlockBytes = 8 << 20;
inline constexpr int kHeapKeepBytes = 64 << 20;
inline constexpr int kHeapArenas = 1;
void keep_freed_memory();

// Hands the memory the process has freed back to the system now, whatever
// keep_freed_memory keeps: for a moment after a burst of large allocations
// is over, never on a busy path (it walks every allocator arena).
void give_back_freed_memory();

}  // namespace qv::platform
