// The writes of the customer cleanup: guard records, moves of rewritten
// copies, the stored form of a record, and the context check before writes.
#include "common/json.h"
#include "journal/storage_edit_cleanup.h"
#include "platform/durable_write.h"

namespace qv::journal {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kDirectorRole = "director";

// A write through a twin that is created or truncated, then flushed, closed
// and read back.
Result<void> write_twin(EditJournal& journal, const fs::path& temp, std::string_view bytes) {
  // Truncating lets a twin left over from an interrupted write be reused instead of blocking the
  // next attempt.
  auto fd = journal.io.create_or_truncate(temp, 0600);
  if (!fd) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  if (!journal.io.write_all(fd->get(), bytes)) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  // The flush comes before the caller's rename, so the final name is not given to bytes that have
  // yet to reach the storage.
  if (!journal.io.flush(fd->get())) return journal_failure(STORAGE_FLUSH_FAILED);
  if (!journal.io.close(std::move(*fd))) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  auto back = read_journal_file(journal, temp);
  if (!back) return std::unexpected(back.error());
  if (*back != bytes) return journal_failure(STORAGE_COPY_MISMATCH);
  return {};
}

}  // namespace

// Replaces a stored guard only by the same one, an upgraded form or a continuation of it. Up to
// the move the stored guard is untouched by a failure; an error from the move's folder flush or
// the read-back after it can come when the new guard is already in place.
Result<void> write_cleanup_guard(EditJournal& journal, const fs::path& path, const json& guard) {
  auto bytes = common::write_compact(guard);
  if (!bytes) return journal_failure(STORAGE_EDIT_INVALID);
  auto existed = journal_entry_exists(journal, path);
  if (!existed) return std::unexpected(existed.error());
  std::string old_bytes;
  if (*existed) {
    auto stored = read_journal_file(journal, path);
    if (!stored) return std::unexpected(stored.error());
    // Writing an identical guard again succeeds without touching the storage, so a repeated call
    // does no harm.
    if (*stored == *bytes) return {};
    auto old = common::parse_strict(
        *stored, common::ReadLimits{.max_bytes = stored->size(), .max_depth = 1024});
    if (!old) return journal_failure(STORAGE_EDIT_INVALID);
    const json& history = member_or_null(guard, "history");
    // An upgrade only adds an empty history: a stored guard with `schema` and members a and b may
    // become the same members plus "history": []. If one old value differs or is missing, the
    // guard must pass cleanup_chain_extends instead.
    const bool upgrade = common::text_member_is(*old, "schema", kCleanupGuardSchema) &&
                         common::find_member(*old, "history") == nullptr && history.is_array() &&
                         history.empty() && old->is_object() &&
                         std::all_of(old->items().begin(), old->items().end(), [&](const auto& m) {
                           const json* mine = common::find_member(guard, m.key());
                           return mine != nullptr && journal_values_equal(*mine, m.value());
                         });
    if (!upgrade) {
      auto extends = cleanup_chain_extends(guard, *old);
      if (!extends) return std::unexpected(extends.error());
      if (!*extends) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    }
    old_bytes = std::move(*stored);
  }
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return journal_failure(STORAGE_PATH_INVALID);
  if (auto ok = journal.volume.check_storage_path(parent); !ok) return ok;
  const fs::path temp = platform::journal_temp_path(path);
  auto twin = journal_entry_exists(journal, temp);
  if (!twin) return std::unexpected(twin.error());
  if (*twin) {
    if (auto ok = journal.volume.check_storage_path(temp); !ok) return ok;
  }
  if (auto ok = write_twin(journal, temp, *bytes); !ok) return ok;
  // The comparison above used bytes read before the twin was written. Reading once more catches a
  // guard that changed in between, which the move would otherwise overwrite.
  if (*existed) {
    auto again = read_journal_file(journal, path);
    if (!again) return std::unexpected(again.error());
    if (*again != old_bytes) return journal_failure(STORAGE_EDIT_COLLISION);
  }
  // For a path that was free at the start the move must not replace, so a guard that appeared
  // meanwhile makes it fail instead of being lost.
  if (auto ok = move_journal_file(journal, temp, path, *existed); !ok) return ok;
  auto written = read_journal_file(journal, path);
  if (!written) return std::unexpected(written.error());
  if (*written != *bytes) return journal_failure(STORAGE_COPY_MISMATCH);
  return {};
}

Result<void> move_journal_file(EditJournal& journal, const fs::path& from, const fs::path& to,
                               bool replace) {
  auto moved =
      replace ? journal.io.rename_replace(from, to) : journal.io.rename_no_replace(from, to);
  if (!moved) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  // The write-through of the move: the folder's new entry survives a power cut.
  const fs::path folder = to.parent_path();
  // A bare file name has an empty parent, hence the current folder. If this flush fails, the
  // rename has already happened and `to` may hold the new file despite the error.
  if (!journal.io.flush_folder(folder.empty() ? fs::path(".") : folder)) {
    return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  }
  return {};
}

Result<std::string> encode_journal_record(EditJournal& journal, std::string_view area,
                                          const json& record, std::string_view workspace_id) {
  auto plain = common::write_compact(record);
  if (!plain) return journal_failure(STORAGE_EDIT_INVALID);
  // Retained copies are stored as plain compact JSON. Records of the other areas go on to be
  // protected and wrapped together with the workspace id.
  if (area == kRetainedArea) return plain;
  auto blob = protect_edit_payload(journal, *plain, workspace_id, true);
  // Wiped before the result is tested, so the plain text is cleared on the failure path as well.
  platform::wipe(*plain);
  if (!blob) return std::unexpected(blob.error());
  return serialize_protected_edit(ProtectedEdit{std::string(kStagedEditSchema),
                                                std::string(workspace_id),
                                                encode_edit_ciphertext(std::move(*blob))});
}

// Repeats the parts of the gate that can change while copies are processed. The role is held
// against the director's and not the snapshot's, because the gate issues a snapshot to no other
// role.
Result<void> recheck_cleanup_context(EditJournal& journal, std::string_view workspace_id,
                                     const EditSession& snapshot) {
  if (auto ok = journal.volume.check_active_volume(true); !ok) return ok;
  auto session = require_journal_session(journal);
  if (!session) return std::unexpected(session.error());
  if (session->actorId != snapshot.actorId || session->storeId != snapshot.storeId ||
      session->role != kDirectorRole) {
    return journal_failure(STORAGE_EDIT_AUTH_REQUIRED);
  }
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  // A different workspace id means the edit storage was switched since `workspace_id` was read, so
  // paths and results gathered for the old one must not be used.
  if (*workspace != workspace_id) return journal_failure(STORAGE_EDIT_AUTH_REQUIRED);
  return {};
}

}  // namespace qv::journal
