// The customer cleanup over the journal's copies: the census, a run over many
// copies with a scripted planner, and a crash matrix over the rewrite.
#include "journal/storage_edit_cleanup_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal/storage_edit_cleanup.h"
#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;
using nlohmann::json;

// A care edit of `customer` whose third argument holds a note to clean.
Edit care_edit(int n, std::string customer = "CUSTOMER-1") {
  // The customer id is the first argument, and args[2].beforeNote is a path that the projection
  // accepts for the kind "care". Edits of the same `n` and customer are equal, so tests call this
  // again to get the digest of a staged copy.
  Edit edit = make_edit(n);
  edit.payload = {{"args", json::array({customer, json::object(), {{"beforeNote", "어깨 통증"}}})}};
  return edit;
}

// The ids and the target hash repeat those in cleanup_request; the inventory refuses a receipt
// whose target hash differs from the request's. The status and the revision are checked as well:
// "queued" and revision 0 are both refused below.
const json kReceipt = {
    {"requestId", "REQ-1"}, {"storeId", "STORE-1"},  {"customerId", "CUSTOMER-1"},
    {"targetHash", "TH"},   {"status", "processed"}, {"recordRevision", 2},
    {"serverSeq", 9}};

// Serves both as the exchange answer inside the request and as the base of each plan answer. The
// run compares the receipts of the two, so they have to come from one source.
json hub_answer() {
  return {{"ok", true},
          {"contractVersion", 1},
          {"realmId", "REALM-1"},
          {"storeId", "STORE-1"},
          {"syntheticDataOnly", true},
          {"realCustomerDataAllowed", false},
          {"data",
           {{"requestId", "REQ-1"},
            {"customerId", "CUSTOMER-1"},
            {"receipt", kReceipt},
            {"areaReceipts", json::array({"a"})}}}};
}

// Session, query and receipt all name the same store, request and customer. Tests spoil a single
// member of a fresh request to reach one refusal.
CleanupRequest cleanup_request() {
  return CleanupRequest{std::string(kDatabase),
                        {{"actorId", "STAFF-1"}, {"storeId", "STORE-1"}, {"realmId", "REALM-1"}},
                        {{"action", "status"},
                         {"storeId", "STORE-1"},
                         {"requestId", "REQ-1"},
                         {"customerId", "CUSTOMER-1"}},
                        "TH",
                        hub_answer()};
}

// The hub's plan for a care edit: its note emptied.
json projected_plan(const Edit& edit) {
  // The emptied field and the path in "changes" below must stay the same place, or the projection
  // check refuses the plan.
  json projection = edit_to_value(edit);
  projection["payload"]["args"][2]["beforeNote"] = nullptr;
  json answer = hub_answer();
  answer["managedEditPlan"] = {
      {"state", "projected"},
      {"projection", projection},
      {"selections", json::array({{{"storeName", "careRecords"}}})},
      {"changes", json::array({{{"path", {"payload", "args", 2, "beforeNote"}}}})},
      {"inputBasis", "basis-1"}};
  return answer;
}

// Holds the session switches that the tests need: edits are staged in one role and cleaned in
// another.
struct CleanupFixture : JournalFixture {
  // Stages care edit `n` as the therapist, then signs the director in.
  void stage_care(int n, std::string customer = "CUSTOMER-1") {
    // Set again on each call, because the previous call left the director signed in.
    apply_app_session_state("suite-activity", session_result(), slot);
    auto j = journal();
    ASSERT_TRUE(stage_edit(j, care_edit(n, customer)));
    sign_in_director();
  }
  void sign_in_director() {
    apply_app_session_state("suite-activity", session_result("STAFF-1", "STORE-1", "director"),
                            slot);
  }
  // Opens a new journal for each run, so a second run knows only what the first left on disk.
  Result<json> run(const EditPlanRequest& plan) {
    auto j = journal();
    return clean_managed_edit_copies(j, cleanup_request(), plan);
  }
};

// Answers each copy with a correct plan and counts the questions. The counter is held by pointer,
// so it adds up over several planners and must outlive them; null means no counting.
EditPlanRequest planner(int* calls = nullptr) {
  return [calls](const Edit& edit, const json&) -> Result<json> {
    if (calls) ++*calls;
    return projected_plan(edit);
  };
}

