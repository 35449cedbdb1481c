// Customer data request exchanges through the real program (qv-invoke) and the
// stand-in hub it launches: a director's identity read from the hub's status,
// then a request processed, its status read, a use restriction made, and the
// refusals of a bad envelope (nothing sent) and of a stale session (the hub's
// status through the bridge). The recorded request bodies are checked byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "support/customer_data_request.h"
#include "support/program_driver.h"

namespace {

using nlohmann::json;
using qv::test::canonical_digest;
using qv::test::run_program;
using qv::test::TempFolder;

// Runs the program twice in one folder and compares its answers, and the request text the hub
// recorded, with values built here. The first run signs in and reads the hub's status, from which
// the session identity is taken. The second run sends five exchanges carrying that identity:
// process, status, restriction, one with a bad store id and one with a stale generation. Both runs
// append to the same record file, so recorded_bodies picks out entries by action before the final
// comparison.
constexpr const char* kCustomer = "QV-240301-01";
// Compared exactly, case included: the bad input below differs from it in letter case alone.
constexpr const char* kStore = "STORE-DEFAULT";

// Returns the body text of each recorded RPC request with the given action, in file order. A file
// that cannot be opened gives an empty list, which then shows up as a mismatch in the caller's
// comparison.
std::vector<std::string> recorded_bodies(const std::filesystem::path& file,
                                         std::string_view action) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a line that is not valid JSON comes back as discarded and is
    // skipped instead of ending the test.
    auto entry = json::parse(line, nullptr, false);
    if (entry.is_discarded() || entry.value("kind", "") != "request" ||
        entry.value("service", "") != "rpc") {
      continue;
    }
    const std::string body = entry["body"].get<std::string>();
    auto parsed = json::parse(body, nullptr, false);
    // The body is JSON text held in a string. It is parsed just to read the action; the original
    // text is what gets kept, since dumping it again would hide differences in member order or
    // spacing.
    if (!parsed.is_discarded() && parsed.value("action", "") == action) out.push_back(body);
  }
  return out;
}

json process_request(const json& expected) {
  const json scope = {{"kind", "selected_general"}, {"fields", json::array({"phone"})}};
  // Members that do not apply to a general field are sent as explicit nulls. The hash has the
  // length of a real digest: 32 bytes are 256 bits, which take 43 characters in unpadded
  // Base64url.
  const json target = {{"storeName", "customers"},
                       {"kind", "generalField"},
                       {"recordId", kCustomer},
                       {"customerId", kCustomer},
                       {"visitId", nullptr},
                       {"visitDate", nullptr},
                       {"chartScope", nullptr},
                       {"field", "phone"},
                       {"label", "연락처"},
                       {"hidden", false},
                       {"revision", 1},
                       {"hash", "sha256:" + std::string(43, 'A')}};
  return qv::test::process_request({"req-program-1", "general_information_delete", kStore,
                                    kCustomer, scope, json::array({target})},
                                   expected);
}

