// LAN approval, emergency and device sync inputs.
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

// Matching is by exact text: a capitalised word, a trailing blank, the bare prefix, an empty text
// and an unlisted suffix all get the same error, so nothing is trimmed or folded to lower case
// first.
TEST(PairedHubLanApproval, Action) {
  const Outcome bad{"LAN_APPROVAL_INVALID_ACTION", "지원하지 않는 LAN 승인 작업입니다."};
  for (const std::string action :
       {"lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
        "lan-approval-cancel"}) {
    const auto accepted = lan_approval_action(action);
    // Has to stop the test here on a refusal, because the next line reads the value out of the
    // result.
    ASSERT_TRUE(accepted) << action;
    EXPECT_EQ(*accepted, action);
  }
  for (const std::string action :
       {"LAN-APPROVAL-START", "lan-approval-start ", "lan-approval-", "", "lan-approval-delete"}) {
    // The action doubles as the row label, so a failure names the text that was wrongly accepted.
    expect_outcome(lan_approval_action(action), bad, action);
  }
}

// The limit counts bytes of compact JSON, and an input that is not an object gets the same error
// as one that is too big.
TEST(PairedHubLanApproval, Payload) {
  const Outcome bad{"LAN_APPROVAL_INVALID_REQUEST", "LAN 승인 요청 형식이 올바르지 않습니다."};
  // The three members with an empty pad take 37 bytes, so the pad gets 16384 - 37 = 16347 letters;
  // the refused twin gets one more.
  const json at_limit = exchange_of_size(json::object(), json::object(), 16384);
  const json over_limit = exchange_of_size(json::object(), json::object(), 16385);
  run_table(
      {
          {"null becomes {}", json(), PASS},
          {"object", json{{"pin", "1"}}, PASS},
          {"16384 bytes", at_limit, PASS},
          {"16385 bytes", over_limit, bad},
          {"array", json::array(), bad},
          {"string", "x", bad},
      },
      validate_lan_approval_payload);
  // A PASS row only asks whether the check succeeded, so the returned value is compared here: null
  // turns into an empty object, while an object of the greatest size comes back unchanged.
  EXPECT_EQ(*validate_lan_approval_payload(json()), json::object());
  EXPECT_EQ(*validate_lan_approval_payload(at_limit), at_limit);
}

// The action must be a string spelled exactly, yet members beside it are let through as long as
// the whole input stays within 4096 bytes.
TEST(PairedHubEmergency, Rules) {
  const Outcome bad{"INVALID_ARGUMENT", "invalid emergency preparation action"};
  // Only the two empty objects of this value are kept; the pad is dropped and measured again
  // because adding the action makes the text longer.
  json at_limit = exchange_of_size(json::object(), json::object(), 4096);
  at_limit.erase("pad");
  at_limit["action"] = "designate";
  at_limit["pad"] = "";
  // The empty pad must already be in place when the size is taken, so that its name and quotes are
  // counted: 58 bytes without padding, hence 4096 - 58 = 4038 letters.
  at_limit["pad"] = std::string(4096 - serialised_size(at_limit), 'x');
  json over_limit = at_limit;
  // One more ASCII letter is one more byte, 4097 in all, so size is the sole difference from the
  // accepted input.
  over_limit["pad"] = at_limit["pad"].get<std::string>() + "x";
  run_table(
      {
          {"revoke alone", json{{"action", "revoke"}}, PASS},
          {"status with other members", json{{"action", "status"}, {"note", 1}}, PASS},
          {"designate at 4096 bytes", at_limit, PASS},
          {"designate at 4097 bytes", over_limit, bad},
          {"capitalised action", json{{"action", "Status"}}, bad},
          {"no action", json{{"note", 1}}, bad},
          {"action not a string", json{{"action", 1}}, bad},
          {"input null", json(), bad},
          {"input an array", json::array({"status"}), bad},
      },
      validate_emergency_input);
}

// The two actions have different members: a status may name a device but must not carry an
// idempotencyKey, not even a null one, while a request needs both. Unknown members are refused for
// either action.
TEST(PairedHubDeviceSync, Rules) {
  const Outcome bad{"INVALID_REQUEST", "Invalid device sync request"};
  // The shortest key a request may have; rows that test another rule use it so that the key cannot
  // be the cause of their failure.
  const std::string key8(8, 'k');
  // Both sides of each length limit are covered: keys of 7 and 8, then 128 and 129 bytes, and
  // devices of 160 and 161 bytes. The Hangul deviceId is only three bytes long, so it fails for
  // its character and not for its length.
  run_table(
      {
          {"status alone", json{{"action", "status"}}, PASS},
          {"status with a deviceId", json{{"action", "status"}, {"deviceId", "tab-1"}}, PASS},
          {"status with a null deviceId", json{{"action", "status"}, {"deviceId", nullptr}}, bad},
          {"status with an idempotencyKey", json{{"action", "status"}, {"idempotencyKey", key8}},
           bad},
          {"status with a null idempotencyKey",
           json{{"action", "status"}, {"idempotencyKey", nullptr}}, bad},
          {"request with 8-byte key",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}}, PASS},
          {"request with 128-byte key and 160-byte device",
           json{{"action", "request"},
                {"deviceId", std::string(160, 'd')},
                {"idempotencyKey", std::string(128, 'k')}},
           PASS},
          {"request with 7-byte key",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", "kkkkkkk"}}, bad},
          {"request with 129-byte key",
           json{
               {"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", std::string(129, 'k')}},
           bad},
          {"request without deviceId", json{{"action", "request"}, {"idempotencyKey", key8}}, bad},
          {"request with 161-byte device",
           json{{"action", "request"},
                {"deviceId", std::string(161, 'd')},
                {"idempotencyKey", key8}},
           bad},
          {"deviceId with a blank",
           json{{"action", "request"}, {"deviceId", "a b"}, {"idempotencyKey", key8}}, bad},
          {"deviceId with a slash", json{{"action", "status"}, {"deviceId", "a/b"}}, bad},
          {"deviceId with Hangul", json{{"action", "status"}, {"deviceId", HANGUL}}, bad},
          {"valid request with a fourth member",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}, {"x", 1}}, bad},
          {"status with another member", json{{"action", "status"}, {"note", "x"}}, bad},
          {"no action", json{{"deviceId", "d"}}, bad},
          {"another action word", json{{"action", "Status"}}, bad},
          {"action not a string", json{{"action", true}}, bad},
          {"not an object", json::array(), bad},
      },
      validate_device_sync_input);
  // Success yields the name of the command to run rather than the input: the action behind
  // "device-sync-".
  EXPECT_EQ(*validate_device_sync_input(json{{"action", "status"}}), "device-sync-status");
  EXPECT_EQ(*validate_device_sync_input(
                json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}}),
            "device-sync-request");
}

}  // namespace
}  // namespace qv::hub_bridge
