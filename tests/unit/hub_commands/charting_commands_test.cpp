// Chart live exchange and edit session: shape rules, then one operation.
#include "hub_commands/charting_commands.h"

#include <gtest/gtest.h>

#include "bridge_cases.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::argument_error;
using testing::command_error;
using testing::padded_to;
using testing::refuses;
using testing::run_bridge_cases;
using testing::sends;
using testing::text_of;

// Runs two commands through tables of cases, where a row expects one hub operation with an exact
// payload, an exact error, or the argument error for a missing key. The live exchange passes the
// value of "input" on as the payload, while the edit session sends its request wrapped under a
// "request" key. Many rows change one thing in a valid request, so a failure points at one rule.
// Pairs such as 262144 and 262145 bytes fix where a limit lies.
TEST(ChartLiveExchange, SendsAnObjectOfTwoObjectsUnchangedUpToItsSize) {
  const json live_error = command_error("INVALID_CHART_LIVE_REQUEST", "Invalid live chart request");
  const json base = {{"expected", {{"storeId", "S1"}}}, {"request", {{"customerId", "C1"}}}};
  // The padding goes inside "request", so both required members stay objects and size alone
  // separates this row from the 262145-byte one.
  const json at_limit = padded_to(base, 262144, "/request/note");
  // The envelope is open: a third member beside "expected" and "request" is sent on too.
  json with_extra = base;
  with_extra["clientTrace"] = "t-1";
  // A null "input" gets the command's own error, but a missing "input" key is expected to give the
  // argument error. Both members must be objects, so an array for "request" and a text for
  // "expected" are refused.
  run_bridge_cases(
      hub_chart_live_exchange, "hub_chart_live_exchange",
      {
          sends("expected and request objects", {{"input", base}}, "chart-live-exchange", base),
          sends("further members pass", {{"input", with_extra}}, "chart-live-exchange", with_extra),
          sends("exactly 262144 bytes", {{"input", at_limit}}, "chart-live-exchange", at_limit),
          refuses("262145 bytes", {{"input", padded_to(base, 262145, "/request/note")}},
                  live_error),
          refuses("null", {{"input", nullptr}}, live_error),
          refuses("an array", {{"input", json::array({base})}}, live_error),
          refuses("no expected", {{"input", {{"request", json::object()}}}}, live_error),
          refuses("request an array",
                  {{"input", {{"expected", json::object()}, {"request", json::array()}}}},
                  live_error),
          refuses("expected a text", {{"input", {{"expected", "S1"}, {"request", json::object()}}}},
                  live_error),
          argument_error("no input key", json::object()),
      });
}

