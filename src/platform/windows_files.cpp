/*
 * Translates between drive-letter paths and host paths by comparing whole path components, and
 * opens entries through descriptors so that later steps do not depend on a name staying put. An
 * opening starts as a path-only descriptor, which `entry_of` then classifies and, for a regular
 * file, turns into a readable one. `open_in_folder` accepts the folder descriptor that an earlier
 * opening returned, so a caller walks down one name at a time. `final_windows_path` goes the other
 * way, from a descriptor through the kernel's path for it to the drive map.
 */
#include "platform/windows_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/text.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

char upper_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::unexpected<Error> errno_failure(const char* code, int error) {
  return fail(code, std::strerror(error));
}

// Takes ownership of a path-only descriptor and decides the kind from the descriptor, not from a
// name, so kind, link count and the returned descriptor all concern one inode. Kinds not tested
// here, such as a socket or FIFO, keep the default `FileKind::other`.
Result<OpenedEntry> entry_of(UniqueFd path_fd) {
  struct stat st {};
  if (::fstat(path_fd.get(), &st) != 0) return errno_failure(kFileInfoFailed, errno);
  OpenedEntry entry;
  entry.links = static_cast<std::uint64_t>(st.st_nlink);
  if (S_ISLNK(st.st_mode)) {
    entry.kind = FileKind::reparse_point;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = FileKind::folder;
  } else if (S_ISREG(st.st_mode)) {
    entry.kind = FileKind::regular;
  }
  if (entry.kind == FileKind::regular) {
    // Reopened for reading through the descriptor itself: the same file, even
    // if its name has changed since.
    const std::string self = "/proc/self/fd/" + std::to_string(path_fd.get());
    // O_NOFOLLOW must stay out of these flags: the /proc entry is itself a link, and following it
    // is what reaches the held file. The path-only descriptor closes when the function returns,
    // leaving the readable one.
    const int readable = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (readable < 0) return errno_failure(kFileOpenFailed, errno);
    entry.fd = UniqueFd(readable);
  } else {
    entry.fd = std::move(path_fd);
  }
  return entry;
}

// O_PATH together with O_NOFOLLOW yields a descriptor for a link itself, where O_NOFOLLOW alone
// would fail. ENOENT gets its own code because `open_in_folder` tries the case-insensitive search
// only after that one.
Result<UniqueFd> open_path_only(int folder, const char* name) {
  for (;;) {
    const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == EINTR) continue;
    if (errno == ENOENT) return errno_failure(kFileNotFound, errno);
    return errno_failure(kFileOpenFailed, errno);
  }
}

// The one entry of `folder` whose name equals `name` without regard to case.
Result<std::string> find_without_case(int folder, std::string_view name) {
  const auto wanted = common::unicode_lower(name);
  if (!wanted) return fail(kFileNotFound, "name is not UTF-8");
  // Opens the folder afresh because `folder` may be a path-only descriptor, which cannot be
  // listed. After `fdopendir` succeeds the stream owns this descriptor, and `closedir` closes it.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno_failure(kFileOpenFailed, errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return errno_failure(kFileOpenFailed, errno);
  }
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // A candidate that cannot be lowered never equals `wanted`, so it is passed over. The scan
    // goes on after a match because a second one makes the name ambiguous: with "Readme" and
    // "README" present, "readme" gives `kNameAmbiguous`.
    if (common::unicode_lower(candidate) == wanted) matches.emplace_back(candidate);
  }
  ::closedir(dir);
  if (matches.empty()) return fail(kFileNotFound, std::string(name));
  if (matches.size() > 1) return fail(kNameAmbiguous, std::string(name));
  return matches.front();
}

// Compares component by component, not as text, so "/m/c" holds "/m/c/x" but not "/m/cd". A folder
// counts as within itself. Both paths should be normalised first, since ".." is compared as an
// ordinary name.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

DriveMap::DriveMap(const std::vector<std::pair<char, fs::path>>& drives) {
  for (const auto& [letter, folder] : drives) {
    std::error_code error;
    // `final_windows_path` compares these folders with paths the kernel reports, which contain no
    // links, so a folder stored with a link in it would match nothing. `weakly_canonical` also
    // accepts a folder whose last parts do not exist yet; on an error the folder is only
    // normalised as text.
    auto resolved = fs::weakly_canonical(folder, error);
    drives_.emplace_back(upper_letter(letter), error ? folder.lexically_normal() : resolved);
  }
}

DriveMap DriveMap::of_machine(const SimulatedMachine& machine) {
  std::vector<std::pair<char, fs::path>> drives;
  for (const auto& volume : machine.volumes()) {
    if (volume.drive_letter) drives.emplace_back(*volume.drive_letter, volume.mount_folder);
  }
  return DriveMap(drives);
}

