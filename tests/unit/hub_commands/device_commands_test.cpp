// Emergency preparation, device sync, the shop privacy screen and LAN approval.
#include "hub_commands/device_commands.h"

#include <gtest/gtest.h>

#include "bridge_cases.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::argument_error;
using testing::call_command;
using testing::command_error;
using testing::headless_app;
using testing::padded_to;
using testing::refuses;
using testing::run_bridge_cases;
using testing::sends;
using testing::text_of;

// Checks four device commands for the input they accept and what they then do. Emergency, device
// sync and LAN approval turn a valid input into one hub operation, and their case tables compare
// its name and payload. The privacy command runs directly on a headless app because it gives a
// fixed answer without a bridge, but it needs PairedHubPluginState managed on the app first. LAN
// approval has separate errors for a bad action and a bad payload; the others use one error for
// both.
TEST(Emergency, ActionThenSize) {
  const json refused = command_error("INVALID_ARGUMENT", "invalid emergency preparation action");
  const json designate = {{"action", "designate"}, {"staffId", "S1"}};
  const json at_limit = padded_to(designate, 4096);
  // A bad action and an oversized input share one error, so the caller cannot tell from it which
  // rule failed.
  run_bridge_cases(
      hub_emergency, "hub_emergency",
      {
          sends("status", {{"input", {{"action", "status"}}}}, "emergency-manage",
                {{"action", "status"}}),
          sends("designate of 4096 bytes", {{"input", at_limit}}, "emergency-manage", at_limit),
          refuses("designate of 4097 bytes", {{"input", padded_to(designate, 4097)}}, refused),
          refuses("capitalised", {{"input", {{"action", "Status"}}}}, refused),
          refuses("no action", {{"input", {{"staffId", "S1"}}}}, refused),
          refuses("null input", {{"input", nullptr}}, refused),
          argument_error("no input key", json::object()),
      });
}

// The action picks the operation and is then dropped: {"action": "status", "deviceId": "D-1"}
// becomes "device-sync-status" with {"deviceId": "D-1"}, and a bare status sends an empty object.
TEST(DeviceSync, OperationByActionAndTheActionLeftOut) {
  const json refused = command_error("INVALID_REQUEST", "Invalid device sync request");
  const auto request = [](json device, json key) {
    return json{{"action", "request"}, {"deviceId", device}, {"idempotencyKey", key}};
  };
  // Members are checked by presence, so a status with a null idempotencyKey is refused just like
  // one with a text. Keys run from 8 to 128 characters: "key-0001" has 8 and passes, "1234567" has
  // 7 and does not. A deviceId may have 160 characters but not 161, and a space, a slash or a
  // Korean letter in it is refused while "tab.01_~x" passes. The member set is closed, so a fourth
  // one is refused.
  run_bridge_cases(
      hub_device_sync, "hub_device_sync",
      {
          sends("status", {{"input", {{"action", "status"}}}}, "device-sync-status",
                json::object()),
          sends("status of one device", {{"input", {{"action", "status"}, {"deviceId", "D-1"}}}},
                "device-sync-status", {{"deviceId", "D-1"}}),
          sends("request", {{"input", request("tab.01_~x", "key-0001")}}, "device-sync-request",
                {{"deviceId", "tab.01_~x"}, {"idempotencyKey", "key-0001"}}),
          sends("key of 128", {{"input", request("D", text_of(128, 'k'))}}, "device-sync-request",
                {{"deviceId", "D"}, {"idempotencyKey", text_of(128, 'k')}}),
          sends("deviceId of 160", {{"input", request(text_of(160, 'd'), "12345678")}},
                "device-sync-request",
                {{"deviceId", text_of(160, 'd')}, {"idempotencyKey", "12345678"}}),
          refuses("status with a key", {{"input", {{"action", "status"}, {"idempotencyKey", "k"}}}},
                  refused),
          refuses("status with a null key",
                  {{"input", {{"action", "status"}, {"idempotencyKey", nullptr}}}}, refused),
          refuses("status with a null device",
                  {{"input", {{"action", "status"}, {"deviceId", nullptr}}}}, refused),
          refuses("key of 7", {{"input", request("D", "1234567")}}, refused),
          refuses("key of 129", {{"input", request("D", text_of(129, 'k'))}}, refused),
          refuses("request without device",
                  {{"input", {{"action", "request"}, {"idempotencyKey", "12345678"}}}}, refused),
          refuses("device with a space", {{"input", request("D 1", "12345678")}}, refused),
          refuses("device with a slash", {{"input", request("D/1", "12345678")}}, refused),
          refuses("device with a Korean letter", {{"input", request("기기", "12345678")}}, refused),
          refuses("device of 161", {{"input", request(text_of(161, 'd'), "12345678")}}, refused),
          refuses("a fourth member",
                  {{"input",
                    {{"action", "request"},
                     {"deviceId", "D"},
                     {"idempotencyKey", "12345678"},
                     {"note", "x"}}}},
                  refused),
          refuses("another action", {{"input", {{"action", "Status"}}}}, refused),
          refuses("not an object", {{"input", json::array()}}, refused),
          argument_error("no input key", json::object()),
      });
}

