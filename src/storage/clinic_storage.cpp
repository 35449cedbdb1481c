#include "storage/clinic_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "common/hex.h"
#include "common/random.h"
#include "common/text.h"
#include "storage/clinic_storage_windows.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;
using common::OrderedJson;

namespace {

std::atomic<common::FileOps*> g_file_ops{nullptr};

common::FileOps& file_ops() {
  common::FileOps* ops = g_file_ops.load();
  return ops ? *ops : common::FileOps::real();
}

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names) {
  if (!value.is_object() || value.size() != names.size()) return false;
  for (auto name : names) {
    if (!value.contains(std::string(name))) return false;
  }
  return true;
}

std::optional<std::string> text_member(const Json& value, std::string_view name) {
  const auto& member = value.at(std::string(name));
  if (!member.is_string()) return std::nullopt;
  return member.get<std::string>();
}

std::optional<std::uint32_t> u32_member(const Json& value, std::string_view name) {
  auto v = common::integer_form(value.at(std::string(name)), 0, 0xFFFF'FFFFLL);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> u64_member(const Json& value, std::string_view name) {
  return common::unsigned_integer_form(value.at(std::string(name)));
}

// Path components that count: empty ones and "." are skipped.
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

// Absolute with a parent and without "..": the lexical part of the path rule.
bool lexically_usable(const fs::path& path) {
  if (!path.is_absolute()) return false;
  if (path_components(path.relative_path()).empty()) return false;
  return !has_dot_dot(path);
}

// The path without "." components and trailing separators.
fs::path tidy(const fs::path& path) {
  fs::path out = path.root_path();
  for (const auto& part : path_components(path.relative_path())) out /= part;
  return out;
}

Result<std::string> read_capped(const fs::path& file, std::size_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return code(STORAGE_METADATA_UNREADABLE);
  platform::UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return code(STORAGE_READ_FAILED);
  if (static_cast<std::uint64_t>(info.st_size) > cap) return code(STORAGE_METADATA_INVALID);
  std::string bytes;
  bytes.resize(cap);
  std::size_t filled = 0;
  while (filled < cap) {
    const ssize_t n = ::read(fd, bytes.data() + filled, cap - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return code(STORAGE_READ_FAILED);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == cap) {
    // A file that grew past the cap is cut there and fails to parse.
    char extra = 0;
    if (::read(fd, &extra, 1) == 1) return code(STORAGE_METADATA_INVALID);
  }
  bytes.resize(filled);
  return bytes;
}

Result<Json> read_metadata_json(const fs::path& file) {
  if (auto ok = check_storage_path(file); !ok) return std::unexpected(ok.error());
  auto bytes = read_capped(file, kMetadataMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = common::parse_strict(*bytes, {.max_bytes = kMetadataMaxBytes});
  if (!value) return code(STORAGE_METADATA_INVALID);
  return std::move(*value);
}

using Serializer = std::function<Result<std::string>()>;

Result<> durable_metadata_write(const fs::path& target, const Serializer& serialize) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || target.filename().empty()) return code(STORAGE_PATH_INVALID);
  if (auto ok = check_storage_path(parent); !ok) return ok;
  common::FileOps& ops = file_ops();
  const fs::path temp = common::metadata_temp_path(target, random_hex_id());
  int fd = -1;
  if (ops.create_new(temp, fd) != 0) return code(STORAGE_WRITE_FAILED);
  auto bytes = serialize();
  if (!bytes) {
    ops.close(fd);
    return code(STORAGE_METADATA_INVALID);
  }
  if (ops.write_all(fd, *bytes) != 0) {
    ops.close(fd);
    return code(STORAGE_WRITE_FAILED);
  }
  if (ops.flush(fd) != 0) {
    ops.close(fd);
    return code(STORAGE_FLUSH_FAILED);
  }
  if (ops.close(fd) != 0) return code(STORAGE_WRITE_FAILED);
  if (ops.rename_replace(temp, target) != 0) return code(STORAGE_WRITE_FAILED);
  // The rename is durable only once the folder is flushed; the target already
  // holds the complete new content, so a failure here is not reported.
  (void)ops.flush_folder(parent);
  return {};
}

template <class Record>
Serializer record_serializer(const Record& record) {
  return [json = to_json(record)]() -> Result<std::string> {
    auto text = common::write_compact(json);
    if (!text) return code(STORAGE_METADATA_INVALID);
    return text;
  };
}

Result<> check_required_entry(const StorageSelection& selection, const std::string& entry) {
  if (entry.empty()) return code(STORAGE_PATH_INVALID);
  RelativePath parts;
  std::string current;
  for (char c : entry + "\\") {
    if (c == '\\' || c == '/') {
      if (current.empty() || current == "." || current == ".." ||
          current.find(':') != std::string::npos || current.find('\0') != std::string::npos) {
        return code(STORAGE_PATH_INVALID);
      }
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  const fs::path file = native_relative_path(fs::path(selection.root) / kDataFolder, parts);
  if (auto ok = check_storage_path(file); !ok) return ok;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return code(STORAGE_WORKSPACE_INCOMPLETE);
  }
  return {};
}

}  // namespace

// --- records -------------------------------------------------------------------

OrderedJson to_json(const VolumeEvidence& e) {
  OrderedJson j = OrderedJson::object();
  j["volumeId"] = e.volumeId;
  j["persistentId"] = e.persistentId;
  j["fileSystem"] = e.fileSystem;
  j["driveType"] = e.driveType;
  j["conversion"] = e.conversion;
  j["protection"] = e.protection;
  j["locked"] = e.locked;
  return j;
}

OrderedJson to_json(const StorageSelection& s) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = s.schema;
  j["workspaceId"] = s.workspaceId;
  j["root"] = s.root;
  j["volume"] = to_json(s.volume);
  return j;
}

