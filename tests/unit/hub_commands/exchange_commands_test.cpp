// Exchange envelopes (customer data requests, daily closes, business,
// benefits, appointments) and the support site hand-off.
#include "hub_commands/exchange_commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include "bridge_cases.h"
#include "hub_bridge/paired_hub.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::argument_error;
using testing::call_command;
using testing::command_error;
using testing::headless_app;
using testing::padded_to;
using testing::RecordingBridge;
using testing::refuses;
using testing::run_bridge_cases;
using testing::sends;

// Checks the exchange commands in two ways. The envelope commands run through case tables that
// expect one hub operation with an exact payload or an exact error; session_identity supplies the
// six "expected" members, and the tests alter a valid input to break one rule at a time. The
// support site has a second step after the hub replies, so run_support_site calls its handler with
// a recording bridge and a recording opener. A valid request goes to the hub, and only a reply
// with a well-formed address reaches the opener, whose result decides the final answer.
json session_identity(json generation = 4) {
  return {{"realmId", "demo-0123456789abcdef"},
          {"storeId", "STORE-DEFAULT"},
          {"deviceId", "pc-1"},
          {"actorId", "STAFF-DEMO-DIRECTOR"},
          {"authorizationId", "auth-1"},
          {"generation", generation}};
}

// Unlike the close and business exchanges, this envelope is closed: two members outside and six in
// "expected". The storeId of the request must also equal the one in "expected", letter case
// included.
TEST(CustomerDataRequestExchange, EnvelopeRules) {
  const json refused =
      command_error("INVALID_CUSTOMER_DATA_REQUEST", "Invalid customer data request");
  const json request = {{"action", "status"}, {"storeId", "STORE-DEFAULT"}, {"requestId", "r1"}};
  // Each call builds a fresh input. The patches follow merge-patch rules, so {{"generation",
  // nullptr}} removes the member rather than setting it to null.
  const auto input = [&](json expected_patch = json::object(),
                         json request_patch = json::object()) {
    json expected = session_identity();
    expected.merge_patch(expected_patch);
    json r = request;
    r.merge_patch(request_patch);
    return json{{"expected", expected}, {"request", r}};
  };
  json seventh = input();
  seventh["expected"]["extra"] = 1;
  json third = input();
  third["trace"] = "t";
  std::string hangul;
  // 2048 characters of three UTF-8 bytes each make 6144 bytes but only 2048 UTF-16 units. The row
  // passes, so the limit is not counted in bytes.
  for (int i = 0; i < 2048; ++i) hangul += "가";
  std::string astral;
  // Each of these characters takes two UTF-16 units, so 1025 of them make 2050. Counted as
  // characters the text would be well under 2048, so its refusal shows that units are counted.
  for (int i = 0; i < 1025; ++i) astral += "😀";
  // The padding goes inside "request" because an extra member in "expected" or in the envelope
  // would be refused for its shape.
  const json at_limit = padded_to(input(), 1048576, "/request/note");
  // Generation runs from 0 to 2^53-1, the range in which a double holds each whole number without
  // two of them colliding; 2^53 is the first value refused. A deviceId may be neither empty nor
  // end in a blank.
  run_bridge_cases(
      hub_customer_data_request_exchange, "hub_customer_data_request_exchange",
      {
          sends("valid", {{"input", input()}}, "customer-data-request-exchange", input()),
          sends("generation 0", {{"input", input({{"generation", 0}})}},
                "customer-data-request-exchange", input({{"generation", 0}})),
          sends("generation 2^53-1", {{"input", input({{"generation", 9007199254740991}})}},
                "customer-data-request-exchange", input({{"generation", 9007199254740991}})),
          sends("realmId of 2048 BMP characters", {{"input", input({{"realmId", hangul}})}},
                "customer-data-request-exchange", input({{"realmId", hangul}})),
          sends("1048576 bytes", {{"input", at_limit}}, "customer-data-request-exchange", at_limit),
          refuses("1048577 bytes", {{"input", padded_to(input(), 1048577, "/request/note")}},
                  refused),
          refuses("realmId of 2050 UTF-16 units", {{"input", input({{"realmId", astral}})}},
                  refused),
          refuses("a third member", {{"input", third}}, refused),
          refuses("no generation", {{"input", input({{"generation", nullptr}})}}, refused),
          refuses("a seventh member", {{"input", seventh}}, refused),
          refuses("empty deviceId", {{"input", input({{"deviceId", ""}})}}, refused),
          refuses("deviceId with a trailing blank", {{"input", input({{"deviceId", "pc-1 "}})}},
                  refused),
          refuses("generation -1", {{"input", input({{"generation", -1}})}}, refused),
          refuses("generation 1.5", {{"input", input({{"generation", 1.5}})}}, refused),
          refuses("generation 2^53", {{"input", input({{"generation", 9007199254740992}})}},
                  refused),
          refuses("store differs in case",
                  {{"input", input(json::object(), {{"storeId", "store-default"}})}}, refused),
          argument_error("no input key", json::object()),
      });
}

