/*
 * Puts new content into files by way of temporary ones that are renamed over them. The public
 * writers differ in how they name the temporary file and whether they read it back; they plan
 * their files and hand them to `write_through_temps`, which completes each stage for the whole
 * group before the next. Its `failed` helper cleans up and names the step. The remaining functions
 * read with a size limit or rename without replacing, and translate `FileIo` errors to other
 * codes.
 */
#include "platform/durable_write.h"

#include <algorithm>
#include <vector>

#include "platform/random.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// The file's bytes, at most max_bytes + 1 of them.
Result<std::string> read_whole_file(FileIo& io, const fs::path& path, std::size_t max_bytes) {
  auto fd = io.open_for_reading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_at_most(io, fd->get(), max_bytes);
}

fs::path parent_of(const fs::path& target) {
  // A bare name such as "a.json" has an empty parent path, which names no folder to flush; "."
  // takes its place.
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// One file of a write: its target, its temporary name and its bytes.
struct Planned {
  fs::path target;
  fs::path temp;
  std::string_view bytes;
};

// The steps shared by both forms once the temporary names are known: every
// temporary file is created and written, then flushed and closed, then (journal
// form) read back, before the first rename; each folder is flushed once after
// the last rename.
WriteResult write_through_temps(std::span<const Planned> files, bool read_back,
                                TempAfterFailure after, FileIo& io) {
  std::vector<UniqueFd> fds;
  fds.reserve(files.size());
  std::size_t renamed = 0;
  // `fds` has one entry per temporary file this call created and `renamed` counts those already
  // moved, so the range between them is what may be removed. If creating the third of three fails,
  // files 0 and 1 go; if the second rename fails, files 1 and 2 go.
  const auto failed = [&](std::size_t index, WriteStep step,
                          std::optional<Error> error) -> WriteResult {
    for (auto& fd : fds) {
      if (fd) (void)io.close(std::move(fd));
    }
    if (after == TempAfterFailure::remove) {
      // Only the temporary files this call created and did not move yet.
      for (std::size_t i = renamed; i < fds.size(); ++i) (void)io.remove(files[i].temp);
    }
    return std::unexpected(WriteFailure{step, std::move(error), files[index].temp});
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto created = io.create_new(files[i].temp, 0600);
    if (!created) {
      // Not ours: a leftover temporary file of an interrupted write stays.
      return failed(i, WriteStep::create, std::move(created.error()));
    }
    // Recorded before the write, so that a failed write still gets its file removed.
    fds.push_back(std::move(*created));
    if (auto written = io.write_all(fds.back().get(), files[i].bytes); !written) {
      return failed(i, WriteStep::write, std::move(written.error()));
    }
  }
  // Flushing needs the open descriptor and must precede the renames; otherwise a power cut could
  // leave a target's name on bytes that never reached the disk.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto flushed = io.flush(fds[i].get()); !flushed) {
      return failed(i, WriteStep::flush, std::move(flushed.error()));
    }
    if (auto closed = io.close(std::move(fds[i])); !closed) {
      return failed(i, WriteStep::close, std::move(closed.error()));
    }
  }
  for (std::size_t i = 0; read_back && i < files.size(); ++i) {
    // The limit is the expected size, yet a longer file still comes back one byte over and so
    // fails the comparison.
    auto copy = read_whole_file(io, files[i].temp, files[i].bytes.size());
    if (!copy) return failed(i, WriteStep::read_back, std::move(copy.error()));
    if (*copy != files[i].bytes) return failed(i, WriteStep::compare, std::nullopt);
  }
  for (; renamed < files.size(); ++renamed) {
    if (auto moved = io.rename_replace(files[renamed].temp, files[renamed].target); !moved) {
      return failed(renamed, WriteStep::rename, std::move(moved.error()));
    }
  }
  std::vector<fs::path> folders;
  // Targets "a/x", "a/y" and "b/z" cause two flushes, of "a" and "b". A failure here bypasses
  // `failed`: the descriptors are closed and the temporary files moved, so nothing is left to
  // clean up.
  for (const auto& file : files) {
    fs::path folder = parent_of(file.target);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    if (auto synced = io.flush_folder(folder); !synced) {
      return std::unexpected(
          WriteFailure{WriteStep::sync_folder, std::move(synced.error()), file.temp});
    }
    folders.push_back(std::move(folder));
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

WriteResult write_metadata_durably(const fs::path& target, std::string_view bytes,
                                   TempAfterFailure after, FileIo& io) {
  const auto hex = platform::random_hex(16);
  if (!hex) return std::unexpected(WriteFailure{WriteStep::random, std::nullopt, {}});
  const Planned file{target, metadata_temp_path(target, *hex), bytes};
  return write_through_temps(std::span(&file, 1), false, after, io);
}

WriteResult write_journal_durably(const fs::path& target, std::string_view bytes,
                                  TempAfterFailure after, FileIo& io) {
  const JournalFile file{target, bytes};
  return write_journal_files_durably(std::span(&file, 1), after, io);
}

WriteResult write_journal_files_durably(std::span<const JournalFile> files, TempAfterFailure after,
                                        FileIo& io) {
  // Temporary names come from the targets alone, so targets in a group must differ in more than
  // their last extension: "a/b.json" and "a/b.txt" both need "a/b.writing", and the second fails
  // at create.
  std::vector<Planned> planned;
  planned.reserve(files.size());
  for (const auto& file : files) {
    planned.push_back(Planned{file.target, journal_temp_path(file.target), file.bytes});
  }
  return write_through_temps(planned, true, after, io);
}

fs::path metadata_temp_path(const fs::path& target, std::string_view hex32) {
  return target.parent_path() / (".qv-" + std::string(hex32) + ".tmp");
}

fs::path journal_temp_path(const fs::path& target) {
  fs::path temp = target;
  // Only the last extension goes: "a/b.tar.gz" gives "a/b.tar.writing".
  temp.replace_extension("writing");
  return temp;
}

Result<> rename_no_replace(const fs::path& from, const fs::path& to, FileIo& io) {
  auto moved = io.rename_no_replace(from, to);
  if (moved) return {};
  if (moved.error().code == kFileExists) return fail(kRenameTargetExists, to.string());
  return fail(kRenameFailed, moved.error().detail + ": " + from.string());
}

Result<std::string> read_file_limited(const fs::path& path, std::size_t max_bytes, FileIo& io) {
  auto bytes = read_whole_file(io, path, max_bytes);
  if (!bytes) {
    if (bytes.error().code == kFileNotFound) return fail(kFileNotFound, path.string());
    return fail(kFileReadFailed, std::move(bytes.error().detail));
  }
  // Works because the reader may return one byte over the limit: with a limit of 100, a 500-byte
  // file arrives as 101 bytes.
  if (bytes->size() > max_bytes) return fail(kFileTooLarge, path.string());
  return bytes;
}

}  // namespace qv::platform
