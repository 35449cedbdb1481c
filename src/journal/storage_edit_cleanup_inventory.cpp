// The cleanup's gate, its walk over the journal's copies and the census.
#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/text.h"
#include "journal/storage_edit_cleanup_projection.h"
#include "journal/storage_edit_cleanup_walk.h"
#include "journal/storage_edit_orderings.h"

namespace qv::journal {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kDirectorRole = "director";
constexpr std::string_view kDatabasePrefix = "quorvane-";
// Counted in bytes with the prefix included; a name of exactly 150 bytes still passes the gate.
constexpr std::size_t kDatabaseMaxBytes = 150;
// Kinds whose edits never name a customer: not counted as unresolved.
constexpr std::array<std::string_view, 4> kCustomerlessKinds = {
    "bundle", "program", "program-delete", "appointment-settings"};

std::unexpected<Error> receipt_invalid() {
  return journal_failure(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID);
}

// Accepts integers from 1 upward. Zero and negative numbers fail, and so does the null that
// member_or_null gives for a missing member.
bool positive_integer(const json& value) {
  return common::integer_form(value, 1, std::numeric_limits<std::int64_t>::max()).has_value();
}

}  // namespace

// Compares three sources with one another: the journal's current session, the request with its
// expected values, and the answer. Volume and session failures keep their own codes, a wrong role,
// actor, store or database name gives STORAGE_EDIT_AUTH_REQUIRED, and a mismatch in the answer or
// the request gives the receipt code. It takes no lock itself; the inventory calls it with the
// journal's lock already held. The returned session is the snapshot that recheck_cleanup_context
// compares with later.
Result<EditSession> check_customer_cleanup_receipt(EditJournal& journal,
                                                   const CleanupRequest& cleanup,
                                                   const json& answer) {
  if (auto ok = journal.volume.check_active_volume(true); !ok) return std::unexpected(ok.error());
  auto session = require_journal_session(journal);
  if (!session) return std::unexpected(session.error());
  const json& expected = cleanup.expected;
  const json& request = cleanup.request;
  // The expected actor and store are held against the live session, so a request prepared under
  // another login stops here, before the answer is looked at.
  if (session->role != kDirectorRole ||
      !common::text_member_is(expected, "actorId", session->actorId) ||
      !common::text_member_is(expected, "storeId", session->storeId) ||
      !cleanup.database.starts_with(kDatabasePrefix) ||
      cleanup.database.size() > kDatabaseMaxBytes) {
    return journal_failure(STORAGE_EDIT_AUTH_REQUIRED);
  }
  // An absent member comes back as null, so an answer without data or receipt runs through the
  // same chain of tests and fails there.
  const json& data = member_or_null(answer, "data");
  const json& receipt = member_or_null(data, "receipt");
  const auto same = [](const json& a, const json& b) { return journal_values_equal(a, b); };
  const json& customer = member_or_null(request, "customerId");
  const json& status = member_or_null(receipt, "status");
  // The request id and the customer id must each agree in three places: request, data and receipt.
  // The last two tests ask for a non-empty string as customer, which equality alone would not.
  // is_string has to stand before get_ref, which throws when the type differs.
  const bool valid =
      common::bool_member_is(answer, "ok", true) &&
      common::integer_form(member_or_null(answer, "contractVersion"), 1, 1).has_value() &&
      same(member_or_null(answer, "realmId"), member_or_null(expected, "realmId")) &&
      common::text_member_is(answer, "storeId", session->storeId) &&
      common::bool_member_is(answer, "syntheticDataOnly", true) &&
      common::bool_member_is(answer, "realCustomerDataAllowed", false) &&
      common::text_member_is(request, "action", "status") &&
      common::text_member_is(request, "storeId", session->storeId) &&
      same(member_or_null(request, "requestId"), member_or_null(data, "requestId")) &&
      same(customer, member_or_null(data, "customerId")) &&
      same(member_or_null(request, "requestId"), member_or_null(receipt, "requestId")) &&
      common::text_member_is(receipt, "storeId", session->storeId) &&
      same(customer, member_or_null(receipt, "customerId")) &&
      common::text_member_is(receipt, "targetHash", cleanup.targetHash) &&
      (status == "partial" || status == "processed") &&
      positive_integer(member_or_null(receipt, "recordRevision")) &&
      positive_integer(member_or_null(receipt, "serverSeq")) && customer.is_string() &&
      !customer.get_ref<const std::string&>().empty();
  if (!valid) return receipt_invalid();
  return session;
}

