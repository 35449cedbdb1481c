// The storage edit command through the real program (qv-invoke, demo
// channel) in PC mode, with the stand-in hub answering the customer-data
// exchanges from a scenario and recording what it was sent.
#include <gtest/gtest.h>

#include <fstream>

#include "../shell/live_program.h"
#include "support/left_processes.h"
#include "support/temp_folder.h"

namespace qv::storage {
namespace {

using nlohmann::json;
using shell::testing::LiveProgram;
namespace fs = std::filesystem;

json storage_error(std::string_view code) {
  return json{{"rejected", {{"code", code}, {"originalsPreserved", true}}}};
}

json exchange_answer(json receipt, json area_receipts) {
  return json{
      {"result",
       {{"ok", true},
        {"data", {{"receipt", std::move(receipt)}, {"areaReceipts", std::move(area_receipts)}}}}}};
}

class ProgramStorageEditTest : public ::testing::Test {
 protected:
  ProgramStorageEditTest() : temp_("program-storage-edit") {}

  std::unique_ptr<LiveProgram> start(const json& answers) {
    const fs::path scenario = temp_.path() / "scenario.json";
    std::ofstream(scenario) << json{{"answers", answers}}.dump();
    return std::make_unique<LiveProgram>(
        temp_.path(), std::vector<platform::EnvironmentEdit>{
                          {"QV_STANDIN_SCENARIO", scenario.string()},
                          {"QV_STANDIN_RECORD", (temp_.path() / "hub.jsonl").string()}});
  }

  // The payloads the hub was sent under `action`, in order.
  std::vector<json> sent(std::string_view action) const {
    std::ifstream in(temp_.path() / "hub.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line, nullptr, false);
      if (!entry.is_object() || entry.value("kind", "") != "request") continue;
      auto body = json::parse(entry.value("body", ""), nullptr, false);
      if (body.is_object() && body.value("action", "") == action) out.push_back(body["payload"]);
    }
    return out;
  }

  qv::test::TempFolder temp_;
  // The hub the program leaves while it ends writes here until it ends.
  qv::test::LeftProcesses left_;
};

TEST_F(ProgramStorageEditTest, PcModeAnswersAndTheCustomerCleanupExchanges) {
  const json receipt{{"requestId", "req-1"}, {"recordRevision", 1}, {"serverSeq", 7}};
  // The same receipt with its revision written 1.0, as raw bytes (the
  // stand-in's own JSON has no such number).
  const json receipt_float{
      {"status", 200},
      {"contentType", "application/json"},
      {"body",
       R"({"action":"customer-data-request-exchange","contractVersion":1,"ok":true,)"
       R"("realCustomerDataAllowed":false,"syntheticDataOnly":true,"result":{"ok":true,"data":{)"
       R"("receipt":{"requestId":"req-1","recordRevision":1.0,"serverSeq":7},)"
       R"("areaReceipts":[{"area":"chart","status":"processed"}]}}})"}};
  const json areas = json::array({{{"area", "chart"}, {"status", "processed"}}});
  json more_areas = areas;
  more_areas.push_back({{"area", "sales"}});
  auto program =
      start({{"customer-data-request-exchange",
              json::array({exchange_answer(receipt, areas),  // a refused session
                           exchange_answer(receipt, areas), exchange_answer(receipt, areas),
                           exchange_answer(receipt, areas), exchange_answer(receipt, more_areas),
                           exchange_answer(receipt, areas), receipt_float,
                           exchange_answer(nullptr, areas), exchange_answer(nullptr, areas)})},
             {"customer-data-request-native-result", {{"result", {{"accepted", true}}}}}});

  // Every other action, whatever its input, answers that there is no journal.
  const json disabled{{"resolved", {{"enabled", false}}}};
  for (const auto& [window, input] :
       {std::pair{"main", json{{"action", "list"}, {"database", "quorvane-clinic"}}},
        std::pair{"work-sales", json{{"action", "stage"}, {"edit", json::object()}}},
        std::pair{"work-chart", json{{"action", "no-such-action"}}},
        std::pair{"main", json::array({1, 2})}}) {
    EXPECT_EQ(program->invoke(window, "desktop_storage_edit", {{"input", input}}), disabled)
        << window << " " << input.dump();
  }
  for (const char* window : {"work", "workspace", "settings"}) {
    EXPECT_EQ(program->invoke(window, "desktop_storage_edit", {{"input", {{"action", "list"}}}}),
              storage_error("STORAGE_MAIN_REQUIRED"))
        << window;
  }

  auto signed_in = program->invoke("main", "hub_authenticate",
                                   {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}});
  ASSERT_EQ(signed_in["resolved"]["authenticated"], true) << signed_in.dump();
  const json expected{
      {"actorId", "STAFF-DEMO-DIRECTOR"}, {"storeId", "STORE-DEFAULT"}, {"realmId", "realm-1"}};
  const json request{{"action", "status"},
                     {"requestId", "req-1"},
                     {"customerId", "cust-9"},
                     {"storeId", "STORE-DEFAULT"}};
  auto cleanup = [&](const char* action, json changes = json::object()) {
    json input{{"action", action},
               {"expected", expected},
               {"request", request},
               {"database", "quorvane-clinic"},
               {"targetHash", "hash-1"}};
    input.update(changes);
    return program->invoke("main", "desktop_storage_edit", {{"input", input}});
  };

