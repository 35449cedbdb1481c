// The storage's files: the path rule, the capped metadata readers, the
// durable metadata writes and the listing of a workspace, every file access
// through the storage's `platform::FileIo`.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/durable_write.h"
#include "platform/random.h"
#include "storage/clinic_storage.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;
using common::OrderedJson;

namespace {

// Null selects the system implementation. The pointer is atomic so that it can be swapped while
// other threads load it; the object behind it is borrowed, not owned.
std::atomic<platform::FileIo*> g_file_io{nullptr};

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

// Drops empty and "." parts, so a doubled or trailing separator makes no difference to
// comparisons. A ".." part is kept for the caller to deal with.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

bool has_dot_dot(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// The size is taken from the open descriptor, so it belongs to the very file being read, but the
// file may still grow afterwards. The read loop is therefore bounded by `cap` as well.
Result<std::string> read_capped(const fs::path& file, std::size_t cap) {
  platform::FileIo& io = storage_file_io();
  auto fd = io.open_for_reading(file);
  if (!fd) return code(STORAGE_METADATA_UNREADABLE);
  auto info = io.descriptor_status(fd->get());
  if (!info) return code(STORAGE_READ_FAILED);
  if (info->size > cap) return code(STORAGE_METADATA_INVALID);
  std::string bytes;
  bytes.resize(cap);
  std::size_t filled = 0;
  // One read may give fewer bytes than asked for, so the loop runs until a read of zero bytes
  // marks the end or the buffer is full.
  while (filled < cap) {
    auto got = io.read(fd->get(), std::span<char>(bytes.data() + filled, cap - filled));
    if (!got) return code(STORAGE_READ_FAILED);
    if (*got == 0) break;
    filled += *got;
  }
  if (filled == cap) {
    // A file that grew past the cap is cut there and fails to parse.
    char extra = 0;
    if (auto more = io.read(fd->get(), std::span<char>(&extra, 1)); more && *more == 1) {
      return code(STORAGE_METADATA_INVALID);
    }
  }
  bytes.resize(filled);
  return bytes;
}

// The path is checked before the file is opened, so a link is refused instead of followed. Passing
// one `walk` to several reads saves checking their common parent folders again.
Result<Json> read_metadata_json(const fs::path& file, StoragePathWalk& walk) {
  if (auto ok = walk.check(file); !ok) return std::unexpected(ok.error());
  auto bytes = read_capped(file, kMetadataMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = common::parse_strict(*bytes, {.max_bytes = kMetadataMaxBytes});
  if (!value) return code(STORAGE_METADATA_INVALID);
  return std::move(*value);
}

Result<Json> read_metadata_json(const fs::path& file) {
  StoragePathWalk walk;
  return read_metadata_json(file, walk);
}

using Serializer = std::function<Result<std::string>()>;

// The content goes to a temporary file first and takes the target's name only when it is complete,
// so a reader finds either the old file or the whole new one. A failure before the rename leaves
// the target as it was.
Result<> durable_metadata_write(const fs::path& target, const Serializer& serialize) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || target.filename().empty()) return code(STORAGE_PATH_INVALID);
  if (auto ok = check_storage_path(parent); !ok) return ok;
  platform::FileIo& io = storage_file_io();
  const fs::path temp = platform::metadata_temp_path(target, random_hex_id());
  auto fd = io.create_new(temp, 0600);
  if (!fd) return code(STORAGE_WRITE_FAILED);
  // Runs after the file is created, so when the folder cannot be written and the value cannot be
  // serialized, the caller sees STORAGE_WRITE_FAILED.
  auto bytes = serialize();
  if (!bytes) {
    (void)io.close(std::move(*fd));
    return code(STORAGE_METADATA_INVALID);
  }
  if (!io.write_all(fd->get(), *bytes)) {
    (void)io.close(std::move(*fd));
    return code(STORAGE_WRITE_FAILED);
  }
  // The flush must precede the rename; otherwise a power loss could leave the target's name on
  // content that never reached the disk.
  if (!io.flush(fd->get())) {
    (void)io.close(std::move(*fd));
    return code(STORAGE_FLUSH_FAILED);
  }
  // The result counts here because some file systems report a failed write only at close.
  if (!io.close(std::move(*fd))) return code(STORAGE_WRITE_FAILED);
  if (!io.rename_replace(temp, target)) return code(STORAGE_WRITE_FAILED);
  // The rename is durable only once the folder is flushed; the target already
  // holds the complete new content, so a failure here is not reported.
  (void)io.flush_folder(parent);
  return {};
}

// Converts the record to JSON at once and captures that by value, so the serializer keeps no
// reference to `record`.
template <class Record>
Serializer record_serializer(const Record& record) {
  return [json = to_json(record)]() -> Result<std::string> {
    auto text = common::write_compact(json);
    if (!text) return code(STORAGE_METADATA_INVALID);
    return text;
  };
}

}  // namespace

