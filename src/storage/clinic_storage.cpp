// The active storage: the state built at start, the volume check with its
// protection cache, the data folders it gives out and the storage status.
#include "storage/clinic_storage.h"

#include "common/hex.h"
#include "common/text.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;

namespace {

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

// Splits the entry at either separator and lets only plain names through, then wants a regular
// file below the data folder. "a\b" gives "a" and "b"; "a\\b", "\a" and "a\" each produce an empty
// component and are refused.
Result<> check_required_entry(const StorageSelection& selection, const std::string& entry,
                              StoragePathWalk& walk) {
  if (entry.empty()) return code(STORAGE_PATH_INVALID);
  RelativePath parts;
  std::string current;
  // The added separator closes the last component inside the loop, so nothing is left to push
  // afterwards.
  for (char c : entry + "\\") {
    if (c == '\\' || c == '/') {
      // These refusals keep the entry below the data folder: ".." would climb out, and on Windows
      // a colon can name a drive or an alternate stream.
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
  // The shared walk applies the path rule and does not follow links. Its own code is passed on
  // when the path fails; a directory at that place passes the walk and is refused by the kind
  // test.
  auto info = walk.check(file);
  if (!info) return std::unexpected(info.error());
  if (info->kind != platform::FileKind::regular) return code(STORAGE_WORKSPACE_INCOMPLETE);
  return {};
}

}  // namespace

// An empty clock is replaced by the steady clock, so callers may call clock() without testing it
// first.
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

// The path is tidied first because a trailing separator would leave an empty last name: both
// "x/app" and "x/app/" give "x/app.storage-control".
fs::path storage_control_dir(const fs::path& local_data_dir) {
  const fs::path tidy_dir = tidy_storage_path(local_data_dir);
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
  // A successful read may still hold no selection. Then both optionals stay empty, which is what
  // pc_mode() tests; a failed read fills load_error and so never passes for local mode.
  if (auto read = read_active_selection(control); read) {
    selection = std::move(*read);
  } else {
    load_error = read.error().code;
  }
  return std::make_shared<ActiveStorage>(local_data_dir, control, std::move(selection),
                                         std::move(load_error), std::move(probe), std::move(clock));
}

// The tests run from cheap to slow, and the first failure decides the code. Without a selection or
// load error there is no volume to test, so local mode passes at once unless a migration is
// scheduled.
Result<> check_active_volume(ActiveStorage& storage, bool fresh) {
  if (storage.transition.load()) return code(STORAGE_TRANSITION_PENDING);
  if (storage.load_error()) return fail(*storage.load_error());
  if (!storage.selection()) return {};
  const StorageSelection& selection = *storage.selection();
  // The volume identifier and the marker are tested before the cache is consulted, so a different
  // volume at the same root is noticed even while a cached pass is still valid.
  auto id = storage.probe()->volume_id(selection.root);
  if (!id) return std::unexpected(id.error());
  if (*id != selection.volume.volumeId) return code(STORAGE_WRONG_VOLUME);
  if (auto ok = check_workspace_marker(selection); !ok) return ok;

  // The guard stays held while the evidence is gathered, so looking up the cached result and
  // replacing it count as one step.
  auto cache = storage.protection_cache.lock();
  if (!cache) return code(STORAGE_BUSY);
  if (!fresh && **cache) {
    const auto now = storage.clock()();
    const auto then = (**cache)->at;
    // The cast drops fractions: 29.9 seconds count as 29 and the entry is used, 30.0 count as 30
    // and it is not. A clock reading before the stored time counts as zero, not as a negative age.
    const auto elapsed = now >= then ? std::chrono::duration_cast<std::chrono::seconds>(now - then)
                                     : std::chrono::seconds(0);
    if (elapsed < kProtectionCacheLifetime) {
      // Failures are cached like passes, so a refusal is repeated until it expires, a fresh check
      // runs or approve_volume_probe clears the entry.
      if ((**cache)->code) return fail(*(**cache)->code);
      return {};
    }
  }
  // The evidence may take seconds: the marker is read again after it, so a
  // workspace swapped meanwhile is not taken for the one selected.
  auto probe = storage.probe();
  auto outcome = verify_volume_protection(
      selection, [&probe](const fs::path& folder) { return probe->volume_evidence(folder); });
  ProtectionCheck check;
  // The time is taken after the evidence arrived, so a slow probe does not use up the lifetime of
  // its own result.
  check.at = storage.clock()();
  if (!outcome) check.code = outcome.error().code;
  **cache = check;
  return outcome;
}

// The stored selection and its path are tested before the evidence source is called, so a
// malformed root never reaches it. The volume's condition is judged before its identity: an
// unprotected wrong volume reports the protection code.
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

// The order picks the code: unsuitable volume, then locked, then unprotected. A
// default-constructed record fails the first test through its empty identifiers. Conversion and
// protection must both be 1; 1 and 0 gives STORAGE_PROTECTION_REQUIRED.
Result<> evaluate_volume_evidence(const VolumeEvidence& e) {
  if (e.volumeId.empty() || e.persistentId.empty() || (e.driveType != 2 && e.driveType != 3) ||
      e.fileSystem != "NTFS") {
    return code(STORAGE_LOCAL_VOLUME_REQUIRED);
  }
  if (e.locked) return code(STORAGE_VOLUME_LOCKED);
  if (e.conversion == 1 && e.protection == 1) return {};
  return code(STORAGE_PROTECTION_REQUIRED);
}

// The volume recorded in the selection must itself meet the evidence rule, so this can return a
// volume code as well as STORAGE_SELECTION_INVALID. Nothing is asked of the system here.
Result<> check_selection_schema(const StorageSelection& s) {
  if (s.schema != kStorageSchema || !common::is_lower_hex(s.workspaceId, 32) ||
      !lexically_usable_storage_path(fs::path(s.root))) {
    return code(STORAGE_SELECTION_INVALID);
  }
  return evaluate_volume_evidence(s.volume);
}

Result<> check_workspace_marker(const StorageSelection& selection) {
  // The marker's walk covers the root and the folders above it, and the
  // required files share "data" and often more: each is examined once.
  StoragePathWalk walk;
  auto marker = read_workspace_marker(fs::path(selection.root) / kWorkspaceMarkerFile, walk);
  if (!marker) return std::unexpected(marker.error());
  // The volume comparison covers every field of the evidence, not only the identifiers. The
  // manifest digest is tested for its form alone, 64 lower-case hex digits; it is not compared
  // with a manifest here.
  if (marker->schema != kStorageSchema || marker->workspaceId != selection.workspaceId ||
      marker->volume != selection.volume || !common::is_lower_hex(marker->manifestDigest, 64)) {
    return code(STORAGE_WORKSPACE_MISMATCH);
  }
  for (const auto& entry : marker->required) {
    if (auto ok = check_required_entry(selection, entry, walk); !ok) return ok;
  }
  // An empty list would pass the loop without one file examined, so it is refused here.
  if (marker->required.empty()) return code(STORAGE_WORKSPACE_INCOMPLETE);
  return {};
}

// Only names the folder and checks nothing. With a load error there is no selection, so it names
// the local folder; active_data_dir refuses that case through the volume check.
fs::path clinic_data_dir(const ActiveStorage& storage) {
  if (storage.selection()) return fs::path(storage.selection()->root) / kDataFolder;
  return storage.local_data_dir();
}

Result<fs::path> active_data_dir(ActiveStorage& storage) {
  if (auto ok = check_active_volume(storage, false); !ok) return std::unexpected(ok.error());
  return clinic_data_dir(storage);
}

// Always gives a folder, so the web views can open even when the clinic data may not be used. The
// flag set here also makes require_external_edit_storage refuse from then on.
fs::path webview_data_dir(ActiveStorage& storage) {
  if (auto dir = active_data_dir(storage); dir) return *dir;
  storage.restart_required.store(true);
  return storage.control_dir() / kBlockedWebviewFolder;
}

// Judges by the held state alone and does not look at the volume. A due restart or scheduled
// migration is reported before a load error.
Result<std::string> require_external_edit_storage(const ActiveStorage& storage) {
  if (storage.restart_required.load() || storage.transition.load()) {
    return code(STORAGE_EDIT_RESTART_REQUIRED);
  }
  if (storage.load_error()) return fail(*storage.load_error());
  if (!storage.selection()) return code(STORAGE_EDIT_NOT_EXTERNAL);
  return storage.selection()->workspaceId;
}

// When the lock is not obtained, the code is dropped and the earlier value stays.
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
  // A load error counts as "das" although no selection is held; the path below then shows the
  // local data folder and workspaceId is null.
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
  // Besides a missing receipt, only a readable one with cleanupRequired set to the boolean false
  // clears this. A receipt without that member, or with the text "false", leaves it true.
  bool source_preserved = true;
  platform::FileIo& io = storage_file_io();
  const auto receipt_status = io.status(receipt, platform::Links::refuse);
  if (!receipt_status && platform::names_missing_entry(receipt_status.error())) {
    source_preserved = false;
  } else if (auto value = read_migration_receipt(receipt); value) {
    if (value->is_object()) {
      auto it = value->find("cleanupRequired");
      if (it != value->end() && it->is_boolean()) source_preserved = it->get<bool>();
    }
  }
  status["sourcePreserved"] = source_preserved;
  // A plan that cannot be examined, or is not a regular file, is reported as not pending.
  const auto plan =
      io.status(storage.control_dir() / kPendingMigrationFile, platform::Links::refuse);
  status["pendingMigration"] = plan && plan->kind == platform::FileKind::regular;
  return status;
}

Json storage_status_unavailable() {
  return Json{{"available", false}, {"mode", "device"}, {"ready", true}};
}

}  // namespace qv::storage