TEST(ProgramCustomerDataRequests, ProcessStatusAndRestrictThroughTheHub) {
  TempFolder folder("program-customer-data");
  const auto record = folder.path() / "hub-record.jsonl";
  // Passed to both runs, so the sign-in and status requests of the first may be in the record too.
  const std::vector<std::string> env = {"QV_STANDIN_RECORD=" + record.string()};

  // The session identity the exchanges carry comes from the hub's status.
  auto first = run_program(folder.path(),
                           {{{"command", "hub_authenticate"},
                             {"args", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}}},
                            {{"command", "hub_status"}, {"args", json::object()}}},
                           env);
  // Checked before indexing: answers come back in command order, so the status is at index 1.
  ASSERT_EQ(first.answers().size(), 2u) << first.dump();
  const json status = first.answers()[1]["resolved"];
  ASSERT_TRUE(status.is_object()) << first.dump();
  const json expected = qv::test::session_expected(status);
  // The stale input adds one to this number, so a missing or non-integer generation has to stop
  // the test here.
  ASSERT_TRUE(expected["generation"].is_number_integer()) << status.dump();

  // The identity goes in twice, beside the request and into the helper that builds the request.
  const json process = {{"expected", expected}, {"request", process_request(expected)}};
  // Uses the request id given to process_request, so it asks about the request processed just
  // before it.
  const json status_input = {{"expected", expected},
                             {"request",
                              {{"action", "status"},
                               {"requestId", "req-program-1"},
                               {"storeId", kStore},
                               {"customerId", kCustomer}}}};
  const json visit = {{"storeName", "visits"}, {"kind", "visit"},
                      {"recordId", "VISIT-1"}, {"customerId", kCustomer},
                      {"field", nullptr},      {"hash", "sha256:" + std::string(43, 'E')}};
  const json restrict = {{"expected", expected},
                         {"request",
                          {{"action", "use-restrict"},
                           {"storeId", kStore},
                           {"customerId", kCustomer},
                           {"requestId", "use-program-1"},
                           {"selection",
                            {{"kind", "health_record_use_restriction"},
                             {"targets", json::array({visit})},
                             {"targetHash", "sha256:" + std::string(43, 'F')},
                             {"requestHash", "sha256:" + std::string(43, 'G')}}}}}};
  // A copy of the valid status input with the generation raised by one, for example from 3 to 4.
  // Everything else stays valid, so it passes the program's input check and it is the hub that
  // refuses it.
  json stale = status_input;
  stale["expected"]["generation"] = expected["generation"].get<std::int64_t>() + 1;
  // The opposite case: the identity is current, but the request's store no longer matches, so the
  // program refuses it before sending.
  json bad = status_input;
  bad["request"]["storeId"] = "store-default";
  auto call = [](const json& input) {
    return json{{"command", "hub_customer_data_request_exchange"}, {"args", {{"input", input}}}};
  };
  // No sign-in in this run: it relies on the identity read in the first run still being accepted.
  // The order matters too, since the status call needs the request already processed.
  auto run =
      run_program(folder.path(),
                  {call(process), call(status_input), call(restrict), call(bad), call(stale)}, env);
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 5u) << run.dump();

  ASSERT_TRUE(answers[0].contains("resolved")) << answers[0].dump();
  const json& processed = answers[0]["resolved"];
  EXPECT_EQ(processed["ok"], true);
  EXPECT_EQ(processed["contractVersion"], 1);
  EXPECT_EQ(processed["realmId"], expected["realmId"]);
  EXPECT_EQ(processed["storeId"], kStore);
  EXPECT_EQ(processed["syntheticDataOnly"], true);
  EXPECT_EQ(processed["realCustomerDataAllowed"], false);
  const json& receipt = processed["data"]["receipt"];
  EXPECT_EQ(receipt["status"], "processed");
  // The hub echoes the hash that process_request put into the request.
  EXPECT_EQ(receipt["targetHash"], process["request"]["targetHash"]);
  // Recomputed from the summary as received, so the receipt has to agree with its own content.
  EXPECT_EQ(receipt["payloadHash"], canonical_digest(receipt["summary"]));
  // A processed target is reduced to five members; the label, revision, customer id and null
  // members of the input do not come back.
  EXPECT_EQ(receipt["summary"]["processedTargets"],
            json::array({{{"field", "phone"},
                          {"hash", "sha256:" + std::string(43, 'A')},
                          {"kind", "generalField"},
                          {"recordId", kCustomer},
                          {"storeName", "customers"}}}));
  // The status read answers exactly what processing answered.
  EXPECT_EQ(answers[1], (json{{"resolved", processed}}));
  ASSERT_TRUE(answers[2].contains("resolved")) << answers[2].dump();
  // The control carries the selection exactly as sent, its hashes included.
  EXPECT_EQ(answers[2]["resolved"]["data"]["control"]["state"], "restricted");
  EXPECT_EQ(answers[2]["resolved"]["data"]["control"]["selection"],
            restrict["request"]["selection"]);
  EXPECT_EQ(answers[3], (json{{"rejected",
                               {{"code", "INVALID_CUSTOMER_DATA_REQUEST"},
                                {"message", "Invalid customer data request"},
                                {"syntheticDataOnly", true},
                                {"realCustomerDataAllowed", false}}}}));
  // The hub's refusal of a stale session reaches the caller as the bridge's
  // error value with the hub's HTTP status.
  EXPECT_EQ(answers[4], (json{{"rejected",
                               {{"code", "DESKTOP_BRIDGE_REQUEST_FAILED"},
                                {"managedByDesktopApp", true},
                                {"message", "DESKTOP_BRIDGE_REQUEST_FAILED"},
                                {"realCustomerDataAllowed", false},
                                {"status", 403},
                                {"syntheticDataOnly", true}}}}));

  // What reached the hub: the envelopes with the inputs unchanged, byte for
  // byte in the bridge's member order; the bad envelope never left.
  const auto envelope = [](const json& input) {
    // nlohmann::json keeps object members sorted by key and dump() writes no spaces, so this text
    // does not depend on the order in which members are listed here.
    return json{{"action", "customer-data-request-exchange"},
                {"contractVersion", 1},
                {"payload", input},
                {"realCustomerDataAllowed", false},
                {"syntheticDataOnly", true}}
        .dump();
  };
  // Four bodies for five calls. The stale one is present because the hub itself refused it; the
  // bad one is absent.
  EXPECT_EQ(recorded_bodies(record, "customer-data-request-exchange"),
            (std::vector<std::string>{envelope(process), envelope(status_input), envelope(restrict),
                                      envelope(stale)}));
}

}  // namespace
