// Sync push and pull, an appointment exchange, a benefit pull and a voice
// chunk read through the real program (qv-invoke), which launches the stand-in
// hub itself: what each command sent (the recorded envelopes) and what the web
// client received. Canned hub answers stand in for the services the stand-in
// does not provide.
#include <gtest/gtest.h>

#include <fstream>

#include "common/base64.h"
#include "common/digest.h"
#include "support/program_driver.h"

namespace {

using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

// Scripts whole runs of the program and checks both ends of each command: the answer given to the
// caller and the request the hub recorded. A scenario file sets the hub's answers for chosen
// actions, and a record file collects its requests; both paths are passed through the environment
// and the files are read or written here. The first test also takes the realm id from an earlier
// run in the same folder, because the pushed operation must name it. The helpers build the
// expected envelopes, the hashed operation and the session identity, and this one returns the
// recorded RPC requests in file order, skipping lines that do not parse.
std::vector<json> recorded_requests(const std::filesystem::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("kind", "") == "request" &&
        entry.value("service", "") == "rpc") {
      out.push_back(entry);
    }
  }
  return out;
}

// Returned as a value, so one test can compare by content and the other can dump it and compare
// bytes.
json envelope(std::string_view action, json payload) {
  return json{{"action", action},
              {"contractVersion", 1},
              {"payload", std::move(payload)},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

// The web client's hash of an operation: SHA-256 over the canonical JSON of
// {storeName, recordId, operation, tombstone, payload}, unpadded Base64url.
std::string payload_hash(const json& operation) {
  // The order written here does not matter: nlohmann::json sorts members, so the hashed text runs
  // operation, payload, recordId, storeName, tombstone. Members such as operationId or deviceSeq
  // are left out and can change without changing the hash.
  const json content = {{"storeName", operation["storeName"]},
                        {"recordId", operation["recordId"]},
                        {"operation", operation["operation"]},
                        {"tombstone", operation["tombstone"]},
                        {"payload", operation["payload"]}};
  const auto digest = qv::common::sha256(content.dump());
  // The 32 digest bytes become 43 characters, which with the seven of the prefix makes a 50
  // character string.
  return "sha256:" +
         qv::common::base64_encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
             qv::common::Base64Alphabet::url_safe, qv::common::Base64Padding::unpadded);
}

// Describes the first write of a new record: base revision 0, client revision 1, and a null server
// sequence because the hub has not numbered it yet.
json program_operation(const std::string& realm_id) {
  json operation = {{"contractVersion", 1},
                    {"realmId", realm_id},
                    {"operationId", "op-prog-1"},
                    {"deviceId", "pc-test"},
                    {"deviceSeq", 1},
                    {"actorId", "STAFF-DEMO-DIRECTOR"},
                    {"storeName", "programs"},
                    {"recordId", "prog-1"},
                    {"operation", "upsert"},
                    {"baseRevision", 0},
                    {"clientRevision", 1},
                    {"serverSeq", nullptr},
                    {"tombstone", false},
                    {"payload",
                     {{"id", "prog-1"},
                      {"storeId", "STORE-DEFAULT"},
                      {"synthetic", true},
                      {"name", "바디 케어 60분"}}},
                    {"createdAtClient", "2026-12-13T09:00:00Z"}};
  // Has to come last, after the members that payload_hash reads. Changing the payload, record id,
  // store name, operation or tombstone afterwards would leave a hash that no longer matches.
  operation["payloadHash"] = payload_hash(operation);
  return operation;
}

// Only the realm id varies; the authorization id and generation are fixed. It is used for the
// appointment and benefit inputs, whose answers come from the scenario.
json session_identity(const std::string& realm_id) {
  return {{"realmId", realm_id},         {"storeId", "STORE-DEFAULT"},
          {"deviceId", "pc-test"},       {"actorId", "STAFF-DEMO-DIRECTOR"},
          {"authorizationId", "auth-1"}, {"generation", 1}};
}

TEST(ProgramExchanges, EachCommandSendsItsPayloadAndItsAnswerIsChecked) {
  // Both runs use this folder, which is how the realm made in the first is still there in the
  // second.
  TempFolder folder("program-exchanges");
  // The hub's realm, made at its first start, is what every operation names.
  auto first = run_program(folder.path(), {{{"command", "hub_status"}, {"args", json::object()}}});
  ASSERT_EQ(first.answers().size(), 1u) << first.dump();
  // This run sets neither a record nor a scenario, so it adds nothing to the requests checked
  // later.
  const std::string realm_id = first.answers()[0]["resolved"]["realmId"].get<std::string>();

  const json operation = program_operation(realm_id);
  const json appointment_input = {
      {"expected", session_identity(realm_id)},
      {"request",
       {{"storeId", "STORE-DEFAULT"}, {"cursor", 0}, {"operations", json::array()}, {"page", 1}}}};
  const json appointment_answer = {{"ok", true},
                                   {"contractVersion", 1},
                                   {"realmId", realm_id},
                                   {"storeId", "STORE-DEFAULT"},
                                   {"syntheticDataOnly", true},
                                   {"realCustomerDataAllowed", false},
                                   {"data", {{"appointments", json::array()}, {"cursor", 4}}}};
  // The action selects the hub action "benefit-pull" and is not forwarded: the payload expected
  // below holds just `expected` and `request`.
  const json benefit_input = {
      {"action", "pull"},
      {"request", {{"customerId", "QV-240101-hong"}, {"after", 0}, {"limit", 50}}},
      {"expected", session_identity(realm_id)}};
  const json benefit_answer = {{"ok", true},
                               {"contractVersion", 1},
                               {"realmId", realm_id},
                               {"storeId", "STORE-DEFAULT"},
                               {"customerId", "QV-240101-hong"},
                               {"syntheticDataOnly", true},
                               {"realCustomerDataAllowed", false},
                               {"data", {{"passes", json::array()}, {"next", 0}}}};
  // A copy with one member the answer format does not have. Everything else is identical, so the
  // refusal can be put down to that member.
  json benefit_with_extra = benefit_answer;
  benefit_with_extra["balanceHint"] = 3;
  const json chunk_answer = {{"segmentId", "seg-1"}, {"index", 3}, {"bytes", "AAECAw=="}};
  // An array gives successive answers to the same action, so the first benefit pull gets the clean
  // answer and the second the extended one. Sync push and pull are not listed, so the hub answers
  // those itself.
  const json scenario = {{"answers",
                          {{"appointment-exchange", {{"result", appointment_answer}}},
                           {"benefit-pull", json::array({{{"result", benefit_answer}},
                                                         {{"result", benefit_with_extra}}})},
                           {"voice-read-chunk", {{"result", chunk_answer}}}}}};
  const auto scenario_file = folder.path() / "scenario.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(scenario_file) << scenario.dump();
  const auto record = folder.path() / "hub-record.jsonl";

  // Starts from the beginning, with no upper mark known yet, so the record pushed just before
  // falls within the pull.
  const json cursor = {{"afterServerSeq", 0}, {"highWatermarkServerSeq", nullptr}};
  const json chunk_input = {{"segmentId", "seg-1"}, {"index", 3}};
  // Order matters here: the sign-in comes first, the pull follows the push whose record it should
  // return, and the two identical benefit calls use up the two scenario answers in turn.
  auto run = run_program(
      folder.path(),
      {{{"command", "hub_authenticate"},
        {"args", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}}},
       {{"command", "sync_push"},
        {"args", {{"operations", json::array({operation})}, {"syncRequestId", "sync-req-1"}}}},
       {{"command", "sync_pull"},
        {"args", {{"cursor", cursor}, {"limit", 0}, {"allowStoreNetworkSwitch", true}}}},
       {{"command", "hub_appointment_exchange"}, {"args", {{"input", appointment_input}}}},
       {{"command", "hub_benefit_exchange"}, {"args", {{"input", benefit_input}}}},
       {{"command", "hub_benefit_exchange"}, {"args", {{"input", benefit_input}}}},
       {{"command", "voice_read_chunk"}, {"args", {{"input", chunk_input}}}}},
      {"QV_STANDIN_RECORD=" + record.string(), "QV_STANDIN_SCENARIO=" + scenario_file.string()});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  // Guards the fixed indexes below, which follow the command order: 0 is the sign-in, 1 the push,
  // and 6 the voice chunk.
  ASSERT_EQ(answers.size(), 7u) << run.dump();

  // Push: one acknowledgement, the operation applied.
  ASSERT_TRUE(answers[1].contains("resolved")) << answers[1].dump();
  const json& push = answers[1]["resolved"];
  EXPECT_EQ(push["realmId"], realm_id);
  ASSERT_EQ(push["acknowledgements"].size(), 1u) << push.dump();
  EXPECT_EQ(push["acknowledgements"][0]["status"], "applied") << push.dump();
  // Pull: the pushed record comes back.
  ASSERT_TRUE(answers[2].contains("resolved")) << answers[2].dump();
  const json& pull = answers[2]["resolved"];
  ASSERT_EQ(pull["changes"].size(), 1u) << pull.dump();
  EXPECT_EQ(pull["changes"][0]["recordId"], "prog-1");
  // The payload makes the round trip through the hub's storage and comes back equal, the Korean
  // text included.
  EXPECT_EQ(pull["changes"][0]["payload"], operation["payload"]);
  // The hub's answers reach the web client unchanged; a benefit answer with a
  // member of its own is refused by the bridge.
  EXPECT_EQ(answers[3], (json{{"resolved", appointment_answer}}));
  EXPECT_EQ(answers[4], (json{{"resolved", benefit_answer}}));
  ASSERT_TRUE(answers[5].contains("rejected")) << answers[5].dump();
  // The hub did answer this call. The refusal comes from checking the answer, which is why the
  // request still appears among those sent.
  EXPECT_EQ(answers[5]["rejected"]["code"], "BENEFIT_RESPONSE_INVALID");
  EXPECT_EQ(answers[6], (json{{"resolved", chunk_answer}}));

  // What was sent, in order (the launch's readiness probes and the sign-in aside).
  std::vector<json> sent;
  // Filled in step with `sent`, so equal indexes refer to the same request.
  std::vector<std::string> paths;
  for (const auto& request : recorded_requests(record)) {
    auto body = json::parse(request["body"].get<std::string>());
    // How many readiness probes a launch makes is not fixed by this test, so status requests are
    // dropped before the exact comparison.
    if (body["action"] == "status" || body["action"] == "authenticate") continue;
    sent.push_back(std::move(body));
    paths.push_back(request["path"].get<std::string>());
  }
  const json benefit_payload = {{"expected", benefit_input["expected"]},
                                {"request", benefit_input["request"]}};
  // Shows what the program adds or changes. The push gains a last pulled sequence of 0, and the
  // pull gains two empty arrays. The pull's limit of 0 is raised to 1, and allowStoreNetworkSwitch
  // is not passed on.
  const std::vector<json> expected = {
      envelope("sync-push", {{"lastPulledServerSeq", 0},
                             {"operations", json::array({operation})},
                             {"syncRequestId", "sync-req-1"}}),
      envelope("sync-pull", {{"cursor", cursor},
                             {"customerDeviceResults", json::array()},
                             {"customerUseControlAcks", json::array()},
                             {"limit", 1}}),
      envelope("appointment-exchange", appointment_input),
      envelope("benefit-pull", benefit_payload),
      envelope("benefit-pull", benefit_payload),
      envelope("voice-read-chunk", chunk_input),
  };
  // Compares parsed values, so member order plays no part here; count and order of the requests
  // do.
  EXPECT_EQ(sent, expected);
  // Benefit pulls go to a path of their own, while the other actions share the general one.
  EXPECT_EQ(paths, (std::vector<std::string>{"/desktop/v1/rpc", "/desktop/v1/rpc",
                                             "/desktop/v1/rpc", "/desktop/v1/benefits/rpc",
                                             "/desktop/v1/benefits/rpc", "/desktop/v1/rpc"}));
}

}  // namespace

