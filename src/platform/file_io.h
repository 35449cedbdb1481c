// File and descriptor I/O: opening, reading, writing, flushing and closing
// files, the file-system steps around them (status of an entry, a new folder,
// rename, removal), and sending on and waiting for stream sockets. Every call
// that a signal can interrupt is retried here; no caller sees EINTR.
//
// Every implementation is safe to call from any thread; one descriptor is not
// read or written from two threads at once (they would share its position).
// Descriptors are opened close-on-exec and come back as `UniqueFd`.
//
// Requirements on callers: reach files through a `FileIo&` (the program passes
// `system_file_io()`) rather than the system, so a test can hand in a
// `FileIoWrapper` that fails one read, write or flush. Close a written file
// with `close` when its close error matters; dropping the `UniqueFd` ignores it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_info.h"
#include "platform/unique_fd.h"

namespace qv::platform {

// Error codes of this module (with `kFileNotFound`, `kFileInfoFailed` and
// `kFileOpenFailed` of file_info.h); `detail` carries the system's error text.
inline constexpr const char* kFileNotFolder = "FILE_NOT_FOLDER";  // ENOTDIR
inline constexpr const char* kFileExists = "FILE_EXISTS";         // EEXIST
inline constexpr const char* kFileIsLink = "FILE_IS_LINK";        // a link where none may be
inline constexpr const char* kFileReadFailed = "FILE_READ_FAILED";
inline constexpr const char* kFileWriteFailed = "FILE_WRITE_FAILED";
inline constexpr const char* kFileFlushFailed = "FILE_FLUSH_FAILED";
inline constexpr const char* kFileCloseFailed = "FILE_CLOSE_FAILED";
inline constexpr const char* kFileRenameFailed = "FILE_RENAME_FAILED";
inline constexpr const char* kFileRemoveFailed = "FILE_REMOVE_FAILED";
inline constexpr const char* kFolderCreateFailed = "FOLDER_CREATE_FAILED";
inline constexpr const char* kFolderListFailed = "FOLDER_LIST_FAILED";
inline constexpr const char* kDescriptorWaitFailed = "DESCRIPTOR_WAIT_FAILED";
inline constexpr const char* kFileLocked = "FILE_LOCKED";  // another open file holds the lock

// Whether the last component of a path may be a symbolic link that is followed.
enum class Links { follow, refuse };

// What the system knows of one entry.
struct FileStatus {
  FileKind kind = FileKind::other;  // `reparse_point` only when links were not followed
  std::uint64_t size = 0;
  std::uint64_t device = 0;                        // the volume
  std::uint64_t inode = 0;                         // the file index on that volume
  std::chrono::system_clock::time_point modified;  // the last change of its content
  std::uint64_t links = 1;                         // names of the entry (hard links)
};

class FileIo {
 public:
  FileIo() = default;
  FileIo(const FileIo&) = delete;
  FileIo& operator=(const FileIo&) = delete;
  virtual ~FileIo() = default;

  // --- opening and closing ---

  // Opens an existing file for reading. With `Links::refuse` a link at `path`
  // itself gives `kFileIsLink`. Errors: `kFileNotFound`, `kFileNotFolder` (a
  // component is no folder), `kFileIsLink`, `kFileOpenFailed`.
  virtual Result<UniqueFd> open_for_reading(const std::filesystem::path& path,
                                            Links links = Links::follow) = 0;

  // Opens a folder itself (for its identity or to flush it). Errors as
  // `open_for_reading`; `kFileNotFolder` also when `path` is no folder.
  virtual Result<UniqueFd> open_folder(const std::filesystem::path& path) = 0;

  // Creates a new file for writing with `mode` (before the umask). An entry
  // already there, a link included, gives `kFileExists`. Errors:
  // `kFileExists`, `kFileNotFound` (no such folder), `kFileNotFolder`,
  // `kFileOpenFailed`.
  virtual Result<UniqueFd> create_new(const std::filesystem::path& path, unsigned mode = 0600) = 0;

  // Opens a file for writing, created with `mode` (before the umask) when it
  // does not exist and emptied when it does. Errors: `kFileNotFound` (no such
  // folder), `kFileNotFolder`, `kFileOpenFailed`.
  virtual Result<UniqueFd> create_or_truncate(const std::filesystem::path& path,
                                              unsigned mode = 0600) = 0;

  // Opens an existing file for reading and writing without creating it. With
  // `Links::refuse` a link at `path` itself gives `kFileIsLink`. Errors as
  // `open_for_reading`.
  virtual Result<UniqueFd> open_for_update(const std::filesystem::path& path,
                                           Links links = Links::refuse) = 0;

  // Takes the exclusive lock of the open file at once (flock), the counterpart
  // of Windows' read-only sharing for writers that all take it: it holds until
  // every descriptor of this open file is closed. Errors: `kFileLocked` (held
  // through another open of the file, in any process), `kFileOpenFailed`.
  virtual Result<void> try_lock_exclusive(int fd) = 0;