// Four copies are staged: one of CUSTOMER-1, one of CUSTOMER-2, one with an empty customer id and
// one of another kind whose argument is an empty object. One is listed and one is counted as
// unresolved, so the other two appear in neither.
TEST(CustomerCleanupInventory, ListsTheCustomersCopiesAndCountsTheUnknown) {
  CleanupFixture f;
  f.stage_care(1);
  f.stage_care(2, "CUSTOMER-2");
  {
    // stage_care ended as the director, so the staging session has to be restored before these two
    // edits.
    apply_app_session_state("suite-activity", session_result(), f.slot);
    auto j = f.journal();
    Edit no_customer = care_edit(3, "");
    ASSERT_TRUE(stage_edit(j, no_customer));
    Edit program = make_edit(4);
    program.kind = "program";
    program.payload = {{"args", json::array({json::object()})}};
    ASSERT_TRUE(stage_edit(j, program));
    f.sign_in_director();
  }
  auto j = f.journal();
  auto inventory = customer_cleanup_inventory(j, cleanup_request());
  ASSERT_TRUE(inventory) << inventory.error().code;
  EXPECT_EQ((*inventory)["unresolvedCount"], 1);
  // An unresolved copy does not make the inspection incomplete.
  EXPECT_EQ((*inventory)["inspectionComplete"], true);
  ASSERT_EQ((*inventory)["items"].size(), 1u);
  // The item identifies the copy by area, id and the digest of its edit, and carries none of its
  // text.
  EXPECT_EQ((*inventory)["items"][0], (json{{"actorId", "STAFF-1"},
                                            {"area", "pending"},
                                            {"digest", *edit_digest(care_edit(1))},
                                            {"id", edit_id(1)},
                                            {"kind", "care"},
                                            {"state", "target_review_required"}}));

  // The gate: only a director acting as `expected`, and a receipt of this request.
  apply_app_session_state("suite-activity", session_result("STAFF-1", "STORE-1", "hq"), f.slot);
  // The journal was opened while the director was signed in, yet the call is refused: the role is
  // read at the time of the call. Actor and store are unchanged, so the role alone decides.
  EXPECT_EQ(code_of(customer_cleanup_inventory(j, cleanup_request())),
            "STORAGE_EDIT_AUTH_REQUIRED");
  f.sign_in_director();
  // Each function spoils one member of a valid request. The version 1.0 equals 1 for nlohmann, so
  // refusing it takes a check of the number's type.
  for (const auto& change : std::vector<std::function<void(CleanupRequest&)>>{
           [](CleanupRequest& c) { c.exchangeAnswer["contractVersion"] = 1.0; },
           [](CleanupRequest& c) { c.exchangeAnswer["data"]["receipt"]["recordRevision"] = 0; },
           [](CleanupRequest& c) { c.exchangeAnswer["data"]["receipt"]["status"] = "queued"; },
           [](CleanupRequest& c) { c.targetHash = "OTHER"; },
           [](CleanupRequest& c) { c.exchangeAnswer.erase("realCustomerDataAllowed"); }}) {
    CleanupRequest c = cleanup_request();
    change(c);
    EXPECT_EQ(code_of(customer_cleanup_inventory(j, c)),
              "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID");
  }
}

