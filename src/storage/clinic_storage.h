// Clinic storage: where the shop's clinic data lives and the proof that the
// place is still the right one.
//
// The data lives either in the per-user local data folder (mode "pc") or in the
// folder "data" of a workspace on a separate volume that must be NTFS, unlocked
// and fully encrypted with BitLocker protection on (mode "das"). The storage
// describes itself in small compact JSON files (the metadata files) in the
// storage control folder, a sibling of the local data folder, and in the
// workspace root. Every storage path passes `check_storage_path` before the
// program reads, writes, lists or deletes it.
//
// Errors are codes alone (`Error::code`, upper-case words joined by
// underscores); the detail is never shown. Every function is blocking and
// safe to call from any thread; callers run them on the blocking pool or at
// start-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/state_lock.h"
#include "journal/storage_edit_files.h"
#include "journal/storage_edits.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace qv::storage {

// --- codes -----------------------------------------------------------------
using journal::STORAGE_LINK_NOT_ALLOWED;
using journal::STORAGE_PATH_INVALID;
using journal::STORAGE_PATH_UNAVAILABLE;
inline constexpr std::string_view STORAGE_WRITE_FAILED = "STORAGE_WRITE_FAILED";
using journal::STORAGE_FLUSH_FAILED;
inline constexpr std::string_view STORAGE_METADATA_INVALID = "STORAGE_METADATA_INVALID";
inline constexpr std::string_view STORAGE_METADATA_UNREADABLE = "STORAGE_METADATA_UNREADABLE";
inline constexpr std::string_view STORAGE_READ_FAILED = "STORAGE_READ_FAILED";
inline constexpr std::string_view STORAGE_SELECTION_UNREADABLE = "STORAGE_SELECTION_UNREADABLE";
inline constexpr std::string_view STORAGE_FILE_TYPE_INVALID = "STORAGE_FILE_TYPE_INVALID";
inline constexpr std::string_view STORAGE_LOCAL_PATH_UNAVAILABLE = "STORAGE_LOCAL_PATH_UNAVAILABLE";
inline constexpr std::string_view STORAGE_TRANSITION_PENDING = "STORAGE_TRANSITION_PENDING";
inline constexpr std::string_view STORAGE_WRONG_VOLUME = "STORAGE_WRONG_VOLUME";
using journal::STORAGE_BUSY;
inline constexpr std::string_view STORAGE_SELECTION_INVALID = "STORAGE_SELECTION_INVALID";
inline constexpr std::string_view STORAGE_LOCAL_VOLUME_REQUIRED = "STORAGE_LOCAL_VOLUME_REQUIRED";
inline constexpr std::string_view STORAGE_VOLUME_LOCKED = "STORAGE_VOLUME_LOCKED";
inline constexpr std::string_view STORAGE_PROTECTION_REQUIRED = "STORAGE_PROTECTION_REQUIRED";
inline constexpr std::string_view STORAGE_WORKSPACE_MISMATCH = "STORAGE_WORKSPACE_MISMATCH";
inline constexpr std::string_view STORAGE_WORKSPACE_INCOMPLETE = "STORAGE_WORKSPACE_INCOMPLETE";
inline constexpr std::string_view STORAGE_EDIT_RESTART_REQUIRED = "STORAGE_EDIT_RESTART_REQUIRED";
inline constexpr std::string_view STORAGE_EDIT_NOT_EXTERNAL = "STORAGE_EDIT_NOT_EXTERNAL";
inline constexpr std::string_view STORAGE_SOURCE_STILL_OPEN = "STORAGE_SOURCE_STILL_OPEN";

// --- names and limits ------------------------------------------------------
inline constexpr std::string_view kStorageSchema = "QV-ACTIVE-STORAGE-1";
inline constexpr std::string_view kActiveStorageFile = "active-storage.json";
inline constexpr std::string_view kWorkspaceMarkerFile = "qv-workspace.json";
inline constexpr std::string_view kManifestFile = "migration-manifest.json";
inline constexpr std::string_view kPendingMigrationFile = "pending-migration.json";
inline constexpr std::string_view kMigrationReceiptFile = "migration-receipt.json";
inline constexpr std::string_view kMigrationErrorFile = "migration-error.json";
inline constexpr std::string_view kBlockedWebviewFolder = "blocked-webview";
inline constexpr std::string_view kStorageControlSuffix = ".storage-control";
inline constexpr std::string_view kDataFolder = "data";
inline constexpr std::size_t kMetadataMaxBytes = 65'536;
inline constexpr std::chrono::seconds kProtectionCacheLifetime{30};

// --- records ---------------------------------------------------------------

// The view of one volume that the volume probe produces.
struct VolumeEvidence {
  std::string volumeId;      // the volume GUID path, lower case
  std::string persistentId;  // BitLocker's persistent volume identifier
  std::string fileSystem;    // "NTFS", ...
  std::uint32_t driveType = 0;
  std::uint32_t conversion = 0;
  std::uint32_t protection = 0;
  bool locked = false;
  friend bool operator==(const VolumeEvidence&, const VolumeEvidence&) = default;
};

