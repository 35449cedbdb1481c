// The clean-up of a finished move: the preserved PC copy is backed up on the
// volume, proven against the receipt and the backup, and deleted file by file.
#include <map>
#include <system_error>

#include "common/digest.h"
#include "common/hex.h"
#include "platform/resource_limits.h"
#include "storage/clinic_storage_migration.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;

namespace {

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

const Json& member(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// A manifest path as its components, "\" and "/" alike; two paths are equal
// as paths when these are equal.
std::string path_key(std::string_view path) {
  std::string key;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != ".") key += (key.empty() ? "" : "\\") + part;
    part.clear();
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return key;
}

Result<std::vector<RelativePath>> clinic_files(const fs::path& source) {
  auto listed = list_workspace_files(source);
  if (!listed) return std::unexpected(listed.error());
  std::erase_if(*listed, is_program_own_local_file);
  return listed;
}

// The native path of a path key below `base`.
fs::path below(fs::path base, std::string_view key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('\\', start), key.size());
    base /= std::string(key.substr(start, end - start));
    start = end + 1;
  }
  return base;
}

struct ManifestEntry {
  std::string path;
  std::string digest;
};

Result<std::vector<ManifestEntry>> parse_manifest(const std::string& bytes) {
  Json parsed = Json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return code(STORAGE_CLEANUP_INVALID);
  std::vector<ManifestEntry> entries;
  entries.reserve(parsed.size());
  for (const Json& record : parsed) {
    if (!record.is_object() || record.size() != 3) return code(STORAGE_CLEANUP_INVALID);
    const Json& path = member(record, "path");
    const Json& bytes_member = member(record, "bytes");
    const Json& digest = member(record, "digest");
    if (!path.is_string() || !bytes_member.is_number_unsigned() || !digest.is_string() ||
        !common::is_lower_hex(digest.get_ref<const std::string&>(), 64)) {
      return code(STORAGE_CLEANUP_INVALID);
    }
    entries.push_back({path.get<std::string>(), digest.get<std::string>()});
  }
  return entries;
}

// Makes the backup when it does not exist yet. The copy goes to
// "<backup>.partial" and takes the backup's name only once its marker is
// written, so the backup's name never stands for an unfinished copy: a copy
// that failed or was cut short leaves only the partial folder, which never
// held the only copy of anything (no source file is deleted before the backup
// exists) and is replaced by the next attempt.
Result<> ensure_backup(ActiveStorage& storage, const Json& receipt, const fs::path& backup) {
  auto info = storage_file_io().status(backup, platform::Links::refuse);
  if (info) return {};
  if (!platform::names_missing_entry(info.error())) return code(STORAGE_PATH_UNAVAILABLE);
  fs::path partial = backup;
  partial += kPartialBackupSuffix;
  if (auto left = storage_file_io().status(partial, platform::Links::refuse); left) {
    if (!storage_file_io().remove_tree(partial)) return code(STORAGE_WRITE_FAILED);
  } else if (!platform::names_missing_entry(left.error())) {
    return code(STORAGE_PATH_UNAVAILABLE);
  }
  if (!storage_file_io().create_folder(partial, 0700)) return code(STORAGE_WRITE_FAILED);
  const StorageSelection& active = *storage.selection();
  MigrationPlan plan{std::string(kStorageSchema),
                     random_hex_id(),
                     member(receipt, "source").get<std::string>(),
                     StorageSelection{std::string(kStorageSchema), random_hex_id(),
                                      partial.string(), active.volume},
                     0,
                     0,
                     std::string(kCleanupActorId),
                     std::string(kCleanupStoreId)};
  auto copied = copy_and_verify_workspace(plan, *storage.probe());
  if (!copied) return std::unexpected(copied.error());
  // A copy of a source that no longer holds what was moved is no backup of
  // the move: it is not sealed, so the source can be put back and the next
  // attempt copies again.
  if (const Json& moved = member(receipt, "manifestDigest");
      !moved.is_string() || member(*copied, "manifestDigest") != moved) {
    return code(STORAGE_SOURCE_CHANGED);
  }
  if (!storage_file_io().rename_no_replace(partial, backup)) return code(STORAGE_WRITE_FAILED);
  if (!storage_file_io().flush_folder(backup.parent_path())) return code(STORAGE_FLUSH_FAILED);
  return {};
}

}  // namespace