namespace {

// The close request and business exchanges through the real program: the envelope reaches the
// hub unchanged (members beside `expected` and `request` included), the hub's answer reaches the
// web client unchanged, and a refused input sends nothing.
TEST(ProgramExchanges, CloseRequestAndBusinessExchangesSendTheirEnvelopeUnchanged) {
  // A single run with no sign-in is enough here, since the answers to both exchanges come from the
  // scenario.
  TempFolder folder("program-business-exchanges");
  // A made-up identity, not read from the hub. The test is about the envelope passing through
  // unchanged, so the values just have to be recognisable at the other end.
  const json expected = {{"realmId", "realm-x"},        {"storeId", "STORE-DEFAULT"},
                         {"deviceId", "pc-test"},       {"actorId", "STAFF-DEMO-DIRECTOR"},
                         {"authorizationId", "auth-1"}, {"generation", 2}};
  // `trace` sits beside the two known members to show that an unknown one is forwarded and not
  // stripped or refused.
  const json close_input = {
      {"expected", expected},
      {"request",
       {{"action", "push"},
        {"storeId", "STORE-DEFAULT"},
        {"operations", json::array({{{"id", "day-close-request:i-1"}, {"kind", "request"}}})}}},
      {"trace", "kept"}};
  const json business_input = {{"expected", expected},
                               {"request",
                                {{"action", "close.push"},
                                 {"storeId", "STORE-DEFAULT"},
                                 {"close", {{"id", "day-close:i-1"}, {"revision", 1}}},
                                 {"contentHash", "sha256:AAAA"}}}};
  // A bare object without the realm, store or contract members seen in the benefit answer; it is
  // expected back as it is.
  const json close_answer = {{"accepted", json::array({"day-close-request:i-1"})}};
  const json business_answer = {{"acknowledged", true},
                                {"closeId", "day-close:i-1"},
                                {"revision", 1},
                                {"contentHash", "sha256:AAAA"},
                                {"receivedAt", "2026-12-14T06:00:00.000Z"}};
  const json scenario = {{"answers",
                          {{"close-request-exchange", {{"result", close_answer}}},
                           {"business-exchange", {{"result", business_answer}}}}}};
  const auto scenario_file = folder.path() / "scenario.json";
  std::ofstream(scenario_file) << scenario.dump();
  const auto record = folder.path() / "hub-record.jsonl";

  // Two valid calls, then the same two commands with a `request` that is not an object: an array
  // for the first and a string for the second. The identity stays the same, so the shape of
  // `request` is what gets them refused.
  auto run = run_program(
      folder.path(),
      {{{"command", "hub_close_request_exchange"}, {"args", {{"input", close_input}}}},
       {{"command", "hub_business_exchange"}, {"args", {{"input", business_input}}}},
       {{"command", "hub_close_request_exchange"},
        {"args", {{"input", {{"expected", expected}, {"request", json::array()}}}}}},
       {{"command", "hub_business_exchange"},
        {"args", {{"input", {{"expected", expected}, {"request", "close.push"}}}}}}},
      {"QV_STANDIN_RECORD=" + record.string(), "QV_STANDIN_SCENARIO=" + scenario_file.string()});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 4u) << run.dump();
  EXPECT_EQ(answers[0], (json{{"resolved", close_answer}}));
  EXPECT_EQ(answers[1], (json{{"resolved", business_answer}}));
  const json flags = {{"syntheticDataOnly", true}, {"realCustomerDataAllowed", false}};
  // Each command has its own code and message, while the two data flags are common to both
  // refusals.
  json close_refused = {{"code", "INVALID_CLOSE_REQUEST"},
                        {"message", "Invalid store close request"}};
  // update() merges the flags into the object, giving four members; the comparison below would
  // fail on a missing or additional one.
  close_refused.update(flags);
  json business_refused = {{"code", "HQ_REQUEST_INVALID"}, {"message", "Invalid business request"}};
  business_refused.update(flags);
  EXPECT_EQ(answers[2], (json{{"rejected", close_refused}}));
  EXPECT_EQ(answers[3], (json{{"rejected", business_refused}}));

  std::vector<std::string> bodies;
  for (const auto& request : recorded_requests(record)) {
    const auto body = json::parse(request["body"].get<std::string>());
    // Only status requests need skipping, because this run does not sign in.
    if (body["action"] == "status") continue;
    EXPECT_EQ(request["path"], "/desktop/v1/rpc");
    // Keeps the recorded text and not the parsed body, so the comparison below is on bytes. Two
    // entries for four commands also shows that the refused inputs were not sent.
    bodies.push_back(request["body"].get<std::string>());
  }
  // The exact bytes: the envelope's members sorted, the input unchanged as the payload.
  EXPECT_EQ(bodies,
            (std::vector<std::string>{envelope("close-request-exchange", close_input).dump(),
                                      envelope("business-exchange", business_input).dump()}));
}

}  // namespace
