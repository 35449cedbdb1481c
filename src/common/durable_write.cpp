/*
 * Replaces a file's content by way of a temporary file in the target's folder, so that the target
 * name leads to either the old bytes or the complete new ones. Both public writers only choose the
 * temporary name and whether to read back; one shared sequence then creates, writes, flushes,
 * closes, renames and flushes the folder, in that order. It works through a `FileOps` object whose
 * methods return 0 or an errno value, and the first step that fails is reported with its error. A
 * rename that refuses to replace and a size-capped read stand beside this and answer with `Result`
 * errors.
 */
#include "common/durable_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/random.h"

namespace qv::common {

namespace fs = std::filesystem;

namespace {

int close_descriptor(int fd) {
  // close(2) must not be retried on EINTR on Linux: the descriptor is gone.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

fs::path parent_of(const fs::path& target) {
  // A bare name such as "state.json" has an empty parent, and opening an empty path fails, so the
  // current folder is named explicitly.
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The steps shared by both forms once the temporary name is known.
WriteResult write_through_temp(const fs::path& target, const fs::path& temp, std::string_view bytes,
                               bool read_back, TempAfterFailure after, FileOps& ops) {
  int fd = -1;
  if (const int error = ops.create_new(temp, fd); error != 0) {
    // Not ours: a leftover temporary file of an interrupted write stays.
    return std::unexpected(WriteFailure{WriteStep::create, error, temp});
  }
  // Used once the temporary file exists. `open` says whether the descriptor still needs closing;
  // errors of the cleanup itself are dropped, so the caller sees the step that failed first.
  const auto failed = [&](WriteStep step, int error, bool open) -> WriteResult {
    if (open) ops.close(fd);
    if (after == TempAfterFailure::remove) ops.remove(temp);
    return std::unexpected(WriteFailure{step, error, temp});
  };
  if (const int error = ops.write_all(fd, bytes); error != 0) {
    return failed(WriteStep::write, error, true);
  }
  // The data must reach the disk before the rename. Otherwise a crash could leave the target name
  // on a file whose bytes were never stored.
  if (const int error = ops.flush(fd); error != 0) return failed(WriteStep::flush, error, true);
  // `failed` gets false here because the descriptor is gone even when close reports an error;
  // closing the number again could hit a file another thread has just opened.
  if (const int error = ops.close(fd); error != 0) return failed(WriteStep::close, error, false);
  if (read_back) {
    std::string copy;
    if (const int error = ops.read_file(temp, bytes.size(), copy); error != 0) {
      return failed(WriteStep::read_back, error, false);
    }
    // `read_file` may return one byte more than was written, so a file that is too long also
    // compares unequal. The error is 0 because no system call failed.
    if (copy != bytes) return failed(WriteStep::compare, 0, false);
  }
  if (const int error = ops.rename_replace(temp, target); error != 0) {
    return failed(WriteStep::rename, error, false);
  }
  // The rename itself lasts through a crash only once the folder is flushed. On failure the target
  // already holds the new bytes and the temporary name is gone, so there is nothing to remove.
  if (const int error = ops.flush_folder(parent_of(target)); error != 0) {
    return std::unexpected(WriteFailure{WriteStep::sync_folder, error, temp});
  }
  return {};
}

}  // namespace

std::string_view write_step_name(WriteStep step) {
  switch (step) {
    case WriteStep::create:
      return "create";
    case WriteStep::write:
      return "write";
    case WriteStep::flush:
      return "flush";
    case WriteStep::close:
      return "close";
    case WriteStep::read_back:
      return "read_back";
    case WriteStep::compare:
      return "compare";
    case WriteStep::rename:
      return "rename";
    case WriteStep::sync_folder:
      return "sync_folder";
    case WriteStep::random:
      return "random";
  }
  return "unknown";
}

int FileOps::create_new(const fs::path& path, int& fd) {
  // O_EXCL makes the call fail with EEXIST if the name exists, even as a symbolic link, so no
  // other file is ever truncated or followed.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd < 0 ? errno : 0;
}

int FileOps::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write(2) may take fewer bytes than offered: of 10 bytes with 4 written, the next round
    // offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int FileOps::flush(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int FileOps::close(int fd) { return close_descriptor(fd); }

int FileOps::read_file(const fs::path& path, std::size_t max_bytes, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buffer[65536];
  int error = 0;
  while (out.size() <= max_bytes) {
    // Asks for up to one byte past the limit so that callers can tell a full file from a longer
    // one: with a limit of 100, a 500-byte file yields 101 bytes and no error.
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return error;
}

int FileOps::rename_replace(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileOps::flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int FileOps::remove(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

FileOps& FileOps::real() {
  static FileOps ops;
  return ops;
}

WriteResult write_metadata_durably(const fs::path& target, std::string_view bytes,
                                   TempAfterFailure after, FileOps& ops) {
  const auto hex = random_hex(16);
  // No system call failed and no temporary file exists yet, hence error 0 and an empty path.
  if (!hex) return std::unexpected(WriteFailure{WriteStep::random, 0, {}});
  return write_through_temp(target, metadata_temp_path(target, *hex), bytes, false, after, ops);
}

WriteResult write_journal_durably(const fs::path& target, std::string_view bytes,
                                  TempAfterFailure after, FileOps& ops) {
  // The temporary name is fixed per target, so a leftover from an interrupted write makes the
  // create step fail with EEXIST.
  return write_through_temp(target, journal_temp_path(target), bytes, true, after, ops);
}

fs::path metadata_temp_path(const fs::path& target, std::string_view hex32) {
  return target.parent_path() / (".qv-" + std::string(hex32) + ".tmp");
}

fs::path journal_temp_path(const fs::path& target) {
  fs::path temp = target;
  // "a/run.json" becomes "a/run.writing"; targets that differ only in their extension share this
  // name.
  temp.replace_extension("writing");
  return temp;
}

Result<> rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so a target created at the same moment is not
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error == EEXIST) return fail(kRenameTargetExists, to.string());
  return fail(kRenameFailed, std::string(std::strerror(error)) + ": " + from.string());
}

Result<std::string> read_file_limited(const fs::path& path, std::size_t max_bytes) {
  std::string bytes;
  const int error = FileOps::real().read_file(path, max_bytes, bytes);
  if (error == ENOENT) return fail(kFileNotFound, path.string());
  if (error != 0) return fail(kFileReadFailed, std::string(std::strerror(error)));
  if (bytes.size() > max_bytes) return fail(kFileTooLarge, path.string());
  return bytes;
}

}  // namespace qv::common
