/*
 * Moves edits through their life as journal files. Staging encrypts an edit into the workspace's
 * pending folder and answers with a receipt; acknowledging or retaining takes that receipt, writes
 * a lasting copy under the active data folder and then deletes the staged file. Each public action
 * holds the journal lock from before its first look at storage until it returns, and the helpers
 * rely on that instead of locking themselves. The digest of the edit links the steps: it is
 * recomputed from the stored file and never taken from the receipt on trust.
 */
#include "journal/storage_edit_actions.h"

#include <algorithm>

#include "common/json.h"
#include "journal/storage_edit_cleanup.h"
#include "journal/storage_edit_orderings.h"

namespace qv::journal {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path journal_file(const fs::path& folder, std::string_view edit_id,
                      std::string_view extension = kJournalFileExtension) {
  return folder / (std::string(edit_id) + std::string(extension));
}

// A first staging and a repeated one answer through this function, so both give the same reply;
// its `id`, `workspaceId` and `digest` are what a later receipt must carry.
json stage_reply(const std::string& digest, const std::string& id, const std::string& workspace) {
  return json{{"digest", digest},
              {"id", id},
              {"status", kEncryptedPendingStatus},
              {"workspaceId", workspace}};
}

// The receipt's `id` when it has the UUID form of an edit id.
Result<std::string> receipt_edit_id(const json& receipt) {
  // The id becomes part of a file name, so its form is checked before a path is built from it.
  const auto* id = common::string_member(receipt, "id");
  if (id == nullptr || !is_edit_id(*id)) return journal_failure(STORAGE_EDIT_INVALID);
  return *id;
}

// The state every acknowledge and retain starts from: the staged edit of the
// receipt, checked against the session and free of any cleanup guard.
struct StagedTarget {
  std::string workspace;
  EditSession session;
  fs::path path;
  StagedEdit staged;
  std::string digest;
};

// The caller must already hold the journal lock. The bytes read here are kept in the result,
// because `remove_staged_copy` compares the file with them before deleting it.
Result<StagedTarget> open_staged_target(EditJournal& journal, const json& receipt) {
  if (auto ok = journal.volume.check_active_volume(true); !ok) return std::unexpected(ok.error());
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  auto session = require_journal_session(journal);
  if (!session) return std::unexpected(session.error());
  auto id = receipt_edit_id(receipt);
  if (!id) return std::unexpected(id.error());
  auto folder = encrypted_edits_dir(journal, *workspace, false);
  if (!folder) return std::unexpected(folder.error());
  // A guard is looked for before the staged file is opened, so an edit under customer cleanup is
  // neither acknowledged nor retained.
  if (auto ok = require_no_cleanup_guard(journal, *folder, *workspace, *id); !ok) {
    return std::unexpected(ok.error());
  }
  const fs::path path = journal_file(*folder, *id);
  auto staged = load_staged_edit(journal, path, *workspace);
  if (!staged) return std::unexpected(staged.error());
  if (auto ok = check_edit_actor(staged->edit, *session); !ok) return std::unexpected(ok.error());
  // The receipt names the staged edit by its stage reply: workspace and digest.
  if (!common::text_member_is(receipt, "workspaceId", *workspace)) {
    return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  }
  // The digest comes from the edit just decrypted, so a receipt for other content under the same
  // id ends as a mismatch.
  auto digest = edit_digest(staged->edit);
  if (!digest) return std::unexpected(digest.error());
  if (!common::text_member_is(receipt, "digest", *digest)) {
    return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  }
  return StagedTarget{std::move(*workspace), std::move(*session), path, std::move(*staged),
                      std::move(*digest)};
}

// The last steps of acknowledge and retain: the volume is still the one, the
// staged file did not change meanwhile, and it goes.
Result<void> remove_staged_copy(EditJournal& journal, const StagedTarget& target) {
  // The volume is checked a second time because the lasting copy has been written since the first
  // check, and the staged file must not be deleted if the volume is no longer the expected one.
  if (auto ok = journal.volume.check_active_volume(true); !ok) return ok;
  auto unchanged =
      staged_edit_unchanged(journal, target.path, target.workspace, target.staged.bytes);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (!*unchanged) return journal_failure(STORAGE_EDIT_COLLISION);
  // The lasting copy is already in place at this point and is not rolled back, so after this error
  // the edit may exist in both folders.
  if (!journal.io.remove(target.path)) return journal_failure(STORAGE_EDIT_CLEANUP_FAILED);
  return {};
}

// These folders lie under the active data folder, while the pending ones are found through the
// workspace by `encrypted_edits_dir`.
Result<fs::path> volume_edit_dir(EditJournal& journal, std::string_view name, bool create) {
  auto data = journal.volume.active_data_dir();
  if (!data) return std::unexpected(data.error());
  return edit_dir(journal, *data, name, create);
}

Result<std::string> compact(const json& value) {
  auto text = common::write_compact(value);
  if (!text) return journal_failure(STORAGE_EDIT_INVALID);
  return text;
}

enum class ListKind { pending, retained };

Result<json> list_edits(EditJournal& journal, std::string_view database, ListKind kind) {
  auto guard = journal.lock.lock();
  if (!guard) return journal_failure(STORAGE_BUSY);
  if (auto ok = journal.volume.check_active_volume(true); !ok) return std::unexpected(ok.error());
  auto session = require_journal_session(journal);
  if (!session) return std::unexpected(session.error());
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  auto folder = kind == ListKind::pending ? encrypted_edits_dir(journal, *workspace, false)
                                          : volume_edit_dir(journal, kRetainedEditsFolder, false);
  if (!folder) return std::unexpected(folder.error());
  json items = json::array();
  // A folder that was never made is the normal state before the first edit and gives an empty
  // list; one that is there but cannot be listed is an error.
  if (!journal.io.status(*folder, platform::Links::refuse)) return json{{"items", items}};
  auto names = journal.io.list_folder(*folder);
  if (!names) return journal_failure(STORAGE_EDIT_READ_FAILED);
  const std::string_view area = kind == ListKind::pending ? kPendingArea : kRetainedArea;
  for (const auto& name : *names) {
    const fs::path file = *folder / name;
    // Files with another extension are passed over before anything in them is read.
    if (file.extension() != kJournalFileExtension) continue;
    // The owner of an edit is known only after reading it, so one unreadable file fails the whole
    // list even if it belongs to another actor.
    auto entry = read_cleaned_edit(journal, area, file, *workspace);
    if (!entry) return std::unexpected(entry.error());
    const Edit& edit = entry->edit;
    // Edits of another actor, store or database are left out silently; they are no error and do
    // not count towards the limit.
    if (edit.actorId != session->actorId || edit.storeId != session->storeId ||
        edit.database != database) {
      continue;
    }
    // An edit that got past the filter names this actor and store, so a refusal here ends the
    // listing with an error rather than hiding the entry.
    if (auto ok = check_edit_actor(edit, *session); !ok) return std::unexpected(ok.error());
    auto item = journal_list_item(journal, *workspace, *entry);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
    if (items.size() == kListItemsMax) break;
  }
  // The sort needs the array behind the JSON value. Being stable, it leaves entries that the
  // ordering holds equal in the order in which the folder listed them.
  auto& list = items.get_ref<json::array_t&>();
  std::stable_sort(
      list.begin(), list.end(),
      kind == ListKind::pending ? compare_pending_edit_items : compare_retained_edit_items);
  return json{{"items", std::move(items)}};
}

}  // namespace