TEST(CloseRequestExchange, ObjectsAndSize) {
  const json refused = command_error("INVALID_CLOSE_REQUEST", "Invalid store close request");
  // The extra "receipts" and "events" members show that this envelope is open: they reach the hub
  // as they came.
  const json base = {{"expected", session_identity()},
                     {"request", {{"action", "close.submit"}}},
                     {"receipts", json::array({"r1"})},
                     {"events", json::array()}};
  const json at_limit = padded_to(base, 131072, "/request/note");
  run_bridge_cases(
      hub_close_request_exchange, "hub_close_request_exchange",
      {
          sends("further members sent unchanged", {{"input", base}}, "close-request-exchange",
                base),
          sends("131072 bytes", {{"input", at_limit}}, "close-request-exchange", at_limit),
          refuses("131073 bytes", {{"input", padded_to(base, 131073, "/request/note")}}, refused),
          refuses("request an array",
                  {{"input", {{"expected", json::object()}, {"request", json::array()}}}}, refused),
          refuses("no expected", {{"input", {{"request", json::object()}}}}, refused),
          refuses("null", {{"input", nullptr}}, refused),
      });
}

TEST(BusinessExchange, ObjectsAndSize) {
  const json refused = command_error("HQ_REQUEST_INVALID", "Invalid business request");
  // Two empty objects are enough, so neither an identity nor an action is required before sending.
  const json empty = {{"expected", json::object()}, {"request", json::object()}};
  const json base = {{"expected", session_identity()},
                     {"request", {{"action", "program.proposals.list"}}},
                     {"trace", "t"}};
  const json at_limit = padded_to(base, 1048576, "/request/note");
  run_bridge_cases(
      hub_business_exchange, "hub_business_exchange",
      {
          sends("empty objects", {{"input", empty}}, "business-exchange", empty),
          sends("further members", {{"input", base}}, "business-exchange", base),
          sends("1048576 bytes", {{"input", at_limit}}, "business-exchange", at_limit),
          refuses("1048577 bytes", {{"input", padded_to(base, 1048577, "/request/note")}}, refused),
          refuses("request an array",
                  {{"input", {{"expected", json::object()}, {"request", json::array()}}}}, refused),
          refuses("expected a text", {{"input", {{"expected", "x"}, {"request", json::object()}}}},
                  refused),
          refuses("an array", {{"input", json::array({empty})}}, refused),
          argument_error("no input key", json::object()),
      });
}

// The request needs a text storeId, a whole cursor of at least 0 and a list of at most 100
// operations. An empty storeId passes even though "expected" names STORE-DEFAULT. The envelope
// admits two members, so an action beside them is refused.
TEST(AppointmentExchange, EnvelopeRules) {
  const json refused = command_error("INVALID_APPOINTMENT_REQUEST", "Invalid appointment request");
  const auto input = [](json request_patch = json::object()) {
    json request = {{"storeId", "STORE-DEFAULT"}, {"cursor", 12}, {"operations", json::array()}};
    request.merge_patch(request_patch);
    return json{{"expected", session_identity()}, {"request", request}};
  };
  json with_action = input();
  with_action["action"] = "exchange";
  json no_operations = input();
  no_operations["request"].erase("operations");
  // 100 is the last accepted length and 101 the first refused one. The entries are copies of one
  // object, so repeated ids do not cause a refusal.
  const json hundred = input({{"operations", json(std::vector<json>(100, json{{"id", "a"}}))}});
  const json hundred_one = input({{"operations", json(std::vector<json>(101, json{{"id", "a"}}))}});
  const json at_limit = padded_to(input(), 1048576, "/request/page");
  run_bridge_cases(
      hub_appointment_exchange, "hub_appointment_exchange",
      {
          sends("valid", {{"input", input()}}, "appointment-exchange", input()),
          sends("cursor 0 and an empty store", {{"input", input({{"cursor", 0}, {"storeId", ""}})}},
                "appointment-exchange", input({{"cursor", 0}, {"storeId", ""}})),
          sends("100 operations", {{"input", hundred}}, "appointment-exchange", hundred),
          sends("1048576 bytes", {{"input", at_limit}}, "appointment-exchange", at_limit),
          refuses("1048577 bytes", {{"input", padded_to(input(), 1048577, "/request/page")}},
                  refused),
          refuses("101 operations", {{"input", hundred_one}}, refused),
          refuses("a third member", {{"input", with_action}}, refused),
          refuses("cursor -1", {{"input", input({{"cursor", -1}})}}, refused),
          refuses("cursor 1.5", {{"input", input({{"cursor", 1.5}})}}, refused),
          refuses("cursor a text", {{"input", input({{"cursor", "12"}})}}, refused),
          refuses("no cursor", {{"input", input({{"cursor", nullptr}})}}, refused),
          refuses("store a number", {{"input", input({{"storeId", 1}})}}, refused),
          refuses("no operations", {{"input", no_operations}}, refused),
          refuses("expected null",
                  {{"input", {{"expected", nullptr}, {"request", input()["request"]}}}}, refused),
      });
}

