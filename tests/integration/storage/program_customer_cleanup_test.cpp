// The customer-data clean-up of the edit journal's copies through the real
// program on an external drive: the clinic data moved to the simulated
// protected volume, care edits staged through the storage edit command, a
// data request processed by the stand-in hub, then the clean-up run with the
// hub planning each copy. One copy is changed while the hub's plan for it is
// held back: the run refuses it with its code and leaves it as it was.
#include <gtest/gtest.h>

#include <fstream>

#include "support/customer_data_request.h"
#include "volume_program.h"

namespace qv::storage {
namespace {

using namespace volume_test;

constexpr const char* kCustomer = "QV-240301-07";
constexpr const char* kOtherCustomer = "QV-240301-08";
constexpr const char* kStore = "STORE-DEFAULT";
constexpr const char* kRequestId = "req-cleanup-1";
constexpr int kCopies = 6;
// The copy whose plan the hub holds back until the test has changed it.
constexpr int kChangedPlan = 4;

// The n-th care edit, of `customer`, with a note that holds their data.
json care_edit(int n, const std::string& customer) {
  const std::string tail = std::to_string(n);
  return {{"id", edit_id(n)},
          {"kind", "care"},
          {"database", "quorvane-clinic"},
          {"actorId", "STAFF-DEMO-DIRECTOR"},
          {"storeId", kStore},
          {"windowId", "main"},
          {"createdAt", "2026-03-01T00:00:0" + tail + "Z"},
          {"payload",
           {{"args", json::array({customer,
                                  json::object(),
                                  {{"beforeNote", "어깨 통증 " + tail}, {"price", 30000}}})}}}};
}

// A health-record request over one care record, admitted by `expected`.
json process_request(const json& expected) {
  return test::process_request(test::care_record_request(kRequestId, kStore, kCustomer), expected);
}

class ProgramCustomerCleanupTest : public VolumeProgramTest {
 protected:
  ProgramCustomerCleanupTest() : VolumeProgramTest("program-customer-cleanup") {}

  fs::path record() const { return temp_.path() / "hub.jsonl"; }
  fs::path release() const { return temp_.path() / "release-plan"; }

  // The payloads the hub was sent under `action`, in order.
  std::vector<json> sent(std::string_view action) const {
    std::vector<json> out;
    for (auto& entry : test::read_json_lines(record())) {
      if (entry.value("kind", "") != "request") continue;
      auto body = json::parse(entry.value("body", ""), nullptr, false);
      if (body.is_object() && body.value("action", "") == action) out.push_back(body["payload"]);
    }
    return out;
  }