Result<json> stage_edit(EditJournal& journal, const Edit& edit) {
  auto guard = journal.lock.lock();
  if (!guard) return journal_failure(STORAGE_BUSY);
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  auto session = require_journal_session(journal);
  if (!session) return std::unexpected(session.error());
  if (auto ok = check_edit_actor(edit, *session); !ok) return std::unexpected(ok.error());
  // The staged-edit folder is asked for once to look for a cleanup guard in
  // it, and again, to be made, only when it is not there yet.
  auto folder = encrypted_edits_dir(journal, *workspace, false);
  if (!folder) return std::unexpected(folder.error());
  // The guard is asked for before the folder is made or a file written, so a refused edit leaves
  // nothing behind.
  auto cleanup = check_cleanup_guard(journal, *folder, *workspace, edit.id);
  if (!cleanup) return std::unexpected(cleanup.error());
  if (*cleanup) return journal_failure(STORAGE_EDIT_CUSTOMER_CLEANUP);
  auto digest = edit_digest(edit);
  if (!digest) return std::unexpected(digest.error());
  auto there = journal_entry_exists(journal, *folder);
  if (!there) return std::unexpected(there.error());
  if (!*there) {
    folder = encrypted_edits_dir(journal, *workspace, true);
    if (!folder) return std::unexpected(folder.error());
  }
  const fs::path target = journal_file(*folder, edit.id);
  auto exists = journal_entry_exists(journal, target);
  if (!exists) return std::unexpected(exists.error());
  // Staging the same edit again is harmless: equal digests give the first reply once more and the
  // file stays as it is. Different content under the same id is a collision and never replaces
  // what is staged.
  if (*exists) {
    auto staged = load_staged_edit(journal, target, *workspace);
    if (!staged) return std::unexpected(staged.error());
    auto staged_digest = edit_digest(staged->edit);
    if (!staged_digest) return std::unexpected(staged_digest.error());
    if (*staged_digest != *digest) return journal_failure(STORAGE_EDIT_COLLISION);
    return stage_reply(*digest, edit.id, *workspace);
  }

  auto plain = serialize_edit(edit);
  if (!plain) return std::unexpected(plain.error());
  // The limit applies to the serialized edit before encryption, and exactly `kStagedEditMaxBytes`
  // bytes still pass. This early return has to wipe the plain text itself.
  if (plain->size() > kStagedEditMaxBytes) {
    platform::wipe(*plain);
    return journal_failure(STORAGE_EDIT_TOO_LARGE);
  }
  auto blob = protect_edit_payload(journal, *plain, *workspace, true);
  // Wiped before the result is looked at, so the plain text is cleared when encryption fails as
  // well.
  platform::wipe(*plain);
  if (!blob) return std::unexpected(blob.error());
  auto record = serialize_protected_edit(ProtectedEdit{std::string(kStagedEditSchema), *workspace,
                                                       encode_edit_ciphertext(std::move(*blob))});
  if (!record) return std::unexpected(record.error());
  // The durable write reads the file back and compares it with the record, so
  // the record in memory is what the file holds: it is opened once here, before
  // the write, to prove that it decrypts to the edit staged.
  auto opened = open_protected_edit(journal, *record, *workspace);
  if (!opened) return std::unexpected(opened.error());
  auto opened_digest = edit_digest(*opened);
  if (!opened_digest) return std::unexpected(opened_digest.error());
  // A record that opens to something else is dropped here, before the write, so no file has to be
  // taken back.
  if (*opened_digest != *digest) return journal_failure(STORAGE_COPY_MISMATCH);
  if (auto ok = write_edit_file_durably(journal, target, *record); !ok) {
    return std::unexpected(ok.error());
  }
  return stage_reply(*digest, edit.id, *workspace);
}