// Spreads the customer's six copies over three areas: 1 and 2 recovered, 3 and 4 retained, 5 and 6
// still pending. Copy 7 belongs to another customer and must not change.
TEST(CustomerCleanupRun, CleansEveryCopyOfTheCustomerInEveryArea) {
  CleanupFixture f;
  for (int n = 1; n <= 6; ++n) f.stage_care(n);
  f.stage_care(7, "CUSTOMER-2");
  // Two copies go to the volume acknowledged, two retained.
  apply_app_session_state("suite-activity", session_result(), f.slot);
  for (int n = 1; n <= 4; ++n) {
    auto j = f.journal();
    auto digest = *edit_digest(care_edit(n));
    const json receipt = {{"id", edit_id(n)}, {"digest", digest}, {"workspaceId", kWorkspaceId}};
    // The commit repeats the receipt's id, digest and workspace and adds the database and the
    // durability.
    json commit = receipt;
    commit["database"] = kDatabase;
    commit["durability"] = "strict";
    ASSERT_TRUE(n <= 2 ? acknowledge_edit(j, receipt, commit) : retain_edit(j, receipt, true));
  }
  f.sign_in_director();
  // Taken before the run, so that the comparison afterwards covers every byte of the file.
  const std::string other_before = read_text(f.staged_file(7));

  int calls = 0;
  auto reply = f.run(planner(&calls));
  ASSERT_TRUE(reply) << reply.error().code;
  // One question for each copy of CUSTOMER-1; copy 7 is never sent to the planner.
  EXPECT_EQ(calls, 6);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : (*reply)["items"]) {
    items.emplace_back(item["area"], item["id"]);
    EXPECT_EQ(item["cleanupState"], "applied");
  }
  // The reply is ordered by area and then by id, not by the order in which the edits were staged.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"pending", edit_id(5)},
                                                                     {"pending", edit_id(6)},
                                                                     {"recovered", edit_id(1)},
                                                                     {"recovered", edit_id(2)},
                                                                     {"retained", edit_id(3)},
                                                                     {"retained", edit_id(4)}}));
  EXPECT_EQ(read_text(f.staged_file(7)), other_before);
  // The copies now read as cleaned records under a matching guard; no note is left.
  auto j = f.journal();
  // One copy from each area is read back.
  for (const auto& [area, file] :
       {std::pair{"pending", f.staged_file(5)},
        std::pair{"recovered", f.recovered_dir() / (edit_id(1) + ".json")},
        std::pair{"retained", f.retained_dir() / (edit_id(3) + ".json")}}) {
    auto entry = read_cleaned_edit(j, area, file, kWorkspaceId);
    ASSERT_TRUE(entry) << area << ": " << entry.error().code;
    ASSERT_TRUE(entry->cleanup);
    EXPECT_EQ(entry->edit.payload["args"][2]["beforeNote"], nullptr);
    // Searches the raw file and not the parsed edit, so the old note would be found in any other
    // member of the record too.
    EXPECT_EQ(read_text(file).find("어깨"), std::string::npos) << area;
    auto guard = check_cleanup_guard(j, kWorkspaceId, entry->edit.id);
    // There are two levels to test: the read can fail, and a read that succeeds can find no guard.
    ASSERT_TRUE(guard && *guard);
    EXPECT_EQ(**guard, *entry->cleanup);
  }
  // The rewritten retained copy still begins as a plain JSON object.
  EXPECT_EQ(read_text(f.retained_dir() / (edit_id(3) + ".json")).front(), '{');
  // A second run asks the hub for nothing: every copy is complete for the request.
  auto again = f.run(planner(&calls));
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(calls, 6);
  EXPECT_EQ((*again)["items"], (*reply)["items"]);
}

// A refused plan must leave no trace: the copy keeps its bytes and no guard is written. The two
// plan states that clean nothing are checked after that.
TEST(CustomerCleanupRun, PlansThatDoNotAgreeStopTheRun) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"another receipt", [](json& a) { a["data"]["receipt"]["serverSeq"] = 10; },
       "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"},
      {"another area receipt", [](json& a) { a["data"]["areaReceipts"] = json::array(); },
       "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"},
      {"a field off the whitelist",
       [](json& a) {
         // The projection still empties beforeNote; only the declared path changes, to a field
         // that is refused for care edits.
         a["managedEditPlan"]["changes"][0]["path"] = {"payload", "args", 2, "price"};
       },
       "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"},
      {"already cleaned for a plain copy",
       [](json& a) { a["managedEditPlan"]["alreadyCleaned"] = true; },
       "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"},
  };
  for (const auto& c : cases) {
    CleanupFixture f;
    f.stage_care(1);
    const std::string before = read_text(f.staged_file(1));
    // The planner makes a correct answer for the very copy it is asked about and then applies the
    // case's single change.
    auto reply = f.run([&](const Edit& edit, const json&) -> Result<json> {
      json answer = projected_plan(edit);
      c.change(answer);
      return answer;
    });
    EXPECT_EQ(code_of(reply), c.code) << c.name;
    EXPECT_EQ(read_text(f.staged_file(1)), before) << c.name;
    EXPECT_FALSE(fs::exists(f.staged_dir() / "cleanup-guards" / (edit_id(1) + ".json"))) << c.name;
  }
  // "unaffected": no item; another state: a review item; nothing written either way.
  for (const auto& [state, items] : {std::pair{"unaffected", 0u}, std::pair{"deferred", 1u}}) {
    // Here the run succeeds. "unaffected" gives 0 items and "deferred" gives 1, and in neither
    // case does the guard folder come into being.
    CleanupFixture f;
    f.stage_care(1);
    // The init-capture makes a plain copy, since C++17 does not let a lambda capture a structured
    // binding.
    auto reply = f.run([state = state](const Edit& edit, const json&) -> Result<json> {
      json answer = projected_plan(edit);
      answer["managedEditPlan"]["state"] = state;
      return answer;
    });
    ASSERT_TRUE(reply) << state;
    EXPECT_EQ((*reply)["items"].size(), items) << state;
    EXPECT_FALSE(fs::exists(f.staged_dir() / "cleanup-guards")) << state;
  }
}

