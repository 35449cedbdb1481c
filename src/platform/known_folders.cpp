/*
 * Finds folders for the user and the program from environment variables, the account database,
 * /proc and the process's own state. A variable counts only when it holds an absolute path;
 * otherwise the next source is tried. The lookups build on one another: the runtime folder falls
 * back to the data folder, which falls back to the home folder, and an error from the lower lookup
 * is passed up unchanged. Nothing is cached, so a changed variable takes effect at the next call.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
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

Result<std::filesystem::path> user_runtime_folder() {
  if (auto xdg = environment_variable("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  // Not under the shared temp folder: another account could create the name
  // there first and so keep every start from finding its folder.
  auto data = local_app_data_folder();
  if (!data) return std::unexpected(data.error());
  const std::filesystem::path folder = *data / kRuntimeFallbackName;
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (ec) return fail(kKnownFolderUnavailable, data->string() + ": " + ec.message());
  // A folder that already exists passes here, whoever made it; the checks of type, owner and mode
  // below decide whether it is used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(kKnownFolderUnavailable, folder.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a link at this name fails the S_ISDIR test even when it
  // points to a suitable folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail(kKnownFolderUnavailable, folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700) {
    return fail(kKnownFolderUnavailable, folder.string() + ": not a folder of this user alone");
  }
  return folder;
}

Result<std::filesystem::path> user_profile_folder() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) {
    std::filesystem::path path(*home);
    if (path.is_absolute()) return path;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int r = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A user without an account entry gives r == 0 with found null, so both are tested.
  if (r != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return fail(kKnownFolderUnavailable, "the user's home folder is unknown");
  }
  // pw_dir points into buffer, so its text is copied into the path before buffer goes away.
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

std::filesystem::path temporary_folder() {
  if (auto tmp = environment_variable("TMPDIR"); tmp && !tmp->empty()) {
    std::filesystem::path path(*tmp);
    if (path.is_absolute()) return path;
  }
  return "/tmp";
}

std::optional<std::filesystem::path> working_folder() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace qv::platform