OrderedJson to_json(const WorkspaceMarker& m) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = m.schema;
  j["workspaceId"] = m.workspaceId;
  j["volume"] = to_json(m.volume);
  j["manifestDigest"] = m.manifestDigest;
  j["required"] = m.required;
  return j;
}

OrderedJson to_json(const MigrationPlan& p) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = p.schema;
  j["id"] = p.id;
  j["source"] = p.source;
  j["selection"] = to_json(p.selection);
  j["preparedFiles"] = p.preparedFiles;
  j["preparedBytes"] = p.preparedBytes;
  j["actorId"] = p.actorId;
  j["storeId"] = p.storeId;
  return j;
}

OrderedJson to_json(const CopiedFile& f) {
  OrderedJson j = OrderedJson::object();
  j["path"] = f.path;
  j["bytes"] = f.bytes;
  j["digest"] = f.digest;
  return j;
}

std::optional<VolumeEvidence> volume_evidence_from(const Json& v) {
  if (!has_exact_members(v, {"volumeId", "persistentId", "fileSystem", "driveType", "conversion",
                             "protection", "locked"})) {
    return std::nullopt;
  }
  auto volume_id = text_member(v, "volumeId");
  auto persistent_id = text_member(v, "persistentId");
  auto file_system = text_member(v, "fileSystem");
  auto drive_type = u32_member(v, "driveType");
  auto conversion = u32_member(v, "conversion");
  auto protection = u32_member(v, "protection");
  const auto& locked = v.at("locked");
  if (!volume_id || !persistent_id || !file_system || !drive_type || !conversion || !protection ||
      !locked.is_boolean()) {
    return std::nullopt;
  }
  return VolumeEvidence{*volume_id,  *persistent_id, *file_system,      *drive_type,
                        *conversion, *protection,    locked.get<bool>()};
}

std::optional<StorageSelection> storage_selection_from(const Json& v) {
  if (!has_exact_members(v, {"schema", "workspaceId", "root", "volume"})) return std::nullopt;
  auto schema = text_member(v, "schema");
  auto workspace = text_member(v, "workspaceId");
  auto root = text_member(v, "root");
  auto volume = volume_evidence_from(v.at("volume"));
  if (!schema || !workspace || !root || !volume) return std::nullopt;
  return StorageSelection{*schema, *workspace, *root, *volume};
}

std::optional<WorkspaceMarker> workspace_marker_from(const Json& v) {
  if (!has_exact_members(v, {"schema", "workspaceId", "volume", "manifestDigest", "required"})) {
    return std::nullopt;
  }
  auto schema = text_member(v, "schema");
  auto workspace = text_member(v, "workspaceId");
  auto volume = volume_evidence_from(v.at("volume"));
  auto digest = text_member(v, "manifestDigest");
  const auto& required = v.at("required");
  if (!schema || !workspace || !volume || !digest || !required.is_array()) return std::nullopt;
  WorkspaceMarker marker{*schema, *workspace, *volume, *digest, {}};
  for (const auto& entry : required) {
    if (!entry.is_string()) return std::nullopt;
    marker.required.push_back(entry.get<std::string>());
  }
  return marker;
}

