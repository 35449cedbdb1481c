// Workspace moves: a manager prepares a move into an empty folder on a
// protected volume and schedules it; the next start copies every file of the
// clinic data folder with SHA-256 proofs, verifies the copy and the source,
// writes the manifest, the workspace marker and the receipt, and switches the
// active selection. The source is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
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

// Writes the held plan (same id, actor and store) to "pending-migration.json"
// and sets the transition flag.
Result<> schedule_storage_migration(ActiveStorage& storage, const std::string& plan_id,
                                    const std::string& actor_id, const std::string& store_id);

}  // namespace qv::storage
