#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace qv::platform {

Result<std::filesystem::path> local_app_data_folder() {
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path path(*xdg);
    // The base-directory rules ignore a relative value.
    if (path.is_absolute()) return path;
  }
  auto home = user_profile_folder();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share";
}

Result<std::filesystem::path> user_profile_folder() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) {
    std::filesystem::path path(*home);
    if (path.is_absolute()) return path;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int r = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (r != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return fail(kKnownFolderUnavailable, "the user's home folder is unknown");
  }
  return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(kKnownFolderUnavailable, ec.message());
  return path;
}

Result<std::filesystem::path> resource_folder() {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  return exe->parent_path();
}

}  // namespace qv::platform
