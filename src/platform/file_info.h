// What the program asks of files and folders beyond reading and writing them.
// A Windows reparse point (junction, symbolic link, mount point) is a symbolic
// link here; every question is asked without following links.
//
// Functions are safe to call from any thread.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

inline constexpr const char* kFileNotFound = "FILE_NOT_FOUND";
inline constexpr const char* kFileInfoFailed = "FILE_INFO_FAILED";
inline constexpr const char* kFileInUse = "FILE_IN_USE";
inline constexpr const char* kFileOpenFailed = "FILE_OPEN_FAILED";

enum class FileKind {
  regular,
  folder,
  reparse_point,  // a symbolic link, whatever it points at
  other,          // device, socket, pipe
};

// The kind of `path` itself (lstat). Errors: `kFileNotFound`,
// `kFileInfoFailed` (permission, a component that is no folder, ...).
Result<FileKind> file_kind(const std::filesystem::path& path);

// Opens an existing regular file for reading so that nobody else has it open:
// the counterpart of Windows' share mode 0. Fails with `kFileInUse` while any
// other descriptor on the file exists in any process, and while the returned
// descriptor lives another process's open of the file waits (the lease is
// broken only after the system's lease-break time). Falls back to a scan of
// the processes' open descriptors where leases are not available (another
// owner's file, a file system without leases). Errors: `kFileNotFound`,
// `kFileInUse`, `kFileOpenFailed` (not a regular file, unreadable).
Result<UniqueFd> open_exclusive_for_reading(const std::filesystem::path& path);

}  // namespace qv::platform