std::optional<MigrationPlan> migration_plan_from(const Json& v) {
  if (!has_exact_members(v, {"schema", "id", "source", "selection", "preparedFiles",
                             "preparedBytes", "actorId", "storeId"})) {
    return std::nullopt;
  }
  auto schema = text_member(v, "schema");
  auto id = text_member(v, "id");
  auto source = text_member(v, "source");
  auto selection = storage_selection_from(v.at("selection"));
  auto files = u64_member(v, "preparedFiles");
  auto bytes = u64_member(v, "preparedBytes");
  auto actor = text_member(v, "actorId");
  auto store = text_member(v, "storeId");
  if (!schema || !id || !source || !selection || !files || !bytes || !actor || !store) {
    return std::nullopt;
  }
  return MigrationPlan{*schema, *id, *source, *selection, *files, *bytes, *actor, *store};
}

std::optional<VolumeEvidence> parse_volume_evidence(std::string_view text) {
  auto value = common::parse_strict(text, {.max_bytes = text.size()});
  if (!value) return std::nullopt;
  return volume_evidence_from(*value);
}

// --- metadata files -------------------------------------------------------------

void set_storage_file_ops_for_testing(common::FileOps* ops) { g_file_ops.store(ops); }

Result<> write_storage_selection(const fs::path& target, const StorageSelection& selection) {
  return durable_metadata_write(target, record_serializer(selection));
}

Result<> write_workspace_marker(const fs::path& target, const WorkspaceMarker& marker) {
  return durable_metadata_write(target, record_serializer(marker));
}

Result<> write_migration_plan(const fs::path& target, const MigrationPlan& plan) {
  return durable_metadata_write(target, record_serializer(plan));
}

Result<std::string> serialize_manifest(const std::vector<CopiedFile>& files) {
  OrderedJson array = OrderedJson::array();
  for (const auto& file : files) array.push_back(to_json(file));
  auto text = common::write_compact(array);
  if (!text) return code(STORAGE_METADATA_INVALID);
  return text;
}

Result<> write_migration_manifest(const fs::path& target, const std::vector<CopiedFile>& files) {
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
  auto value = read_metadata_json(file);
  if (!value) return std::unexpected(value.error());
  auto marker = workspace_marker_from(*value);
  if (!marker) return code(STORAGE_METADATA_INVALID);
  return std::move(*marker);
}

Result<Json> read_migration_receipt(const fs::path& file) { return read_metadata_json(file); }

Result<std::optional<StorageSelection>> read_active_selection(const fs::path& control_dir) {
  const fs::path file = control_dir / kActiveStorageFile;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<StorageSelection>{};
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
  if (!lexically_usable(path)) return code(STORAGE_PATH_INVALID);
  fs::path element = tidy(path);
  while (true) {
    struct stat info {};
    if (::lstat(element.c_str(), &info) != 0) return code(STORAGE_PATH_UNAVAILABLE);
    if (S_ISLNK(info.st_mode)) return code(STORAGE_LINK_NOT_ALLOWED);
    if (element == element.root_path()) break;
    element = element.parent_path();
  }
  return {};
}

std::string random_hex_id() {
  // The kernel's random source does not fail once the system has booted;
  // without it no identifier can be made safely, so the program stops.
  auto hex = common::random_hex(16);
  if (!hex) std::abort();
  return std::move(*hex);
}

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

Result<> walk_folder(const fs::path& folder, RelativePath& prefix,
                     std::vector<RelativePath>& files) {
  if (auto ok = check_storage_path(folder); !ok) return ok;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return code(STORAGE_READ_FAILED);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return code(STORAGE_READ_FAILED);
    const fs::path entry = it->path();
    if (auto ok = check_storage_path(entry); !ok) return ok;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return code(STORAGE_READ_FAILED);
    prefix.push_back(entry.filename().string());
    if (S_ISDIR(info.st_mode)) {
      if (auto ok = walk_folder(entry, prefix, files); !ok) return ok;
    } else if (S_ISREG(info.st_mode)) {
      files.push_back(prefix);
    } else {
      return code(STORAGE_FILE_TYPE_INVALID);
    }
    prefix.pop_back();
  }
  if (ec) return code(STORAGE_READ_FAILED);
  return {};
}

}  // namespace

Result<std::vector<RelativePath>> list_workspace_files(const fs::path& folder) {
  std::vector<RelativePath> files;
  RelativePath prefix;
  if (auto ok = walk_folder(folder, prefix, files); !ok) return std::unexpected(ok.error());
  std::sort(files.begin(), files.end());
  return files;
}

// --- active storage ---------------------------------------------------------------