  // Refused before the hub is asked.
  EXPECT_EQ(cleanup("customer-cleanup-inventory", {{"localSalesProof", nullptr}}),
            storage_error("STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"));
  EXPECT_EQ(cleanup("customer-cleanup-inventory", {{"targetHash", 5}}),
            storage_error("STORAGE_EDIT_INVALID"));
  EXPECT_EQ(cleanup("customer-cleanup-inventory", {{"request", {{"action", "apply"}}}}),
            storage_error("STORAGE_EDIT_INVALID"));
  EXPECT_TRUE(sent("customer-data-request-exchange").empty());

  // The clean-up receipt's session rules hold in PC mode too: the caller
  // must be the signed-in director named in `expected`.
  json other = expected;
  other["actorId"] = "STAFF-DEMO-THERAPIST";
  EXPECT_EQ(cleanup("customer-cleanup-managed-copies", {{"expected", other}}),
            storage_error("STORAGE_EDIT_AUTH_REQUIRED"));
  EXPECT_EQ(sent("customer-data-request-exchange").size(), 1u);

  const json inventory{
      {"enabled", false},           {"requestId", "req-1"}, {"customerId", "cust-9"},
      {"storeId", "STORE-DEFAULT"}, {"realmId", "realm-1"}, {"targetHash", "hash-1"},
      {"inspectionComplete", true}, {"unresolvedCount", 0}, {"items", json::array()}};
  EXPECT_EQ(cleanup("customer-cleanup-inventory"), json({{"resolved", inventory}}));
  const auto exchanges = sent("customer-data-request-exchange");
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[1], (json{{"expected", expected}, {"request", request}}));
  EXPECT_EQ(exchanges[2], exchanges[1]);
  EXPECT_EQ(sent("customer-data-request-native-result"),
            std::vector<json>{
                (json{{"expected", expected}, {"request", request}, {"inventory", inventory}})});

  // The hub's receipt changed between the two exchanges: one more area, or
  // a number written 1 the first time and 1.0 the second.
  EXPECT_EQ(cleanup("customer-cleanup-managed-copies"),
            storage_error("STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"));
  EXPECT_EQ(cleanup("customer-cleanup-managed-copies"),
            storage_error("STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID"));
  // No receipt: no native result.
  EXPECT_EQ(cleanup("customer-cleanup-managed-copies"), json({{"resolved", inventory}}));
  EXPECT_EQ(sent("customer-data-request-exchange").size(), 9u);
  EXPECT_EQ(sent("customer-data-request-native-result").size(), 1u);

  EXPECT_EQ(program->finish(), 0) << program->dump();
}

}  // namespace
}  // namespace qv::storage
