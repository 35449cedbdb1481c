// Cleanup guards and cleaned copies as the journal actions read them: the
// guard closes the edit id, the pass chain is checked, and the lists report
// the cleanup's state.
#include "journal/storage_edit_cleanup.h"

#include <gtest/gtest.h>

#include "journal/storage_edit_actions.h"
#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;
using nlohmann::json;

// The projection of edit `n`: its note cleared.
Edit projection_of(int n) {
  Edit edit = make_edit(n);
  edit.payload["note"] = nullptr;
  return edit;
}

// One record serves as a guard file, as the cleanup member of a cleaned copy and as a link in a
// history. `digest` is taken from the original edit and `projectionDigest` from its projection,
// while `base` is whatever the caller gives: a single pass is accepted with a base such as
// "start".
json pass_of(int n, std::string base, std::string request = "REQ-1") {
  return json{{"schema", "QV-EDIT-CLEANUP-GUARD-1"},
              {"id", edit_id(n)},
              {"digest", *edit_digest(make_edit(n))},
              {"workspaceId", kWorkspaceId},
              {"database", kDatabase},
              {"actorId", "STAFF-1"},
              {"storeId", "STORE-1"},
              {"realmId", "REALM-1"},
              {"customerId", "CUSTOMER-" + std::to_string(n)},
              {"baseProjectionDigest", base},
              {"projectionDigest", *edit_digest(projection_of(n))},
              {"requestId", request},
              {"incomplete", false},
              {"history", json::array()}};
}

// The file name comes from `n` and the content from `guard`, so a test can make the two disagree.
void write_guard(JournalFixture& f, int n, const json& guard) {
  write_text(f.staged_dir() / "cleanup-guards" / (edit_id(n) + ".json"), guard.dump());
}

// Replaces the staged copy of edit `n` by a cleaned edit with `cleanup`.
void write_cleaned_pending(JournalFixture& f, int n, const json& cleanup) {
  // Returns void because ASSERT_TRUE may only be used in a void function.
  auto j = f.journal();
  const json cleaned = {{"cleanup", cleanup},
                        {"projection", edit_to_value(projection_of(n))},
                        {"schema", "QV-CLEANED-EDIT-1"}};
  auto blob = protect_edit_payload(j, cleaned.dump(), kWorkspaceId, true);
  ASSERT_TRUE(blob);
  // The cleaned schema sits inside the sealed payload. The outer record names only
  // QV-STAGED-EDIT-1, so the copy must be decrypted before it shows itself as cleaned.
  auto record = serialize_protected_edit(
      {"QV-STAGED-EDIT-1", kWorkspaceId, encode_edit_ciphertext(std::move(*blob))});
  write_text(f.staged_file(n), *record);
}

TEST(CleanupGuard, ClosesTheEditIdToEveryJournalAction) {
  JournalFixture f;
  // Staging must come before the guard is written, since the guard makes `stage_edit` refuse this
  // id.
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  write_guard(f, 1, pass_of(1, "x"));
  auto j = f.journal();
  EXPECT_EQ(code_of(stage_edit(j, make_edit(1))), "STORAGE_EDIT_CUSTOMER_CLEANUP");
  const auto receipt = JournalFixture::receipt_of(*staged);
  EXPECT_EQ(code_of(acknowledge_edit(j, receipt, JournalFixture::commit_of(*staged))),
            "STORAGE_EDIT_CUSTOMER_CLEANUP");
  EXPECT_EQ(code_of(retain_edit(j, receipt, true)), "STORAGE_EDIT_CUSTOMER_CLEANUP");
  // A refused action must leave the staged file in place.
  EXPECT_TRUE(fs::exists(f.staged_file(1)));

  // A guard that names another edit or workspace, or is no JSON.
  auto other = pass_of(1, "x");
  // The guard is still found by its file name, but its content belongs elsewhere. That is a
  // mismatch, while the unparsable file below counts as invalid.
  other["workspaceId"] = std::string(32, 'f');
  write_guard(f, 1, other);
  EXPECT_EQ(code_of(check_cleanup_guard(j, kWorkspaceId, edit_id(1))), "STORAGE_EDIT_ACK_MISMATCH");
  write_text(f.staged_dir() / "cleanup-guards" / (edit_id(1) + ".json"), "{");
  EXPECT_EQ(code_of(check_cleanup_guard(j, kWorkspaceId, edit_id(1))), "STORAGE_EDIT_INVALID");
}

