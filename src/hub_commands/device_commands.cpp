/*
 * Checks the arguments of four device-related calls and, for three of them, names the hub
 * operation to send. The fourth, the privacy screen, answers a fixed value after its checks and
 * has no HubOperation at all. Operation names that come out of a validator are swapped for this
 * program's own constants before they are returned, because a HubOperation holds just a view of
 * its name.
 */
#include "hub_commands/device_commands.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "hub_bridge/paired_hub.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;

constexpr std::string_view kEmergencyAction = "emergency-manage";
constexpr std::string_view kDeviceSyncStatusAction = "device-sync-status";
constexpr std::string_view kDeviceSyncRequestAction = "device-sync-request";
constexpr std::array<std::string_view, 5> kPrivacyActions = {"status", "uiReady", "publish",
                                                             "endEmergency", "startEmergency"};
constexpr std::array<std::string_view, 5> kLanApprovalActions = {
    "lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
    "lan-approval-cancel"};

// The program's own text of a hub operation name that a validator accepted,
// so the operation outlives the call.
std::string_view static_action(std::string_view accepted, std::span<const std::string_view> names) {
  // The returned view is the table's entry, not the caller's text, so it stays valid after the
  // argument is destroyed. A name outside the table gives an empty view, which
  // validate_privacy_input uses as its membership test.
  for (std::string_view name : names) {
    if (name == accepted) return name;
  }
  return {};
}

}  // namespace

BodyResult hub_emergency(const framework::Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto valid = hub_bridge::validate_emergency_input(*input); !valid) {
    return reject(valid.error());
  }
  return HubOperation{kEmergencyAction, std::move(*input)};
}

Result<> validate_privacy_input(const json& input) {
  // Wrong type, missing action, unknown action and excess size share this one payload, so the
  // caller cannot tell them apart.
  const auto refused = [] {
    return fail_with_payload(
        hub_wire::command_error_payload(INVALID_REQUEST, kInvalidPrivacyActionMessage),
        std::string(kInvalidPrivacyActionMessage));
  };
  if (!input.is_object()) return refused();
  const auto action = input.find("action");
  // The type check must come before get_ref, which throws when the value is not a string.
  if (action == input.end() || !action->is_string()) return refused();
  if (static_action(action->get_ref<const std::string&>(), kPrivacyActions).empty()) {
    return refused();
  }
  // Size is measured last, once the cheaper shape checks have passed. A size that cannot be
  // computed is refused too; exactly 320000 bytes pass, 320001 do not.
  const auto size = common::compact_size(input);
  if (!size || *size > kMaxPrivacyInputBytes) return refused();
  return {};
}

framework::CommandResult hub_privacy(const framework::Call& call) {
  // The plugin state comes first, so without it the call ends before the input is read.
  if (auto state = require_plugin_state(call); !state) return std::unexpected(state.error());
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto valid = validate_privacy_input(*input); !valid) return reject(valid.error());
  return json{{"available", false}, {"mode", "not_applicable"}, {"protected", false}};
}

BodyResult hub_device_sync(const framework::Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  auto operation = hub_bridge::validate_device_sync_input(*input);
  if (!operation) return reject(operation.error());
  // The array is local, but its views point at string literals, so the chosen name outlives this
  // function.
  constexpr std::array<std::string_view, 2> names = {kDeviceSyncStatusAction,
                                                     kDeviceSyncRequestAction};
  const std::string_view action = static_action(*operation, names);
  // The action already travels as the operation name, so it is taken out of the payload. This has
  // to follow validation, which works on the whole input.
  input->erase("action");
  return HubOperation{action, std::move(*input)};
}

BodyResult hub_lan_approval(const framework::Call& call) {
  auto step = call.text("action");
  if (!step) return std::unexpected(std::move(step.error()));
  // A missing payload becomes JSON null here and goes through the payload rule like a given one.
  auto payload = call.optional_value("payload").value_or(json());
  // The step is resolved before the payload is looked at, so an unknown step is reported even when
  // the payload is bad as well.
  auto operation = hub_bridge::lan_approval_action(*step);
  if (!operation) return reject(operation.error());
  auto checked = hub_bridge::validate_lan_approval_payload(payload);
  if (!checked) return reject(checked.error());
  // What is sent is the value the payload rule returned, not the argument itself.
  return HubOperation{static_action(*operation, kLanApprovalActions), std::move(*checked)};
}

}  // namespace qv::hub_commands