Result<json> list_pending_edits(EditJournal& journal, std::string_view database) {
  return list_edits(journal, database, ListKind::pending);
}

Result<json> list_retained_edits(EditJournal& journal, std::string_view database) {
  return list_edits(journal, database, ListKind::retained);
}

Result<json> acknowledge_edit(EditJournal& journal, const json& receipt, const json& commit) {
  auto guard = journal.lock.lock();
  if (!guard) return journal_failure(STORAGE_BUSY);
  auto target = open_staged_target(journal, receipt);
  if (!target) return std::unexpected(target.error());
  // The receipt's id and digest were already matched against the staged edit, so two missing
  // members cannot pass as equal here. The commit must also name the same workspace and database
  // and state strict durability; a weaker commit would not justify deleting the staged file.
  const bool agrees =
      journal_values_equal(member_or_null(commit, "id"), member_or_null(receipt, "id")) &&
      journal_values_equal(member_or_null(commit, "digest"), member_or_null(receipt, "digest")) &&
      common::text_member_is(commit, "workspaceId", target->workspace) &&
      common::text_member_is(commit, "database", target->staged.edit.database) &&
      common::text_member_is(commit, "durability", kStrictDurability);
  if (!agrees) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  auto folder = volume_edit_dir(journal, kRecoveredEditsFolder, true);
  if (!folder) return std::unexpected(folder.error());
  const std::string& id = target->staged.edit.id;
  // Commit and receipt are stored whole, so the recovered copy keeps the evidence on which the
  // staged file was removed.
  auto acknowledgement =
      compact(json{{"commit", commit}, {"receipt", receipt}, {"schema", kStagedEditSchema}});
  if (!acknowledgement) return std::unexpected(acknowledgement.error());
  // The protected copy and its acknowledgement share one durable group: both
  // are flushed before either is moved into place, and the folder once.
  const EditFileWrite files[] = {
      {journal_file(*folder, id), target->staged.bytes},
      {journal_file(*folder, id, kAcknowledgementExtension), *acknowledgement}};
  if (auto ok = write_edit_files_once(journal, files); !ok) return std::unexpected(ok.error());
  // Deletion comes last: if the write above fails, the function has already returned and the
  // staged file is still there.
  if (auto ok = remove_staged_copy(journal, *target); !ok) return std::unexpected(ok.error());
  return json{
      {"originalOnDas", true}, {"status", kAppliedStatus}, {"temporaryPcCopyRemoved", true}};
}

Result<json> retain_edit(EditJournal& journal, const json& receipt, bool confirmed) {
  // Refused before the lock is taken, so an unconfirmed request neither waits for other work nor
  // reads anything.
  if (!confirmed) return journal_failure(STORAGE_CONFIRM_REQUIRED);
  auto guard = journal.lock.lock();
  if (!guard) return journal_failure(STORAGE_BUSY);
  auto target = open_staged_target(journal, receipt);
  if (!target) return std::unexpected(target.error());
  auto folder = volume_edit_dir(journal, kRetainedEditsFolder, true);
  if (!folder) return std::unexpected(folder.error());
  // The record holds the edit as JSON values, not the protected bytes that `acknowledge_edit`
  // copies, and the reviewer and store come from the session, not from the receipt.
  auto record = compact(json{{"edit", edit_to_value(target->staged.edit)},
                             {"receipt", receipt},
                             {"reviewedBy", target->session.actorId},
                             {"schema", kStagedEditSchema},
                             {"status", kRetainedNotAppliedStatus},
                             {"storeId", target->session.storeId}});
  if (!record) return std::unexpected(record.error());
  const std::string& id = target->staged.edit.id;
  // As with an acknowledgement, the record must be written before the staged file goes; the other
  // order could lose the edit if the write failed.
  if (auto ok = write_edit_file_once(journal, journal_file(*folder, id), *record); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = remove_staged_copy(journal, *target); !ok) return std::unexpected(ok.error());
  return json{{"id", id}, {"status", kRetainedNotAppliedStatus}};
}

}  // namespace qv::journal