// The active storage selection ("active-storage.json").
struct StorageSelection {
  std::string schema;
  std::string workspaceId;
  std::string root;  // absolute native path of the workspace root, as text
  VolumeEvidence volume;
  friend bool operator==(const StorageSelection&, const StorageSelection&) = default;
};

// The marker of a workspace root ("qv-workspace.json").
struct WorkspaceMarker {
  std::string schema;
  std::string workspaceId;
  VolumeEvidence volume;
  std::string manifestDigest;
  std::vector<std::string> required;  // below "data", components joined by "\"
};

// One prepared workspace move ("pending-migration.json").
struct MigrationPlan {
  std::string schema;
  std::string id;
  std::string source;  // canonical native path of the folder whose contents move
  StorageSelection selection;
  std::uint64_t preparedFiles = 0;
  std::uint64_t preparedBytes = 0;
  std::string actorId;
  std::string storeId;
};

// One entry of a workspace manifest.
struct CopiedFile {
  std::string path;  // relative to the source data folder, components joined by "\"
  std::uint64_t bytes = 0;
  std::string digest;  // SHA-256, 64 lower-case hex digits
};

// Records as JSON, members in listed order.
common::OrderedJson to_json(const VolumeEvidence& evidence);
common::OrderedJson to_json(const StorageSelection& selection);
common::OrderedJson to_json(const WorkspaceMarker& marker);
common::OrderedJson to_json(const MigrationPlan& plan);
common::OrderedJson to_json(const CopiedFile& file);

// Strict record readers over a parsed value: every member required, no other
// member, values of their JSON type, integers in integer form within their
// range. Nothing when the value is not such a record.
std::optional<VolumeEvidence> volume_evidence_from(const common::Json& value);
std::optional<StorageSelection> storage_selection_from(const common::Json& value);
std::optional<WorkspaceMarker> workspace_marker_from(const common::Json& value);
std::optional<MigrationPlan> migration_plan_from(const common::Json& value);

// Strict parse of one record text (white space may surround it). The metadata
// readers and the probe use these; nothing on any refusal.
std::optional<VolumeEvidence> parse_volume_evidence(std::string_view text);

// --- metadata files ----------------------------------------------------------

// The file access of every storage module: the real file system unless a
// test has handed in another (a wrapper that fails one operation; nullptr
// gives the real one back).
platform::FileIo& storage_file_io();
void set_storage_file_io_for_testing(platform::FileIo* io);

// Durable metadata writes: the parent passes the path rule; a temporary file
// ".qv-" + 32 hex + ".tmp" is created new in it, written, flushed, closed and
// renamed over the target. A temporary file whose write failed after its
// creation stays where it is.
Result<> write_storage_selection(const std::filesystem::path& target,
                                 const StorageSelection& selection);
Result<> write_workspace_marker(const std::filesystem::path& target, const WorkspaceMarker& marker);
Result<> write_migration_manifest(const std::filesystem::path& target,
                                  const std::vector<CopiedFile>& files);
// A value built at run time: object keys in byte order.
Result<> write_storage_json(const std::filesystem::path& target, const common::Json& value);
// The plan, with the same steps.
Result<> write_migration_plan(const std::filesystem::path& target, const MigrationPlan& plan);
// The compact bytes of a manifest (what `write_migration_manifest` writes).
Result<std::string> serialize_manifest(const std::vector<CopiedFile>& files);

// Capped metadata readers (65,536 bytes).
Result<MigrationPlan> read_migration_plan(const std::filesystem::path& file);
Result<WorkspaceMarker> read_workspace_marker(const std::filesystem::path& file);
// The same, the file's path checked within `walk` (below).
class StoragePathWalk;
Result<WorkspaceMarker> read_workspace_marker(const std::filesystem::path& file,
                                              StoragePathWalk& walk);
Result<common::Json> read_migration_receipt(const std::filesystem::path& file);

// The reading of "active-storage.json" in the storage control folder: a
// selection, nothing when the file does not exist, or a code.
Result<std::optional<StorageSelection>> read_active_selection(
    const std::filesystem::path& control_dir);

// Storage path rule: absolute, with a parent, no ".." component; the path and
// every ancestor up to the root examined without following links, none a link.
Result<> check_storage_path(const std::filesystem::path& path);

// The path rule over the several paths of one check (the marker and the
// required files of a workspace): an element that passed earlier in the same
// walk is not examined again, so the folders the paths share are examined
// once. Each path is walked as `check_storage_path` walks it, itself first,
// and stops at the first element that already passed. Live only as long as
// one check: the rule is a snapshot, and a later check starts a new walk.
class StoragePathWalk {
 public:
  // The path rule of `path`; on success the status of `path` itself, links
  // not followed.
  Result<platform::FileStatus> check(const std::filesystem::path& path);

 private:
  std::vector<std::filesystem::path> passed_;
};
// The lexical part of the path rule: absolute, with a parent, no "..".
bool lexically_usable_storage_path(const std::filesystem::path& path);
// The path without "." components and trailing separators.
std::filesystem::path tidy_storage_path(const std::filesystem::path& path);

// 32 lower-case hexadecimal digits of 16 random bytes.
std::string random_hex_id();

