// Process resource limits the program adjusts at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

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
// from the one heap: the C library would give each thread an arena of its
// own, which reserves 64 MiB of address space when it is made and never hands
// back the free end of its heap below kHeapKeepBytes (not even
// give_back_freed_memory does), so memory freed after a burst on many
// threads would stay with them. Call once at start, before any thread.
inline constexpr int kHeapBlockBytes = 8 << 20;
inline constexpr int kHeapKeepBytes = 64 << 20;
inline constexpr int kHeapArenas = 1;
void keep_freed_memory();

// Hands the memory the process has freed back to the system now, whatever
// keep_freed_memory keeps: for a moment after a burst of large allocations
// is over, never on a busy path (it walks every allocator arena).
void give_back_freed_memory();

// Memory taken from the system in whole pages, outside the C library's
// allocator, and handed back to the system as soon as it is freed: for
// large buffers that any thread may hold, whose memory must not stay with
// the allocator arena of the thread that freed them. take_pages throws
// std::bad_alloc when the system gives none.
void* take_pages(std::size_t bytes);
void give_back_pages(void* at, std::size_t bytes) noexcept;

// An allocator whose blocks of `kPagesFrom` bytes or more come from take_pages,
// and smaller ones come from operator new.
template <class T, std::size_t kPagesFrom>
struct PagesAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = PagesAllocator<U, kPagesFrom>;
  };

  PagesAllocator() = default;
  template <class U>
  PagesAllocator(const PagesAllocator<U, kPagesFrom>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kPagesFrom) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(take_pages(bytes));
  }
  void deallocate(T* at, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kPagesFrom) {
      ::operator delete(at, bytes);
    } else {
      give_back_pages(at, bytes);
    }
  }

  template <class U>
  bool operator==(const PagesAllocator<U, kPagesFrom>&) const noexcept {
    return true;
  }
};

}  // namespace qv::platform
