// The device checks: LAN approval actions and payloads, emergency preparation and
// device sync.
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view LAN_APPROVAL_INVALID_ACTION = "LAN_APPROVAL_INVALID_ACTION";
constexpr std::string_view LAN_ACTION_MESSAGE = "지원하지 않는 LAN 승인 작업입니다.";
constexpr std::string_view LAN_REQUEST_MESSAGE = "LAN 승인 요청 형식이 올바르지 않습니다.";
constexpr std::string_view EMERGENCY_MESSAGE = "invalid emergency preparation action";
constexpr std::string_view DEVICE_SYNC_MESSAGE = "Invalid device sync request";

// The first two limits apply to the compact JSON form of an input, so spaces and line breaks in
// the text it was parsed from do not count. The other limits apply to single token members.
constexpr std::size_t MAX_LAN_APPROVAL_PAYLOAD_BYTES = 16384;
constexpr std::size_t MAX_EMERGENCY_INPUT_BYTES = 4096;
constexpr std::size_t MAX_DEVICE_ID_BYTES = 160;
constexpr std::size_t MIN_IDEMPOTENCY_KEY_BYTES = 8;
constexpr std::size_t MAX_IDEMPOTENCY_KEY_BYTES = 128;

constexpr std::array<std::string_view, 5> LAN_APPROVAL_ACTIONS = {
    "lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
    "lan-approval-cancel"};

}  // namespace

// Matching is exact and case-sensitive. Success returns an owned string, so the result does not
// depend on the buffer behind the caller's view.
Result<std::string> lan_approval_action(std::string_view action) {
  if (!is_one_of(action, LAN_APPROVAL_ACTIONS)) {
    return reject(LAN_APPROVAL_INVALID_ACTION, LAN_ACTION_MESSAGE);
  }
  return std::string(action);
}

Result<json> validate_lan_approval_payload(const json& payload) {
  // A null payload counts as "no parameters" and becomes `{}`, so a successful result is an object
  // whichever way it was reached. An array or a plain string is refused below.
  if (payload.is_null()) return json::object();
  if (!payload.is_object() || !compact_size_at_most(payload, MAX_LAN_APPROVAL_PAYLOAD_BYTES)) {
    return reject(hub_wire::LAN_APPROVAL_INVALID_REQUEST, LAN_REQUEST_MESSAGE);
  }
  return payload;
}

Result<> validate_emergency_input(const json& input) {
  const std::string* action = string_member(input, "action");
  // The null test must stay first: `||` stops there, and the comparisons after it dereference
  // `action`. The size test writes the input out as JSON, so it runs last.
  if (action == nullptr || (*action != "status" && *action != "revoke" && *action != "designate") ||
      !compact_size_at_most(input, MAX_EMERGENCY_INPUT_BYTES)) {
    return reject(hub_wire::INVALID_ARGUMENT, EMERGENCY_MESSAGE);
  }
  return {};
}

// Turns the short action into the command name to send. `{"action":"status"}` gives
// `device-sync-status`, while the same object with an `idempotencyKey` is refused.
Result<std::string> validate_device_sync_input(const json& input) {
  if (!input.is_object()) return reject(hub_wire::INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
  for (const auto& [name, value] : input.items()) {
    if (name != "action" && name != "deviceId" && name != "idempotencyKey") {
      return reject(hub_wire::INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
    }
  }
  const std::string* action = string_member(input, "action");
  if (action != nullptr && *action == "request") {
    // A request needs both tokens, the key with 8 to 128 bytes. If either fails, control drops to
    // the shared reject at the end.
    if (is_unreserved_token_member(input, "deviceId", 1, MAX_DEVICE_ID_BYTES) &&
        is_unreserved_token_member(input, "idempotencyKey", MIN_IDEMPOTENCY_KEY_BYTES,
                                   MAX_IDEMPOTENCY_KEY_BYTES)) {
      return std::string("device-sync-request");
    }
  } else if (action != nullptr && *action == "status") {
    // `contains` counts an explicit null as present, so a null `deviceId` is tested as a token
    // instead of being taken as left out.
    if (!input.contains("idempotencyKey") &&
        (!input.contains("deviceId") ||
         is_unreserved_token_member(input, "deviceId", 1, MAX_DEVICE_ID_BYTES))) {
      return std::string("device-sync-status");
    }
  }
  return reject(hub_wire::INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
}

}  // namespace qv::hub_bridge