TEST(CleanupHistory, ChainsAreLinkedByDigestsAndBounded) {
  // Builds a valid chain in which the record itself is the last pass and the history holds the
  // earlier ones. For 3 passes the history is start -> p0 and p0 -> p1, and the record's base is
  // p1.
  const auto chain_of = [](std::size_t passes) {
    json record = pass_of(1, "start");
    json history = json::array();
    std::string previous = "start";
    // Written as `i + 1 < passes` so that the unsigned count is never reduced below zero; one pass
    // gives an empty history.
    for (std::size_t i = 0; i + 1 < passes; ++i) {
      json pass = pass_of(1, previous);
      // Only the outermost record may carry a history; the "history inside history" case shows
      // that a pass with its own is rejected, even when it is empty.
      pass.erase("history");
      pass["projectionDigest"] = "p" + std::to_string(i);
      previous = pass["projectionDigest"];
      history.push_back(pass);
    }
    record["history"] = history;
    record["baseProjectionDigest"] = previous;
    return record;
  };
  struct Case {
    const char* name;
    json record;
    const char* code;
  };
  auto nested = chain_of(2);
  nested["history"][0]["history"] = json::array();
  auto other_realm = chain_of(2);
  other_realm["history"][0]["realmId"] = "REALM-2";
  // The realm is removed from the record and from its one earlier pass, so the two still agree and
  // the chain is accepted.
  auto no_realm = chain_of(2);
  no_realm.erase("realmId");
  no_realm["history"][0].erase("realmId");
  // Three passes are needed for a link between two history entries. Entry 1 should start at p0;
  // the record's own base, p1, still matches, so this is the only broken link.
  auto broken_link = chain_of(3);
  broken_link["history"][1]["baseProjectionDigest"] = "elsewhere";
  // The object is as empty as a valid one-pass history, so only its type can cause the refusal.
  auto history_object = chain_of(1);
  history_object["history"] = json::object();
  const std::vector<Case> cases = {
      {"one pass", chain_of(1), "ok"},
      {"128 passes", chain_of(128), "ok"},
      {"129 passes", chain_of(129), "STORAGE_EDIT_ACK_MISMATCH"},
      {"history inside history", nested, "STORAGE_EDIT_ACK_MISMATCH"},
      {"another realm in a pass", other_realm, "STORAGE_EDIT_ACK_MISMATCH"},
      {"realm missing everywhere", no_realm, "ok"},
      {"a broken link", broken_link, "STORAGE_EDIT_ACK_MISMATCH"},
      {"history not an array", history_object, "STORAGE_EDIT_ACK_MISMATCH"},
      {"not an object", json::array(), "STORAGE_EDIT_ACK_MISMATCH"},
  };
  for (const auto& c : cases) {
    auto chain = check_cleanup_history(c.record);
    EXPECT_EQ(code_of(chain), c.code) << c.name;
  }
  // The returned chain counts the record too: 127 history entries plus the record make 128, the
  // longest chain accepted.
  EXPECT_EQ(check_cleanup_history(chain_of(128))->size(), 128u);
  // The next pass takes the former record (without history) into its history.
  const json former = chain_of(2);
  // The new pass starts where the former one ended. Its finished chain has three passes: start ->
  // p0, p0 -> the projection's digest, and the new one.
  json next = pass_of(1, former["projectionDigest"]);
  next["history"] = former["history"];
  json last = former;
  last.erase("history");
  next["history"].push_back(last);
  // A chain extends its own beginning and also itself, but a shorter chain cannot extend a longer
  // one.
  EXPECT_TRUE(*cleanup_chain_extends(next, former));
  EXPECT_TRUE(*cleanup_chain_extends(next, next));
  EXPECT_FALSE(*cleanup_chain_extends(former, next));
  // Both chains have three passes and share the first; the second ends at the projection's digest
  // in one and at p1 in the other, so equal length is not enough.
  EXPECT_FALSE(*cleanup_chain_extends(next, chain_of(3)));
}

TEST(ReadCleanedEdit, APendingCleanedCopyReadsAsItsProjection) {
  JournalFixture f;
  ASSERT_TRUE(f.stage(1));
  auto cleanup = pass_of(1, "x");
  std::string upper = cleanup["digest"];
  // The cast to unsigned char is required because `toupper` is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cleanup["digest"] = upper;
  write_cleaned_pending(f, 1, cleanup);
  auto j = f.journal();
  auto entry = read_cleaned_edit(j, "pending", f.staged_file(1), kWorkspaceId);
  ASSERT_TRUE(entry) << entry.error().code;
  EXPECT_EQ(entry->edit, projection_of(1));
  // The entry pairs the projection with the original edit's digest, and hands that digest back in
  // the case it was written, here upper case.
  EXPECT_EQ(entry->digest, upper);
  EXPECT_EQ(entry->cleanup, cleanup);
  // A cleaned staged copy is no longer an edit to acknowledge.
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(1), kWorkspaceId)),
            "STORAGE_EDIT_CUSTOMER_CLEANUP");

  // One digit short, one digit too long, and the right length of 64 with a last character that is
  // not hexadecimal.
  for (const std::string& digest :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    cleanup["digest"] = digest;
    write_cleaned_pending(f, 1, cleanup);
    EXPECT_EQ(code_of(read_cleaned_edit(j, "pending", f.staged_file(1), kWorkspaceId)),
              "STORAGE_EDIT_ACK_MISMATCH")
        << digest;
  }
  // The copy's name must be its edit's id.
  fs::rename(f.staged_file(1), f.staged_file(2));
  // The file still holds the bad digest from the last loop round, yet the answer is the invalid
  // code: the wrong name is reported ahead of the digest mismatch.
  EXPECT_EQ(code_of(read_cleaned_edit(j, "pending", f.staged_file(2), kWorkspaceId)),
            "STORAGE_EDIT_INVALID");
}

