// The journal actions behind the storage edit command: stage, list pending,
// list retained, acknowledge and retain.
//
// An edit is staged on the PC (protected, "encrypted_pending"); the web
// client applies it to the clinic database on the external volume and then
// acknowledges it (a protected copy and an acknowledgement go to the volume)
// or retains it unapplied (a readable record goes to the volume); either way
// the staged file is deleted last, so an interrupted acknowledge or retain is
// repeated to completion.
//
// Every action holds the journal lock from start to end (STORAGE_BUSY once it
// failed) and answers a JSON object (keys in byte order) or one code; files
// written before a failure stay. Blocking: run them on the blocking pool.
//
// Use from the storage edit command: build an `EditJournal` over the active
// storage (storage/clinic_storage_edits.h) and pass the command's inputs:
//   "stage"       -> stage_edit(journal, edit read with `edit_from_value`)
//   "list"        -> list_pending_edits(journal, database)
//   "retained"    -> list_retained_edits(journal, database)
//   "acknowledge" -> acknowledge_edit(journal, receipt, commit)   (null when absent)
//   "retain"      -> retain_edit(journal, receipt, confirmed is the JSON true)
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "journal/storage_edit_files.h"
#include "journal/storage_edits.h"

namespace qv::journal {

inline constexpr std::string_view kStageAction = "stage";
inline constexpr std::string_view kListAction = "list";
inline constexpr std::string_view kRetainedAction = "retained";
inline constexpr std::string_view kAcknowledgeAction = "acknowledge";
inline constexpr std::string_view kRetainAction = "retain";

inline constexpr std::string_view kEncryptedPendingStatus = "encrypted_pending";
inline constexpr std::string_view kAppliedStatus = "applied";
inline constexpr std::string_view kRetainedNotAppliedStatus = "retained_not_applied";
inline constexpr std::string_view kStrictDurability = "strict";
// The serialised edit a stage accepts (8 MiB), and the items of one list.
inline constexpr std::size_t kStagedEditMaxBytes = 8'388'608;
inline constexpr std::size_t kListItemsMax = 200;

// {digest, id, status "encrypted_pending", workspaceId}. Staging needs no
// volume: it works while the external volume is unplugged.
Result<nlohmann::json> stage_edit(EditJournal& journal, const Edit& edit);

// {items}: at most 200 of the session's edits of `database`, oldest first.
Result<nlohmann::json> list_pending_edits(EditJournal& journal, std::string_view database);

// {items}: at most 200 of the session's retained edits of `database`, newest first.
Result<nlohmann::json> list_retained_edits(EditJournal& journal, std::string_view database);

// {originalOnDas true, status "applied", temporaryPcCopyRemoved true}.
Result<nlohmann::json> acknowledge_edit(EditJournal& journal, const nlohmann::json& receipt,
                                        const nlohmann::json& commit);

// {id, status "retained_not_applied"}; STORAGE_CONFIRM_REQUIRED unless confirmed.
Result<nlohmann::json> retain_edit(EditJournal& journal, const nlohmann::json& receipt,
                                   bool confirmed);

}  // namespace qv::journal
