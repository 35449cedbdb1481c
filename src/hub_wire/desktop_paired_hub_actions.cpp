/*
 * Classifies bridge actions by name and, where the name alone does not settle it, by an inner
 * action in the payload. The answers tell a caller whether an action is supported, whether it may
 * go ahead without the order lock, and whether the edit session is to be cleared first. The
 * sign-in completion test feeds both of the last two answers, so a change to it moves both.
 * Nothing here keeps state, and the yes-or-no tests do not check support themselves: an unknown
 * name simply gives false.
 */
#include "hub_wire/desktop_paired_hub_actions.h"

#include <algorithm>
#include <span>

#include "common/json.h"
#include "hub_wire/desktop_paired_hub_benefits.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_wire {

namespace {

// Names match exactly, including case. A new entry in kDirectActions needs one here too, or
// check_bridge_action refuses it.
constexpr std::string_view kBridgeActions[] = {
    // session
    "status", "logout", "authenticate", "authenticate-account", "edit-session", "suite-activity",
    // app sessions
    "app-session-issue", "app-session-status", "app-session-revoke", "app-session-bind-process",
    // sign-in
    "email-login", "social-login", "social-entry", "central-email-entry", "account-closure",
    // staff
    "staff-directory", "manage-staff",
    // first run
    "first-owner-status", "create-first-owner", "first-run-recovery",
    // sync
    "sync-push", "sync-pull",
    // voice
    "voice-list", "voice-sync", "voice-bind", "voice-status", "voice-update", "voice-policy",
    "voice-read-chunk", "voice-delete-apply", "voice-delete-preview",
    // exchanges
    "chart-live-exchange", "appointment-exchange", "close-request-exchange", "emergency-manage",
    // business
    "business-exchange", "store-support-site", "store-self-registration", "administrator-identity",
    "archive",
    // devices
    "device-sync-status", "device-sync-request",
    // LAN approval
    "lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
    "lan-approval-cancel",
    // install
    "update-install-prepare", "update-startup-observe",
    // authority services
    "authority-service-issue", "authority-service-status", "authority-service-bind-process",
    // Android portal
    "android-install-portal-open", "android-install-portal-close", "android-install-portal-status",
    // customer data
    "customer-data-request-exchange", "customer-data-request-edit-plan",
    "customer-data-request-native-result",
    // benefits (also reachable as "benefit-" + a benefit name)
    "benefit-pull", "benefit-push", "benefit-adopt", "benefit-sources", "benefit-resolve",
    "benefit-snapshot"};

// Actions that never wait for the order lock (besides director recovery
// actions and sign-in completions).
constexpr std::string_view kDirectActions[] = {"archive",
                                               "social-login",
                                               "social-entry",
                                               "account-closure",
                                               "business-exchange",
                                               "store-support-site",
                                               "central-email-entry",
                                               "authenticate-account",
                                               "administrator-identity",
                                               "update-install-prepare",
                                               "store-self-registration"};

// These are inner action values carried in a manage-staff payload, not bridge action names; sent
// as the outer action, they match nothing in kBridgeActions.
constexpr std::string_view kDirectorRecoveryActions[] = {
    "director-recovery-status",       "director-recovery-cancel",
    "director-recovery-request",      "director-recovery-complete",
    "director-recovery-email-send",   "director-recovery-email-verify",
    "director-recovery-email-preview"};

bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// The payload member `key` when the payload is an object and the member a

}  // namespace

Result<void> check_bridge_action(std::string_view action) {
  if (is_one_of(action, kBridgeActions)) return {};
  // Benefit names missing from the table are still accepted when benefit_action_name knows what
  // follows the prefix, so the table need not list each one.
  if (action.starts_with(kBenefitPrefix) &&
      benefit_action_name(action.substr(kBenefitPrefix.size()))) {
    return {};
  }
  return bridge_failure(DESKTOP_BRIDGE_UNSUPPORTED_ACTION);
}

// Only the step that finishes a sign-in counts: "finish" for social-login, "login" or "resume" for
// email-login. Other inner actions, or none, give false.
bool is_sign_in_completion(std::string_view action, const nlohmann::json& payload) {
  const auto inner = common::string_member(payload, "action");
  if (!inner) return false;
  if (action == "social-login") return *inner == "finish";
  if (action == "email-login") return *inner == "login" || *inner == "resume";
  return false;
}

// The inner action sits at a different depth for each outer one: directly in the payload for
// manage-staff, but inside its request member for business-exchange.
bool is_unordered_recovery_action(std::string_view action, const nlohmann::json& payload) {
  if (action == "manage-staff") {
    const auto inner = common::string_member(payload, "action");
    return inner && is_one_of(*inner, kDirectorRecoveryActions);
  }
  // business-exchange is also in kDirectActions, so this branch does not alter what
  // is_direct_bridge_action returns; it matters to callers asking about recovery itself.
  if (action == "business-exchange") {
    const auto* request = common::find_member(payload, "request");
    if (request == nullptr) return false;
    const auto inner = common::string_member(*request, "action");
    return inner && *inner == "directory.recovery.email";
  }
  return false;
}

// The name alone is enough for kDirectActions; the other two tests let single steps of ordered
// actions through. For example, email-login is direct with the inner action "resume" but not with
// an unlisted one, while social-login is direct whatever its payload holds.
bool is_direct_bridge_action(std::string_view action, const nlohmann::json& payload) {
  return is_one_of(action, kDirectActions) || is_unordered_recovery_action(action, payload) ||
         is_sign_in_completion(action, payload);
}

// Being direct does not imply clearing: social-login is direct at each step but clears only on
// "finish", and account-closure only on "close" or "retry". The three names tested first clear
// whatever the payload says.
bool clears_edit_session_before(std::string_view action, const nlohmann::json& payload) {
  if (action == "authenticate" || action == "logout" || action == "authenticate-account") {
    return true;
  }
  if (is_sign_in_completion(action, payload)) return true;
  if (action == "account-closure") {
    const auto inner = common::string_member(payload, "action");
    return inner && (*inner == "close" || *inner == "retry");
  }
  return false;
}

}  // namespace qv::hub_wire
