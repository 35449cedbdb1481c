/*
 * Checks request envelopes and hands them to the hub under fixed operation names. Most bodies
 * share one helper that differs by rule and name, while the benefit exchange builds its own
 * payload and takes its operation name from the validator. The support site command also has a
 * step after the hub's answer: it checks the address, opens it, and strips it from the result
 * before the page sees it.
 */
#include "hub_commands/exchange_commands.h"

#include <utility>

#include "common/json.h"
#include "hub_bridge/paired_hub.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using nlohmann::json;

constexpr std::string_view kCustomerDataRequestAction = "customer-data-request-exchange";
constexpr std::string_view kCloseRequestAction = "close-request-exchange";
constexpr std::string_view kBusinessExchangeAction = "business-exchange";
constexpr std::string_view kAppointmentExchangeAction = "appointment-exchange";
constexpr std::string_view kSupportSiteAction = "store-support-site";

// The `input` argument checked by `rule`, sent unchanged as `action`.
template <class Rule>
BodyResult input_checked_by(const Call& call, Rule&& rule, std::string_view action) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // The rule sees the input by reference and the same value is moved out afterwards, so nothing is
  // copied between the check and the sending.
  if (auto valid = std::forward<Rule>(rule)(*input); !valid) return reject(valid.error());
  return HubOperation{action, std::move(*input)};
}

// False for a non-object value, and also when the member is missing, null, an array or a scalar.
bool is_object_member(const json& value, std::string_view name) {
  if (!value.is_object()) return false;
  const auto found = value.find(name);
  return found != value.end() && found->is_object();
}

}  // namespace

Result<> validate_business_exchange_input(const json& input) {
  if (is_object_member(input, "expected") && is_object_member(input, "request")) {
    // The size is computed only for an envelope of the right shape. A failed computation falls
    // through to the refusal below, as does a size over the limit; exactly 1048576 bytes are
    // accepted.
    const auto size = common::compact_size(input);
    if (size && *size <= kMaxBusinessExchangeInputBytes) return {};
  }
  return fail_with_payload(
      hub_wire::command_error_payload(HQ_REQUEST_INVALID, kInvalidBusinessRequestMessage),
      std::string(kInvalidBusinessRequestMessage));
}

BodyResult hub_customer_data_request_exchange(const Call& call) {
  return input_checked_by(call, hub_bridge::validate_customer_data_request_input,
                          kCustomerDataRequestAction);
}

BodyResult hub_close_request_exchange(const Call& call) {
  return input_checked_by(call, hub_bridge::validate_close_request_input, kCloseRequestAction);
}

BodyResult hub_business_exchange(const Call& call) {
  return input_checked_by(call, validate_business_exchange_input, kBusinessExchangeAction);
}

BodyResult hub_appointment_exchange(const Call& call) {
  return input_checked_by(call, hub_bridge::validate_appointment_input, kAppointmentExchangeAction);
}

BodyResult hub_benefit_exchange(const Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // Must run before the moves below, which empty both members of the input.
  auto action = hub_wire::validate_benefit_request(*input);
  if (!action) return reject(action.error());
  // The payload is rebuilt from two members, so anything else in the input is not sent. at()
  // throws on a missing key, so this relies on the rule having accepted the input.
  json payload{{"request", std::move(input->at("request"))},
               {"expected", std::move(input->at("expected"))}};
  return HubOperation{*action, std::move(payload)};
}

OpenUrl system_browser() {
  // The application is a parameter rather than a capture, so the opener can be created before any
  // App exists, for instance as a default argument.
  return [](framework::App& app, const std::string& url) { return app.open_url(url); };
}

framework::CommandHandler hub_store_support_site(HubBridge bridge, OpenUrl open_url) {
  BridgeBody body = [](const Call& call) {
    return input_checked_by(call, hub_bridge::validate_support_site_input, kSupportSiteAction);
  };
  // Runs after the hub has answered, so a rejection from here does not mean that nothing was sent.
  // The opener is moved into the closure, which keeps it for every later call of the handler.
  AnswerStep answer = [open_url = std::move(open_url)](const Call& call,
                                                       json result) -> framework::CommandResult {
    auto url = hub_bridge::support_site_handoff_url(result);
    // An address that fails the check ends the call here, before the opener is reached.
    if (!url) return reject(url.error());
    // Mind the two senses of the boolean: the callback gives true when the address was opened,
    // while the value returned here is read as true for failure.
    const bool failed = hub_wire::shell_open_url(std::move(*url), [&](const std::string& address) {
      return open_url(call.app(), address).has_value();
    });
    // The hub's result is dropped on this path, so the address in it does not reach the page
    // through the error either.
    if (failed) return reject(HQ_STORE_SUPPORT_SITE_OPEN_FAILED, kSupportSiteOpenFailedMessage);
    // The hand-off address is a one-time credential for the signed-in shop:
    // it goes to the browser only, never back to the page.
    if (auto data = result.find("data"); data != result.end() && data->is_object()) {
      // Erasing a key that is absent does nothing, so an object without the member passes
      // unchanged.
      data->erase("url");
    }
    return result;
  };
  return bridge_command_with_answer(std::move(body), std::move(answer), std::move(bridge));
}

}  // namespace qv::hub_commands
