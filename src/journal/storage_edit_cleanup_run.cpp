// The cleanup run and the rewrite of one copy into a cleaned record.
#include "journal/storage_edit_cleanup_run.h"

#include <algorithm>

#include "common/json.h"
#include "journal/storage_edit_cleanup_projection.h"
#include "journal/storage_edit_cleanup_walk.h"
#include "journal/storage_edit_orderings.h"
#include "platform/durable_write.h"

namespace qv::journal {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// It takes the place of the copy's own extension, so the twin shares the copy's folder and stem. A
// twin left by an interrupted pass is truncated and reused by the next one.
constexpr std::string_view kCleanupTempExtension = "cleanup-writing";

// What a run settles at its start and every step reads.
struct RunContext {
  // The members are references, and the session and the workspace are locals of
  // `clean_managed_edit_copies`: a context must not outlive that call.
  EditJournal& journal;
  const CleanupRequest& cleanup;
  const EditSession& session;
  const std::string& workspace;
};

json item_with_state(const CleanupCopy& copy, std::string_view state) {
  json item = cleanup_item(copy);
  item["cleanupState"] = state;
  return item;
}

// The guard of this pass (and the `cleanup` of the cleaned record).
Result<json> build_guard(const RunContext& run, const CleanupCopy& copy, const json& plan,
                         const Edit& projected) {
  const JournalEntry& entry = copy.entry;
  json history = json::array();
  json changes = json::array();
  // The former pass joins the list of passes, and its own list is lifted out first, so the history
  // stays flat. A copy cleaned twice holds pass 2 with history [pass 1]; the guard of its third
  // pass gets history [pass 1, pass 2].
  if (entry.cleanup) {
    const json& former_history = member_or_null(*entry.cleanup, "history");
    if (former_history.is_array()) history = former_history;
    json former = *entry.cleanup;
    // Its entries are already in `history`; left in place, they would be nested once more with
    // each further pass.
    former.erase("history");
    history.push_back(std::move(former));
    // `changes` gathers the changes of all passes so far, while `passChanges` below holds those of
    // this pass alone.
    const json& former_changes = member_or_null(*entry.cleanup, "changes");
    if (former_changes.is_array()) changes = former_changes;
  }
  // The pass just superseded counts too: exactly kCleanupHistoryMax former passes still fit, one
  // more is refused.
  if (history.size() > kCleanupHistoryMax) return journal_failure(STORAGE_EDIT_TOO_LARGE);
  json pass_changes = member_or_null(plan, "changes");
  if (!pass_changes.is_array()) pass_changes = json::array();
  // An exchange whose plan lists no changes still records one, the path of the reason in its first
  // argument, so a pass over this kind never has an empty list.
  if (entry.edit.kind == "bundle-exchange" && pass_changes.empty()) {
    pass_changes.push_back(json{{"path", json::array({"payload", "args", 0, "reason"})}});
  }
  for (const auto& change : pass_changes) changes.push_back(change);
  // Two digests mark the step this pass takes: the projection is the edit as the copy will hold
  // it, the base is the edit it was made from. `digest` is kept apart from both, and `clean_copy`
  // compares it with the copy's on a later run.
  auto projection_digest = edit_digest(projected);
  if (!projection_digest) return std::unexpected(projection_digest.error());
  auto base_digest = edit_digest(entry.edit);
  if (!base_digest) return std::unexpected(base_digest.error());
  // Anything but a boolean true, a missing member included, is recorded as false. `clean_copy`
  // reads this flag on a later run to decide whether the request is done with the copy.
  const json& incomplete = member_or_null(plan, "incomplete");
  json guard = {{"schema", kCleanupGuardSchema},
                {"id", entry.edit.id},
                {"digest", entry.digest},
                {"workspaceId", run.workspace},
                {"database", run.cleanup.database},
                {"actorId", entry.edit.actorId},
                {"storeId", run.session.storeId},
                {"realmId", member_or_null(run.cleanup.expected, "realmId")},
                {"customerId", member_or_null(run.cleanup.request, "customerId")},
                {"requestId", member_or_null(run.cleanup.request, "requestId")},
                {"targetHash", run.cleanup.targetHash},
                {"projectionDigest", *projection_digest},
                {"baseProjectionDigest", *base_digest},
                {"selections", member_or_null(plan, "selections")},
                {"history", std::move(history)},
                {"changes", std::move(changes)},
                {"passChanges", std::move(pass_changes)},
                {"inputBasis", member_or_null(plan, "inputBasis")},
                {"incomplete", incomplete.is_boolean() && incomplete.get<bool>()}};
  if (common::text_member_is(plan, "evidenceSource", kRequestManifestEvidence)) {
    guard["evidenceSource"] = kRequestManifestEvidence;
  }
  return guard;
}

// Replaces the copy's file by `new_bytes` through its "cleanup-writing" twin,
// checking that nobody changed the copy meanwhile.
Result<void> replace_cleaned_copy(const RunContext& run, const fs::path& copy,
                                  std::string_view old_bytes, std::string_view new_bytes) {
  EditJournal& journal = run.journal;
  fs::path temp = copy;
  temp.replace_extension(kCleanupTempExtension);
  const fs::path parent = copy.parent_path();
  // A path with no folder above it leaves nowhere to put the twin.
  if (parent.empty() || parent == copy) return journal_failure(STORAGE_PATH_INVALID);
  if (auto ok = journal.volume.check_storage_path(parent); !ok) return ok;
  // An existing twin is about to be truncated, so its path has to pass the storage check first.
  // For an absent one the check of the parent is enough.
  auto twin = journal_entry_exists(journal, temp);
  if (!twin) return std::unexpected(twin.error());
  if (*twin) {
    if (auto ok = journal.volume.check_storage_path(temp); !ok) return ok;
  }
  // No failure below removes the twin; the next attempt starts it afresh here.
  auto fd = journal.io.create_or_truncate(temp, 0600);
  if (!fd) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  if (!journal.io.write_all(fd->get(), new_bytes))
    return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  // The content has to reach the disk before the move gives it the copy's name. The other way
  // round, a power loss could leave that name on a partly written file.
  if (!journal.io.flush(fd->get())) return journal_failure(STORAGE_FLUSH_FAILED);
  if (!journal.io.close(std::move(*fd))) return journal_failure(STORAGE_EDIT_WRITE_FAILED);
  // Reading the twin back finds a bad write while the old copy is still in place.
  auto written = read_journal_file(journal, temp);
  if (!written) return std::unexpected(written.error());
  if (*written != new_bytes) return journal_failure(STORAGE_COPY_MISMATCH);
  // The context and the old bytes are checked last, right before the move, to keep the time in
  // which a change could slip in short. An edit stored there since the walk answers a collision
  // and is not overwritten.
  if (auto ok = recheck_cleanup_context(journal, run.workspace, run.session); !ok) return ok;
  auto current = read_journal_file(journal, copy);
  if (!current) return std::unexpected(current.error());
  if (*current != old_bytes) return journal_failure(STORAGE_EDIT_COLLISION);
  if (auto ok = move_journal_file(journal, temp, copy, true); !ok) return ok;
  auto moved = read_journal_file(journal, copy);
  if (!moved) return std::unexpected(moved.error());
  if (*moved != new_bytes) return journal_failure(STORAGE_COPY_MISMATCH);
  return {};
}

// The guard first, then the copy: a crash leaves the copy unchanged with a
// guard one pass ahead (taken up by the next run) or fully rewritten.
Result<void> rewrite_copy(const RunContext& run, const CleanupCopy& copy, const json& plan,
                          const Edit& projected) {
  EditJournal& journal = run.journal;
  // One guard value goes both into the guard file and into the record's `cleanup`, which is what
  // lets a later run compare the two chains of passes.
  auto guard = build_guard(run, copy, plan, projected);
  if (!guard) return std::unexpected(guard.error());
  json record = {{"schema", kCleanedEditSchema},
                 {"projection", edit_to_value(projected)},
                 {"cleanup", *guard}};
  // The record is built from nothing, so metadata not carried over here would be lost with the
  // rewrite.
  if (copy.entry.retainedMetadata) record["retainedMetadata"] = *copy.entry.retainedMetadata;
  // The wait for the hub lies between the walk's read and this point, so the session, the
  // workspace and the bytes are checked again before the first write. A plan made for other bytes
  // must not leave a guard behind.
  if (auto ok = recheck_cleanup_context(journal, run.workspace, run.session); !ok) return ok;
  auto current = read_journal_file(journal, copy.path);
  if (!current) return std::unexpected(current.error());
  if (*current != copy.entry.bytes) return journal_failure(STORAGE_EDIT_COLLISION);
  auto guard_path = cleanup_guard_path(journal, run.workspace, copy.entry.edit.id, true);
  if (!guard_path) return std::unexpected(guard_path.error());
  if (auto ok = write_cleanup_guard(journal, *guard_path, *guard); !ok) return ok;
  // From here on the guard is stored, so a failure leaves it one pass ahead of the copy, the same
  // state as a crash, and the next run of this request resumes it.
  auto bytes = encode_journal_record(journal, copy.area, record, run.workspace);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = replace_cleaned_copy(run, copy.path, copy.entry.bytes, *bytes); !ok) return ok;
  // The bytes have been compared already; this read goes through the record's own reader and shows
  // that the new copy opens and carries the guard just written.
  auto reread = read_cleaned_edit(journal, copy.area, copy.path, run.workspace);
  if (!reread) return std::unexpected(reread.error());
  if (!reread->cleanup || !journal_values_equal(*reread->cleanup, *guard)) {
    return journal_failure(STORAGE_COPY_MISMATCH);
  }
  return {};
}