// Goes through the pending, then the recovered, then the retained copies and hands `visit` those
// of the given database and store whose customer is known. It does not filter by customer, so the
// callback has to. An error from `visit` or from reading a copy ends the walk at once, when
// earlier copies have already been visited.
Result<CleanupWalk> walk_cleanup_copies(EditJournal& journal, std::string_view workspace_id,
                                        const fs::path& data_dir, std::string_view database,
                                        std::string_view store_id,
                                        const std::function<Result<void>(CleanupCopy&)>& visit) {
  auto pending = encrypted_edits_dir(journal, workspace_id, false);
  if (!pending) return std::unexpected(pending.error());
  auto recovered = edit_dir(journal, data_dir, kRecoveredEditsFolder, false);
  if (!recovered) return std::unexpected(recovered.error());
  auto retained = edit_dir(journal, data_dir, kRetainedEditsFolder, false);
  if (!retained) return std::unexpected(retained.error());
  const std::array<std::pair<std::string_view, fs::path>, 3> areas = {
      std::pair{kPendingArea, *pending}, std::pair{kRecoveredArea, *recovered},
      std::pair{kRetainedArea, *retained}};
  CleanupWalk walk;
  std::size_t files = 0;
  for (const auto& [area, folder] : areas) {
    // A folder that does not exist counts as empty. The path check runs only on one that is there.
    auto exists = journal_entry_exists(journal, folder);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) continue;
    if (auto ok = journal.volume.check_storage_path(folder); !ok)
      return std::unexpected(ok.error());
    auto names = journal.io.list_folder(folder);
    if (!names) return journal_failure(STORAGE_EDIT_READ_FAILED);
    for (const auto& name : *names) {
      // An empty or non-UTF-8 name fails the whole walk, even when the extension test below would
      // have skipped that file.
      if (name.empty() || !common::is_valid_utf8(name))
        return journal_failure(STORAGE_EDIT_INVALID);
      // The acknowledgement extension is tested separately, so a name that ends in both extensions
      // is still left out.
      if (!name.ends_with(kJournalFileExtension) || name.ends_with(kAcknowledgementExtension)) {
        continue;
      }
      // The limit spans the three folders together and is tested before the next read: exactly
      // kCleanupFilesMax journal files leave `complete` true, one more turns it false. Reaching it
      // is no error; the caller keeps what was visited and counted up to then.
      if (files == kCleanupFilesMax) {
        walk.complete = false;
        return walk;
      }
      CleanupCopy copy{area, folder / name, {}, std::nullopt};
      auto entry = read_cleaned_edit(journal, area, copy.path, workspace_id);
      if (!entry) return std::unexpected(entry.error());
      // Counted ahead of the database and store test, so copies that belong to other stores use up
      // the limit too.
      ++files;
      copy.entry = std::move(*entry);
      const Edit& edit = copy.entry.edit;
      if (edit.database != database || edit.storeId != store_id) continue;
      // The customer id in the copy's cleanup record comes first. The edit itself is asked only
      // when there is no such record or it has no text under that name.
      if (const auto* customer = copy.entry.cleanup
                                     ? common::string_member(*copy.entry.cleanup, "customerId")
                                     : nullptr) {
        copy.customer = *customer;
      } else if (auto named = edit_customer_id(edit); named) {
        copy.customer = std::string(*named);
      }
      if (!copy.customer) {
        // A copy that cannot be attributed to the customer is neither listed
        // nor rewritten; only the kinds that never name one stay uncounted.
        if (std::find(kCustomerlessKinds.begin(), kCustomerlessKinds.end(), edit.kind) ==
            kCustomerlessKinds.end()) {
          ++walk.unresolved;
        }
        continue;
      }
      if (auto ok = visit(copy); !ok) return std::unexpected(ok.error());
    }
  }
  return walk;
}

// Describes a copy by its ids, area, kind and digest and leaves the edit's payload out of the
// reply. The state is a fixed text, whatever the copy holds.
json cleanup_item(const CleanupCopy& copy) {
  return json{{"actorId", copy.entry.edit.actorId}, {"area", copy.area},
              {"digest", copy.entry.digest},        {"id", copy.entry.edit.id},
              {"kind", copy.entry.edit.kind},       {"state", "target_review_required"}};
}

// `allCopiesCleaned` and `state` are constants: even a complete inspection with nothing unresolved
// does not report the cleanup as done.
json cleanup_reply(const CleanupRequest& cleanup, const EditSession& session,
                   std::string_view workspace_id, bool complete, std::int32_t unresolved) {
  return json{{"allCopiesCleaned", false},
              {"customerId", member_or_null(cleanup.request, "customerId")},
              {"database", cleanup.database},
              {"enabled", true},
              {"inspectionComplete", complete},
              {"realmId", member_or_null(cleanup.expected, "realmId")},
              {"requestId", member_or_null(cleanup.request, "requestId")},
              {"state", "pending"},
              {"storeId", session.storeId},
              {"targetHash", cleanup.targetHash},
              {"unresolvedCount", unresolved},
              {"workspaceId", std::string(workspace_id)}};
}

// The guard lives until the return, so the gate, the walk and the second context check run under
// one lock. The census only collects items and rewrites no copy.
Result<json> customer_cleanup_inventory(EditJournal& journal, const CleanupRequest& cleanup) {
  auto guard = journal.lock.lock();
  if (!guard) return journal_failure(STORAGE_BUSY);
  auto session = check_customer_cleanup_receipt(journal, cleanup, cleanup.exchangeAnswer);
  if (!session) return std::unexpected(session.error());
  // The gate has already shown that customerId exists and is a non-empty string. The const
  // operator[] depends on that, since it must not be used for a missing key.
  const std::string customer = cleanup.request["customerId"].get<std::string>();
  auto workspace = journal.volume.require_external_edit_storage();
  if (!workspace) return std::unexpected(workspace.error());
  auto data_dir = journal.volume.active_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  json items = json::array();
  auto walk = walk_cleanup_copies(journal, *workspace, *data_dir, cleanup.database,
                                  session->storeId, [&](CleanupCopy& copy) -> Result<void> {
                                    // Dereferencing `customer` is valid because the walk skips a
                                    // copy without one before it calls back.
                                    if (*copy.customer == customer) {
                                      items.push_back(cleanup_item(copy));
                                    }
                                    return {};
                                  });
  if (!walk) return std::unexpected(walk.error());
  // Session and workspace are compared again after the reads. If the actor, store, role or
  // workspace changed meanwhile, the collected list is dropped and the error returned.
  if (auto ok = recheck_cleanup_context(journal, *workspace, *session); !ok) {
    return std::unexpected(ok.error());
  }
  auto& list = items.get_ref<json::array_t&>();
  // The sort makes the order independent of how the folders list their names. Items that compare
  // equal keep the order of the walk, pending before recovered before retained.
  std::stable_sort(list.begin(), list.end(), compare_cleanup_items);
  json reply = cleanup_reply(cleanup, *session, *workspace, walk->complete, walk->unresolved);
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace qv::journal
