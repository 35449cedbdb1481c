/*
 * Checks the arguments of commands that belong to the Android build, without doing any of their
 * work. Most handlers first require the plugin state, then read their arguments one by one and
 * give the values to the rules in `hub_bridge` or `hub_wire`; the first failure is the answer, so
 * the order of the steps decides which error a caller sees. Errors from reading an argument are
 * passed on as they are through `std::unexpected`, while broken rules go through `reject`. An
 * empty result means that the checks passed, and the values read are then dropped. The handlers
 * share constant tables but no changing state.
 */
#include "hub_commands/android_only_commands.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "hub_bridge/paired_hub.h"
#include "hub_commands/argument_kinds.h"
#include "hub_commands/device_commands.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using nlohmann::json;

// Shared by `hub_benefit_queue` and `hub_appointment_queue`, so a name added here is accepted by
// both.
constexpr std::array<std::string_view, 4> kQueueActions = {"retry", "status", "results",
                                                           "acknowledge"};
constexpr std::array<std::string_view, 2> kWidgetActions = {"publish", "consumeNavigation"};

// The `action` member of `input` when it is a string equal to one of `names`.
template <std::size_t N>
bool action_is_one_of(const json& input, const std::array<std::string_view, N>& names) {
  if (!input.is_object()) return false;
  const auto action = input.find("action");
  // The string test must precede `get_ref`, which throws on another JSON kind. A missing or
  // non-string action thus counts as an unknown one.
  if (action == input.end() || !action->is_string()) return false;
  const auto& text = action->get_ref<const std::string&>();
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

// Bridges the two result types: a rule's error becomes a rejection, and success becomes the empty
// result that lets the command go on.
RulesResult passed(const Result<>& rule) {
  if (!rule) return reject(rule.error());
  return {};
}

}  // namespace

