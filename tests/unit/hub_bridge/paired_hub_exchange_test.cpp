// Exchange inputs and the support site answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub_bridge/paired_hub.h"
#include "paired_hub_cases.h"

namespace qv::hub_bridge {
namespace {

using nlohmann::json;
using namespace testing;

// Both checks want "expected" and "request" to be objects and tolerate further members; they
// differ in the error they give and in the size limit, 262144 bytes for a live chart and half of
// that for a close request.
TEST(PairedHubExchange, ChartLiveAndCloseRequest) {
  const Outcome chart{"INVALID_CHART_LIVE_REQUEST", "Invalid live chart request"};
  const Outcome close{"INVALID_CLOSE_REQUEST", "Invalid store close request"};
  // Shared by both tables to show that the set of top-level members is open here, which it is not
  // for a plain appointment.
  const json valid{{"expected", json::object()}, {"request", json::object()}, {"third", 1}};
  // The indented row is longer than the limit as text, but parsing drops its line breaks and
  // blanks. It passes because the value is measured in compact form, not by the bytes that
  // arrived.
  run_table(
      {
          {"third member allowed", valid, PASS},
          {"262144 bytes", exchange_of_size(json::object(), json::object(), 262144), PASS},
          {"262145 bytes", exchange_of_size(json::object(), json::object(), 262145), chart},
          {"262144 bytes read from an indented text",
           json::parse(exchange_of_size(json::object(), json::object(), 262144).dump(4)), PASS},
          {"null", json(), chart},
          {"array", json::array(), chart},
          {"no expected", json{{"request", json::object()}}, chart},
          {"request an array", json{{"expected", json::object()}, {"request", json::array()}},
           chart},
          {"expected null", json{{"expected", nullptr}, {"request", json::object()}}, chart},
      },
      validate_chart_live_input);
  // The same 131072 bytes would be far below the live chart limit, so this table would catch the
  // two limits being mixed up.
  run_table(
      {
          {"third member allowed", valid, PASS},
          {"131072 bytes", exchange_of_size(json::object(), json::object(), 131072), PASS},
          {"131073 bytes", exchange_of_size(json::object(), json::object(), 131073), close},
          {"no request", json{{"expected", json::object()}}, close},
      },
      validate_close_request_input);
}

// The given members go inside "request", where they replace a default of the same name or are
// added; without any, the result is a valid input with no operations.
json appointment(json request_members = {}) {
  json request{{"storeId", "S"}, {"cursor", 0}, {"operations", json::array()}};
  for (auto& [name, value] : request_members.items()) request[name] = value;
  return json{{"expected", json::object()}, {"request", request}};
}

// Here the top level is closed: a third member is refused. The store may be empty but must be a
// string, the cursor must be a whole number from 0 up, and the operations are an array of at most
// 100.
TEST(PairedHubExchange, Appointment) {
  const Outcome bad{"INVALID_APPOINTMENT_REQUEST", "Invalid appointment request"};
  // The padding goes inside "expected", since a pad beside it would be refused as a third member
  // and the row would no longer test the size.
  const json big_expected = [] {
    json input = appointment();
    input["expected"]["pad"] = "";
    // Measured with the pad present but empty: 76 bytes, so 1048576 - 76 = 1048500 letters fill
    // the input to the limit exactly.
    input["expected"]["pad"] = std::string(1048576 - serialised_size(input), 'x');
    return input;
  }();
  json over = big_expected;
  // One letter more gives 1048577 bytes, the first size that is refused.
  over["expected"]["pad"] = big_expected["expected"]["pad"].get<std::string>() + "x";
  // The 100 accepted operations are empty objects, so this check does not ask what an operation
  // contains.
  run_table(
      {
          {"cursor 0, no operations", appointment(), PASS},
          {"empty storeId", appointment({{"storeId", ""}}), PASS},
          {"100 operations", appointment({{"operations", json(many(json::object(), 100))}}), PASS},
          {"101 operations", appointment({{"operations", json(many(json::object(), 101))}}), bad},
          {"cursor -1", appointment({{"cursor", -1}}), bad},
          {"cursor 1.5", appointment({{"cursor", 1.5}}), bad},
          {"cursor digits", appointment({{"cursor", "1"}}), bad},
          {"storeId a number", appointment({{"storeId", 1}}), bad},
          {"operations an object", appointment({{"operations", json::object()}}), bad},
          {"third member", edited(appointment(), [](json& i) { i["x"] = 1; }), bad},
          {"expected an array",
           edited(appointment(), [](json& i) { i["expected"] = json::array(); }), bad},
          {"request not an object", json{{"expected", json::object()}, {"request", 1}}, bad},
          {"1048576 bytes", big_expected, PASS},
          {"1048577 bytes", over, bad},
          {"null", json(), bad},
      },
      validate_appointment_input);
}

// The action is looked at first: a missing or wrong one, or an input that is no object, gets the
// queue message. Only an "exchange" goes on to the appointment rules and can fail with theirs.
TEST(PairedHubExchange, AppointmentEnqueue) {
  const Outcome queue{"INVALID_APPOINTMENT_REQUEST", "Unknown appointment queue action"};
  const Outcome bad{"INVALID_APPOINTMENT_REQUEST", "Invalid appointment request"};
  // Adds two members at the top level, which the plain appointment check would refuse, so the
  // passing row shows that queue inputs are looser there.
  const auto with_action = [](json action) {
    return edited(appointment(), [&](json& i) {
      i["action"] = action;
      i["note"] = "extra members are allowed here";
    });
  };
  // The last two rows have a correct action and break one appointment rule each, which proves that
  // those rules still apply behind the queue check.
  run_table(
      {
          {"exchange with extra members", with_action("exchange"), PASS},
          {"exchange followed by a blank", with_action("exchange "), queue},
          {"no action", appointment(), queue},
          {"action not a string", with_action(1), queue},
          {"not an object", json(), queue},
          {"exchange without expected",
           edited(with_action("exchange"), [](json& i) { i.erase("expected"); }), bad},
          {"exchange with a bad cursor",
           edited(with_action("exchange"), [](json& i) { i["request"]["cursor"] = -1; }), bad},
      },
      validate_appointment_enqueue_input);
}

// Exactly six members are expected, and the generation is 2^53 - 1, the largest value accepted;
// one more is refused. The storeId must equal the one in the request that customer_data() builds.
json identity() {
  return json{{"realmId", "realm"},        {"storeId", "STORE-1"},
              {"deviceId", "pc-1"},        {"actorId", "staff-1"},
              {"authorizationId", "auth"}, {"generation", 9007199254740991ULL}};
}

// The default request names the same store as identity(), so a row that changes only the identity
// does not also break the match by accident, except where the storeId itself is changed.
json customer_data(json expected, json request = {{"storeId", "STORE-1"}, {"action", "list"}}) {
  return json{{"expected", std::move(expected)}, {"request", std::move(request)}};
}

// Ties the request to the identity: both must name the same store, letter case included. The
// identity may neither lack a member nor have an extra one.
TEST(PairedHubExchange, CustomerDataRequest) {
  const Outcome bad{"INVALID_CUSTOMER_DATA_REQUEST", "Invalid customer data request"};
  // Replaces one of the six identity members, or adds a seventh when the name is new, as the
  // "extra" row does.
  const auto expected_with = [](const char* member, json value) {
    return customer_data(edited(identity(), [&](json& e) { e[member] = value; }));
  };
  // The pad sits in "request" because the identity takes no seventh member and the top level no
  // third one.
  const json at_limit = [] {
    json input = customer_data(identity());
    input["request"]["pad"] = "";
    input["request"]["pad"] = std::string(1048576 - serialised_size(input), 'x');
    return input;
  }();
  json over = at_limit;
  over["request"]["pad"] = at_limit["request"]["pad"].get<std::string>() + "x";
  // Text lengths use ASCII letters, so 2048 letters are 2048 units and pass while 2049 fail. The
  // generation must be an integer in JSON as well: 1.0 is refused although its value is whole.
  run_table(
      {
          {"valid", customer_data(identity()), PASS},
          {"third member", edited(customer_data(identity()), [](json& i) { i["x"] = 1; }), bad},
          {"expected storeId with trailing blank", expected_with("storeId", "STORE-1 "), bad},
          {"request storeId differs in case", customer_data(identity(), {{"storeId", "store-1"}}),
           bad},
          {"request storeId absent", customer_data(identity(), json::object()), bad},
          {"request not an object", customer_data(identity(), json::array()), bad},
          {"seventh member", expected_with("extra", 1), bad},
          {"a member missing",
           customer_data(edited(identity(), [](json& e) { e.erase("deviceId"); })), bad},
          {"generation 2^53", expected_with("generation", 9007199254740992ULL), bad},
          {"generation 1.0", expected_with("generation", json::parse("1.0")), bad},
          {"realmId empty", expected_with("realmId", ""), bad},
          {"actorId of 2048 units", expected_with("actorId", std::string(2048, 'a')), PASS},
          {"actorId of 2049 units", expected_with("actorId", std::string(2049, 'a')), bad},
          {"authorizationId not a string", expected_with("authorizationId", 1), bad},
          {"1048576 bytes", at_limit, PASS},
          {"1048577 bytes", over, bad},
          {"null", json(), bad},
      },
      validate_customer_data_request_input);
}

// "request" may hold nothing but its action, spelled exactly, whereas "expected" may have more
// members than the store.
TEST(PairedHubExchange, SupportSiteInput) {
  const Outcome bad{"HQ_STORE_SUPPORT_SITE_INVALID", "Invalid support site request"};
  const json valid{{"expected", {{"storeId", "S"}}}, {"request", {{"action", "start"}}}};
  // Since "request" refuses any further member, the padding goes into "expected": 66 bytes with an
  // empty pad, so 8192 - 66 = 8126 letters.
  const json at_limit = [&] {
    json input = valid;
    input["expected"]["pad"] = "";
    input["expected"]["pad"] = std::string(8192 - serialised_size(input), 'x');
    return input;
  }();
  json over = at_limit;
  over["expected"]["pad"] = at_limit["expected"]["pad"].get<std::string>() + "x";
  // The row without "expected" carries an "x" in its place, so it still has two members and
  // counting them would not be enough to refuse it.
  run_table(
      {
          {"valid", valid, PASS},
          {"8192 bytes", at_limit, PASS},
          {"8193 bytes", over, bad},
          {"request with reason", edited(valid, [](json& i) { i["request"]["reason"] = "x"; }),
           bad},
          {"capitalised action", edited(valid, [](json& i) { i["request"]["action"] = "Start"; }),
           bad},
          {"action with trailing blank",
           edited(valid, [](json& i) { i["request"]["action"] = "start "; }), bad},
          {"third member", edited(valid, [](json& i) { i["x"] = 1; }), bad},
          {"no expected", json{{"request", {{"action", "start"}}}, {"x", json::object()}}, bad},
          {"expected an array", edited(valid, [](json& i) { i["expected"] = json::array(); }), bad},
          {"null", json(), bad},
      },
      validate_support_site_input);
}

// The address is accepted only in one form: the fixed prefix, a token of 43 URL-safe base64
// characters and the exact port text, with nothing after it. The state must be "opened" as well.
TEST(PairedHubExchange, SupportSiteHandoffUrl) {
  const Outcome bad{"HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE",
                    "공식 제보 사이트 주소를 확인하지 못했습니다."};
  // Five characters that cover upper and lower case, a digit, "-" and "_", then 38 times "z",
  // which makes 43.
  const std::string token = padded("Ab0-_", 43, 'z');
  const std::string prefix(SUPPORT_SITE_HANDOFF_PREFIX);
  // Both arguments are JSON values rather than strings, so that a row can put a number where the
  // address belongs.
  const auto answer = [](json url, json state = "opened") {
    return json{{"ok", true}, {"data", {{"state", state}, {"url", url}, {"expiresAt", "t"}}}};
  };
  const std::string good = prefix + token + "&bridgePort=43184";
  // Rows with a forbidden character first drop one from the token, which keeps it at 43: they fail
  // for the character and not for the length. In the plain http row, substr(5) cuts off as many
  // characters as "https" has before "http" is put in front.
  run_table(
      {
          {"exact form", answer(good), PASS},
          {"state closed", answer(good, "closed"), bad},
          {"state missing", edited(answer(good), [](json& a) { a["data"].erase("state"); }), bad},
          {"token of 42", answer(prefix + token.substr(1) + "&bridgePort=43184"), bad},
          {"token of 44", answer(prefix + token + "z&bridgePort=43184"), bad},
          {"token with +", answer(prefix + "+" + token.substr(1) + "&bridgePort=43184"), bad},
          {"token with /", answer(prefix + "/" + token.substr(1) + "&bridgePort=43184"), bad},
          {"token with =", answer(prefix + token.substr(1) + "=&bridgePort=43184"), bad},
          {"headquarters port", answer(prefix + token + "&bridgePort=43194"), bad},
          {"port with a leading zero", answer(prefix + token + "&bridgePort=043184"), bad},
          {"text after the port", answer(prefix + token + "&bridgePort=43184&x=1"), bad},
          {"no port", answer(prefix + token), bad},
          {"another host",
           answer("https://evil.example/roradeve/support/send#handoff=" + token +
                  "&bridgePort=43184"),
           bad},
          {"plain http", answer("http" + prefix.substr(5) + token + "&bridgePort=43184"), bad},
          {"url not a string", answer(5), bad},
          {"data not an object", json{{"data", "x"}}, bad},
          {"not an object", json::array(), bad},
      },
      support_site_handoff_url);
  // The address is handed back whole and unchanged, token and port included.
  EXPECT_EQ(*support_site_handoff_url(answer(good)), good);
}

}  // namespace
}  // namespace qv::hub_bridge