// The item a copy of the request gets (or none), planning and rewriting it
// when its state asks for that.
Result<std::optional<json>> clean_copy(const RunContext& run, const CleanupCopy& copy,
                                       const EditPlanRequest& plan_request) {
  EditJournal& journal = run.journal;
  const JournalEntry& entry = copy.entry;
  const json& request_id = member_or_null(run.cleanup.request, "requestId");

  auto guard = check_cleanup_guard(journal, run.workspace, entry.edit.id);
  if (!guard) return std::unexpected(guard.error());
  // The guard is written before the copy, so an interrupted run cannot leave a cleaned record
  // without one.
  if (entry.cleanup && !*guard) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  // Stays empty for a copy that was never cleaned.
  std::vector<json> copy_chain;
  if (entry.cleanup) {
    auto chain = check_cleanup_history(*entry.cleanup);
    if (!chain) return std::unexpected(chain.error());
    copy_chain = std::move(*chain);
  }
  bool resumed = false;
  if (*guard) {
    const json& g = **guard;
    // The guard must speak of the same edit, database, actor, store, realm and customer. The
    // request id is not compared here, since several requests for one customer may clean a copy
    // one after the other.
    const bool agrees = common::text_member_is(g, "digest", entry.digest) &&
                        common::text_member_is(g, "database", run.cleanup.database) &&
                        common::text_member_is(g, "actorId", entry.edit.actorId) &&
                        common::text_member_is(g, "storeId", run.session.storeId) &&
                        journal_values_equal(member_or_null(g, "realmId"),
                                             member_or_null(run.cleanup.expected, "realmId")) &&
                        journal_values_equal(member_or_null(g, "customerId"),
                                             member_or_null(run.cleanup.request, "customerId"));
    if (!agrees) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    auto guard_chain = check_cleanup_history(g);
    if (!guard_chain) return std::unexpected(guard_chain.error());
    if (entry.cleanup) {
      // A guard may be ahead of the copy, but it has to continue the passes the copy records.
      auto extends = cleanup_chain_extends(g, *entry.cleanup);
      if (!extends) return std::unexpected(extends.error());
      if (!*extends) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    }
    // A longer guard chain means a pass stopped between the guard and the copy. With one pass in
    // the copy and two in the guard, the second is planned and written again if it belongs to this
    // request and target. Another request's pass, or a guard two passes ahead, leaves the copy
    // pending.
    if (guard_chain->size() > copy_chain.size()) {
      const json& last = guard_chain->back();
      resumed = guard_chain->size() == copy_chain.size() + 1 &&
                journal_values_equal(member_or_null(last, "requestId"), request_id) &&
                common::text_member_is(last, "targetHash", run.cleanup.targetHash);
      if (!resumed) return std::optional<json>(item_with_state(copy, "pending"));
    }
  }
  // A resumed pass has not reached the copy yet, so an older entry of the same request must not
  // make it count as applied.
  if (!resumed) {
    // Searched from the end, because a request with an incomplete pass may appear several times
    // and its newest pass decides.
    const auto latest = std::find_if(copy_chain.rbegin(), copy_chain.rend(), [&](const json& p) {
      return journal_values_equal(member_or_null(p, "requestId"), request_id);
    });
    if (latest != copy_chain.rend()) {
      // The same request id with another target is a conflict, not a repeat.
      if (!common::text_member_is(*latest, "targetHash", run.cleanup.targetHash)) {
        return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
      }
      // A complete pass is answered without asking the hub, so repeating a finished request
      // changes nothing. An incomplete one falls through and is planned again.
      if (!common::bool_member_is(*latest, "incomplete", true)) {
        return std::optional<json>(item_with_state(copy, "applied"));
      }
    }
  }
  // Such a copy still gets an item, where the size refusal in `build_guard` would end this call
  // with an error.
  if (copy_chain.size() >= kCleanupHistoryMax + 1) {
    return std::optional<json>(item_with_state(copy, "pending"));
  }
  auto serialized = serialize_edit(entry.edit);
  if (!serialized) return std::unexpected(serialized.error());
  if (serialized->size() > kCleanupPlanEditMaxBytes) {
    return std::optional<json>(item_with_state(copy, "pending"));
  }

  if (auto ok = recheck_cleanup_context(journal, run.workspace, run.session); !ok) {
    return std::unexpected(ok.error());
  }
  // `priorCleanup` is null for a copy that was never cleaned.
  const json local_context = {{"originalDigest", entry.digest},
                              {"priorCleanup", entry.cleanup ? *entry.cleanup : json()},
                              {"workspaceId", run.workspace}};
  auto answer = plan_request(entry.edit, local_context);
  if (!answer) return std::unexpected(answer.error());
  // The plan's answer passes the same gate as the exchange's, and its receipts must then equal the
  // exchange's, so all copies of a run are planned under one receipt.
  if (auto ok = check_customer_cleanup_receipt(journal, run.cleanup, *answer); !ok) {
    return std::unexpected(ok.error());
  }
  const json& first = member_or_null(run.cleanup.exchangeAnswer, "data");
  const json& data = member_or_null(*answer, "data");
  if (!journal_values_equal(member_or_null(data, "receipt"), member_or_null(first, "receipt")) ||
      !journal_values_equal(member_or_null(data, "areaReceipts"),
                            member_or_null(first, "areaReceipts"))) {
    return journal_failure(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID);
  }
  const json& plan = member_or_null(*answer, "managedEditPlan");
  const bool already = common::bool_member_is(plan, "alreadyCleaned", true);
  const bool incomplete = common::bool_member_is(plan, "incomplete", true);
  // An unaffected copy yields no item at all, unlike a pending one, which the reply lists.
  if (common::text_member_is(plan, "state", "unaffected")) return std::optional<json>();
  if (!common::text_member_is(plan, "state", "projected")) {
    return std::optional<json>(item_with_state(copy, "pending"));
  }
  // The two claims contradict each other, so the copy is left alone and stays pending.
  if (already && incomplete) return std::optional<json>(item_with_state(copy, "pending"));
  // The hub cannot call a copy already cleaned when the copy carries no record of a pass.
  if (already && !entry.cleanup) return journal_failure(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID);
  if (auto ok = check_plan_evidence(entry.edit, plan, run.cleanup.request, run.cleanup.targetHash);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto projected = project_customer_cleanup(entry.edit, plan);
  if (!projected) return std::unexpected(projected.error());
  // An incomplete plan is written as well, but its item stays pending and the guard's flag makes
  // the next run of this request plan the copy again. An already cleaned copy is rewritten too,
  // which records this pass.
  if (auto ok = rewrite_copy(run, copy, plan, *projected); !ok) return std::unexpected(ok.error());
  return std::optional<json>(item_with_state(copy, incomplete ? "pending" : "applied"));
}

}  // namespace

