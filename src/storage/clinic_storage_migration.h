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

}  // namespace qv::storage