Result<Json> finish_migration_cleanup(ActiveStorage& storage) {
  if (auto ok = check_active_volume(storage, true); !ok) return std::unexpected(ok.error());
  if (!storage.selection()) return code(STORAGE_NOT_MIGRATED);
  const StorageSelection& active = *storage.selection();

  auto read = read_migration_receipt(storage.control_dir() / kMigrationReceiptFile);
  if (!read) return std::unexpected(read.error());
  Json receipt = std::move(*read);
  const Json& workspace_id = member(receipt, "workspaceId");
  const Json& plan_id = member(receipt, "planId");
  if (!workspace_id.is_string() ||
      workspace_id.get_ref<const std::string&>() != active.workspaceId || !plan_id.is_string() ||
      !common::is_lower_hex(plan_id.get_ref<const std::string&>(), 32)) {
    return code(STORAGE_CLEANUP_INVALID);
  }
  if (const Json& due = member(receipt, "cleanupRequired"); due.is_boolean() && !due.get<bool>()) {
    return receipt;
  }

  const Json& source_text = member(receipt, "source");
  if (!source_text.is_string()) return code(STORAGE_CLEANUP_INVALID);
  const fs::path source(source_text.get<std::string>());
  if (auto ok = check_storage_path(source); !ok) return std::unexpected(ok.error());
  const auto source_final = storage_file_io().final_path(source);
  const auto local_final = storage_file_io().final_path(storage.local_data_dir());
  if (!source_final || !local_final) return code(STORAGE_SOURCE_UNAVAILABLE);
  if (!same_path(*source_final, *local_final)) return code(STORAGE_CLEANUP_INVALID);
  if (same_path(source, fs::path(active.root) / kDataFolder)) return code(STORAGE_CLEANUP_INVALID);

  const fs::path backup =
      fs::path(active.root) / (std::string(kSourceBackupPrefix) + plan_id.get<std::string>());
  if (auto ok = ensure_backup(storage, receipt, backup); !ok) return std::unexpected(ok.error());

  // The backup must hold exactly what the move copied.
  if (auto ok = check_storage_path(backup); !ok) return std::unexpected(ok.error());
  auto marker = read_workspace_marker(backup / kWorkspaceMarkerFile);
  if (!marker) return std::unexpected(marker.error());
  if (marker->schema != kStorageSchema || marker->volume != active.volume) {
    return code(STORAGE_CLEANUP_INVALID);
  }
  const Json& manifest_digest = member(receipt, "manifestDigest");
  if (!manifest_digest.is_string() ||
      manifest_digest.get_ref<const std::string&>() != marker->manifestDigest) {
    return code(STORAGE_SOURCE_CHANGED);
  }
  const fs::path manifest_file = backup / kManifestFile;
  if (auto ok = check_storage_path(manifest_file); !ok) return std::unexpected(ok.error());
  auto manifest_fd = storage_file_io().open_for_reading(manifest_file);
  if (!manifest_fd) return code(STORAGE_READ_FAILED);
  auto manifest_bytes =
      platform::read_at_most(storage_file_io(), manifest_fd->get(), kCleanupManifestMaxBytes);
  manifest_fd->reset();
  if (!manifest_bytes) return code(STORAGE_READ_FAILED);
  if (manifest_bytes->size() > kCleanupManifestMaxBytes) return code(STORAGE_CLEANUP_INVALID);
  if (common::sha256_hex(*manifest_bytes) != manifest_digest.get_ref<const std::string&>()) {
    return code(STORAGE_CLEANUP_INVALID);
  }
  auto entries = parse_manifest(*manifest_bytes);
  if (!entries) return std::unexpected(entries.error());
  std::map<std::string, const ManifestEntry*> index;
  for (const auto& entry : *entries) index.emplace(path_key(entry.path), &entry);
  if (entries->empty() || index.size() != entries->size()) return code(STORAGE_CLEANUP_INVALID);

  for (const auto& entry : *entries) {
    if (auto ok = check_manifest_path(entry.path); !ok) return std::unexpected(ok.error());
    const fs::path native = below(backup / kDataFolder, path_key(entry.path));
    if (auto ok = check_storage_path(native); !ok) return std::unexpected(ok.error());
    auto digest = sha256_path_hex(native);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != entry.digest) return code(STORAGE_COPY_MISMATCH);
  }

  // First pass: every source file is the manifest's and nobody else holds it.
  auto files = clinic_files(source);
  if (!files) return std::unexpected(files.error());
  // Every source file is held open at once below.
  (void)platform::raise_open_file_limit();
  std::vector<platform::UniqueFd> held;
  held.reserve(files->size());
  std::vector<const ManifestEntry*> expected;
  expected.reserve(files->size());
  for (const auto& relative : *files) {
    auto found = index.find(stored_relative_path(relative));
    if (found == index.end()) return code(STORAGE_SOURCE_CHANGED);
    auto fd = storage.probe()->check_source_closed(native_relative_path(source, relative));
    if (!fd) return std::unexpected(fd.error());
    auto digest = sha256_file_hex(fd->get());
    if (!digest) return std::unexpected(digest.error());
    if (*digest != found->second->digest) return code(STORAGE_SOURCE_CHANGED);
    held.push_back(std::move(*fd));
    expected.push_back(found->second);
  }
  if (auto ok = check_active_volume(storage, true); !ok) return std::unexpected(ok.error());
  held.clear();

  // Second pass: each file proven once more by path right before it goes.
  for (std::size_t i = 0; i < files->size(); ++i) {
    if (auto ok = check_active_volume(storage, false); !ok) return std::unexpected(ok.error());
    const fs::path file = native_relative_path(source, (*files)[i]);
    if (auto ok = check_storage_path(file); !ok) return std::unexpected(ok.error());
    auto digest = sha256_path_hex(file);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != expected[i]->digest) return code(STORAGE_SOURCE_CHANGED);
    if (!storage_file_io().remove(file)) return code(STORAGE_SOURCE_CLEANUP_FAILED);
  }
  auto left = clinic_files(source);
  if (!left) return std::unexpected(left.error());
  if (!left->empty()) return code(STORAGE_SOURCE_CHANGED);

  receipt["sourcePreserved"] = false;
  receipt["cleanupRequired"] = false;
  receipt["protectedSourceBackup"] = backup.string();
  if (auto ok = write_storage_json(storage.control_dir() / kMigrationReceiptFile, receipt); !ok) {
    return std::unexpected(ok.error());
  }
  return receipt;
}

}  // namespace qv::storage