TEST(CustomerCleanupRun, ACopyChangedAfterTheWalkIsRefusedAndLeftUntouched) {
  CleanupFixture f;
  f.stage_care(1);
  f.stage_care(2);
  // While the hub plans copy 2, another writer replaces it with copy 9's bytes.
  f.stage_care(9);
  const std::string replacement = read_text(f.staged_file(9));
  // Copy 9 was staged only to obtain bytes that form a valid copy. It is removed so that the run
  // does not meet it as a copy of the same customer.
  fs::remove(f.staged_file(9));
  auto reply = f.run([&](const Edit& edit, const json&) -> Result<json> {
    // The planner is called after the run has read copy 2 and before it writes it, which is the
    // gap that this test needs.
    if (edit.id == edit_id(2)) write_text(f.staged_file(2), replacement);
    return projected_plan(edit);
  });
  // The replacement is itself a well-formed copy, so it is refused for being different from what
  // was read, not for being unreadable.
  EXPECT_EQ(code_of(reply), "STORAGE_EDIT_COLLISION");
  EXPECT_EQ(read_text(f.staged_file(2)), replacement);
  EXPECT_FALSE(fs::exists(f.staged_dir() / "cleanup-guards" / (edit_id(2) + ".json")));
}

// After each file-system step of a rewrite the process ends; the copy and
// its guard are always in one of the states a later run recognises, and the
// next run finishes the cleanup.
TEST(CustomerCleanupRun, CrashMatrixOverTheRewrite) {
  // `k` is the step at which the child ends. It rises until a run gets through without being
  // stopped, so the number of steps need not be known here.
  int k = 1;
  for (;; ++k) {
    CleanupFixture f;
    f.stage_care(1);
    const std::string original = read_text(f.staged_file(1));
    // The crash has to end a real process. The child shares the files on disk with the parent but
    // has its own memory, so f.io set there leaves the parent's fixture as it was. Its _exit runs
    // no destructors, so the files stay as the run left them.
    const pid_t child = ::fork();
    if (child == 0) {
      CrashingIo io(k);
      f.io = &io;
      (void)f.run(planner());
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here and is not taken for a planned crash.
    ASSERT_TRUE(WIFEXITED(status));
    // The child gives 3 only after the run has returned, so step `k` was never reached and all the
    // earlier steps have been tried.
    if (WEXITSTATUS(status) == 3) break;

    auto j = f.journal();
    // The copy must be readable after every step, whether it is the old or the new one; a
    // half-written file would fail here.
    auto entry = read_cleaned_edit(j, "pending", f.staged_file(1), kWorkspaceId);
    ASSERT_TRUE(entry) << "step " << k << ": " << entry.error().code;
    auto guard = check_cleanup_guard(j, kWorkspaceId, edit_id(1));
    ASSERT_TRUE(guard) << "step " << k << ": " << guard.error().code;
    if (entry->cleanup) {
      // Rewritten: the guard matches the copy.
      ASSERT_TRUE(*guard) << "step " << k;
      EXPECT_EQ(**guard, *entry->cleanup) << "step " << k;
    } else {
      // Unchanged, with no guard or a guard one pass ahead.
      EXPECT_EQ(read_text(f.staged_file(1)), original) << "step " << k;
      // The guard is written before the copy, so a crash between the two leaves a guard with one
      // pass in its history beside a copy that has none.
      if (*guard) {
        EXPECT_EQ(check_cleanup_history(**guard)->size(), 1u) << "step " << k;
      }
    }
    // The same run is simply started again in the parent, with no repair in between. It has to
    // finish from either state.
    auto resumed = f.run(planner());
    ASSERT_TRUE(resumed) << "step " << k << ": " << resumed.error().code;
    ASSERT_EQ((*resumed)["items"].size(), 1u) << "step " << k;
    EXPECT_EQ((*resumed)["items"][0]["cleanupState"], "applied") << "step " << k;
    auto done = read_cleaned_edit(j, "pending", f.staged_file(1), kWorkspaceId);
    ASSERT_TRUE(done && done->cleanup) << "step " << k;
    // After the second run the two agree again, also where the first had left the guard ahead.
    EXPECT_EQ(**check_cleanup_guard(j, kWorkspaceId, edit_id(1)), *done->cleanup) << "step " << k;
  }
  // Guard folder, guard twin and its move, the copy's twin and its move.
  EXPECT_GE(k, 12);
}

}  // namespace
}  // namespace qv::journal