RulesResult hub_pair(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  hub_bridge::PairingInput input;
  // Each argument name is paired with the field it fills, and the list order decides which bad
  // argument is reported first. The four fields must have one common type, because the braced list
  // deduces a single pair type.
  for (auto [key, slot] : {std::pair{"pairingOffer", &input.pairing_offer},
                           std::pair{"pairingCode", &input.pairing_code},
                           std::pair{"displayedFingerprint", &input.displayed_fingerprint},
                           std::pair{"qrPayload", &input.qr_payload}}) {
    auto text = call.optional_text(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  auto scan_qr = call.optional_boolean("scanQr");
  if (!scan_qr) return std::unexpected(std::move(scan_qr.error()));
  input.scan_qr = *scan_qr;
  // Runs after all five arguments are read, since the rule judges the input as a whole; an absent
  // argument is an empty optional here, not an error.
  if (auto valid = hub_bridge::validate_pairing_input(input); !valid) return reject(valid.error());
  return {};
}

// All three texts are required and are read before the rule sees any of them, so a missing
// `reason` is reported ahead of a badly formed `pin`.
RulesResult hub_unpair(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto staff_id = call.text("staffId");
  if (!staff_id) return std::unexpected(std::move(staff_id.error()));
  auto pin = call.text("pin");
  if (!pin) return std::unexpected(std::move(pin.error()));
  auto reason = call.text("reason");
  if (!reason) return std::unexpected(std::move(reason.error()));
  return passed(hub_bridge::validate_unpair_input(*staff_id, *pin, std::string_view(*reason)));
}

RulesResult hub_pair_nearby(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  // Both flags may be left out. Their values are not used; reading them serves to refuse an
  // argument of the wrong kind.
  for (const char* key : {"reconnect", "allowStoreNetworkSwitch"}) {
    if (auto flag = call.optional_boolean(key); !flag) return std::unexpected(flag.error());
  }
  return {};
}

RulesResult hub_refresh_profile_from_qr(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  if (auto flag = call.optional_boolean("confirmIdentityRecovery"); !flag) {
    return std::unexpected(flag.error());
  }
  return {};
}

RulesResult hub_open_permission_settings(const Call& call) { return require_plugin_state(call); }

// Reads no argument and does not ask for the plugin state, so these checks cannot fail, unlike
// those of `hub_open_permission_settings`.
RulesResult hub_open_update_settings(const Call&) { return {}; }

// `selectedTrial` is an optional JSON value: never refused.
RulesResult hub_check_app_update(const Call&) { return {}; }

// Goes straight to the arguments without requiring the plugin state. `packageId` must be given,
// while `versionCode` may be absent.
RulesResult hub_download_app_update(const Call& call) {
  if (auto package = call.text("packageId"); !package) return std::unexpected(package.error());
  if (auto version = call.optional_u64("versionCode"); !version) {
    return std::unexpected(version.error());
  }
  return {};
}

RulesResult hub_observe_selected_app_update_result(const Call& call) {
  // Here a failure to read `selectedTrial` is passed on, whereas `hub_check_app_update` does not
  // read it at all.
  if (auto trial = call.value("selectedTrial"); !trial) return std::unexpected(trial.error());
  return {};
}

RulesResult android_update_runtime_info(const Call& call) { return require_plugin_state(call); }

RulesResult voice_native_audio(const Call& call) {
  if (auto input = call.value("input"); !input) return std::unexpected(input.error());
  return {};
}

RulesResult hub_benefit_enqueue(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // The whole `input` goes to the shared benefit rule, which supplies the error; no member is
  // picked out here.
  if (auto valid = hub_wire::validate_benefit_request(*input); !valid) {
    return reject(valid.error());
  }
  return {};
}

RulesResult hub_benefit_queue(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // Input that is not an object, or has no string `action`, gets the same answer as an unknown
  // action.
  if (!action_is_one_of(*input, kQueueActions)) {
    return reject(hub_wire::INVALID_BENEFIT_REQUEST, kUnknownBenefitQueueActionMessage);
  }
  return {};
}

RulesResult sync_enqueue(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto operations = array_argument(call, "operations");
  if (!operations) return std::unexpected(std::move(operations.error()));
  // Two layers: the outer one holds a read error, the inner one is empty when the argument was
  // left out. `*last_pulled` passes the inner one on, and the payload then carries 0 for an empty
  // one.
  auto last_pulled = call.optional_u64("lastPulledServerSeq");
  if (!last_pulled) return std::unexpected(std::move(last_pulled.error()));
  // The queue payload is built by the check and then dropped: there is no queue here.
  if (auto payload = hub_bridge::validate_sync_enqueue_input(*operations, *last_pulled); !payload) {
    return reject(payload.error());
  }
  return {};
}

RulesResult sync_queue_acknowledge(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  // This step settles that the argument is an array of strings; the limit of 100 and the UUID form
  // are left to `validate_receipt_ids`. An empty array passes both.
  auto receipt_ids = text_array_argument(call, "receiptIds");
  if (!receipt_ids) return std::unexpected(std::move(receipt_ids.error()));
  return passed(hub_bridge::validate_receipt_ids(*receipt_ids));
}

RulesResult sync_queue_retry(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  if (auto flag = call.optional_boolean("allowStoreNetworkSwitch"); !flag) {
    return std::unexpected(flag.error());
  }
  return {};
}

RulesResult sync_queue_state(const Call& call) { return require_plugin_state(call); }

RulesResult hub_appointment_widget(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // The widget has its own two actions: "publish" passes, but a queue action such as "retry" is
  // refused here.
  if (!action_is_one_of(*input, kWidgetActions)) {
    return reject(INVALID_REQUEST, kUnknownWidgetActionMessage);
  }
  return {};
}

RulesResult hub_appointment_queue(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  if (!action_is_one_of(*input, kQueueActions)) {
    return reject(INVALID_APPOINTMENT_REQUEST, hub_bridge::APPOINTMENT_QUEUE_MESSAGE);
  }
  return {};
}

RulesResult hub_appointment_enqueue(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return state;
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // The appointment rules are applied to the whole `input`, and `passed` turns their error into
  // the rejection.
  return passed(hub_bridge::validate_appointment_enqueue_input(*input));
}

}  // namespace qv::hub_commands