platform::FileIo& storage_file_io() {
  platform::FileIo* io = g_file_io.load();
  return io ? *io : platform::system_file_io();
}

void set_storage_file_io_for_testing(platform::FileIo* io) { g_file_io.store(io); }

// Works on the text alone: "/data//a/./b/" becomes "/data/a/b", while ".." parts stay in place.
fs::path tidy_storage_path(const fs::path& path) {
  fs::path out = path.root_path();
  for (const auto& part : path_components(path.relative_path())) out /= part;
  return out;
}

// Looks at the text without touching the disk. The bare root "/" is refused because it has no
// component below it, and "/a/../b" because of its "..".
bool lexically_usable_storage_path(const fs::path& path) {
  if (!path.is_absolute()) return false;
  if (path_components(path.relative_path()).empty()) return false;
  return !has_dot_dot(path);
}

// Compares names, not files: "/a/b/" equals "/a/b", but links are not resolved. Callers that need
// this pass final paths.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.root_path() == b.root_path() &&
         path_components(a.relative_path()) == path_components(b.relative_path());
}

Result<> write_storage_selection(const fs::path& target, const StorageSelection& selection) {
  return durable_metadata_write(target, record_serializer(selection));
}

Result<> write_workspace_marker(const fs::path& target, const WorkspaceMarker& marker) {
  return durable_metadata_write(target, record_serializer(marker));
}

Result<> write_migration_plan(const fs::path& target, const MigrationPlan& plan) {
  return durable_metadata_write(target, record_serializer(plan));
}

// Entries keep the order of `files`. The migration hashes this text and then writes the manifest
// through the same function, which is what makes the digest in the marker match the file.
Result<std::string> serialize_manifest(const std::vector<CopiedFile>& files) {
  OrderedJson array = OrderedJson::array();
  for (const auto& file : files) array.push_back(to_json(file));
  auto text = common::write_compact(array);
  if (!text) return code(STORAGE_METADATA_INVALID);
  return text;
}

Result<> write_migration_manifest(const fs::path& target, const std::vector<CopiedFile>& files) {
  // Borrowing `files` is enough, because the write runs the serializer before it returns.
  return durable_metadata_write(target, [&files] { return serialize_manifest(files); });
}

Result<> write_storage_json(const fs::path& target, const Json& value) {
  return durable_metadata_write(target, [&value]() -> Result<std::string> {
    auto text = common::write_compact(value);
    if (!text) return code(STORAGE_METADATA_INVALID);
    return text;
  });
}

Result<MigrationPlan> read_migration_plan(const fs::path& file) {
  auto value = read_metadata_json(file);
  if (!value) return std::unexpected(value.error());
  auto plan = migration_plan_from(*value);
  if (!plan) return code(STORAGE_METADATA_INVALID);
  return std::move(*plan);
}

Result<WorkspaceMarker> read_workspace_marker(const fs::path& file) {
  StoragePathWalk walk;
  return read_workspace_marker(file, walk);
}

Result<WorkspaceMarker> read_workspace_marker(const fs::path& file, StoragePathWalk& walk) {
  auto value = read_metadata_json(file, walk);
  if (!value) return std::unexpected(value.error());
  auto marker = workspace_marker_from(*value);
  if (!marker) return code(STORAGE_METADATA_INVALID);
  return std::move(*marker);
}

Result<Json> read_migration_receipt(const fs::path& file) { return read_metadata_json(file); }

