// Cleanup guards and cleaned edits, as every journal action reads them.
//
// The customer-data cleanup rewrites a journal copy that holds a customer's
// data into a cleaned edit (schema "QV-CLEANED-EDIT-1": the projected edit
// and the cleanup record of the pass) after it wrote a guard record, plain
// JSON in "cleanup-guards" of the workspace's staged-edit folder. While a
// guard exists its edit id is closed to stage, acknowledge and retain, and the
// lists report the cleanup's state. Cleanup records carry a pass chain: the
// earlier passes in `history`, linked by edit digests, at most 128 passes.
//
// A journal copy lives in one of three areas: "pending" (staged, protected),
// "recovered" (acknowledged, protected) and "retained" (plain JSON).
//
// Codes alone, as in storage_edit_files.h; called under the journal lock.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "journal/storage_edit_files.h"

namespace qv::journal {

inline constexpr std::string_view kCleanupGuardSchema = "QV-EDIT-CLEANUP-GUARD-1";
inline constexpr std::string_view kCleanupGuardsFolder = "cleanup-guards";
inline constexpr std::string_view kPendingArea = "pending";
inline constexpr std::string_view kRecoveredArea = "recovered";
inline constexpr std::string_view kRetainedArea = "retained";
// A pass chain holds at most this many history entries and the record itself.
inline constexpr std::size_t kCleanupHistoryMax = 127;

// What a read of one journal copy yields.
struct JournalEntry {
  Edit edit;                              // the copy's edit; for a cleaned edit its projection
  std::string bytes;                      // the file exactly as read
  std::string digest;                     // the edit's initial digest
  std::optional<nlohmann::json> cleanup;  // cleaned edits only
  std::optional<nlohmann::json> retainedMetadata;  // the retained area only
};

// Value equality of the journal: same type, texts byte for byte, numbers of
// the same kind and value; a missing member counts as null.
bool journal_values_equal(const nlohmann::json& a, const nlohmann::json& b);
// The member `name` of `value`, null when missing or when `value` is no object.
const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name);

// The guard file of the edit id: "<staged-edit folder>/cleanup-guards/<id>.json".
// Without `create` and without a staged-edit folder the path is only formed.
Result<std::filesystem::path> cleanup_guard_path(EditJournal& journal,
                                                 std::string_view workspace_id,
                                                 std::string_view edit_id, bool create);

// The edit id's guard, or nothing. STORAGE_EDIT_INVALID for a file that is not
// JSON; STORAGE_EDIT_ACK_MISMATCH for a guard of another edit or workspace.
Result<std::optional<nlohmann::json>> check_cleanup_guard(EditJournal& journal,
                                                          std::string_view workspace_id,
                                                          std::string_view edit_id);
// The same in the staged-edit folder the caller has just been given by
// `encrypted_edits_dir` (without `create`), so an action that goes on to use
// that folder asks for it once.
Result<std::optional<nlohmann::json>> check_cleanup_guard(EditJournal& journal,
                                                          const std::filesystem::path& staged,
                                                          std::string_view workspace_id,
                                                          std::string_view edit_id);

// STORAGE_EDIT_CUSTOMER_CLEANUP when the edit id has a guard.
Result<void> require_no_cleanup_guard(EditJournal& journal, std::string_view workspace_id,
                                      std::string_view edit_id);
Result<void> require_no_cleanup_guard(EditJournal& journal, const std::filesystem::path& staged,
                                      std::string_view workspace_id, std::string_view edit_id);

// The file's bytes: the path rule, at most 16 MiB (STORAGE_EDIT_TOO_LARGE),
// STORAGE_EDIT_READ_FAILED.
Result<std::string> read_journal_file(EditJournal& journal, const std::filesystem::path& path);

// The pass chain of a cleanup record (its history, then itself without
// history), or STORAGE_EDIT_ACK_MISMATCH when the chain is broken.
Result<std::vector<nlohmann::json>> check_cleanup_history(const nlohmann::json& record);

// True when B's pass chain is a prefix of A's.
Result<bool> cleanup_chain_extends(const nlohmann::json& a, const nlohmann::json& b);

// Reads one journal copy of the area, plain or cleaned, with every check.
Result<JournalEntry> read_cleaned_edit(EditJournal& journal, std::string_view area,
                                       const std::filesystem::path& path,
                                       std::string_view workspace_id);

// The list item of an entry: its retained metadata, `edit`, `receipt`, and
// `customerDataRequestCleanup` while the edit id has a guard.
Result<nlohmann::json> journal_list_item(EditJournal& journal, std::string_view workspace_id,
                                         const JournalEntry& entry);

// --- the cleanup's writes (storage_edit_cleanup_records.cpp) -------------------------

// Writes a guard durably (temporary twin "<id>.writing", created or
// truncated). A stored guard is replaced only by the same bytes (nothing is
// written), by the upgrade of a guard without history, or by a guard whose
// pass chain continues the stored one; else STORAGE_EDIT_ACK_MISMATCH.
Result<void> write_cleanup_guard(EditJournal& journal, const std::filesystem::path& path,
                                 const nlohmann::json& guard);

// Moves a file (replacing the target only with `replace`) and flushes the
// folder; STORAGE_EDIT_WRITE_FAILED.
Result<void> move_journal_file(EditJournal& journal, const std::filesystem::path& from,
                               const std::filesystem::path& to, bool replace);

// The stored form of a record in its area: plain compact JSON in "retained",
// a `ProtectedEdit` of the compact JSON elsewhere.
Result<std::string> encode_journal_record(EditJournal& journal, std::string_view area,
                                          const nlohmann::json& record,
                                          std::string_view workspace_id);

// The volume, the session (the same director as `snapshot`) and the
// workspace are still those the cleanup started with; else their codes or
// STORAGE_EDIT_AUTH_REQUIRED.
Result<void> recheck_cleanup_context(EditJournal& journal, std::string_view workspace_id,
                                     const EditSession& snapshot);

}  // namespace qv::journal