  // A second descriptor (close-on-exec) on the open file of `fd`, sharing its
  // position. Error: `kFileOpenFailed`.
  virtual Result<UniqueFd> duplicate(int fd) = 0;

  // Closes `fd` and reports the system's answer. An interrupted close counts
  // as done (on Linux the descriptor is gone either way). Error:
  // `kFileCloseFailed`.
  virtual Result<void> close(UniqueFd fd) = 0;

  // --- reading and writing ---

  // Reads at most `into.size()` bytes at the descriptor's position; 0 at the
  // end of the file (or when the peer of a stream closed it). Error:
  // `kFileReadFailed`.
  virtual Result<std::size_t> read(int fd, std::span<char> into) = 0;

  // Writes all of `bytes`, continuing after partial writes. Error:
  // `kFileWriteFailed`.
  virtual Result<void> write_all(int fd, std::string_view bytes) = 0;

  // Moves the descriptor's position to `offset` from the start. Error:
  // `kFileWriteFailed`.
  virtual Result<void> set_position(int fd, std::uint64_t offset) = 0;

  // Sets the file's length: a longer file loses its tail. Error:
  // `kFileWriteFailed`.
  virtual Result<void> set_length(int fd, std::uint64_t length) = 0;

  // Flushes the file's data and metadata to the disk (fsync). Error:
  // `kFileFlushFailed`.
  virtual Result<void> flush(int fd) = 0;

  // --- entries ---

  // The status of `path`; with `Links::refuse` a link is reported as a
  // `reparse_point` and not followed. Errors: `kFileNotFound`,
  // `kFileNotFolder`, `kFileInfoFailed`.
  virtual Result<FileStatus> status(const std::filesystem::path& path, Links links) = 0;

  // The status of an open descriptor. Error: `kFileInfoFailed`.
  virtual Result<FileStatus> descriptor_status(int fd) = 0;

  // Creates one folder with `mode` (before the umask). Errors: `kFileExists`,
  // `kFileNotFound` (no parent), `kFileNotFolder`, `kFolderCreateFailed`.
  virtual Result<void> create_folder(const std::filesystem::path& path, unsigned mode) = 0;

  // Moves `from` to `to`, replacing what `to` names (atomic). Errors:
  // `kFileNotFound`, `kFileRenameFailed`.
  virtual Result<void> rename_replace(const std::filesystem::path& from,
                                      const std::filesystem::path& to) = 0;

  // Moves `from` to `to` only when `to` does not exist. Atomic; on a file
  // system without the no-replace rename, `to` is made a hard link of `from`
  // (which fails the same way on an existing `to`) and `from` is removed.
  // Errors: `kFileExists`, `kFileRenameFailed`.
  virtual Result<void> rename_no_replace(const std::filesystem::path& from,
                                         const std::filesystem::path& to) = 0;

  // Removes one file (not a folder). Errors: `kFileNotFound`, `kFileRemoveFailed`.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;

  // Removes `path` and, when it is a folder, everything below it; links are
  // removed, never followed. A missing `path` is no error. Error:
  // `kFileRemoveFailed` (what could be removed before the failure is gone).
  virtual Result<void> remove_tree(const std::filesystem::path& path) = 0;

  // The absolute path of an existing entry with every link, "." and ".."
  // resolved (the system's realpath). Errors: `kFileNotFound`,
  // `kFileNotFolder`, `kFileInfoFailed`.
  virtual Result<std::filesystem::path> final_path(const std::filesystem::path& path) = 0;

  // Flushes a folder, so a rename or a new entry in it survives a power cut.
  // Errors: those of `open_folder`, `kFileFlushFailed`.
  virtual Result<void> flush_folder(const std::filesystem::path& path) = 0;

  // The names of the entries of a folder ("." and ".." left out), in the
  // order the system lists them. Errors: those of `open_folder`,
  // `kFolderListFailed` (reading an entry failed).
  virtual Result<std::vector<std::string>> list_folder(const std::filesystem::path& path) = 0;

  // --- stream sockets ---

  // Sends all of `bytes` on a connected socket, blocking while it is full. A
  // peer that has gone gives `kFileWriteFailed`, never SIGPIPE.
  virtual Result<void> send_all(int fd, std::string_view bytes) = 0;

  // Sends what the socket takes now without blocking: the bytes sent, 0 when
  // it is full. A peer that has gone gives `kFileWriteFailed`, never SIGPIPE.
  virtual Result<std::size_t> send_available(int fd, std::string_view bytes) = 0;

