#include "platform/durable_write.h"

#include "common/random.h"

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
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The steps shared by both forms once the temporary name is known.
WriteResult write_through_temp(const fs::path& target, const fs::path& temp, std::string_view bytes,
                               bool read_back, TempAfterFailure after, FileIo& io) {
  auto created = io.create_new(temp, 0600);
  if (!created) {
    // Not ours: a leftover temporary file of an interrupted write stays.
    return std::unexpected(WriteFailure{WriteStep::create, std::move(created.error()), temp});
  }
  UniqueFd fd = std::move(*created);
  const auto failed = [&](WriteStep step, std::optional<Error> error) -> WriteResult {
    if (fd) (void)io.close(std::move(fd));
    if (after == TempAfterFailure::remove) (void)io.remove(temp);
    return std::unexpected(WriteFailure{step, std::move(error), temp});
  };
  if (auto written = io.write_all(fd.get(), bytes); !written) {
    return failed(WriteStep::write, std::move(written.error()));
  }
  if (auto flushed = io.flush(fd.get()); !flushed) {
    return failed(WriteStep::flush, std::move(flushed.error()));
  }
  if (auto closed = io.close(std::move(fd)); !closed) {
    return failed(WriteStep::close, std::move(closed.error()));
  }
  if (read_back) {
    auto copy = read_whole_file(io, temp, bytes.size());
    if (!copy) return failed(WriteStep::read_back, std::move(copy.error()));
    if (*copy != bytes) return failed(WriteStep::compare, std::nullopt);
  }
  if (auto moved = io.rename_replace(temp, target); !moved) {
    return failed(WriteStep::rename, std::move(moved.error()));
  }
  if (auto synced = io.flush_folder(parent_of(target)); !synced) {
    return std::unexpected(WriteFailure{WriteStep::sync_folder, std::move(synced.error()), temp});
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
  const auto hex = common::random_hex(16);
  if (!hex) return std::unexpected(WriteFailure{WriteStep::random, std::nullopt, {}});
  return write_through_temp(target, metadata_temp_path(target, *hex), bytes, false, after, io);
}

WriteResult write_journal_durably(const fs::path& target, std::string_view bytes,
                                  TempAfterFailure after, FileIo& io) {
  return write_through_temp(target, journal_temp_path(target), bytes, true, after, io);
}

fs::path metadata_temp_path(const fs::path& target, std::string_view hex32) {
  return target.parent_path() / (".qv-" + std::string(hex32) + ".tmp");
}

fs::path journal_temp_path(const fs::path& target) {
  fs::path temp = target;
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
  if (bytes->size() > max_bytes) return fail(kFileTooLarge, path.string());
  return bytes;
}

}  // namespace qv::platform
