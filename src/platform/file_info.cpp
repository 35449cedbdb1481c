/*
 * Tells what kind of entry a path names, and opens a regular file while checking that nobody else
 * holds it. The open asks the kernel for a write lease, which both answers the question and holds
 * later opens back. When the lease fails for a reason other than a conflict, a scan of /proc
 * decides instead, by comparing device and inode numbers.
 */
#include "platform/file_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::platform {
namespace {

Result<struct stat> lstat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOENT alone means absent here; ENOTDIR, as for a path below a regular file, ends in
    // `kFileInfoFailed`.
    if (errno == ENOENT) return fail(kFileNotFound, path.string());
    return fail(kFileInfoFailed, path.string() + ": " + std::strerror(errno));
  }
  return st;
}

// Whether a descriptor other than `own` (of this process) refers to the file
// with `device` and `inode`, in any process whose descriptors are visible.
bool held_elsewhere(dev_t device, ino_t inode, int own) {
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const std::string fd_folder = std::string("/proc/") + name + "/fd";
    DIR* fds = ::opendir(fd_folder.c_str());
    if (fds == nullptr) continue;
    const bool is_self = self == name;
    const int fds_own = ::dirfd(fds);
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
      const int number = std::atoi(fd->d_name);
      // Without this skip our own descriptor would match on every scan. Numbers are compared in
      // this process only, since the same number elsewhere is an unrelated descriptor.
      if (is_self && (number == own || number == fds_own)) continue;
      struct stat st {};
      // stat follows the /proc link to the open file itself; a descriptor closed since the listing
      // fails here and is passed over.
      if (::stat((fd_folder + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == device &&
          st.st_ino == inode) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

Result<FileKind> file_kind(const std::filesystem::path& path) {
  auto st = lstat_path(path);
  if (!st) return std::unexpected(st.error());
  if (S_ISLNK(st->st_mode)) return FileKind::reparse_point;
  if (S_ISREG(st->st_mode)) return FileKind::regular;
  if (S_ISDIR(st->st_mode)) return FileKind::folder;
  return FileKind::other;
}

Result<UniqueFd> open_exclusive_for_reading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return fail(kFileNotFound, path.string());
    return fail(kFileOpenFailed, path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Asking the descriptor, not the path, ties the type check and the identity used below to the
  // opened file, even if the path is renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(kFileOpenFailed, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(kFileOpenFailed, path.string() + ": not a regular file");
  // A write lease is granted only while no other descriptor on the file exists.
  // Its break notice goes to SIGURG, which is ignored by default, never to SIGIO.
  ::fcntl(fd.get(), F_SETSIG, SIGURG);
  if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) return fd;
  if (errno == EAGAIN || errno == EBUSY) return fail(kFileInUse, path.string());
  // Other errors say nothing about holders, so the scan answers; a descriptor returned after it
  // carries no lease.
  if (held_elsewhere(st.st_dev, st.st_ino, fd.get())) return fail(kFileInUse, path.string());
  return fd;
}

}  // namespace qv::platform