// The action "pull" becomes the operation "benefit-pull", and the payload keeps "request" and
// "expected" without the action.
TEST(BenefitExchange, ActionTravelsAsTheOperationAndTheRestAsPayload) {
  // These errors repeat the code as the message and carry two flags besides, and the rows compare
  // the whole object.
  const json invalid = {{"code", "INVALID_BENEFIT_REQUEST"},
                        {"message", "INVALID_BENEFIT_REQUEST"},
                        {"realCustomerDataAllowed", false},
                        {"syntheticDataOnly", true}};
  json too_large = invalid;
  too_large["code"] = too_large["message"] = "BENEFIT_REQUEST_TOO_LARGE";
  const auto benefit = [](std::string action, json request) {
    return json{{"action", action}, {"request", request}, {"expected", session_identity(0)}};
  };
  const json pull = benefit("pull", {{"customerId", "C1"}, {"after", 0}, {"limit", 50}});
  const json push = benefit("push", {{"customerId", "C1"}, {"transaction", {{"id", "t1"}}}});
  // Empty objects are accepted for both members of a resolve. Their type is what counts, as the
  // row with a list for "resolution" shows.
  const json resolve = benefit(
      "resolve",
      {{"customerId", "C1"}, {"transaction", json::object()}, {"resolution", json::object()}});
  const auto payload_of = [](const json& input) {
    return json{{"request", input["request"]}, {"expected", input["expected"]}};
  };
  json pull_limit = pull;
  // 50.0 is stored as a floating-point number, yet it passes at the upper limit; 0 and 51 are
  // refused on either side of the range.
  pull_limit["request"]["limit"] = 50.0;
  json limit_zero = pull;
  limit_zero["request"]["limit"] = 0;
  json limit_51 = pull;
  limit_51["request"]["limit"] = 51;
  json extra = pull;
  extra["trace"] = 1;
  json capital = pull;
  capital["action"] = "Pull";
  json list_resolution = resolve;
  list_resolution["request"]["resolution"] = json::array();
  json null_transaction = push;
  null_transaction["request"]["transaction"] = nullptr;
  // 6291456 is 6 * 1048576. The limit is taken on the input with its action, so the payload sent
  // for this row is a little smaller than the limit.
  const json at_limit = padded_to(push, 6291456, "/request/transaction/note");
  // Shape is checked before size: "Pull" in an input of 7 * 1048576 bytes gives the invalid error,
  // not the too-large one. A well-formed input one byte over the limit gets the too-large error.
  run_bridge_cases(
      hub_benefit_exchange, "hub_benefit_exchange",
      {
          sends("pull", {{"input", pull}}, "benefit-pull", payload_of(pull)),
          sends("limit 50.0", {{"input", pull_limit}}, "benefit-pull", payload_of(pull_limit)),
          sends("push", {{"input", push}}, "benefit-push", payload_of(push)),
          sends("resolve", {{"input", resolve}}, "benefit-resolve", payload_of(resolve)),
          sends("6291456 bytes", {{"input", at_limit}}, "benefit-push", payload_of(at_limit)),
          refuses("6291457 bytes",
                  {{"input", padded_to(push, 6291457, "/request/transaction/note")}}, too_large),
          refuses("malformed and too large",
                  {{"input", padded_to(capital, 7 * 1048576, "/request/note")}}, invalid),
          refuses("limit 0", {{"input", limit_zero}}, invalid),
          refuses("limit 51", {{"input", limit_51}}, invalid),
          refuses("an extra member", {{"input", extra}}, invalid),
          refuses("Pull", {{"input", capital}}, invalid),
          refuses("resolution a list", {{"input", list_resolution}}, invalid),
          refuses("transaction null", {{"input", null_transaction}}, invalid),
          refuses("null", {{"input", nullptr}}, invalid),
          argument_error("no input key", json::object()),
      });
}