std::optional<fs::path> DriveMap::drive_folder(char letter) const {
  for (const auto& [drive, folder] : drives_) {
    if (drive == upper_letter(letter)) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> DriveMap::windows_path(const fs::path& host) const {
  if (!host.is_absolute()) return std::nullopt;
  // Normalising as text removes ".." before the comparison, so "/m/c/../x" becomes "/m/x" and is
  // not taken to lie in "/m/c". Links in `host` are not resolved.
  const fs::path normal = host.lexically_normal();
  const std::pair<char, fs::path>* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& drive : drives_) {
    if (!is_within(normal, drive.second)) continue;
    const auto depth =
        static_cast<std::size_t>(std::distance(drive.second.begin(), drive.second.end()));
    // The deepest folder wins when drives nest: with C at "/m/c" (3 components, counting the root)
    // and D at "/m/c/data" (4), "/m/c/data/x" becomes "D:\x". At equal depth the drive listed
    // first stays.
    if (best == nullptr || depth > best_depth) {
      best = &drive;
      best_depth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  std::string out{best->first, ':', '\\'};
  const fs::path relative = normal.lexically_relative(best->second);
  bool first = true;
  for (const auto& name : relative) {
    // The relative path of the drive's folder to itself is ".", which is skipped here and leaves
    // "X:\".
    if (name.empty() || name == ".") continue;
    if (!first) out += '\\';
    out += name.string();
    first = false;
  }
  return out;
}

std::optional<fs::path> DriveMap::host_path(std::string_view windows) const {
  if (windows.size() < 2 || windows[1] != ':') return std::nullopt;
  auto folder = drive_folder(windows[0]);
  if (!folder) return std::nullopt;
  fs::path out = *folder;
  std::size_t start = 2;
  // Runs one position past the text so that its end closes the last name like a separator does.
  // "C:\a\.\b" adds "a" and "b" to the folder, and "C:" alone gives the folder itself.
  for (std::size_t i = 2; i <= windows.size(); ++i) {
    if (i == windows.size() || windows[i] == '\\' || windows[i] == '/') {
      const auto name = windows.substr(start, i - start);
      if (name == "..") return std::nullopt;
      if (!name.empty() && name != ".") out /= std::string(name);
      start = i + 1;
    }
  }
  return out;
}

Result<OpenedEntry> open_drive_root(const DriveMap& drives, char letter) {
  const auto folder = drives.drive_folder(letter);
  if (!folder) return fail(kFileNotFound, std::string("no drive ") + letter);
  for (;;) {
    // The folder was resolved when the map was built; if its last component has become a link
    // since, that link is opened and reported as a reparse point instead of being followed.
    const int fd = ::open(folder->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return entry_of(UniqueFd(fd));
    if (errno == EINTR) continue;
    if (errno == ENOENT) return errno_failure(kFileNotFound, errno);
    return errno_failure(kFileOpenFailed, errno);
  }
}

Result<OpenedEntry> open_in_folder(int folder, std::string_view name) {
  // A slash would make `openat` walk through several components, and a zero byte would cut the
  // name short in `c_str()`, opening something other than what was asked for.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(kFileOpenFailed, "not one name");
  }
  auto exact = open_path_only(folder, std::string(name).c_str());
  if (exact) return entry_of(std::move(*exact));
  // Any failure other than a missing name ends here; a search without case could otherwise return
  // a different entry in place of one that exists but cannot be opened.
  if (exact.error().code != kFileNotFound) return std::unexpected(exact.error());
  auto other_case = find_without_case(folder, name);
  if (!other_case) return std::unexpected(other_case.error());
  // Uses the spelling found on disk. If that entry disappears between the listing and this call,
  // the result is `kFileNotFound`, with no second search.
  auto opened = open_path_only(folder, other_case->c_str());
  if (!opened) return std::unexpected(opened.error());
  return entry_of(std::move(*opened));
}

Result<std::string> final_windows_path(const DriveMap& drives, int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlink(self.c_str(), target.data(), target.size());
  if (length < 0) return errno_failure(kFileInfoFailed, errno);
  // `readlink` cuts a long target silently and adds no terminator, so a completely filled buffer
  // cannot be told from a truncated path and is refused.
  if (static_cast<std::size_t>(length) >= target.size()) return fail(kFileInfoFailed, "too long");
  target.resize(static_cast<std::size_t>(length));
  // Linux appends " (deleted)" to the target once the name is removed, and descriptors such as
  // pipes have targets that do not start with a slash.
  if (target.empty() || target.front() != '/' || target.ends_with(" (deleted)")) {
    return fail(kFileInfoFailed, "the entry is gone");
  }
  auto windows = drives.windows_path(target);
  if (!windows) return fail(kFileNotFound, "no drive holds " + target);
  return *windows;
}

}  // namespace qv::platform
