// Every page write the web client can journal, through the real program on an
// external drive: the clinic data moved to the simulated protected volume, one
// edit per page operation under the edit kind the client sends it as (the
// client's own table, web/src/data/storageEditKinds.json) is staged, listed and
// acknowledged. The writes sent under another operation's kind are attributed
// to their customer, or count as store-wide, in the customer clean-up's census.
#include <gtest/gtest.h>

#include <set>

#include "support/customer_data_request.h"
#include "volume_program.h"

namespace qv::storage {
namespace {

using namespace volume_test;

constexpr const char* kCustomer = "QV-240301-07";
constexpr const char* kStore = "STORE-DEFAULT";
constexpr const char* kDatabase = "quorvane-clinic-demo-paired-desktop-v1";
constexpr const char* kRequestId = "req-page-kinds-1";

// The web client's edit kind of each of its page operations.
json client_operation_kinds() {
  const json kinds =
      read_json(fs::path(QV_SOURCE_DIR) / "web" / "src" / "data" / "storageEditKinds.json");
  EXPECT_TRUE(kinds.is_object() && !kinds.empty()) << kinds.dump();
  return kinds.is_object() ? kinds : json::object();
}

// The edit the client stages for `operation`: under its kind, the operation
// named in the payload when the kind is another's, `first` its first argument.
json page_edit(int n, const std::string& operation, const std::string& kind, json first) {
  json payload{{"args", json::array({std::move(first)})}, {"deviceId", "DEV-PC-1"}};
  if (kind != operation) payload["operation"] = operation;
  return {{"id", edit_id(n)},
          {"kind", kind},
          {"database", kDatabase},
          {"actorId", "STAFF-DEMO-DIRECTOR"},
          {"storeId", kStore},
          {"windowId", "main"},
          {"createdAt", "2026-03-01T09:00:00.000+09:00"},
          {"payload", std::move(payload)}};
}

class ProgramPageEditKindsTest : public VolumeProgramTest {
 protected:
  ProgramPageEditKindsTest() : VolumeProgramTest("program-page-edit-kinds") {}

  static json edit_action(LiveProgram& program, const json& input) {
    return program.invoke("main", "desktop_storage_edit", {{"input", input}});
  }

  static std::map<std::string, json> pending(LiveProgram& program) {
    auto listed = edit_action(program, {{"action", "list"}, {"database", kDatabase}});
    EXPECT_TRUE(listed.contains("resolved")) << listed.dump();
    std::map<std::string, json> out;
    for (const auto& item : listed["resolved"].value("items", json::array())) {
      out[item["edit"]["id"]] = item;
    }
    return out;
  }
};

TEST_F(ProgramPageEditKindsTest, EveryPageOperationIsStagedListedAndAcknowledgedOnTheDrive) {
  schedule_move();
  auto program = start();
  ASSERT_EQ(status(*program)["mode"], "das");
  sign_in_manager(*program);
  const json kinds = client_operation_kinds();

  // The writes sent under another operation's kind, with their first argument
  // as the pages build it, first alone on the drive for the census: the
  // customer's are attributed to them; the calendar's first link is
  // store-wide and names no one.
  const std::map<std::string, json> renamed_arguments{
      {"toss-link", {{"key", "MERCHANT-1:pay-1"}, {"customerId", kCustomer}, {"visitId", "V1"}}},
      {"toss-post", {{"item", {{"key", "MERCHANT-1:pay-3"}}}, {"customerId", kCustomer}}},
      {"appointment-first-link", {{"reason", "최초 연결"}, {"comparison", "sha256:abc"}}},
      {"appointment-review",
       {{"resolves", json::array({"E1"})}, {"choice", "pc"}, {"customerId", kCustomer}}},
      {"appointment-legacy", {{"legacyIds", json::array({"L1"})}, {"customerId", kCustomer}}},
  };
  std::vector<json> edits;
  std::set<std::string> attributed;
  for (const auto& [operation, kind] : kinds.items()) {
    if (kind == operation) continue;
    ASSERT_TRUE(renamed_arguments.contains(operation))
        << operation << " is sent as " << kind << ": give it its arguments here";
    edits.push_back(page_edit(static_cast<int>(edits.size()) + 1, operation, kind,
                              renamed_arguments.at(operation)));
    if (renamed_arguments.at(operation).contains("customerId"))
      attributed.insert(edit_id(edits.size()));
  }
  for (const auto& edit : edits) {
    auto staged = edit_action(*program, {{"action", "stage"}, {"edit", edit}});
    ASSERT_TRUE(staged.contains("resolved")) << edit["payload"].dump() << ": " << staged.dump();
  }

  const json hub = program->invoke("main", "hub_status", json::object())["resolved"];
  const json expected = test::session_expected(hub);
  // A processed request about the customer's care records: the census is taken for it.
  const test::DataRequest request = test::care_record_request(kRequestId, kStore, kCustomer);
  auto processed = program->invoke(
      "main", "hub_customer_data_request_exchange",
      {{"input", {{"expected", expected}, {"request", test::process_request(request, expected)}}}});
  ASSERT_EQ(processed["resolved"]["data"]["receipt"]["status"], "processed") << processed.dump();
  auto census = edit_action(
      *program, {{"action", "customer-cleanup-inventory"},
                 {"expected", expected},
                 {"request",
                  {{"action", "status"},
                   {"requestId", kRequestId},
                   {"customerId", kCustomer},
                   {"storeId", kStore}}},
                 {"database", kDatabase},
                 {"targetHash", processed["resolved"]["data"]["receipt"]["targetHash"]}});
  ASSERT_TRUE(census.contains("resolved")) << census.dump();
  std::set<std::string> found;
  for (const auto& item : census["resolved"]["items"]) found.insert(item["id"]);
  EXPECT_EQ(found, attributed) << census.dump();
  EXPECT_EQ(census["resolved"]["unresolvedCount"], 0) << census.dump();

  // Then every other page operation; each edit is listed as staged, and
  // acknowledged once the client has applied it.
  for (const auto& [operation, kind] : kinds.items()) {
    if (kind != operation) continue;
    edits.push_back(page_edit(static_cast<int>(edits.size()) + 1, operation, kind,
                              {{"customerId", kCustomer}}));
    auto staged = edit_action(*program, {{"action", "stage"}, {"edit", edits.back()}});
    ASSERT_TRUE(staged.contains("resolved")) << operation << ": " << staged.dump();
  }
  ASSERT_EQ(edits.size(), kinds.size());
  auto listed = pending(*program);
  ASSERT_EQ(listed.size(), edits.size());
  for (const auto& edit : edits) {
    ASSERT_TRUE(listed.contains(edit["id"])) << edit.dump();
    const json& item = listed[edit["id"]];
    EXPECT_EQ(item["edit"], edit);
    const json& receipt = item["receipt"];
    const json commit{{"id", receipt["id"]},
                      {"digest", receipt["digest"]},
                      {"workspaceId", receipt["workspaceId"]},
                      {"database", kDatabase},
                      {"durability", "strict"}};
    auto acknowledged = edit_action(
        *program, {{"action", "acknowledge"}, {"receipt", receipt}, {"commit", commit}});
    EXPECT_EQ(acknowledged["resolved"]["status"], "applied") << edit.dump() << acknowledged.dump();
  }
  EXPECT_EQ(pending(*program), (std::map<std::string, json>{}));
  EXPECT_EQ(program->finish(), 0) << program->dump();
}

}  // namespace
}  // namespace qv::storage