// The support site: a recording bridge answering `hub_answer`, and an opener
// that records the addresses it was given.
struct SupportSiteRun {
  framework::CommandResult answer;
  // What the bridge was asked to send, copied out of the recorder, which ends with the run.
  std::vector<testing::SentOperation> sent;
  std::vector<std::string> opened;
};

// Runs the handler once on a new app and gathers what each side saw. `hub_answer` is the reply the
// bridge gives and may itself be an error; with `opener_fails` the opener reports a failure.
SupportSiteRun run_support_site(const json& args, hub_wire::BridgeResult hub_answer,
                                bool opener_fails = false) {
  auto app = headless_app();
  RecordingBridge recorder(std::move(hub_answer));
  SupportSiteRun run;
  auto opener = [&](framework::App&, const std::string& url) -> Result<> {
    // Recorded before the failure is returned, so a failed opening also leaves its address in the
    // list.
    run.opened.push_back(url);
    if (opener_fails) return fail("URL_OPEN_FAILED", "no browser");
    return {};
  };
  // The opener refers to `run` and `opener_fails` on this stack frame, so the handler must not be
  // called after the function returns.
  auto handler = hub_store_support_site(recorder.bridge(), opener);
  run.answer = call_command(*app, handler, "hub_store_support_site", args);
  run.sent = recorder.sent();
  return run;
}

// 26 letters, 10 digits, two signs and 5 more letters make the 43 characters that the accepted
// address carries; 42 and 44 are refused further down.
const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";  // 43

json hub_answer_with(const std::string& url, const std::string& state = "opened") {
  return {{"ok", true},
          {"data", {{"state", state}, {"url", url}, {"expiresAt", "2026-12-13T23:00:00Z"}}}};
}

TEST(SupportSite, RequestShapeAndSize) {
  const json refused =
      command_error("HQ_STORE_SUPPORT_SITE_INVALID", "Invalid support site request");
  const json valid = {{"expected", session_identity()}, {"request", {{"action", "start"}}}};
  // The padding goes into "expected" because "request" may hold the action and nothing else.
  const json at_limit = padded_to(valid, 8192, "/expected/note");
  json third = valid;
  third["trace"] = 1;
  struct Case {
    const char* name;
    json input;
    bool sent;
  };
  // The "no expected" row still has two members, so it fails for the missing name and not for the
  // member count. "Start" and "start " show that the action must match exactly.
  const Case cases[] = {
      {"valid", valid, true},
      {"8192 bytes", at_limit, true},
      {"8193 bytes", padded_to(valid, 8193, "/expected/note"), false},
      {"a third member", third, false},
      {"request with a second member",
       {{"expected", json::object()}, {"request", {{"action", "start"}, {"x", 1}}}},
       false},
      {"Start", {{"expected", json::object()}, {"request", {{"action", "Start"}}}}, false},
      {"trailing blank",
       {{"expected", json::object()}, {"request", {{"action", "start "}}}},
       false},
      {"no expected", {{"request", {{"action", "start"}}}, {"extra", json::object()}}, false},
  };
  const std::string url =
      std::string(hub_bridge::SUPPORT_SITE_HANDOFF_PREFIX) + kToken + "&bridgePort=43184";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_support_site({{"input", c.input}}, hub_answer_with(url));
    if (c.sent) {
      ASSERT_EQ(run.sent.size(), 1u);
      EXPECT_EQ(run.sent[0].action, "store-support-site");
      // Unlike the benefit exchange, the input goes out whole, action included.
      EXPECT_EQ(run.sent[0].payload, c.input);
      EXPECT_TRUE(run.answer.has_value());
    } else {
      // A refused request must touch neither the hub nor the opener.
      EXPECT_TRUE(run.sent.empty());
      ASSERT_FALSE(run.answer.has_value());
      EXPECT_EQ(run.answer.error(), refused);
      EXPECT_TRUE(run.opened.empty());
    }
  }
}

