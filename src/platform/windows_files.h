// Windows paths on this machine. A drive letter names a host folder (the
// simulated machine's volume with that letter, `mountFolder`), so "C:\a\b"
// is that folder's "a/b", and a host path has the Windows path of the drive
// whose folder holds it most closely.
//
// Entries are opened one name at a time inside an open folder, never following
// a link (a link is opened as itself and reported as a reparse point), and,
// as NTFS does, a name that no entry has exactly is matched without regard to
// letter case. What the system says an open descriptor's entry is now gives
// its final Windows path, the counterpart of GetFinalPathNameByHandleW.
//
// A `DriveMap` is an immutable value; the functions are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/file_info.h"
#include "platform/simulated_machine.h"
#include "platform/unique_fd.h"

namespace qv::platform {

inline constexpr const char* kNameAmbiguous = "FILE_NAME_AMBIGUOUS";

class DriveMap {
 public:
  // Letters (either case) and their host folders, taken as they are on disk
  // now (links in the folders' own paths resolved).
  explicit DriveMap(const std::vector<std::pair<char, std::filesystem::path>>& drives);

  // The volumes of the machine that have a drive letter.
  static DriveMap of_machine(const SimulatedMachine& machine);

  // The host folder of a drive letter (either case); absent for an unknown one.
  std::optional<std::filesystem::path> drive_folder(char letter) const;

  // "X:\a\b" (upper-case letter, "X:\" for the folder itself) for an absolute
  // host path inside a drive's folder; absent when no drive holds it.
  std::optional<std::string> windows_path(const std::filesystem::path& host) const;

  // The host path of "X:\a\b" (either separator; "." and empty names
  // skipped); absent for an unknown drive, a path without a drive, or a ".."
  // name.
  std::optional<std::filesystem::path> host_path(std::string_view windows) const;

 private:
  std::vector<std::pair<char, std::filesystem::path>> drives_;  // upper-case letters
};

// One entry opened without following a link.
struct OpenedEntry {
  UniqueFd fd;  // a folder: usable as the folder of `open_in_folder`; a
                // regular file: readable from its start; otherwise only for
                // questions about the entry itself
  FileKind kind = FileKind::other;
  std::uint64_t links = 1;
};

// Opens a drive's folder. Errors: `kFileNotFound` (unknown drive or no such
// folder), `kFileOpenFailed`.
Result<OpenedEntry> open_drive_root(const DriveMap& drives, char letter);

// Opens `name` (one name, no separator) in the open folder `folder`. Errors:
// `kFileNotFound`, `kNameAmbiguous` (no exact match and several entries equal
// without regard to case), `kFileOpenFailed`, `kFileInfoFailed`.
Result<OpenedEntry> open_in_folder(int folder, std::string_view name);

// The Windows path of the entry an open descriptor names now. Errors:
// `kFileInfoFailed` (the system cannot tell, or the entry is gone),
// `kFileNotFound` (no drive holds it).
Result<std::string> final_windows_path(const DriveMap& drives, int fd);

}  // namespace qv::platform