Result<json> clean_managed_edit_copies(EditJournal& journal, const CleanupRequest& cleanup,
                                       const EditPlanRequest& plan) {
  // Taken before the gate, so the session and the workspace are settled under the same lock as the
  // work on the copies.
  auto lock = journal.lock.lock();
  if (!lock) return journal_failure(STORAGE_BUSY);
  auto session = check_customer_cleanup_receipt(journal, cleanup, cleanup.exchangeAnswer);
  if (!session) return std::unexpected(session.error());
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  auto data_dir = journal.volume.active_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const std::string customer = cleanup.request["customerId"].get<std::string>();
  const RunContext run{journal, cleanup, *session, *workspace};
  json items = json::array();
  auto walk = walk_cleanup_copies(journal, *workspace, *data_dir, cleanup.database,
                                  session->storeId, [&](CleanupCopy& copy) -> Result<void> {
                                    // The dereference relies on the walk, which hands over only
                                    // copies whose customer is known. Another customer's copy is
                                    // passed over without an item.
                                    if (*copy.customer != customer) return {};
                                    auto item = clean_copy(run, copy, plan);
                                    if (!item) return std::unexpected(item.error());
                                    if (*item) items.push_back(std::move(**item));
                                    return {};
                                  });
  if (!walk) return std::unexpected(walk.error());
  // A session or workspace that changed during the run gets an error in place of the items; copies
  // already rewritten stay rewritten.
  if (auto ok = recheck_cleanup_context(journal, *workspace, *session); !ok) {
    return std::unexpected(ok.error());
  }
  auto& list = items.get_ref<json::array_t&>();
  // Sorting frees the reply from the order in which the walk met the files; items that compare
  // equal keep that order.
  std::stable_sort(list.begin(), list.end(), compare_cleanup_items);
  json reply = cleanup_reply(cleanup, *session, *workspace, walk->complete, walk->unresolved);
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace qv::journal
