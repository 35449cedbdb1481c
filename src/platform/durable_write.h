// Durable file writes and the small file operations around them.
//
// Two forms:
// - metadata: a temporary file ".qv-" + 32 random lower-case hex digits +
//   ".tmp" in the target's folder is created new (O_EXCL), written, flushed to
//   disk, closed, renamed over the target, and the folder is flushed so the
//   rename survives a power cut.
// - journal: a temporary file beside the target whose last extension is
//   replaced by "writing" ("a/b.json" -> "a/b.writing") is created new (a
//   leftover one makes the write fail at `create`), written, flushed, read back
//   and compared, then renamed over the target, and the folder is flushed.
// Either way the target holds its old content or the complete new content.
// Several journal files are written as one group: every temporary file is
// written, flushed and checked before the first rename, and each folder is
// flushed once after the last rename. A crash between two renames leaves each
// target whole (old or new) and the rest as complete temporary files.
//
// Failures name the step, so each caller maps them to its own codes. The
// temporary file that this call created is removed after a failure unless the
// caller asks to keep it; a temporary file that was already there (create
// failed) is never touched.
//
// File access goes through a `FileIo&` (the system's by default), so a test
// hands in a `FileIoWrapper` that fails one step. Functions are safe to call
// from any thread; two writers of one target are kept apart by the create-new
// rule of the temporary file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_io.h"

namespace qv::platform {

enum class WriteStep {
  create,       // the temporary file could not be created (or already exists)
  write,        // writing its bytes failed
  flush,        // flushing it to disk (fsync) failed
  close,        // closing it failed
  read_back,    // journal form: reading it back failed
  compare,      // journal form: the bytes read back differ
  rename,       // moving it over the target failed
  sync_folder,  // flushing the folder after the rename failed (the target is new)
  random,       // metadata form: no random name could be drawn
};

struct WriteFailure {
  WriteStep step;
  // The failed `FileIo` call's error (its detail is the system's error text);
  // absent for `compare` and `random`, where no system call failed.
  std::optional<Error> error;
  std::filesystem::path temp_path;
};

std::string_view write_step_name(WriteStep step);

using WriteResult = std::expected<void, WriteFailure>;

enum class TempAfterFailure { remove, keep };

// Metadata form. The temporary name draws 16 bytes from the system random source.
WriteResult write_metadata_durably(const std::filesystem::path& target, std::string_view bytes,
                                   TempAfterFailure after = TempAfterFailure::remove,
                                   FileIo& io = system_file_io());

// Journal form.
WriteResult write_journal_durably(const std::filesystem::path& target, std::string_view bytes,
                                  TempAfterFailure after = TempAfterFailure::remove,
                                  FileIo& io = system_file_io());

// One file of a group: its target and the bytes it is to hold.
struct JournalFile {
  std::filesystem::path target;
  std::string_view bytes;
};

// Journal form of a group, in order. On a failure the targets renamed before
// it hold their new content; `after` applies to the temporary files not yet
// renamed.
WriteResult write_journal_files_durably(std::span<const JournalFile> files,
                                        TempAfterFailure after = TempAfterFailure::remove,
                                        FileIo& io = system_file_io());

// ".qv-" + hex32 + ".tmp" in the target's folder.
std::filesystem::path metadata_temp_path(const std::filesystem::path& target,
                                         std::string_view hex32);

// The target with its last extension replaced by "writing" (added when it has none).
std::filesystem::path journal_temp_path(const std::filesystem::path& target);

// Renames `from` to `to` only when `to` does not exist (`FileIo::rename_no_replace`;
// atomic). Codes: `RENAME_TARGET_EXISTS` when `to` exists, `RENAME_FAILED`
// otherwise (detail holds the system's error text and `from`).
Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                           FileIo& io = system_file_io());

inline constexpr char kRenameTargetExists[] = "RENAME_TARGET_EXISTS";
inline constexpr char kRenameFailed[] = "RENAME_FAILED";

// Reads a whole file of at most max_bytes. Codes: `FILE_NOT_FOUND`,
// `FILE_TOO_LARGE` (more than max_bytes; the rest is never read),
// `FILE_READ_FAILED`.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes,
                                      FileIo& io = system_file_io());

inline constexpr char kFileTooLarge[] = "FILE_TOO_LARGE";

}  // namespace qv::platform