TEST(SupportSite, OpensOnlyAWellFormedHandOffAndNeverAnswersIt) {
  const json input = {{"expected", session_identity()}, {"request", {{"action", "start"}}}};
  const std::string prefix(hub_bridge::SUPPORT_SITE_HANDOFF_PREFIX);
  const json bad_response = command_error("HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE",
                                          "공식 제보 사이트 주소를 확인하지 못했습니다.");
  const std::string good = prefix + kToken + "&bridgePort=43184";
  struct Case {
    const char* name;
    json hub_answer;
  };
  // Each row spoils one part of a reply that would pass. Taking the first character off the token
  // leaves 42, so adding "=" or "+" brings it back to 43 and only the added character is at fault.
  // The port row differs from the accepted 43184 by one digit. A reply without "data" gets the
  // same error as a bad address.
  const Case refused[] = {
      {"state not opened", hub_answer_with(good, "pending")},
      {"another host", hub_answer_with("https://www.example.org/roradeve/support/send#handoff=" +
                                       kToken + "&bridgePort=43184")},
      {"another path", hub_answer_with(prefix.substr(0, prefix.find("/send")) +
                                       "/other#handoff=" + kToken + "&bridgePort=43184")},
      {"token of 42", hub_answer_with(prefix + kToken.substr(1) + "&bridgePort=43184")},
      {"token of 44", hub_answer_with(prefix + kToken + "x&bridgePort=43184")},
      {"token with =", hub_answer_with(prefix + kToken.substr(1) + "=&bridgePort=43184")},
      {"token with +", hub_answer_with(prefix + kToken.substr(1) + "+&bridgePort=43184")},
      {"headquarters port", hub_answer_with(prefix + kToken + "&bridgePort=43194")},
      {"no port", hub_answer_with(prefix + kToken)},
      {"no data", json{{"ok", true}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto run = run_support_site({{"input", input}}, c.hub_answer);
    ASSERT_FALSE(run.answer.has_value());
    EXPECT_EQ(run.answer.error(), bad_response);
    EXPECT_TRUE(run.opened.empty());
  }

  auto run = run_support_site({{"input", input}}, hub_answer_with(good));
  ASSERT_TRUE(run.answer.has_value()) << run.answer.error().dump();
  // The address carries the hand-off token, so the answer keeps the state and expiry but has no
  // url.
  EXPECT_EQ(
      *run.answer,
      (json{{"ok", true}, {"data", {{"state", "opened"}, {"expiresAt", "2026-12-13T23:00:00Z"}}}}));
  EXPECT_EQ(run.opened, std::vector<std::string>{good});
}

TEST(SupportSite, ShellAndBridgeFailures) {
  const json input = {{"expected", json::object()}, {"request", {{"action", "start"}}}};
  const std::string good =
      std::string(hub_bridge::SUPPORT_SITE_HANDOFF_PREFIX) + kToken + "&bridgePort=43184";
  // The address is good, so the failure comes from the opener; its own URL_OPEN_FAILED is replaced
  // by the command's error.
  auto shell_failed = run_support_site({{"input", input}}, hub_answer_with(good), true);
  ASSERT_FALSE(shell_failed.answer.has_value());
  EXPECT_EQ(shell_failed.answer.error(), command_error("HQ_STORE_SUPPORT_SITE_OPEN_FAILED",
                                                       "공식 제보 사이트를 열지 못했습니다."));

  const json hub_error = hub_wire::bridge_error_payload("DESKTOP_BRIDGE_READ_FAILED");
  // An error from the bridge is passed on unchanged, and with no address to check nothing is
  // opened.
  auto bridge_failed = run_support_site({{"input", input}}, fail_with_payload(hub_error));
  ASSERT_FALSE(bridge_failed.answer.has_value());
  EXPECT_EQ(bridge_failed.answer.error(), hub_error);
  EXPECT_TRUE(bridge_failed.opened.empty());

  // A missing "input" key fails with a plain string before the hub is called, although the
  // prepared reply is good.
  auto no_input = run_support_site(json::object(), hub_answer_with(good));
  ASSERT_FALSE(no_input.answer.has_value());
  EXPECT_TRUE(no_input.answer.error().is_string());
  EXPECT_TRUE(no_input.sent.empty());
}

}  // namespace
}  // namespace qv::hub_commands