TEST(ReadCleanedEdit, RetainedCopies) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  auto j = f.journal();
  ASSERT_TRUE(retain_edit(j, JournalFixture::receipt_of(*staged), true));
  const fs::path file = f.retained_dir() / (edit_id(1) + ".json");
  auto record = json::parse(read_text(file));
  // Well formed at 64 digits but not the digest of the retained edit, so the receipt no longer
  // fits its copy.
  record["receipt"]["digest"] = std::string(64, '0');
  write_text(file, record.dump());
  EXPECT_EQ(code_of(read_cleaned_edit(j, "retained", file, kWorkspaceId)),
            "STORAGE_EDIT_ACK_MISMATCH");

  // A cleaned retained copy without metadata: null metadata, an item of its own members only.
  write_guard(f, 1, pass_of(1, "x"));
  // A retained copy is plain JSON, so the cleaned form is written directly, without the sealing
  // that `write_cleaned_pending` does.
  write_text(file, json{{"cleanup", pass_of(1, "x")},
                        {"projection", edit_to_value(projection_of(1))},
                        {"schema", "QV-CLEANED-EDIT-1"}}
                       .dump());
  auto entry = read_cleaned_edit(j, "retained", file, kWorkspaceId);
  ASSERT_TRUE(entry) << entry.error().code;
  EXPECT_EQ(entry->retainedMetadata, json());
  auto item = journal_list_item(j, kWorkspaceId, *entry);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size(), 3u) << item->dump();  // edit, receipt, customerDataRequestCleanup
  // Guard and copy hold the same complete pass, which is what makes the state "applied".
  EXPECT_EQ((*item)["customerDataRequestCleanup"]["state"], "applied");
}

TEST(JournalListItem, ReportsTheCleanupState) {
  // A guard one pass ahead of the copy: its history holds pass "x", which the copy already has,
  // and its base is that pass's projection digest.
  const auto later_pass = [] {
    json guard = pass_of(1, "y");
    json first = pass_of(1, "x");
    first.erase("history");
    guard["history"] = json::array({first});
    guard["baseProjectionDigest"] = first["projectionDigest"];
    return guard;
  };
  // Used for both copy and guard, so the chains are equal and only the flag keeps the state at
  // "pending".
  auto incomplete = pass_of(1, "x");
  incomplete["incomplete"] = true;
  auto foreign = pass_of(1, "x");
  foreign["customerId"] = "CUSTOMER-9";
  struct Case {
    const char* name;
    std::optional<json> copy_cleanup;  // none: the plain staged copy
    std::optional<json> guard;
    const char* state;  // null: no cleanup member; else the state or the failure code
  };
  const std::vector<Case> cases = {
      {"plain, no guard", std::nullopt, std::nullopt, nullptr},
      {"plain, guard", std::nullopt, pass_of(1, "x"), "pending"},
      {"cleaned, a later pass under way", pass_of(1, "x"), later_pass(), "pending"},
      {"cleaned, incomplete", incomplete, incomplete, "pending"},
      {"cleaned, done", pass_of(1, "x"), pass_of(1, "x"), "applied"},
      {"cleaned, no guard", pass_of(1, "x"), std::nullopt, "STORAGE_EDIT_ACK_MISMATCH"},
      {"cleaned, another chain", pass_of(1, "x"), foreign, "STORAGE_EDIT_ACK_MISMATCH"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps one case's guard and staged copy out of the next.
    JournalFixture f;
    ASSERT_TRUE(f.stage(1));
    if (c.copy_cleanup) write_cleaned_pending(f, 1, *c.copy_cleanup);
    if (c.guard) write_guard(f, 1, *c.guard);
    auto j = f.journal();
    // A mismatch in the one copy fails the whole listing; the item is not skipped or marked.
    auto listed = list_pending_edits(j, kDatabase);
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (c.state != nullptr && std::string(c.state).starts_with("STORAGE_")) {
      EXPECT_EQ(code_of(listed), c.state) << c.name;
      continue;
    }
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().code;
    ASSERT_EQ((*listed)["items"].size(), 1u) << c.name;
    const json& item = (*listed)["items"][0];
    // The receipt must go on naming the original edit after cleaning, so the expected digest comes
    // from the cleanup record and not from the projection that the file now holds.
    const std::string original = c.copy_cleanup ? (*c.copy_cleanup)["digest"].get<std::string>()
                                                : *edit_digest(make_edit(1));
    EXPECT_EQ(item["receipt"]["digest"], original) << c.name;
    if (c.state == nullptr) {
      EXPECT_FALSE(item.contains("customerDataRequestCleanup")) << c.name;
    } else {
      // Comparing the whole object also fails the test if the cleanup member gains or loses a
      // field.
      EXPECT_EQ(item["customerDataRequestCleanup"],
                (json{{"originalDigest", original}, {"requestId", "REQ-1"}, {"state", c.state}}))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::journal