Result<std::optional<StorageSelection>> read_active_selection(const fs::path& control_dir) {
  const fs::path file = control_dir / kActiveStorageFile;
  // An absent file means that no selection was made and gives an empty optional. Other failures
  // stay errors, so an unreadable selection is not mistaken for no selection.
  if (auto info = storage_file_io().status(file, platform::Links::refuse); !info) {
    if (platform::names_missing_entry(info.error())) return std::optional<StorageSelection>{};
    return code(STORAGE_SELECTION_UNREADABLE);
  }
  if (auto ok = check_storage_path(control_dir); !ok) return std::unexpected(ok.error());
  auto value = read_metadata_json(file);
  if (!value) return std::unexpected(value.error());
  auto selection = storage_selection_from(*value);
  if (!selection) return code(STORAGE_METADATA_INVALID);
  if (auto ok = check_selection_schema(*selection); !ok) return std::unexpected(ok.error());
  return std::optional<StorageSelection>(std::move(*selection));
}

Result<> check_storage_path(const fs::path& path) {
  StoragePathWalk walk;
  if (auto ok = walk.check(path); !ok) return std::unexpected(ok.error());
  return {};
}

// Climbs from the path to the root, refusing a link at each level, and answers the status of the
// path itself. Folders that passed earlier end the climb: after "/d/a", checking "/d/b" examines
// "/d/b" and stops at "/d".
Result<platform::FileStatus> StoragePathWalk::check(const fs::path& path) {
  if (!lexically_usable_storage_path(path)) return code(STORAGE_PATH_INVALID);
  fs::path element = tidy_storage_path(path);
  platform::FileIo& io = storage_file_io();
  std::optional<platform::FileStatus> itself;
  while (true) {
    // The path itself is examined even if it passed before, because its current status is the
    // answer.
    if (itself && std::find(passed_.begin(), passed_.end(), element) != passed_.end()) break;
    auto info = io.status(element, platform::Links::refuse);
    if (!info) return code(STORAGE_PATH_UNAVAILABLE);
    if (info->kind == platform::FileKind::reparse_point) return code(STORAGE_LINK_NOT_ALLOWED);
    if (!itself) itself = *info;
    passed_.push_back(element);
    // The parent of the root is the root again, so without this stop the loop would not end.
    if (element == element.root_path()) break;
    element = element.parent_path();
  }
  return *itself;
}

std::string random_hex_id() {
  // The kernel's random source does not fail once the system has booted;
  // without it no identifier can be made safely, so the program stops.
  auto hex = platform::random_hex(16);
  if (!hex) std::abort();
  return std::move(*hex);
}

// Joins with a backslash on every system, so {"a", "b.txt"} is stored as a\b.txt and the manifest
// text does not depend on the platform.
std::string stored_relative_path(const RelativePath& path) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) text.push_back('\\');
    text += path[i];
  }
  return text;
}

fs::path native_relative_path(const fs::path& base, const RelativePath& path) {
  fs::path out = base;
  for (const auto& part : path) out /= part;
  return out;
}

namespace {

// `prefix` is one list shared by the whole recursion, with each name pushed before its entry is
// handled and popped after it. An early return leaves it unbalanced, which does no harm because
// the entire listing is then given up. Empty folders leave no trace in `files`.
Result<> walk_folder(const fs::path& folder, RelativePath& prefix,
                     std::vector<RelativePath>& files) {
  if (auto ok = check_storage_path(folder); !ok) return ok;
  auto names = storage_file_io().list_folder(folder);
  if (!names) return code(STORAGE_READ_FAILED);
  for (const std::string& name : *names) {
    const fs::path entry = folder / name;
    if (auto ok = check_storage_path(entry); !ok) return ok;
    auto info = storage_file_io().status(entry, platform::Links::refuse);
    if (!info) return code(STORAGE_READ_FAILED);
    prefix.push_back(entry.filename().string());
    if (info->kind == platform::FileKind::folder) {
      if (auto ok = walk_folder(entry, prefix, files); !ok) return ok;
    } else if (info->kind == platform::FileKind::regular) {
      files.push_back(prefix);
    } else {
      // An entry that is neither folder nor regular file fails the listing instead of being
      // skipped, so a workspace is not copied with something silently left out.
      return code(STORAGE_FILE_TYPE_INVALID);
    }
    prefix.pop_back();
  }
  return {};
}

}  // namespace

Result<std::vector<RelativePath>> list_workspace_files(const fs::path& folder) {
  std::vector<RelativePath> files;
  RelativePath prefix;
  if (auto ok = walk_folder(folder, prefix, files); !ok) return std::unexpected(ok.error());
  // Sorting makes two listings of an unchanged folder equal, which the migration relies on when it
  // compares the source before and after the copy.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qv::storage
