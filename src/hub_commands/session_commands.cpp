/*
 * Reads the arguments of sign-in, sign-out, status and staff calls and shapes the payload the hub
 * expects. The two hub sign-ins share one reader and differ in the name key, the rule and the
 * operation. Every body but one returns a HubOperation for the bridge; the device-local sign-in
 * returns just whether its rules passed. Arguments are read in a fixed order and the first bad one
 * ends the call, so that order decides which error the client sees.
 */
#include "hub_commands/session_commands.h"

#include <utility>

#include "hub_bridge/paired_hub.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using nlohmann::json;

constexpr std::string_view kStatusAction = "status";
constexpr std::string_view kEmailLoginAction = "email-login";
constexpr std::string_view kAuthenticateAction = "authenticate";
constexpr std::string_view kAuthenticateAccountAction = "authenticate-account";
constexpr std::string_view kLogoutAction = "logout";
constexpr std::string_view kManageStaffAction = "manage-staff";

// The staff or account sign-in shared by the two bridge commands: the name
// argument `name_key`, the PIN, the requested session length.
struct SignIn {
  // Holds a staff id or a login name, depending on the key the caller passed to read_sign_in.
  std::string name;
  std::string pin;
  double central_session_hours;
};

// Reads arguments without judging their content: the rules for name and PIN differ between the two
// commands and stay with the callers.
std::expected<SignIn, json> read_sign_in(const Call& call, std::string_view name_key) {
  auto name = call.text(name_key);
  if (!name) return std::unexpected(name.error());
  auto pin = call.text("pin");
  if (!pin) return std::unexpected(pin.error());
  // Two layers here: the outer one fails on a badly typed argument, the inner one is empty when no
  // number was given.
  auto hours = call.optional_number("centralSessionHours");
  if (!hours) return std::unexpected(hours.error());
  // Without a number the length is 8.0 hours; a given 2 goes on as 2.0.
  return SignIn{std::move(*name), std::move(*pin), hours->value_or(kDefaultCentralSessionHours)};
}

}  // namespace

BodyResult hub_status(const Call&) { return HubOperation{kStatusAction, json::object()}; }

BodyResult hub_reconnect(const Call& call) {
  // The value is dropped, but a wrongly typed one still refuses the call.
  if (auto allow = call.optional_boolean("allowStoreNetworkSwitch"); !allow) {
    return std::unexpected(allow.error());
  }
  // Shares its operation name with hub_status; the reconnect member is what sets the two payloads
  // apart.
  return HubOperation{kStatusAction, json{{"reconnect", true}}};
}

BodyResult hub_email_login(const Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(input.error());
  // No rule is applied to the content at this point, just the check that the argument could be
  // read.
  return HubOperation{kEmailLoginAction, std::move(*input)};
}

BodyResult hub_authenticate(const Call& call) {
  auto sign_in = read_sign_in(call, "staffId");
  if (!sign_in) return std::unexpected(sign_in.error());
  // Checked before the payload is built, so a refused name or PIN never gets into an operation.
  if (auto ok = hub_bridge::validate_authenticate_input(sign_in->name, sign_in->pin); !ok) {
    return reject(ok.error());
  }
  // Texts go exactly as sent (not trimmed); the length is a JSON floating-point number.
  return HubOperation{kAuthenticateAction,
                      json{{"centralSessionHours", sign_in->central_session_hours},
                           {"pin", sign_in->pin},
                           {"staffId", sign_in->name}}};
}

BodyResult hub_authenticate_account(const Call& call) {
  auto sign_in = read_sign_in(call, "loginName");
  if (!sign_in) return std::unexpected(sign_in.error());
  // Same flow as hub_authenticate, but with the account rule and with the name sent under
  // loginName.
  if (auto ok = hub_bridge::validate_authenticate_account_input(sign_in->name, sign_in->pin); !ok) {
    return reject(ok.error());
  }
  return HubOperation{kAuthenticateAccountAction,
                      json{{"centralSessionHours", sign_in->central_session_hours},
                           {"loginName", sign_in->name},
                           {"pin", sign_in->pin}}};
}

BodyResult hub_logout(const Call& call) {
  auto reason = call.optional_text("reason");
  if (!reason) return std::unexpected(reason.error());
  // An exact match is needed, and has_value guards the second dereference. "idle_lock" stays as it
  // is; "Idle_Lock", an empty text or no reason at all becomes "explicit_logout", so the client's
  // own text is never forwarded.
  const bool idle = reason->has_value() && **reason == kIdleLockReason;
  return HubOperation{kLogoutAction,
                      json{{"reason", idle ? kIdleLockReason : kExplicitLogoutReason}}};
}

RulesResult hub_local_authenticate(const Call& call) {
  // Does not use read_sign_in, so centralSessionHours is not read and cannot cause a refusal here.
  auto staff_id = call.text("staffId");
  if (!staff_id) return std::unexpected(staff_id.error());
  auto pin = call.text("pin");
  if (!pin) return std::unexpected(pin.error());
  // Uses the same rule as hub_authenticate; a change to that rule affects both commands.
  if (auto ok = hub_bridge::validate_authenticate_input(*staff_id, *pin); !ok) {
    return reject(ok.error());
  }
  // Passing yields no operation: success here merely lets the surrounding handler go on to its
  // platform rejection.
  return {};
}

BodyResult hub_manage_staff(const Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(input.error());
  // The rule borrows the input, which is moved into the operation afterwards; swapping the two
  // steps would check a moved-from value.
  if (auto ok = hub_bridge::validate_manage_staff_input(*input); !ok) return reject(ok.error());
  return HubOperation{kManageStaffAction, std::move(*input)};
}

}  // namespace qv::hub_commands
