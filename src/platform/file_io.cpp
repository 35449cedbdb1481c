/*
 * Carries out the `FileIo` operations with Linux system calls and builds a few helpers on top of
 * them. A failed call's errno becomes one of the module's codes plus the system's text, while
 * calls that a signal may interrupt loop until they have a real answer. The implementation keeps
 * no state of its own, so one shared instance serves the whole program. The reading and writing
 * helpers go through the `FileIo&` they are given, so a wrapper sees their calls; creating private
 * folders talks to the system directly.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::platform {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> system_failure(const char* code, int error) {
  return fail(code, std::strerror(error));
}

// The codes every path-taking call shares, else `otherwise`.
std::unexpected<Error> path_failure(const char* otherwise, int error) {
  // The same errno can thus carry a caller's own code: EACCES becomes `kFileOpenFailed` from an
  // open but `kFolderCreateFailed` from a mkdir.
  switch (error) {
    case ENOENT:
      return system_failure(kFileNotFound, error);
    case ENOTDIR:
      return system_failure(kFileNotFolder, error);
    case EEXIST:
      return system_failure(kFileExists, error);
    default:
      return system_failure(otherwise, error);
  }
}

Result<UniqueFd> open_path(const fs::path& path, int flags, unsigned mode) {
  for (;;) {
    // Setting close-on-exec within the open leaves no moment in which another thread's fork and
    // exec could inherit the descriptor.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == EINTR) continue;
    // ELOOP is read as a refused link only when O_NOFOLLOW was asked for; otherwise it means too
    // many links were followed and falls through to `kFileOpenFailed`.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      return system_failure(kFileIsLink, errno);
    }
    return path_failure(kFileOpenFailed, errno);
  }
}

FileStatus status_of(const struct stat& st) {
  FileKind kind = FileKind::other;
  // This branch is reached only with data from lstat, as stat and fstat on an ordinary descriptor
  // describe the target.
  if (S_ISLNK(st.st_mode)) {
    kind = FileKind::reparse_point;
  } else if (S_ISREG(st.st_mode)) {
    kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    kind = FileKind::folder;
  }
  // Both parts are added before the cast, so the fraction of a second survives as far as the
  // system clock's own tick allows.
  const auto modified =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileStatus{kind,
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino),
                    std::chrono::system_clock::time_point(
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(modified)),
                    static_cast<std::uint64_t>(st.st_nlink)};
}

class SystemFileIo final : public FileIo {
 public:
  Result<UniqueFd> open_for_reading(const fs::path& path, Links links) override {
    return open_path(path, O_RDONLY | (links == Links::refuse ? O_NOFOLLOW : 0), 0);
  }

  Result<UniqueFd> open_folder(const fs::path& path) override {
    return open_path(path, O_RDONLY | O_DIRECTORY, 0);
  }

  Result<UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    return open_path(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  }

  Result<UniqueFd> create_or_truncate(const fs::path& path, unsigned mode) override {
    return open_path(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  }

  Result<UniqueFd> open_for_update(const fs::path& path, Links links) override {
    return open_path(path, O_RDWR | (links == Links::refuse ? O_NOFOLLOW : 0), 0);
  }

  Result<void> try_lock_exclusive(int fd) override {
    for (;;) {
      // The lock belongs to the open file, not to the number: a descriptor from `duplicate` shares
      // it and keeps it held after the first one is closed.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return system_failure(kFileLocked, errno);
      return system_failure(kFileOpenFailed, errno);
    }
  }

  Result<UniqueFd> duplicate(int fd) override {
    // The 0 is the lowest number allowed for the copy. Plain dup would leave close-on-exec unset,
    // as the flag is not shared between duplicates.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return system_failure(kFileOpenFailed, errno);
    return UniqueFd(copy);
  }

  Result<void> close(UniqueFd fd) override {
    // An empty `fd` counts as closed. For the others, `release` below gives up ownership before
    // the system call; otherwise the destructor would close the same number again, which another
    // thread may have received by then.
    if (!fd) return {};
    // close(2) is never retried on Linux: the descriptor is released even
    // when the call was interrupted.
    if (::close(fd.release()) == 0 || errno == EINTR) return {};
    return system_failure(kFileCloseFailed, errno);
  }

  Result<std::size_t> read(int fd, std::span<char> into) override {
    for (;;) {
      // One successful read is enough, so fewer bytes than asked for are normal and callers loop.
      // An empty `into` can also give 0, which then does not mean the end.
      const ssize_t got = ::read(fd, into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return system_failure(kFileReadFailed, errno);
    }
  }

  Result<void> write_all(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return system_failure(kFileWriteFailed, errno);
      }
      // With 10 bytes given and 4 written, the next round offers the remaining 6. If a later round
      // fails, the first 4 stay written and the error does not say how many there were.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  Result<void> set_position(int fd, std::uint64_t offset) override {
    // An offset beyond the end is accepted and leaves a gap once something is written there. A
    // pipe or socket has no position and fails.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return system_failure(kFileWriteFailed, errno);
    }
    return {};
  }

  Result<void> set_length(int fd, std::uint64_t length) override {
    for (;;) {
      // A length beyond the present end extends the file with zero bytes. The descriptor's
      // position does not move, so a writer starting over must also call `set_position`.
      if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return system_failure(kFileWriteFailed, errno);
    }
  }

  Result<void> flush(int fd) override {
    for (;;) {
      if (::fsync(fd) == 0) return {};
      if (errno != EINTR) return system_failure(kFileFlushFailed, errno);
    }
  }

  Result<FileStatus> status(const fs::path& path, Links links) override {
    struct stat st {};
    const int rc = links == Links::refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (rc != 0) return path_failure(kFileInfoFailed, errno);
    return status_of(st);
  }

  Result<FileStatus> descriptor_status(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_failure(kFileInfoFailed, errno);
    return status_of(st);
  }

  Result<void> create_folder(const fs::path& path, unsigned mode) override {
    if (::mkdir(path.c_str(), mode) == 0) return {};
    return path_failure(kFolderCreateFailed, errno);
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    // A component that is no folder gives `kFileRenameFailed` here, since the rename calls do not
    // use `path_failure`.
    if (errno == ENOENT) return system_failure(kFileNotFound, errno);
    return system_failure(kFileRenameFailed, errno);
  }

  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    // The kernel checks for `to` and renames in one step; a separate check beforehand would let
    // another process create `to` in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno == EEXIST) return system_failure(kFileExists, errno);
    // EINVAL and ENOSYS suggest that the file system or kernel lacks the flag, so only these two
    // go on to the hard link.
    if (errno != EINVAL && errno != ENOSYS) return system_failure(kFileRenameFailed, errno);
    // link refuses an existing `to` by itself, which keeps the no-replace rule. Until the unlink
    // below, both names refer to the same file.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return system_failure(kFileExists, errno);
      return system_failure(kFileRenameFailed, errno);
    }
    ::unlink(from.c_str());
    return {};
  }

  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    if (errno == ENOENT) return system_failure(kFileNotFound, errno);
    return system_failure(kFileRemoveFailed, errno);
  }

  Result<void> remove_tree(const fs::path& path) override {
    std::error_code ec;
    // The overload with an error code reports a failure instead of throwing; on Linux its value is
    // an errno number, which `system_failure` turns into text.
    fs::remove_all(path, ec);
    if (ec) return system_failure(kFileRemoveFailed, ec.value());
    return {};
  }

  Result<fs::path> final_path(const fs::path& path) override {
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
    // freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path_failure(kFileInfoFailed, errno);
    fs::path result(resolved);
    std::free(resolved);
    return result;
  }

  Result<void> flush_folder(const fs::path& path) override {
    auto folder = open_folder(path);
    if (!folder) return std::unexpected(folder.error());
    // This calls the object's own `flush`, so a wrapper that overrides only `flush` does not
    // intercept the flushing of folders.
    return flush(folder->get());
  }

  Result<std::vector<std::string>> list_folder(const fs::path& path) override {
    auto folder = open_folder(path);
    if (!folder) return std::unexpected(folder.error());
    DIR* listing = ::fdopendir(folder->get());
    // fdopendir takes the descriptor over only on success. On this return `folder` still owns and
    // closes it, which is why `release` comes afterwards.
    if (listing == nullptr) return system_failure(kFolderListFailed, errno);
    folder->release();  // closedir closes it
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Clearing it before each call tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved at once because closedir may change errno.
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return system_failure(kFolderListFailed, error);
    return names;
  }

  Result<void> send_all(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) return system_failure(kFileWriteFailed, errno);
      // Without this check a send that takes nothing would repeat forever, as `bytes` would never
      // shrink.
      if (sent == 0) return fail(kFileWriteFailed, "nothing sent");
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  Result<std::size_t> send_available(int fd, std::string_view bytes) override {
    for (;;) {
      // MSG_DONTWAIT applies to this call alone, so the socket's own blocking mode stays as it is
      // for `send_all`.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return system_failure(kFileWriteFailed, errno);
    }
  }

  Result<int> wait(std::span<pollfd> fds, int timeout_ms) override {
    for (;;) {
      // Entries with an error or a hang-up count as ready too, so callers look at each `revents`
      // before using a descriptor.
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (ready >= 0) return ready;
      if (errno != EINTR) return system_failure(kDescriptorWaitFailed, errno);
    }
  }
};

}  // namespace

FileIo& system_file_io() {
  // Built on the first call; the language makes that initialization happen once even when several
  // threads arrive together.
  static SystemFileIo io;
  return io;
}

namespace {

// Creates `path` and the missing folders above it owner-only; an existing
// folder is narrowed only when `narrow` (the folders above the one asked for
// may be shared ones such as the home folder, and keep their mode).
Result<void> create_private_folder(const fs::path& path, bool narrow) {
  if (path.empty()) return fail(kFolderCreateFailed, "empty path");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return path_failure(kFileInfoFailed, errno);
    const fs::path parent = path.parent_path();
    // Recursion ends at the first existing folder, at an empty parent (a relative "a") or at the
    // root, which is its own parent. For "/x/a/b" with only "/x" present, "a" is made first, then
    // "b", and "/x" keeps its mode.
    if (!parent.empty() && parent != path) {
      if (auto made = create_private_folder(parent, false); !made) return made;
    }
    // EEXIST is accepted because another process may have made the folder since the lstat. It also
    // occurs for "a/b/", whose parent "a/b" the recursion has just created.
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return path_failure(kFolderCreateFailed, errno);
    }
    // Read again, since the checks below must judge what is there now, which may be someone else's
    // entry.
    if (::lstat(path.c_str(), &st) != 0) return path_failure(kFileInfoFailed, errno);
    narrow = true;  // ours now, whatever the umask made of it
  }
  // chmod follows links, so going on would change the mode of the folder the link points at.
  if (S_ISLNK(st.st_mode)) return {};
  if (!S_ISDIR(st.st_mode)) return system_failure(kFileNotFolder, ENOTDIR);
  // Any group or other bit triggers the change: 0755 & 077 is 055, so it becomes 0700, while 0500
  // gives 0 and stays. A folder owned by another user is accepted with its mode unchanged.
  if (narrow && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
      ::chmod(path.c_str(), kPrivateFolderMode) != 0) {
    return system_failure(kFolderCreateFailed, errno);
  }
  return {};
}

}  // namespace

Result<void> create_private_folders(const fs::path& path) {
  return create_private_folder(path, true);
}

bool names_missing_entry(const Error& error) {
  return error.code == kFileNotFound || error.code == kFileNotFolder;
}

Result<std::string> read_at_most(FileIo& io, int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    // Asking for one byte beyond `limit` reveals a longer file. With `limit` 10, a 25-byte file
    // yields 11 bytes and the loop stops; a 10-byte file yields 10, then a read of 0. `limit` must
    // be below the largest size_t, or the sum wraps to 0.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
    auto got = io.read(fd, std::span<char>(buffer, want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    bytes.append(buffer, *got);
  }
  return bytes;
}

Result<void> write_all_without_sigpipe(FileIo& io, int fd, std::string_view bytes) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already waiting before the write is not ours to discard. As the signal does not
  // queue, one raised by the write would merge with it.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  // The signal of a failed write goes to the writing thread, so blocking it here is enough and
  // leaves other threads alone.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  auto written = io.write_all(fd, bytes);
  if (!written && !was_pending) {
    // Take back the SIGPIPE this write raised (if any) before unblocking it.
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      // The zero timeout takes a pending signal or returns at once. This must happen before the
      // old mask returns, which would otherwise deliver the signal.
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  // Restoring the saved mask, rather than unblocking SIGPIPE, keeps it blocked for a caller that
  // had it so.
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return written;
}

Result<std::optional<std::string>> read_line(FileIo& io, int fd, std::size_t limit) {
  std::string line;
  for (;;) {
    char c = 0;
    auto got = io.read(fd, std::span<char>(&c, 1));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::optional<std::string>();
    // An empty line comes back as a present, empty string, unlike the absent results. A carriage
    // return before the line feed is kept.
    if (c == '\n') return std::optional<std::string>(std::move(line));
    // Tested after the line feed, so a line of exactly `limit` bytes passes: with 3, "abc" and a
    // line feed is returned, while "abcd" ends at the "d". The bytes read so far are then gone
    // from the descriptor.
    if (line.size() == limit) return std::optional<std::string>();
    line.push_back(c);
  }
}

}  // namespace qv::platform