// The relative paths (components) of every regular file below `folder`,
// sorted component by component by bytes.
using RelativePath = std::vector<std::string>;
Result<std::vector<RelativePath>> list_workspace_files(const std::filesystem::path& folder);

// "a\b\c" of the components; the native path below `base`.
std::string stored_relative_path(const RelativePath& path);
std::filesystem::path native_relative_path(const std::filesystem::path& base,
                                           const RelativePath& path);

// --- the volume probe --------------------------------------------------------

// How the storage code asks the system about volumes. The one implementation
// swapped in tests; every implementation is safe to call from several
// threads at once.
class VolumeProbe {
 public:
  virtual ~VolumeProbe() = default;
  // The evidence of the volume that holds `folder`, or a code
  // (`STORAGE_PROBE_APPROVAL_REQUIRED` when an elevated proof is needed).
  virtual Result<VolumeEvidence> volume_evidence(const std::filesystem::path& folder) = 0;
  // The identifier of the volume that holds `folder` (lower case); needs no
  // approval and starts no process.
  virtual Result<std::string> volume_id(const std::filesystem::path& folder) = 0;
  // The file opened so that nobody else holds it, or `STORAGE_SOURCE_STILL_OPEN`.
  virtual Result<platform::UniqueFd> check_source_closed(const std::filesystem::path& file) = 0;
  // Starts the elevated probe of the folder's volume after the user's approval.
  virtual Result<> start_elevated_probe(const std::filesystem::path& folder) = 0;
};

// --- active storage ----------------------------------------------------------

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct ProtectionCheck {
  std::optional<std::string> code;  // absent: the check passed
  std::chrono::steady_clock::time_point at;
};

// The managed clinic-storage state (demo channel only). Held through a shared
// pointer; its folders, selection, load error and probe never change.
class ActiveStorage {
 public:
  ActiveStorage(std::filesystem::path local_data_dir, std::filesystem::path control_dir,
                std::optional<StorageSelection> selection, std::optional<std::string> load_error,
                std::shared_ptr<VolumeProbe> probe, MonotonicClock clock);

  const std::filesystem::path& local_data_dir() const { return local_data_dir_; }
  const std::filesystem::path& control_dir() const { return control_dir_; }
  const std::optional<StorageSelection>& selection() const { return selection_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  const std::shared_ptr<VolumeProbe>& probe() const { return probe_; }
  const MonotonicClock& clock() const { return clock_; }
  // "pc" when neither a selection nor a load error is held.
  bool pc_mode() const { return !selection_ && !load_error_; }

  common::StateLock<std::optional<ProtectionCheck>> protection_cache;
  common::StateLock<std::optional<MigrationPlan>> prepared_plan;
  common::StateLock<std::optional<std::string>> migration_error;
  std::atomic<bool> transition{false};        // a migration was scheduled in this run
  std::atomic<bool> restart_required{false};  // the web views got "blocked-webview"

 private:
  std::filesystem::path local_data_dir_;
  std::filesystem::path control_dir_;
  std::optional<StorageSelection> selection_;
  std::optional<std::string> load_error_;
  std::shared_ptr<VolumeProbe> probe_;
  MonotonicClock clock_;
};

// The sibling "<last name>.storage-control" of the local data folder.
std::filesystem::path storage_control_dir(const std::filesystem::path& local_data_dir);

// Builds the state: reads "active-storage.json"; a failed reading becomes the
// load error. Never fails.
std::shared_ptr<ActiveStorage> load_active_storage(const std::filesystem::path& local_data_dir,
                                                   std::shared_ptr<VolumeProbe> probe,
                                                   MonotonicClock clock = {});

// The volume check: cheap tests on every call, the thorough protection check
// at most every 30 seconds unless `fresh`.
Result<> check_active_volume(ActiveStorage& storage, bool fresh);

using EvidenceSource = std::function<Result<VolumeEvidence>(const std::filesystem::path&)>;
Result<> verify_volume_protection(const StorageSelection& selection,
                                  const EvidenceSource& volume_evidence);
Result<> evaluate_volume_evidence(const VolumeEvidence& evidence);
Result<> check_workspace_marker(const StorageSelection& selection);
Result<> check_selection_schema(const StorageSelection& selection);

// The data folder of the clinic data: the local data folder, or root/"data".
std::filesystem::path clinic_data_dir(const ActiveStorage& storage);
Result<std::filesystem::path> active_data_dir(ActiveStorage& storage);
// The clinic data folder, or "blocked-webview" in the storage control folder
// (and the restart-required flag set) when the volume check fails.
std::filesystem::path webview_data_dir(ActiveStorage& storage);
Result<std::string> require_external_edit_storage(const ActiveStorage& storage);
void set_migration_error(ActiveStorage& storage, std::string code);

// The storage status for the web client and the installation subsystem: the
// eleven members, keys in byte order. Never fails; runs the volume check.
common::Json storage_status(ActiveStorage& storage, bool fresh);
// The answer when no storage state is registered (headquarters channel).
common::Json storage_status_unavailable();

// True when two paths are equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qv::storage