ActiveStorage::ActiveStorage(fs::path local_data_dir, fs::path control_dir,
                             std::optional<StorageSelection> selection,
                             std::optional<std::string> load_error,
                             std::shared_ptr<VolumeProbe> probe, MonotonicClock clock)
    : protection_cache(std::string(STORAGE_BUSY)),
      prepared_plan(std::string(STORAGE_BUSY)),
      migration_error(std::string(STORAGE_BUSY)),
      local_data_dir_(std::move(local_data_dir)),
      control_dir_(std::move(control_dir)),
      selection_(std::move(selection)),
      load_error_(std::move(load_error)),
      probe_(std::move(probe)),
      clock_(clock ? std::move(clock)
                   : MonotonicClock([] { return std::chrono::steady_clock::now(); })) {}

fs::path storage_control_dir(const fs::path& local_data_dir) {
  const fs::path tidy_dir = tidy(local_data_dir);
  std::string name = tidy_dir.filename().string();
  if (!common::is_valid_utf8(name)) {
    // Invalid sequences become U+FFFD, as a lossy conversion to text does.
    std::string fixed;
    for (unsigned char c : name) {
      if (c < 0x80) {
        fixed.push_back(static_cast<char>(c));
      } else {
        fixed += "\xEF\xBF\xBD";
      }
    }
    name = fixed;
  }
  return tidy_dir.parent_path() / (name + std::string(kStorageControlSuffix));
}

std::shared_ptr<ActiveStorage> load_active_storage(const fs::path& local_data_dir,
                                                   std::shared_ptr<VolumeProbe> probe,
                                                   MonotonicClock clock) {
  const fs::path control = storage_control_dir(local_data_dir);
  std::optional<StorageSelection> selection;
  std::optional<std::string> load_error;
  if (auto read = read_active_selection(control); read) {
    selection = std::move(*read);
  } else {
    load_error = read.error().code;
  }
  return std::make_shared<ActiveStorage>(local_data_dir, control, std::move(selection),
                                         std::move(load_error), std::move(probe), std::move(clock));
}

Result<std::shared_ptr<ActiveStorage>> init_active_storage(const Result<fs::path>& local_data_dir) {
  if (!local_data_dir || local_data_dir->empty()) return code(STORAGE_LOCAL_PATH_UNAVAILABLE);
  return load_active_storage(*local_data_dir, make_windows_volume_probe());
}

Result<> check_active_volume(ActiveStorage& storage, bool fresh) {
  if (storage.transition.load()) return code(STORAGE_TRANSITION_PENDING);
  if (storage.load_error()) return fail(*storage.load_error());
  if (!storage.selection()) return {};
  const StorageSelection& selection = *storage.selection();
  auto id = storage.probe()->volume_id(selection.root);
  if (!id) return std::unexpected(id.error());
  if (*id != selection.volume.volumeId) return code(STORAGE_WRONG_VOLUME);
  if (auto ok = check_workspace_marker(selection); !ok) return ok;

  auto cache = storage.protection_cache.lock();
  if (!cache) return code(STORAGE_BUSY);
  if (!fresh && **cache) {
    const auto now = storage.clock()();
    const auto then = (**cache)->at;
    const auto elapsed = now >= then ? std::chrono::duration_cast<std::chrono::seconds>(now - then)
                                     : std::chrono::seconds(0);
    if (elapsed < kProtectionCacheLifetime) {
      if ((**cache)->code) return fail(*(**cache)->code);
      return {};
    }
  }
  auto probe = storage.probe();
  auto outcome = verify_volume_protection(
      selection, [&probe](const fs::path& folder) { return probe->volume_evidence(folder); });
  ProtectionCheck check;
  check.at = storage.clock()();
  if (!outcome) check.code = outcome.error().code;
  **cache = check;
  return outcome;
}

Result<> verify_volume_protection(const StorageSelection& selection,
                                  const EvidenceSource& volume_evidence) {
  if (auto ok = check_selection_schema(selection); !ok) return ok;
  if (auto ok = check_storage_path(selection.root); !ok) return ok;
  auto evidence = volume_evidence(selection.root);
  if (!evidence) return std::unexpected(evidence.error());
  if (auto ok = evaluate_volume_evidence(*evidence); !ok) return ok;
  if (evidence->volumeId != selection.volume.volumeId ||
      evidence->persistentId != selection.volume.persistentId) {
    return code(STORAGE_WRONG_VOLUME);
  }
  return check_workspace_marker(selection);
}