// The rule runs before the fixed answer, so an unknown action or an oversized input is refused
// even though the feature is reported as unavailable.
TEST(Privacy, AnswersNotApplicableAfterItsRule) {
  const json refused = command_error("INVALID_REQUEST", "Invalid privacy action");
  const json not_applicable = {
      {"available", false}, {"mode", "not_applicable"}, {"protected", false}};
  struct Case {
    const char* name;
    json args;
    std::optional<json> answer;  // else refused
  };
  const json publish = {{"action", "publish"}, {"screen", {{"title", "x"}}}};
  // The size limit lies between 320000 bytes, which get the answer, and 320001, which do not.
  // "Publish" fails because the match is case-sensitive, and an array is refused even with a valid
  // object in it.
  const Case cases[] = {
      {"publish with other members", {{"input", publish}}, not_applicable},
      {"each action", {{"input", {{"action", "startEmergency"}}}}, not_applicable},
      {"uiReady", {{"input", {{"action", "uiReady"}}}}, not_applicable},
      {"320000 bytes", {{"input", padded_to(publish, 320000)}}, not_applicable},
      {"320001 bytes", {{"input", padded_to(publish, 320001)}}, std::nullopt},
      {"another action", {{"input", {{"action", "Publish"}}}}, std::nullopt},
      {"an array", {{"input", json::array({publish})}}, std::nullopt},
      {"null", {{"input", nullptr}}, std::nullopt},
  };
  auto app = headless_app();
  // Without this state the command fails instead of giving its usual answer, as the next test
  // shows.
  app->manage(std::make_shared<hub_commands::PairedHubPluginState>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call_command(*app, inline_command(hub_privacy), "hub_privacy", c.args);
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), refused);
    }
  }
}

TEST(Privacy, NeedsThePluginState) {
  auto app = headless_app();  // the plugin never registered its state
  auto answer = call_command(*app, inline_command(hub_privacy), "hub_privacy",
                             {{"input", {{"action", "status"}}}});
  ASSERT_FALSE(answer.has_value());
  // Only the type is checked: the error is a plain string, not the command_error value that a
  // refused action gives.
  EXPECT_TRUE(answer.error().is_string());
}

// The action is judged first: "discover" with the bad payload 3 reports the action error, not the
// payload one. An accepted action is itself the operation name, and the payload travels without
// it.
TEST(LanApproval, StepIsTheOperationAndThePayloadAnObject) {
  const json bad_action =
      command_error("LAN_APPROVAL_INVALID_ACTION", "지원하지 않는 LAN 승인 작업입니다.");
  const json bad_request =
      command_error("LAN_APPROVAL_INVALID_REQUEST", "LAN 승인 요청 형식이 올바르지 않습니다.");
  const json approve = {{"sessionId", "ls-1"}, {"deviceName", "태블릿"}};
  const json at_limit = padded_to(approve, 16384);
  // A missing payload and a null one both become an empty object, while an array, a text or a
  // number is refused. The size limit covers the payload without the action: 16384 bytes pass and
  // 16385 do not. An action that is absent or not a text is an argument error instead of the
  // invalid-action error.
  std::vector<testing::BridgeCase> cases = {
      sends("start without payload", {{"action", "lan-approval-start"}}, "lan-approval-start",
            json::object()),
      sends("start with a null payload", {{"action", "lan-approval-start"}, {"payload", nullptr}},
            "lan-approval-start", json::object()),
      sends("payload of 16384 bytes", {{"action", "lan-approval-approve"}, {"payload", at_limit}},
            "lan-approval-approve", at_limit),
      refuses("payload of 16385 bytes",
              {{"action", "lan-approval-approve"}, {"payload", padded_to(approve, 16385)}},
              bad_request),
      refuses("payload an array", {{"action", "lan-approval-status"}, {"payload", json::array()}},
              bad_request),
      refuses("payload a text", {{"action", "lan-approval-status"}, {"payload", "x"}}, bad_request),
      refuses("payload a number", {{"action", "lan-approval-status"}, {"payload", 3}}, bad_request),
      refuses("a client step name, payload bad too", {{"action", "discover"}, {"payload", 3}},
              bad_action),
      refuses("complete", {{"action", "complete"}}, bad_action),
      refuses("capitalised", {{"action", "Lan-approval-start"}}, bad_action),
      refuses("trailing blank", {{"action", "lan-approval-start "}}, bad_action),
      argument_error("no action key", {{"payload", json::object()}}),
      argument_error("action a number", {{"action", 1}}),
  };
  // These steps share one row shape, because the step name serves as case name, action and
  // operation alike.
  for (const char* step : {"lan-approval-status", "lan-approval-approve", "lan-approval-reject",
                           "lan-approval-cancel"}) {
    cases.push_back(sends(step, {{"action", step}, {"payload", approve}}, step, approve));
  }
  run_bridge_cases(hub_lan_approval, "hub_lan_approval", cases);
}

}  // namespace
}  // namespace qv::hub_commands
