// Workspace moves: a manager prepares a move into an empty folder on a
// protected volume and schedules it; the next start copies every file of the
// clinic data folder with SHA-256 proofs, verifies the copy and the source,
// writes the manifest, the workspace marker and the receipt, and switches the
// active selection. The source is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "config/app_config.h"
#include "storage/clinic_storage.h"

namespace qv::storage {

inline constexpr std::string_view STORAGE_FINALIZE_FAILED = "STORAGE_FINALIZE_FAILED";
inline constexpr std::string_view STORAGE_PLAN_INVALID = "STORAGE_PLAN_INVALID";
inline constexpr std::string_view STORAGE_FOLDER_REQUIRED = "STORAGE_FOLDER_REQUIRED";
inline constexpr std::string_view STORAGE_EMPTY_FOLDER_REQUIRED = "STORAGE_EMPTY_FOLDER_REQUIRED";
inline constexpr std::string_view STORAGE_SOURCE_EMPTY = "STORAGE_SOURCE_EMPTY";
inline constexpr std::string_view STORAGE_COPY_MISMATCH = "STORAGE_COPY_MISMATCH";
inline constexpr std::string_view STORAGE_SOURCE_CHANGED = "STORAGE_SOURCE_CHANGED";
inline constexpr std::string_view STORAGE_PROTECTION_CHANGED = "STORAGE_PROTECTION_CHANGED";
inline constexpr std::string_view STORAGE_SOURCE_INCOMPLETE = "STORAGE_SOURCE_INCOMPLETE";
inline constexpr std::string_view STORAGE_SOURCE_UNAVAILABLE = "STORAGE_SOURCE_UNAVAILABLE";
inline constexpr std::string_view STORAGE_DESTINATION_INVALID = "STORAGE_DESTINATION_INVALID";
inline constexpr std::string_view STORAGE_TOO_LARGE = "STORAGE_TOO_LARGE";
inline constexpr std::string_view STORAGE_PLAN_EXPIRED = "STORAGE_PLAN_EXPIRED";
inline constexpr std::string_view STORAGE_NOT_MIGRATED = "STORAGE_NOT_MIGRATED";
inline constexpr std::string_view STORAGE_CLEANUP_INVALID = "STORAGE_CLEANUP_INVALID";
inline constexpr std::string_view STORAGE_SOURCE_CLEANUP_FAILED = "STORAGE_SOURCE_CLEANUP_FAILED";

// The protected source backup "previous-pc-<plan id>" in the workspace root,
// and the actor and store of the plan that drives its copy.
inline constexpr std::string_view kSourceBackupPrefix = "previous-pc-";
inline constexpr std::string_view kPartialBackupSuffix = ".partial";
inline constexpr std::string_view kCleanupActorId = "source-cleanup";
inline constexpr std::string_view kCleanupStoreId = "same-workspace";
inline constexpr std::size_t kCleanupManifestMaxBytes = 67'108'864;

// The start-up run of a scheduled move: false when no plan file exists, true
// when a move was completed now or had been carried out already; or a code.
// Leaves the in-memory state unchanged (the caller reloads it).
Result<bool> run_pending_migration(ActiveStorage& storage);

// The copy of a move: every source file copied under "data" of the
// plan's root with its SHA-256, the copies read back, the source proven
// unchanged, the destination's evidence unchanged; then the manifest and the
// workspace marker written and the new workspace verified. Answers the
// receipt (not yet written anywhere). Removes nothing on failure.
Result<common::Json> copy_and_verify_workspace(const MigrationPlan& plan, VolumeProbe& probe);

// Digests as 64 lower-case hexadecimal digits, or STORAGE_READ_FAILED. The
// file form reads from the descriptor's position to its end and neither
// rewinds nor closes it.
Result<std::string> sha256_file_hex(int fd);
// The same, reading through the caller's buffer.
Result<std::string> sha256_file_hex(int fd, std::span<char> buffer);
Result<std::string> sha256_path_hex(const std::filesystem::path& path);

// A manifest entry of plain names ("\" or "/" between them).
Result<> check_manifest_path(std::string_view path);

// The hub helper's databases, key, pepper and device files and the web
// client's IndexedDB "CURRENT" files, tested on the whole relative path.
bool is_required_workspace_file(std::string_view relative);

// Checks the current storage, the source and the destination, counts the
// files and bytes to move and holds the plan in memory. Answers the prepare
// reply.
Result<common::Json> prepare_storage_migration(ActiveStorage& storage,
                                               const std::filesystem::path& destination,
                                               const std::string& actor_id,
                                               const std::string& store_id);

// The program's own files in the local data folder (the marker of the web
// view's one-time cache recovery): not clinic data. A move neither copies nor
// removes them, so a clean-up leaves them, and one written after the move
// does not count as a change of the moved data.
bool is_program_own_local_file(const RelativePath& path);

// The clean-up of a finished move's preserved PC copy: the backup
// "previous-pc-<plan id>" made on the volume (once, in "<backup>.partial"
// renamed when sealed) with the move's own copy,
// proven against the receipt's manifest digest and re-hashed; every source
// file proven against the manifest (all held open at once, so nobody else
// holds them) and deleted after one more proof; then the receipt rewritten
// with sourcePreserved and cleanupRequired false and protectedSourceBackup.
// Folders and the backup stay. A receipt whose cleanupRequired is false is
// answered as it is. Every failure leaves the receipt asking for a clean-up.
Result<common::Json> finish_migration_cleanup(ActiveStorage& storage);

// Writes the held plan (same id, actor and store) to "pending-migration.json"
// and sets the transition flag.
Result<> schedule_storage_migration(ActiveStorage& storage, const std::string& plan_id,
                                    const std::string& actor_id, const std::string& store_id);

}  // namespace qv::storage