Result<> evaluate_volume_evidence(const VolumeEvidence& e) {
  if (e.volumeId.empty() || e.persistentId.empty() || (e.driveType != 2 && e.driveType != 3) ||
      e.fileSystem != "NTFS") {
    return code(STORAGE_LOCAL_VOLUME_REQUIRED);
  }
  if (e.locked) return code(STORAGE_VOLUME_LOCKED);
  if (e.conversion == 1 && e.protection == 1) return {};
  return code(STORAGE_PROTECTION_REQUIRED);
}

Result<> check_selection_schema(const StorageSelection& s) {
  if (s.schema != kStorageSchema || !common::is_lower_hex(s.workspaceId, 32) ||
      !lexically_usable(fs::path(s.root))) {
    return code(STORAGE_SELECTION_INVALID);
  }
  return evaluate_volume_evidence(s.volume);
}

Result<> check_workspace_marker(const StorageSelection& selection) {
  auto marker = read_workspace_marker(fs::path(selection.root) / kWorkspaceMarkerFile);
  if (!marker) return std::unexpected(marker.error());
  if (marker->schema != kStorageSchema || marker->workspaceId != selection.workspaceId ||
      marker->volume != selection.volume || !common::is_lower_hex(marker->manifestDigest, 64)) {
    return code(STORAGE_WORKSPACE_MISMATCH);
  }
  for (const auto& entry : marker->required) {
    if (auto ok = check_required_entry(selection, entry); !ok) return ok;
  }
  if (marker->required.empty()) return code(STORAGE_WORKSPACE_INCOMPLETE);
  return {};
}

fs::path clinic_data_dir(const ActiveStorage& storage) {
  if (storage.selection()) return fs::path(storage.selection()->root) / kDataFolder;
  return storage.local_data_dir();
}

Result<fs::path> active_data_dir(ActiveStorage& storage) {
  if (auto ok = check_active_volume(storage, false); !ok) return std::unexpected(ok.error());
  return clinic_data_dir(storage);
}

fs::path webview_data_dir(ActiveStorage& storage) {
  if (auto dir = active_data_dir(storage); dir) return *dir;
  storage.restart_required.store(true);
  return storage.control_dir() / kBlockedWebviewFolder;
}

Result<std::string> require_external_edit_storage(const ActiveStorage& storage) {
  if (storage.restart_required.load() || storage.transition.load()) {
    return code(STORAGE_EDIT_RESTART_REQUIRED);
  }
  if (storage.load_error()) return fail(*storage.load_error());
  if (!storage.selection()) return code(STORAGE_EDIT_NOT_EXTERNAL);
  return storage.selection()->workspaceId;
}

void set_migration_error(ActiveStorage& storage, std::string error_code) {
  auto guard = storage.migration_error.lock();
  if (!guard) return;
  **guard = std::move(error_code);
}

Json storage_status(ActiveStorage& storage, bool fresh) {
  Json status = Json::object();
  auto checked = check_active_volume(storage, fresh);
  status["available"] = true;
  status["ready"] = checked.has_value();
  status["code"] = checked ? Json(nullptr) : Json(checked.error().code);
  status["mode"] = storage.pc_mode() ? "pc" : "das";
  status["path"] =
      storage.selection() ? storage.selection()->root : storage.local_data_dir().string();
  status["workspaceId"] =
      storage.selection() ? Json(storage.selection()->workspaceId) : Json(nullptr);
  status["protection"] = storage.pc_mode() ? "not_verified" : "bitlocker";
  status["migrationError"] = nullptr;
  if (auto error = storage.migration_error.lock(); error && **error) {
    status["migrationError"] = ***error;
  }
  status["restartRequired"] = storage.restart_required.load();

  // Only a receipt that does not exist means no clean-up is due; a receipt
  // that cannot be examined or read keeps the source reported as preserved.
  const fs::path receipt = storage.control_dir() / kMigrationReceiptFile;
  bool source_preserved = true;
  struct stat info {};
  if (::lstat(receipt.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    source_preserved = false;
  } else if (auto value = read_migration_receipt(receipt); value) {
    if (value->is_object()) {
      auto it = value->find("cleanupRequired");
      if (it != value->end() && it->is_boolean()) source_preserved = it->get<bool>();
    }
  }
  status["sourcePreserved"] = source_preserved;
  struct stat plan {};
  const fs::path plan_file = storage.control_dir() / kPendingMigrationFile;
  status["pendingMigration"] = ::lstat(plan_file.c_str(), &plan) == 0 && S_ISREG(plan.st_mode);
  return status;
}

Json storage_status_unavailable() {
  return Json{{"available", false}, {"mode", "device"}, {"ready", true}};
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.root_path() == b.root_path() &&
         path_components(a.relative_path()) == path_components(b.relative_path());
}

}  // namespace qv::storage