// Pins the order of two checks: a request with the action "grab" and the member "realmId" breaks
// both, and the unsupported member is the one reported. The rules have different messages, so
// changing their order can change what the caller sees.
TEST(EditSession, RulesInOrderThenTheRequestWrapped) {
  const auto invalid = [](const char* message) {
    return command_error("INVALID_ARGUMENT", message);
  };
  // Valid without a leaseId, which heartbeat, release and request-handoff need.
  const json acquire = {{"action", "acquire"},
                        {"customerId", "C1"},
                        {"recordId", "R1"},
                        {"recordKind", "careRecord"}};
  // Copies the acquire request, so no row affects another; {"customerId": 12} swaps one member and
  // keeps the other three.
  const auto with = [&](json patch) {
    json request = acquire;
    request.merge_patch(patch);  // a null in `patch` removes the member
    return request;
  };
  const json presence = with({{"action", "presence"}});
  const json heartbeat = with({{"action", "heartbeat"},
                               {"leaseId", "L1"},
                               {"generation", 3},
                               {"acknowledgedOperationId", 7}});
  // The row passes with its blanks still in the payload, so the value is sent untrimmed, yet a
  // customerId of blanks alone is refused.
  const std::string padded_id = " " + text_of(254) + " ";  // 256 bytes, blanks included
  json generation_max = acquire;
  // 2^64-1 is the largest value a 64-bit unsigned integer holds, and parsing the text stores it as
  // an unsigned number.
  generation_max["generation"] = json::parse("18446744073709551615");
  json generation_null = acquire;
  // Set directly because merge_patch would remove the member, and a request without a generation
  // is accepted while a null one is not.
  generation_null["generation"] = nullptr;

  // Generation is judged by its stored number type as well as its value: 0 passes, -1 and 1.5 do
  // not, and 2.0 is refused because it is held as a floating-point number although it has no
  // fraction. Action names are case-sensitive, so "Acquire" is refused. A missing action gives the
  // same error as an unknown one.
  run_bridge_cases(
      hub_edit_session, "hub_edit_session",
      {
          sends("presence", {{"request", presence}}, "edit-session", {{"request", presence}}),
          sends("acquire without leaseId", {{"request", acquire}}, "edit-session",
                {{"request", acquire}}),
          sends("heartbeat with every member", {{"request", heartbeat}}, "edit-session",
                {{"request", heartbeat}}),
          sends("customerId of 256 bytes with blanks",
                {{"request", with({{"customerId", padded_id}})}}, "edit-session",
                {{"request", with({{"customerId", padded_id}})}}),
          sends("generation 0", {{"request", with({{"generation", 0}})}}, "edit-session",
                {{"request", with({{"generation", 0}})}}),
          sends("generation 2^64-1", {{"request", generation_max}}, "edit-session",
                {{"request", generation_max}}),
          refuses("not an object", {{"request", "acquire"}},
                  invalid("edit session request must be an object")),
          refuses("null", {{"request", nullptr}},
                  invalid("edit session request must be an object")),
          refuses("unknown member before a bad action",
                  {{"request", with({{"action", "grab"}, {"realmId", "X"}})}},
                  invalid("edit session request contains unsupported fields")),
          refuses("capitalised action", {{"request", with({{"action", "Acquire"}})}},
                  invalid("edit session action is not supported")),
          refuses("no action", {{"request", with({{"action", nullptr}})}},
                  invalid("edit session action is not supported")),
          refuses("customerId of 257 bytes", {{"request", with({{"customerId", text_of(257)}})}},
                  invalid("customerId is required")),
          refuses("customerId of blanks", {{"request", with({{"customerId", "   "}})}},
                  invalid("customerId is required")),
          refuses("customerId a number", {{"request", with({{"customerId", 12}})}},
                  invalid("customerId is required")),
          refuses("no recordId", {{"request", with({{"recordId", nullptr}})}},
                  invalid("recordId is required")),
          refuses("another record kind", {{"request", with({{"recordKind", "visit"}})}},
                  invalid("edit session recordKind must be careRecord or chartSession")),
          refuses("no record kind", {{"request", with({{"recordKind", nullptr}})}},
                  invalid("edit session recordKind must be careRecord or chartSession")),
          refuses("heartbeat without leaseId", {{"request", with({{"action", "heartbeat"}})}},
                  invalid("leaseId is required")),
          refuses("release with a blank leaseId",
                  {{"request", with({{"action", "release"}, {"leaseId", " "}})}},
                  invalid("leaseId is required")),
          refuses("request-handoff without leaseId",
                  {{"request", with({{"action", "request-handoff"}})}},
                  invalid("leaseId is required")),
          refuses("generation -1", {{"request", with({{"generation", -1}})}},
                  invalid("edit session generation must be an unsigned integer")),
          refuses("generation 1.5", {{"request", with({{"generation", 1.5}})}},
                  invalid("edit session generation must be an unsigned integer")),
          refuses("generation 2.0", {{"request", with({{"generation", 2.0}})}},
                  invalid("edit session generation must be an unsigned integer")),
          refuses("generation null", {{"request", generation_null}},
                  invalid("edit session generation must be an unsigned integer")),
          argument_error("no request key", json::object()),
      });
}

}  // namespace
}  // namespace qv::hub_commands