  // The staged copy of edit `id` in the journal of the active workspace.
  fs::path staged_copy(const std::string& id) const {
    for (const auto& entry : fs::recursive_directory_iterator(control_ / "encrypted-edits")) {
      if (entry.is_regular_file() && entry.path().filename() == id + ".json") return entry.path();
    }
    return {};
  }
};

TEST_F(ProgramCustomerCleanupTest, EveryCopyIsPlannedAndCleanedAndACopyChangedMeanwhileIsRefused) {
  schedule_move();
  // The hub answers every plan itself; the plan of the changed copy is held
  // back until the test has changed that copy.
  json plans = json::array();
  for (int i = 1; i <= kCopies; ++i) {
    json plan{{"passThrough", true}};
    if (i == kChangedPlan) plan["holdUntilFile"] = release().string();
    plans.push_back(plan);
  }
  const fs::path scenario = temp_.path() / "scenario.json";
  write_file(scenario, json{{"answers", {{"customer-data-request-edit-plan", plans}}}}.dump());
  auto program = start(
      {}, {{"QV_STANDIN_SCENARIO", scenario.string()}, {"QV_STANDIN_RECORD", record().string()}});
  ASSERT_EQ(status(*program)["mode"], "das");
  sign_in_manager(*program);
  const json hub = program->invoke("main", "hub_status", json::object())["resolved"];
  const json expected = test::session_expected(hub);

  // The customer's copies, and two of another customer that stay as they are.
  std::map<std::string, std::string> before;
  std::vector<json> edits;
  for (int i = 1; i <= kCopies + 2; ++i) {
    edits.push_back(care_edit(i, i <= kCopies ? kCustomer : kOtherCustomer));
    auto staged = program->invoke("main", "desktop_storage_edit",
                                  {{"input", {{"action", "stage"}, {"edit", edits.back()}}}});
    ASSERT_TRUE(staged.contains("resolved")) << staged.dump();
    const fs::path copy = staged_copy(edits.back()["id"]);
    ASSERT_FALSE(copy.empty()) << edits.back()["id"];
    before[edits.back()["id"]] = read_file(copy);
  }

  auto processed = program->invoke(
      "main", "hub_customer_data_request_exchange",
      {{"input", {{"expected", expected}, {"request", process_request(expected)}}}});
  ASSERT_EQ(processed["resolved"]["data"]["receipt"]["status"], "processed") << processed.dump();
  const std::string target_hash = processed["resolved"]["data"]["receipt"]["targetHash"];

  const json request{{"action", "status"},
                     {"requestId", kRequestId},
                     {"customerId", kCustomer},
                     {"storeId", kStore}};
  const json input{{"action", "customer-cleanup-managed-copies"},
                   {"expected", expected},
                   {"request", request},
                   {"database", "quorvane-clinic"},
                   {"targetHash", target_hash}};
  program->invoke_tagged("run", "main", "desktop_storage_edit", {{"input", input}});

  // While the hub holds the plan it was asked for, the copy it names changes.
  std::string changed_id;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (changed_id.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto asked = sent("customer-data-request-edit-plan");
    if (asked.size() >= static_cast<std::size_t>(kChangedPlan)) {
      changed_id = asked[kChangedPlan - 1]["edit"]["id"];
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_FALSE(changed_id.empty()) << program->dump();
  const fs::path changed = staged_copy(changed_id);
  const std::string changed_bytes = before[changed_id] + "\n";
  write_file(changed, changed_bytes);
  write_file(release(), "");
  EXPECT_EQ(
      program->tagged_answer("run", 120s),
      (json{{"rejected", {{"code", "STORAGE_EDIT_COLLISION"}, {"originalsPreserved", true}}}}));
  EXPECT_EQ(read_file(changed), changed_bytes) << "the changed copy is left as it was";

  // Each plan carried the copy's edit as it was staged; the copies planned
  // before the changed one were rewritten, the others not touched.
  const auto asked = sent("customer-data-request-edit-plan");
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(kChangedPlan));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i]["expected"], expected);
    EXPECT_EQ(asked[i]["request"], request);
    EXPECT_EQ(asked[i]["edit"]["payload"]["args"][0], kCustomer);
    const std::string id = asked[i]["edit"]["id"];
    if (id == changed_id) continue;
    EXPECT_NE(read_file(staged_copy(id)), before[id]) << id << " was cleaned";
  }
  std::size_t untouched = 0;
  for (const auto& [id, bytes] : before) {
    if (id != changed_id && read_file(staged_copy(id)) == bytes) ++untouched;
  }
  EXPECT_EQ(untouched, static_cast<std::size_t>(kCopies - kChangedPlan + 2));
  // A refused run sends no native result.
  EXPECT_TRUE(sent("customer-data-request-native-result").empty());

  // The changed copy is put back; the next run takes up the rest and ends
  // with every copy of the customer cleaned and its receipt sent.
  write_file(changed, before[changed_id]);
  auto finished = program->invoke("main", "desktop_storage_edit", {{"input", input}});
  ASSERT_TRUE(finished.contains("resolved")) << finished.dump();
  const json& items = finished["resolved"]["items"];
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kCopies)) << finished.dump();
  for (const auto& item : items) EXPECT_EQ(item["cleanupState"], "applied") << item.dump();
  for (const auto& edit : edits) {
    const std::string id = edit["id"];
    const bool customer = edit["payload"]["args"][0] == kCustomer;
    EXPECT_EQ(read_file(staged_copy(id)) != before[id], customer) << id;
  }
  const auto results = sent("customer-data-request-native-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["inventory"], finished["resolved"]);

  // A third run finds every copy cleaned for this request and rewrites none.
  std::map<std::string, std::string> cleaned;
  for (const auto& edit : edits) cleaned[edit["id"]] = read_file(staged_copy(edit["id"]));
  const std::size_t plans_before = sent("customer-data-request-edit-plan").size();
  auto again = program->invoke("main", "desktop_storage_edit", {{"input", input}});
  ASSERT_TRUE(again.contains("resolved")) << again.dump();
  for (const auto& edit : edits) EXPECT_EQ(read_file(staged_copy(edit["id"])), cleaned[edit["id"]]);
  EXPECT_EQ(sent("customer-data-request-edit-plan").size(), plans_before);
  EXPECT_EQ(program->finish(), 0) << program->dump();
}

}  // namespace
}  // namespace qv::storage