  // Waits at most `timeout_ms` (negative: without limit) until one of `fds` is
  // ready; an interrupted wait starts again with the whole `timeout_ms`.
  // Answers how many are ready, 0 when the time ran out. Error:
  // `kDescriptorWaitFailed`.
  virtual Result<int> wait(std::span<pollfd> fds, int timeout_ms) = 0;
};

// The real file system. Lives for the whole program.
FileIo& system_file_io();

// Forwards every call to another `FileIo`; a test overrides one operation to
// inject a fault.
class FileIoWrapper : public FileIo {
 public:
  explicit FileIoWrapper(FileIo& target) : target_(target) {}
  Result<UniqueFd> open_for_reading(const std::filesystem::path& path, Links links) override {
    return target_.open_for_reading(path, links);
  }
  Result<UniqueFd> open_folder(const std::filesystem::path& path) override {
    return target_.open_folder(path);
  }
  Result<UniqueFd> create_new(const std::filesystem::path& path, unsigned mode) override {
    return target_.create_new(path, mode);
  }
  Result<UniqueFd> create_or_truncate(const std::filesystem::path& path, unsigned mode) override {
    return target_.create_or_truncate(path, mode);
  }
  Result<UniqueFd> open_for_update(const std::filesystem::path& path, Links links) override {
    return target_.open_for_update(path, links);
  }
  Result<void> try_lock_exclusive(int fd) override { return target_.try_lock_exclusive(fd); }
  Result<UniqueFd> duplicate(int fd) override { return target_.duplicate(fd); }
  Result<void> close(UniqueFd fd) override { return target_.close(std::move(fd)); }
  Result<std::size_t> read(int fd, std::span<char> into) override { return target_.read(fd, into); }
  Result<void> write_all(int fd, std::string_view bytes) override {
    return target_.write_all(fd, bytes);
  }
  Result<void> set_position(int fd, std::uint64_t offset) override {
    return target_.set_position(fd, offset);
  }
  Result<void> set_length(int fd, std::uint64_t length) override {
    return target_.set_length(fd, length);
  }
  Result<void> flush(int fd) override { return target_.flush(fd); }
  Result<FileStatus> status(const std::filesystem::path& path, Links links) override {
    return target_.status(path, links);
  }
  Result<FileStatus> descriptor_status(int fd) override { return target_.descriptor_status(fd); }
  Result<void> create_folder(const std::filesystem::path& path, unsigned mode) override {
    return target_.create_folder(path, mode);
  }
  Result<void> rename_replace(const std::filesystem::path& from,
                              const std::filesystem::path& to) override {
    return target_.rename_replace(from, to);
  }
  Result<void> rename_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
    return target_.rename_no_replace(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override { return target_.remove(path); }
  Result<void> remove_tree(const std::filesystem::path& path) override {
    return target_.remove_tree(path);
  }
  Result<std::filesystem::path> final_path(const std::filesystem::path& path) override {
    return target_.final_path(path);
  }
  Result<void> flush_folder(const std::filesystem::path& path) override {
    return target_.flush_folder(path);
  }
  Result<std::vector<std::string>> list_folder(const std::filesystem::path& path) override {
    return target_.list_folder(path);
  }
  Result<void> send_all(int fd, std::string_view bytes) override {
    return target_.send_all(fd, bytes);
  }
  Result<std::size_t> send_available(int fd, std::string_view bytes) override {
    return target_.send_available(fd, bytes);
  }
  Result<int> wait(std::span<pollfd> fds, int timeout_ms) override {
    return target_.wait(fds, timeout_ms);
  }
  FileIo& target() { return target_; }

 private:
  FileIo& target_;
};

// Folders that hold the user's data are owner-only: another account on the
// machine must not read what lies below them, whatever the files' own modes.
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates `path` and every missing folder above it with `kPrivateFolderMode`,
// and narrows `path` itself to that mode when it already exists with a wider
// one (a link at `path` is left alone). Errors: `kFileNotFolder`,
// `kFolderCreateFailed`, `kFileInfoFailed`.
Result<void> create_private_folders(const std::filesystem::path& path);

// True for the errors that say an entry does not exist: `kFileNotFound`, and
// `kFileNotFolder` (a component of its path is no folder).
bool names_missing_entry(const Error& error);

// Reads from the descriptor's position to the end of the file, but never more
// than `limit` + 1 bytes, so a caller tells "at most `limit`" from "more"
// without reading the rest. Errors: those of `read`.
Result<std::string> read_at_most(FileIo& io, int fd, std::size_t limit);

// `io.write_all` on a pipe or socket whose reader may have gone: the write
// fails with `kFileWriteFailed` instead of raising SIGPIPE (the signal is held
// back on the calling thread for the write and one it raised is discarded).
Result<void> write_all_without_sigpipe(FileIo& io, int fd, std::string_view bytes);

// Reads one line ending in a line feed (not kept), a byte at a time so nothing
// after it is taken from the descriptor. Absent at the end of the stream before
// the line feed and when more than `limit` bytes come before it. Errors: those
// of `read`.
Result<std::optional<std::string>> read_line(FileIo& io, int fd, std::size_t limit);

}  // namespace qv::platform
