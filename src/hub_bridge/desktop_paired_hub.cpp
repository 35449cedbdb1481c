#include "hub_bridge/desktop_paired_hub.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "framework/app.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_bridge {

namespace {

constexpr std::string_view kBridgePortMarker = "&bridgePort=";

}  // namespace

const std::array<std::string_view, 306> KNOWN_HUB_ERROR_CODES = {
    // HQ e-mail sign-in
    "HQ_EMAIL_LOGIN_UNAVAILABLE",
    "HQ_EMAIL_STAFF_LINK_REQUIRED",
    "HQ_EMAIL_SESSION_CHANGED",
    "HQ_AUTH_INVALID_CREDENTIALS",
    "HQ_AUTH_TRY_LATER",
    "HQ_AUTH_BUSY",
    // HQ central e-mail
    "HQ_CENTRAL_EMAIL_LOCAL_STORAGE_UNAVAILABLE",
    "HQ_CENTRAL_EMAIL_UNCONFIRMED",
    "HQ_CENTRAL_EMAIL_CODE_INVALID",
    "HQ_CENTRAL_EMAIL_TRY_LATER",
    "HQ_CENTRAL_EMAIL_EXPIRED",
    "HQ_CENTRAL_EMAIL_EXHAUSTED",
    "HQ_CENTRAL_EMAIL_SUPERSEDED",
    "HQ_CENTRAL_EMAIL_UNAVAILABLE",
    "HQ_CENTRAL_EMAIL_CONFIGURATION_REQUIRED",
    "HQ_CENTRAL_EMAIL_SOURCE_CHANGED",
    "HQ_CENTRAL_EMAIL_LOCAL_CHANGED",
    "HQ_CENTRAL_EMAIL_LOCAL_INVALID",
    "HQ_CENTRAL_EMAIL_INPUT_INVALID",
    "HQ_CENTRAL_EMAIL_DELIVERY_FAILED",
    "HQ_CENTRAL_EMAIL_EMAIL_IN_USE",
    "HQ_CENTRAL_EMAIL_EMAIL_CHANGED",
    // HQ PC enrolment and certificates
    "HQ_PC_CONFIGURATION_REQUIRED",
    "HQ_PC_REQUEST_INVALID",
    "HQ_PC_PROOF_INVALID",
    "HQ_PC_CERTIFICATE_INVALID",
    "HQ_PC_DESTINATION_CHANGED",
    "HQ_PC_INVITATION_CHANGED",
    "HQ_PC_INVITATION_EXPIRED",
    "HQ_PC_REVIEW_CHANGED",
    "HQ_PC_ALREADY_APPROVED",
    "HQ_PC_ALREADY_REVOKED",
    "HQ_PC_SCOPE_REPLACEMENT_REQUIRED",
    "HQ_PC_SOURCE_REPLACEMENT_REQUIRED",
    "HQ_PC_CURRENT_DEVICE_REQUIRED",
    "HQ_PC_LAST_HEADQUARTERS_REQUIRED",
    "HQ_PC_RENEWAL_INVALID",
    "HQ_PC_RENEWAL_UNAVAILABLE",
    "HQ_PC_RENEWAL_CHANGED",
    "HQ_PC_RENEWAL_CERTIFICATE_INVALID",
    "HQ_PC_CERTIFICATE_ALREADY_USED",
    "HQ_PC_CERTIFICATE_RETIRED",
    "HQ_PC_RENEWAL_RESULT_UNCONFIRMED",
    "HQ_PC_ENROLLMENT_DESTINATION_INVALID",
    "HQ_PC_ENROLLMENT_RESPONSE_CHANGED",
    "HQ_PC_ENROLLMENT_CONNECTION_EXISTS",
    "HQ_PC_ENROLLMENT_LOCAL_INVALID",
    "HQ_PC_ENROLLMENT_LOCAL_CHANGED",
    // HQ employee backup
    "HQ_EMPLOYEE_BACKUP_PRIVATE_PARENT_REQUIRED",
    "HQ_EMPLOYEE_BACKUP_REMOTE_UNCONFIRMED",
    "HQ_EMPLOYEE_BACKUP_REMOTE_BUSY",
    "HQ_EMPLOYEE_BACKUP_LOCK_BUSY",
    // HQ signed PC route
    "HQ_SIGNED_PC_RESPONSE_UNCONFIRMED",
    "HQ_SIGNED_PC_REQUEST_CANCELLED",
    "HQ_SIGNED_PC_RESPONSE_INVALID",
    "HQ_SIGNED_PC_ROUTE_UNAVAILABLE",
    // Toss connection
    "TOSS_CONNECTION_REQUEST_INVALID",
    "TOSS_CONNECTION_FORBIDDEN",
    "TOSS_CONNECTION_CHANGED",
    "TOSS_CONNECTION_BUSY",
    "TOSS_CONNECTION_EXPIRED",
    "TOSS_CONNECTION_PROOF_NOT_FOUND",
    "TOSS_CONNECTION_PROOF_AMBIGUOUS",
    "TOSS_CONNECTION_PROOF_VISIBILITY_UNCONFIRMED",
    "TOSS_CONNECTION_ALREADY_CLAIMED",
    "TOSS_CONNECTION_ALREADY_CONNECTED",
    "TOSS_CONNECTION_MERCHANT_REPLACEMENT_REQUIRED",
    "TOSS_CONNECTION_CONFIGURATION_REQUIRED",
    "TOSS_CONNECTION_PROVIDER_FAILED",
    "TOSS_CONNECTION_RATE_LIMITED",
    "TOSS_CONNECTION_LIMIT_EXCEEDED",
    "TOSS_CONNECTION_TIMEOUT",
    "TOSS_CONNECTION_STORAGE_INVALID",
    "TOSS_CONNECTION_OPERATION_REUSED",
    "TOSS_CONNECTION_RESPONSE_INVALID",
    "TOSS_CONNECTION_INSTALLATION_CHANGED",
    // HQ release install and transfer
    "HQ_RELEASE_INSTALL_PROTOCOL_REQUIRED",
    "HQ_RELEASE_INSTALL_PREPARATION_CHANGED",
    "HQ_RELEASE_INSTALL_FORMATS_REQUIRED",
    "HQ_RELEASE_INSTALL_FORMATS_UNAVAILABLE",
    "HQ_RELEASE_TRANSFER_RECEIPT_CHANGED",
    "HQ_RELEASE_TRANSFER_CURRENT_TRUST_REQUIRED",
    "HQ_RELEASE_TRANSFER_WINDOWS_RECEIPT_REQUIRED",
    "HQ_RELEASE_TRANSFER_CONFIGURATION_REQUIRED",
    "HQ_RELEASE_INSTALL_RESULT_INVALID",
    // Access files
    "ACCESS_FILE_INVALID",
    "ACCESS_FILE_SCOPE_MISMATCH",
    "ACCESS_FILE_MANAGER_REQUIRED",
    "ACCESS_FILE_ID_REUSED",
    "ACCESS_FILE_DISPOSED",
    "ACCESS_FILE_SUBJECT_MISSING",
    "ACCESS_FILE_CHANGED",
    "ACCESS_FILE_INCOMPLETE",
    "ACCESS_FILE_UNAVAILABLE",
    "ACCESS_FILE_MISSING",
    "ACCESS_FILE_UNSAFE",
    "ACCESS_FILE_DENIED",
    "ACCESS_FILE_FAILED",
    "ACCESS_FILE_BUSY",
    "ACCESS_FILE_SOURCE_CHANGED",
    "ACCESS_FILE_RESULT_MISMATCH",
    "ACCESS_FILE_CONFIRM_REQUIRED",
    // HQ authority and source
    "HQ_AUTHORITY_PC_REQUIRED",
    "HQ_AUTHORITY_LINK_REQUIRED",
    "HQ_AUTHORITY_DESTINATION_CHANGED",
    "HQ_AUTHORITY_REVIEW_CHANGED",
    "HQ_AUTHORITY_STALE",
    "HQ_AUTHORITY_LOCAL_STAFF_MISSING",
    "HQ_AUTHORITY_REASSIGNMENT_REQUIRED",
    "HQ_AUTHORITY_LAST_MANAGER_REQUIRED",
    "HQ_AUTHORITY_MANAGED_STAFF",
    "HQ_AUTHORITY_SNAPSHOT_INVALID",
    "HQ_AUTHORITY_ACCOUNT_MISSING",
    "HQ_SOURCE_DEVICE_CHANGED",
    "HQ_SOURCE_AUTHORITY_CHANGED",
    "HQ_SOURCE_REGISTRY_REQUIRED",
    // HQ directory
    "HQ_DIRECTORY_NOT_CONFIGURED",
    "HQ_DIRECTORY_LOGIN_REQUIRED",
    "HQ_DIRECTORY_CONFIGURATION_REQUIRED",
    "HQ_DIRECTORY_FORBIDDEN",
    "HQ_DIRECTORY_AUTHORIZATION_CHANGED",
    "HQ_DIRECTORY_SESSION_CHANGED",
    "HQ_DIRECTORY_REQUEST_INVALID",
    "HQ_DIRECTORY_CONFIRMATION_REQUIRED",
    "HQ_DIRECTORY_OPERATION_REUSED",
    "HQ_DIRECTORY_STORE_INACTIVE",
    "HQ_AUTH_LOGIN_REQUIRED",
    "HQ_AUTH_FORBIDDEN",
    // PIN recovery
    "PIN_RECOVERY_INVALID",
    "PIN_RECOVERY_CHANGED",
    "PIN_RECOVERY_EXPIRED",
    "PIN_RECOVERY_FORBIDDEN",
    "PIN_RECOVERY_PC_REQUIRED",
    "PIN_RECOVERY_USED",
    "PIN_RECOVERY_UNAVAILABLE",
    "HQ_PIN_RECOVERY_INVALID",
    "HQ_PIN_RECOVERY_FORBIDDEN",
    "HQ_PIN_RECOVERY_CHANGED",
    // HQ recovery e-mail
    "HQ_RECOVERY_EMAIL_UNAVAILABLE",
    "HQ_RECOVERY_EMAIL_INVALID",
    "HQ_RECOVERY_EMAIL_TRY_LATER",
    "HQ_RECOVERY_EMAIL_DELIVERY_FAILED",
    "HQ_RECOVERY_EMAIL_CODE_INVALID",
    "HQ_RECOVERY_EMAIL_EXPIRED",
    "HQ_RECOVERY_EMAIL_CHANGED",
    "HQ_RECOVERY_EMAIL_RESPONSE_INVALID",
    // Archive
    "ARCHIVE_RESTART_REQUIRED",
    "ARCHIVE_TRIAL_ONLY",
    "ARCHIVE_RECOVERY_NOT_READY",
    "ARCHIVE_RECOVERY_STATE_INVALID",
    "ARCHIVE_RECOVERY_BUSY",
    "ARCHIVE_SESSION_CHANGED",
    "ARCHIVE_UNAVAILABLE",
    "ARCHIVE_FORBIDDEN",
    "ARCHIVE_SOURCE_MISSING",
    "ARCHIVE_SOURCE_INVALID",
    "ARCHIVE_DATABASE_INVALID",
    "ARCHIVE_IDENTITY_MISMATCH",
    "ARCHIVE_HASH_MISMATCH",
    "ARCHIVE_EDITION_MISMATCH",
    "ARCHIVE_TOO_LARGE",
    "ARCHIVE_LOCAL_PATH_REQUIRED",
    // HQ connection
    "HQ_NOT_CONFIGURED",
    "HQ_CONFIGURATION_INVALID",
    "HQ_CONNECTION_FAILED",
    "HQ_FORBIDDEN",
    "HQ_PC_REQUIRED",
    "HQ_REQUEST_INVALID",
    "HQ_POLICY_STALE",
    "HQ_CLOSE_BATCH_UNSUPPORTED",
    "HQ_CLOSE_BATCH_TOO_LARGE",
    "HQ_CONNECTION_PASSWORD_REQUIRED",
    "HQ_CONNECTION_PASSWORD_OR_FILE_INVALID",
    "HQ_CONNECTION_PACKAGE_INVALID",
    "HQ_CONNECTION_LAN_REQUIRED",
    "HQ_CONNECTION_CERTIFICATE_INVALID",
    "HQ_CONNECTION_BUSY",
    "HQ_CONNECTION_STORE_MISMATCH",
    "HQ_CONNECTION_CONFIRMATION_REQUIRED",
    "HQ_CONNECTION_REVIEW_EXPIRED",
    "HQ_CONNECTION_RESTART_REQUIRED",
    "HQ_PREPARED_CONNECTION_UNAVAILABLE",
    "HQ_PREPARED_CONNECTION_INVALID",
    "HQ_PREPARED_CONNECTION_CHANGED",
    "HQ_PREPARED_CONNECTION_MISMATCH",
    "HQ_FIRST_CONNECTION_WINDOWS_USER_MISMATCH",
    "HQ_FIRST_CONNECTION_UNPROTECT_FAILED",
    // Naver
    "NAVER_SERVER_KEY_REQUIRED",
    "NAVER_COST_REVIEW_REQUIRED",
    "NAVER_DAILY_LIMIT",
    "NAVER_AUTH_FAILED",
    "NAVER_CONNECTION_FAILED",
    "NAVER_RETRY_LATER",
    // Appointments
    "APPOINTMENT_EXCHANGE_FAILED",
    "APPOINTMENT_SERVICE_UNAVAILABLE",
    "APPOINTMENT_AUTHOR_REQUIRED",
    "INVALID_APPOINTMENT_REQUEST",
    "INVALID_APPOINTMENT_RESPONSE",
    "APPOINTMENT_AUTH_REQUIRED",
    "APPOINTMENT_DEPENDENCY_PENDING",
    // Benefits
    "INVALID_BENEFIT_REQUEST",
    "BENEFIT_SESSION_CHANGED",
    "BENEFIT_CURRENT_SESSION_REQUIRED",
    "BENEFIT_EXCHANGE_FAILED",
    "BENEFIT_REQUEST_TOO_LARGE",
    "BENEFIT_RESPONSE_TOO_LARGE",
    "BENEFIT_RESPONSE_INVALID",
    "BENEFIT_CUSTOMER_NOT_READY",
    "BENEFIT_SERVICE_UNAVAILABLE",
    "BENEFIT_DEVICE_AUTHORIZATION_REQUIRED",
    "BENEFIT_AUTHORIZATION_REQUIRED",
    "BENEFIT_SOURCE_CHANGED",
    "BENEFIT_SOURCE_REQUIRED",
    // Sign-in and app sessions
    "AUTH_FAILED",
    "AUTH_CANCELLED",
    "AUTH_GRANT_EXPIRED",
    "AUTH_REQUIRED",
    "APP_SESSION_UNSUPPORTED_APP",
    "APP_SESSION_INVALID",
    "APP_SESSION_MISMATCH",
    // Android install portal
    "ANDROID_INSTALL_PORTAL_INVALID_HOST",
    "ANDROID_INSTALL_PORTAL_INVALID_REQUEST",
    "ANDROID_INSTALL_PORTAL_START_FAILED",
    "ANDROID_INSTALL_PORTAL_UNAVAILABLE",
    "ANDROID_PACKAGE_UNAVAILABLE",
    // Desktop bridge
    "DESKTOP_BRIDGE_AUTH_FAILED",
    "DESKTOP_BRIDGE_INVALID_REQUEST",
    "DESKTOP_BRIDGE_REQUEST_FAILED",
    // Devices
    "DEVICE_NOT_FOUND",
    "DEVICE_SESSION_MISMATCH",
    "DEVICE_SYNC_REQUEST_UNAVAILABLE",
    "DEVICE_REVOKED",
    // First owner and HQ bootstrap
    "FIRST_OWNER_ALREADY_CONFIGURED",
    "FIRST_OWNER_CONFIRMATION_REQUIRED",
    "FIRST_OWNER_INVALID_NAME",
    "FIRST_OWNER_INVALID_PIN",
    "FIRST_OWNER_CREATE_FAILED",
    "FIRST_OWNER_BOOTSTRAP_UNAVAILABLE",
    "HQ_ALREADY_CONFIGURED",
    "HQ_BOOTSTRAP_CONFIRMATION_REQUIRED",
    "LAST_ACTIVE_HQ",
    // LAN approval
    "LAN_APPROVAL_NOT_OPEN",
    "LAN_APPROVAL_WINDOW_ACTIVE",
    "LAN_APPROVAL_RATE_LIMITED",
    "LAN_APPROVAL_INVALID_REQUEST",
    "LAN_APPROVAL_EXPIRED",
    "LAN_APPROVAL_CANCELLED",
    "LAN_APPROVAL_REJECTED",
    "LAN_APPROVAL_MANAGER_INVALID",
    "LAN_APPROVAL_ORDER_INVALID",
    "LAN_APPROVAL_REPLAY",
    "LAN_APPROVAL_IDENTITY_MISMATCH",
    "LAN_APPROVAL_ENDPOINT_MISMATCH",
    "LAN_APPROVAL_SIGNATURE_INVALID",
    "LAN_APPROVAL_COMMITMENT_MISMATCH",
    "LAN_APPROVAL_TRANSCRIPT_MISMATCH",
    "LAN_APPROVAL_ISSUANCE_FAILED",
    "LAN_APPROVAL_UNAVAILABLE",
    // Launch and process identity
    "INVALID_LAUNCH_ID",
    "INVALID_PROCESS_NONCE",
    "INVALID_PROCESS_ID",
    "INVALID_AUTH_GRANT",
    "LAUNCH_TICKET_INVALID",
    "LAUNCH_TICKET_EXPIRED",
    "LAUNCH_TICKET_UNBOUND",
    // Request checks
    "INVALID_ARGUMENT",
    "INVALID_PAYLOAD",
    "INVALID_ENVELOPE",
    "INVALID_PAYLOAD_HASH",
    "PAYLOAD_HASH_MISMATCH",
    "OPERATION_ID_REUSED",
    "OPERATION_IMMUTABLE_MISMATCH",
    "INVALID_PIN",
    "INVALID_REQUEST",
    "REQUEST_TOO_LARGE",
    "TOO_MANY_OPERATIONS",
    "REASON_REQUIRED",
    "REVISION_CONFLICT",
    "SIGNATURE_INVALID",
    "REALM_MISMATCH",
    "STORE_NOT_ALLOWED",
    // Voice records
    "INVALID_AUDIO_REQUEST",
    "AUDIO_SCOPE_MISMATCH",
    "AUDIO_IDENTITY_MISMATCH",
    "AUDIO_UPLOAD_CONFLICT",
    "AUDIO_CHUNK_TOO_LARGE",
    "AUDIO_SEGMENT_TOO_LARGE",
    "AUDIO_HASH_MISMATCH",
    "AUDIO_INCOMPLETE",
    // Emergency
    "EMERGENCY_PROOF_REVIEW_REQUIRED",
    "EMERGENCY_PROOF_INVALID",
    "EMERGENCY_PROVISIONING_UNAVAILABLE",
    "EMERGENCY_REQUEST_EXPIRED",
    "EMERGENCY_REQUEST_CONSUMED",
    "EMERGENCY_REQUEST_MISSING",
    "EMERGENCY_APPROVER_NOT_READY",
    // Staff, sessions and sync
    "ROLE_NOT_ALLOWED",
    "PIN_LOCKED",
    "SESSION_EXPIRED",
    "STAFF_DIRECTORY_FAILED",
    "STAFF_NOT_FOUND",
    "MANAGE_STAFF_FAILED",
    "AUTHOR_AUTHORIZATION_REVIEW_REQUIRED",
    "ENGINE_REQUIRED",
    "SYNC_PULL_FAILED",
    "SYNC_PUSH_FAILED",
};

bool is_known_hub_error_code(std::string_view code) {
  static const std::unordered_set<std::string_view> known(KNOWN_HUB_ERROR_CODES.begin(),
                                                          KNOWN_HUB_ERROR_CODES.end());
  return known.contains(code);
}

ErrorPayload command_error_payload(std::string_view code, std::string_view message) {
  return ErrorPayload{{"code", std::string(code)},
                      {"message", std::string(message)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

ErrorPayload bridge_error_payload(std::string_view code) {
  return ErrorPayload{{"code", std::string(code)},
                      {"managedByDesktopApp", true},
                      {"message", std::string(code)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

ErrorPayload bridge_http_error_payload(nlohmann::json body, std::uint16_t status) {
  std::string_view candidate = DESKTOP_BRIDGE_REQUEST_FAILED;
  if (body.is_object()) {
    // A present `errorCode` decides even when it is not a string.
    auto member = body.find("errorCode");
    if (member == body.end()) member = body.find("code");
    if (member != body.end() && member->is_string()) {
      candidate = member->get_ref<const std::string&>();
    }
  }
  const std::string code(is_known_hub_error_code(candidate) ? candidate
                                                            : DESKTOP_BRIDGE_REQUEST_FAILED);
  ErrorPayload payload = bridge_error_payload(code);
  payload["status"] = status;
  return payload;
}

ErrorPayload benefit_error_payload(std::string_view code) {
  return ErrorPayload{{"code", std::string(code)},
                      {"message", std::string(code)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

ErrorPayload policy_document_invalid_error() {
  return code_only_payload(PC_POLICY_DOCUMENT_INVALID);
}

ErrorPayload social_browser_invalid_error() {
  return code_only_payload(HQ_CENTRAL_SOCIAL_BROWSER_INVALID);
}

bool shell_open_url(std::string url, const UrlOpener& open) { return !open(url); }

bool json_maps_equal(const nlohmann::json& value, const nlohmann::json& record) {
  if (!value.is_object()) return record.empty();
  return std::all_of(record.items().begin(), record.items().end(), [&](const auto& member) {
    const auto found = value.find(member.key());
    return found != value.end() && common::strict_equal(*found, member.value());
  });
}

std::optional<std::pair<std::string_view, std::string_view>> split_bridge_port(
    std::string_view text) {
  const std::size_t at = text.find(kBridgePortMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, at), text.substr(at + kBridgePortMarker.size()));
}

// ---------------------------------------------------------------------------
// Desktop bridge dispatcher
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kBenefitPrefix = "benefit-";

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

constexpr std::string_view kDirectorRecoveryActions[] = {
    "director-recovery-status",       "director-recovery-cancel",
    "director-recovery-request",      "director-recovery-complete",
    "director-recovery-email-send",   "director-recovery-email-verify",
    "director-recovery-email-preview"};

bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// The payload member `key` when the payload is an object and the member a
// JSON string.
std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::unexpected<Error> bridge_failure(std::string_view code) {
  return fail_with_payload(bridge_error_payload(code));
}

std::unexpected<Error> benefit_failure(std::string_view code) {
  return fail_with_payload(benefit_error_payload(code));
}

BridgeResult dispatch_direct(HubRuntimeAccess& runtime, std::string_view action,
                             nlohmann::json payload, const BridgeEnvironment& env) {
  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto token = runtime.desktop_bridge_token();
  if (!token) return std::unexpected(std::move(token.error()));
  return post_desktop_rpc(action, std::move(payload), *token, runtime.desktop_rpc_port(), env.rpc);
}

BridgeResult dispatch_ordered(HubRuntimeAccess& runtime, std::string_view action,
                              nlohmann::json payload, const BridgeEnvironment& env) {
  BridgeOrderLock& order_lock = env.order_lock ? *env.order_lock : bridge_order_lock();
  journal::EditSessionSlot& slot =
      env.session_slot ? *env.session_slot : journal::edit_session_slot();
  // Held for the whole exchange, retry and session update included; an
  // exception leaving this scope fails the lock for good.
  auto guard = order_lock.lock();
  if (!guard) return bridge_failure(DESKTOP_BRIDGE_ORDER_FAILED);

  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto token = runtime.desktop_bridge_token();
  if (!token) return std::unexpected(std::move(token.error()));

  auto first = post_desktop_rpc(action, payload, *token, runtime.desktop_rpc_port(), env.rpc);
  if (first) {
    journal::apply_app_session_state(action, *first, slot);
    return first;
  }
  if (!is_bridge_unavailable_error(first.error())) return first;

  // The hub may have died under the call: relaunch it, and send once more
  // only when it really is a new process (a new token).
  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto new_token = runtime.desktop_bridge_token();
  if (!new_token) return std::unexpected(std::move(new_token.error()));
  if (*new_token == *token) return first;

  auto second =
      post_desktop_rpc(action, std::move(payload), *new_token, runtime.desktop_rpc_port(), env.rpc);
  if (second) journal::apply_app_session_state(action, *second, slot);
  return second;
}

}  // namespace

Result<void> check_bridge_action(std::string_view action) {
  if (is_one_of(action, kBridgeActions)) return {};
  if (action.starts_with(kBenefitPrefix) &&
      benefit_action_name(action.substr(kBenefitPrefix.size()))) {
    return {};
  }
  return bridge_failure(DESKTOP_BRIDGE_UNSUPPORTED_ACTION);
}

bool is_sign_in_completion(std::string_view action, const nlohmann::json& payload) {
  const auto inner = string_member(payload, "action");
  if (!inner) return false;
  if (action == "social-login") return *inner == "finish";
  if (action == "email-login") return *inner == "login" || *inner == "resume";
  return false;
}

bool is_unordered_recovery_action(std::string_view action, const nlohmann::json& payload) {
  if (action == "manage-staff") {
    const auto inner = string_member(payload, "action");
    return inner && is_one_of(*inner, kDirectorRecoveryActions);
  }
  if (action == "business-exchange") {
    const auto* request = object_member(payload, "request");
    if (request == nullptr) return false;
    const auto inner = string_member(*request, "action");
    return inner && *inner == "directory.recovery.email";
  }
  return false;
}

bool is_bridge_unavailable_error(const Error& error) {
  if (!error.payload) return false;
  const auto code = string_member(*error.payload, "code");
  return code && *code == DESKTOP_BRIDGE_UNAVAILABLE;
}

bool is_direct_bridge_action(std::string_view action, const nlohmann::json& payload) {
  return is_one_of(action, kDirectActions) || is_unordered_recovery_action(action, payload) ||
         is_sign_in_completion(action, payload);
}

bool clears_edit_session_before(std::string_view action, const nlohmann::json& payload) {
  if (action == "authenticate" || action == "logout" || action == "authenticate-account") {
    return true;
  }
  if (is_sign_in_completion(action, payload)) return true;
  if (action == "account-closure") {
    const auto inner = string_member(payload, "action");
    return inner && (*inner == "close" || *inner == "retry");
  }
  return false;
}

BridgeOrderLock& bridge_order_lock() {
  static BridgeOrderLock lock{std::string(DESKTOP_BRIDGE_ORDER_FAILED)};
  return lock;
}

BridgeResult dispatch_bridge_action(HubRuntimeAccess& runtime, std::string_view action,
                                    nlohmann::json payload, const BridgeEnvironment& env) {
  if (auto accepted = check_bridge_action(action); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  // Before the hub is contacted, whatever the outcome; never under the order lock.
  if (clears_edit_session_before(action, payload)) {
    journal::clear_edit_session(env.session_slot ? *env.session_slot
                                                 : journal::edit_session_slot());
  }
  if (is_direct_bridge_action(action, payload)) {
    return dispatch_direct(runtime, action, std::move(payload), env);
  }
  return dispatch_ordered(runtime, action, std::move(payload), env);
}

BridgeResult call_desktop_bridge(framework::App& app, std::string_view action,
                                 nlohmann::json payload) {
  BridgeCall call{&app, std::move(payload), action};
  auto outcome = app.runtime().run_blocking([&call]() -> BridgeResult {
    // Registered during setup; its absence is a programming error that ends the task.
    auto runtime = call.app->state<HubRuntimeAccess>();
    if (!runtime) throw std::logic_error("hub runtime access is not registered");
    return dispatch_bridge_action(*runtime, call.action, std::move(call.payload));
  });
  if (!outcome) {
    return fail_with_payload(
        command_error_payload(DESKTOP_BRIDGE_TASK_FAILED, DESKTOP_BRIDGE_TASK_FAILED_MESSAGE),
        outcome.error().what);
  }
  return std::move(*outcome);
}

// ---------------------------------------------------------------------------
// Desktop RPC client
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kDesktopRequestLimit = 1'048'576;
constexpr std::size_t kDesktopResponseLimit = 1'048'576;
constexpr std::size_t kLargeDesktopResponseLimit = 8'396'800;
constexpr std::size_t kBenefitEnvelopeLimit = 6'295'552;
constexpr std::size_t kBenefitResponseLimit = 10'493'952;
constexpr std::size_t kReadChunk = 8'192;
constexpr std::size_t kTokenLength = 64;
constexpr std::size_t kJsonDepthLimit = 512;
constexpr std::string_view kHeaderTerminator = "\r\n\r\n";
constexpr std::string_view kContentTypeName = "content-type";
constexpr std::string_view kJsonMediaType = "application/json";

bool is_benefit_action(std::string_view action) {
  return action.starts_with(kBenefitPrefix) &&
         benefit_action_name(action.substr(kBenefitPrefix.size())).has_value();
}

bool is_bridge_token(std::string_view token) {
  return token.size() == kTokenLength && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The read time-out of "business-exchange", by its inner action.
std::chrono::seconds business_exchange_read_timeout(const nlohmann::json& payload) {
  using std::chrono::seconds;
  const auto* request = object_member(payload, "request");
  if (request == nullptr) return seconds(25);
  const auto inner = string_member(*request, "action");
  if (!inner) return seconds(25);
  const auto* nested = object_member(*request, "request");
  const auto second_level = nested ? string_member(*nested, "action") : std::nullopt;
  const auto second_is = [&](std::string_view a, std::string_view b) {
    return second_level && (*second_level == a || *second_level == b);
  };
  const std::string_view action = *inner;
  if (action == "directory.pc.prepare") return seconds(125);
  if (action == "directory.pc.enrollment.issue") return seconds(365);
  if (action == "directory.login" || action == "connection.prepared.login") return seconds(215);
  if (action == "directory.master") return seconds(245);
  if (action == "directory.connection.status") {
    const auto* include_stores = object_member(*request, "includeStores");
    if (include_stores && include_stores->is_boolean() && include_stores->get<bool>()) {
      return seconds(245);
    }
  }
  if (action == "directory.business" &&
      second_is("closes.list", "employeeData.dailyCopies.proof")) {
    return seconds(305);
  }
  if (action == "directory.authority.apply" || action == "directory.authority.preview") {
    return seconds(365);
  }
  if (action == "directory.request" &&
      second_is("directory.account.update", "directory.accounts")) {
    return seconds(365);
  }
  if (action == "directory.request" || action == "directory.business" ||
      action == "directory.password" || action == "directory.connection.status" ||
      action == "directory.store.verification" || action == "directory.social.signupRequests") {
    return seconds(185);
  }
  if (action == "directory.recovery.email") return seconds(65);
  return seconds(25);
}

// One code point's length from its lead byte (1 for a byte that cannot lead),
// never past the end of the text.
std::size_t code_point_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  }
  return std::min(length, text.size());
}

bool is_white_space_code_point(std::string_view code_point) {
  return common::trim_white_space(code_point).empty();
}

std::optional<nlohmann::json> parse_body(std::string_view body) {
  auto parsed = common::parse_strict(
      body, common::ReadLimits{.max_bytes = body.size(), .max_depth = kJsonDepthLimit});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

DesktopRpcRoute desktop_rpc_route(std::string_view action) {
  if (is_benefit_action(action)) {
    return {kBenefitRpcPath, kBenefitEnvelopeLimit, kBenefitResponseLimit};
  }
  if (action == "business-exchange" || action == "appointment-exchange" ||
      action == "update-install-prepare") {
    return {kDesktopRpcPath, kDesktopRequestLimit, kLargeDesktopResponseLimit};
  }
  return {kDesktopRpcPath, kDesktopRequestLimit, kDesktopResponseLimit};
}

std::chrono::seconds desktop_rpc_read_timeout(std::string_view action,
                                              const nlohmann::json& payload) {
  using std::chrono::seconds;
  if (is_sign_in_completion(action, payload)) return seconds(215);
  if (action == "business-exchange") return business_exchange_read_timeout(payload);
  if (action == "authenticate-account") return seconds(275);
  if (action == "administrator-identity") {
    const auto inner = string_member(payload, "action");
    return inner && *inner == "protected-login" ? seconds(335) : seconds(65);
  }
  if (action == "update-install-prepare") return seconds(25);
  if (is_unordered_recovery_action(action, payload)) return seconds(65);
  if (action == "archive" || action == "first-run-recovery" ||
      action == "store-self-registration") {
    return seconds(60);
  }
  if (action == "social-login" || action == "social-entry" || action == "account-closure" ||
      action == "central-email-entry") {
    return seconds(180);
  }
  if (action == "store-support-site") return seconds(25);
  return seconds(5);
}

Result<std::string> desktop_rpc_envelope(std::string_view action, const nlohmann::json& payload) {
  // nlohmann::json keeps object keys in byte order, inside the payload too.
  const nlohmann::json envelope = {{"action", std::string(action)},
                                   {"contractVersion", 1},
                                   {"payload", payload},
                                   {"realCustomerDataAllowed", false},
                                   {"syntheticDataOnly", true}};
  return common::write_compact(envelope);
}

std::string desktop_rpc_request_head(std::string_view path, std::uint16_t port,
                                     std::string_view token, std::size_t body_length) {
  std::string head;
  head.reserve(256);
  head.append("POST ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  head.append("Content-Type: application/json; charset=utf-8\r\n");
  head.append("Accept: application/json\r\n");
  head.append("X-QV-Desktop-Token: ").append(token).append("\r\n");
  head.append("Connection: close\r\n");
  head.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  head.append("\r\n");
  return head;
}

BridgeResult post_desktop_rpc(std::string_view action, nlohmann::json payload,
                              std::string_view token, std::uint16_t port,
                              const DesktopRpcOptions& options) {
  if (auto accepted = check_bridge_action(action); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  if (!is_bridge_token(token)) return bridge_failure(DESKTOP_BRIDGE_TOKEN_UNAVAILABLE);
  const bool benefit = is_benefit_action(action);
  if (benefit) {
    if (auto checked = check_benefit_payload(payload); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    const nlohmann::json request = {{"action", std::string(action.substr(kBenefitPrefix.size()))},
                                    {"request", payload["request"]},
                                    {"expected", payload["expected"]}};
    if (auto valid = validate_benefit_request(request); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
  }

  const DesktopRpcRoute route = desktop_rpc_route(action);
  const std::chrono::seconds read_timeout = desktop_rpc_read_timeout(action, payload);
  auto body = desktop_rpc_envelope(action, payload);
  if (!body) return bridge_failure(DESKTOP_BRIDGE_SERIALIZATION_FAILED);
  if (body->size() > route.request_limit) return bridge_failure(DESKTOP_BRIDGE_REQUEST_TOO_LARGE);

  auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port,
                                             options.connect_timeout);
  if (!stream) return fail_with_payload(bridge_unavailable_error(stream.error()));
  stream->set_read_timeout(read_timeout.count() * options.read_timeout_unit);
  stream->set_write_timeout(options.write_timeout);

  const std::string head = desktop_rpc_request_head(route.path, port, token, body->size());
  if (auto written = stream->write_all(head); !written) {
    return fail_with_payload(bridge_write_failed_error(written.error()));
  }
  if (auto written = stream->write_all(*body); !written) {
    return fail_with_payload(bridge_write_failed_error(written.error()));
  }
  auto answer = stream->read_to_end(route.response_limit, kReadChunk);
  stream->close();
  if (!answer) return fail_with_payload(bridge_read_failed_error(answer.error()));
  if (answer->exceeded) return bridge_failure(DESKTOP_BRIDGE_RESPONSE_TOO_LARGE);

  auto result = parse_desktop_rpc_response(answer->bytes);
  if (!result || !benefit) return result;
  auto benefit_result = check_benefit_envelope(answer->bytes, action);
  if (!benefit_result) return benefit_result;
  if (auto valid = validate_benefit_response(*benefit_result, payload); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return result;
}

BridgeResult parse_desktop_rpc_response(std::string_view bytes) {
  const auto terminator = find_header_terminator(bytes);
  if (!terminator) return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  const std::string_view head = bytes.substr(0, *terminator);
  const std::string_view body = bytes.substr(*terminator + kHeaderTerminator.size());
  if (!common::is_valid_utf8(head)) return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }

  WhiteSpaceWords status_words{lines.front()};
  const auto version = split_next_token(status_words);
  const auto status_text = split_next_token(status_words);
  if (!version || !version->starts_with("HTTP/1.") || !status_text) {
    return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  }
  const auto status = common::parse_decimal<std::uint16_t>(*status_text);
  if (!status) return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  if (*status >= 300 && *status <= 399) return bridge_failure(DESKTOP_BRIDGE_REDIRECT_REJECTED);

  std::optional<std::string_view> content_type;
  for (std::size_t i = 1; i < lines.size() && !content_type; ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (common::ascii_lower(lines[i].substr(0, colon)) == kContentTypeName) {
      content_type = lines[i].substr(colon + 1);
    }
  }
  if (!content_type ||
      !common::ascii_lower(common::trim_white_space(*content_type)).starts_with(kJsonMediaType)) {
    return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  }

  // No transfer coding is decoded and no length header read: the body is
  // every byte after the head, so a chunked answer fails here.
  auto parsed = parse_body(body);
  if (!parsed) return fail_with_payload(bridge_body_invalid_error(body));
  if (*status >= 200 && *status <= 299) return read_bridge_success(std::move(*parsed));
  return fail_with_payload(bridge_http_error_payload(std::move(*parsed), *status));
}

BridgeResult read_bridge_success(nlohmann::json body) {
  if (body.is_object()) {
    const auto ok = body.find("ok");
    if (ok != body.end() && ok->is_boolean() && !ok->get<bool>()) {
      return fail_with_payload(bridge_http_error_payload(std::move(body), 500));
    }
    const auto result = body.find("result");
    if (result != body.end()) return std::move(*result);
  }
  return body;
}

bool probe_desktop_rpc(std::optional<std::string_view> token, std::uint16_t port,
                       const DesktopRpcOptions& options) {
  if (!token) return false;
  return post_desktop_rpc("status", nlohmann::json{{"readinessProbe", true}}, *token, port, options)
      .has_value();
}

BridgeResult observe_update_startup(HubRuntimeAccess& runtime, const DesktopRpcOptions& options) {
  auto token = runtime.check_hub_for_install_startup();
  if (!token) return std::unexpected(std::move(token.error()));
  auto result = post_desktop_rpc("update-startup-observe", nlohmann::json::object(), *token,
                                 runtime.desktop_rpc_port(), options);
  if (!result) return result;
  auto after = runtime.check_hub_for_install_startup();
  if (!after) return std::unexpected(std::move(after.error()));
  if (*after != *token) return bridge_failure(INSTALL_STARTUP_HUB_CHANGED);
  return result;
}

std::optional<std::string_view> split_next_token(WhiteSpaceWords& words) {
  std::string_view& rest = words.rest;
  // Skip white space, then take everything up to the next white space.
  while (!rest.empty()) {
    const std::size_t length = code_point_length(rest);
    if (!is_white_space_code_point(rest.substr(0, length))) break;
    rest.remove_prefix(length);
  }
  if (rest.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < rest.size()) {
    const std::size_t length = code_point_length(rest.substr(end));
    if (is_white_space_code_point(rest.substr(end, length))) break;
    end += length;
  }
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

std::optional<std::size_t> find_header_terminator(std::string_view bytes) {
  const std::size_t at = bytes.find(kHeaderTerminator);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// ---------------------------------------------------------------------------
// Benefit bridge actions
// ---------------------------------------------------------------------------

namespace {

constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;
constexpr std::size_t kBoundedTextUnits = 2'048;

struct BenefitRequestShape {
  std::string_view name;
  std::string_view full_action;
  std::array<std::string_view, 3> keys;  // `customerId` first; empty names unused
  std::size_t key_count;
};

constexpr std::array<BenefitRequestShape, 6> kBenefitShapes = {{
    {"pull", "benefit-pull", {"customerId", "after", "limit"}, 3},
    {"push", "benefit-push", {"customerId", "transaction", ""}, 2},
    {"adopt", "benefit-adopt", {"customerId", "review", ""}, 2},
    {"sources", "benefit-sources", {"customerId", "after", "limit"}, 3},
    {"resolve", "benefit-resolve", {"customerId", "transaction", "resolution"}, 3},
    {"snapshot", "benefit-snapshot", {"customerId", "source", ""}, 2},
}};

constexpr std::array<std::string_view, 5> kExpectedTexts = {"realmId", "storeId", "deviceId",
                                                            "actorId", "authorizationId"};

const BenefitRequestShape* benefit_shape(std::string_view name) {
  for (const auto& shape : kBenefitShapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

bool is_bounded_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || common::trim_white_space(text) != std::string_view(text)) return false;
  const auto units = common::utf16_length(text);
  return units && *units <= kBoundedTextUnits;
}

bool is_integer_within(const nlohmann::json* value, std::int64_t min, std::int64_t max) {
  return value != nullptr && common::integral_value(*value, min, max).has_value();
}

bool is_object_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = object_member(object, key);
  return value != nullptr && value->is_object();
}

bool has_exactly(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return object.contains(key); });
}

// JSON value equality, a missing member comparing as null.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null_value;
  const auto* value = object_member(object, key);
  return value ? *value : null_value;
}

bool member_equals(const nlohmann::json& a, std::string_view a_key, const nlohmann::json& b,
                   std::string_view b_key) {
  return common::strict_equal(member_or_null(a, a_key), member_or_null(b, b_key));
}

bool is_true(const nlohmann::json& object, std::string_view key) {
  const auto* value = object_member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool is_false(const nlohmann::json& object, std::string_view key) {
  const auto* value = object_member(object, key);
  return value && value->is_boolean() && !value->get<bool>();
}

bool benefit_request_rules_hold(const nlohmann::json& value, const BenefitRequestShape*& shape) {
  if (!has_exactly(value, {"action", "request", "expected"})) return false;
  const auto action = string_member(value, "action");
  shape = action ? benefit_shape(*action) : nullptr;
  if (shape == nullptr) return false;

  const auto& expected = value["expected"];
  if (!has_exactly(expected, {"realmId", "storeId", "deviceId", "actorId", "authorizationId",
                              "generation"})) {
    return false;
  }
  for (const auto key : kExpectedTexts) {
    if (!is_bounded_text(object_member(expected, key))) return false;
  }
  if (!is_integer_within(object_member(expected, "generation"), 0, kMaxSafeInteger)) return false;

  const auto& request = value["request"];
  if (!request.is_object() || request.size() != shape->key_count) return false;
  for (std::size_t i = 0; i < shape->key_count; ++i) {
    if (!request.contains(shape->keys[i])) return false;
  }
  if (!is_bounded_text(object_member(request, "customerId"))) return false;
  if (shape->name == "pull" || shape->name == "sources") {
    return is_integer_within(object_member(request, "after"), 0, kMaxSafeInteger) &&
           is_integer_within(object_member(request, "limit"), 1, 50);
  }
  for (std::size_t i = 1; i < shape->key_count; ++i) {
    if (!is_object_member(request, shape->keys[i])) return false;
  }
  return true;
}

bool cleanup_receipt_matches(const nlohmann::json& receipt, const nlohmann::json& expected,
                             const nlohmann::json& request) {
  if (!receipt.is_object()) return false;
  return member_equals(receipt, "storeId", expected, "storeId") &&
         member_equals(receipt, "customerId", request, "customerId") &&
         member_equals(member_or_null(receipt, "proof"), "realmId", expected, "realmId");
}

bool benefit_result_rules_hold(const nlohmann::json& result, const nlohmann::json& sent_payload) {
  const auto& expected = member_or_null(sent_payload, "expected");
  const auto& request = member_or_null(sent_payload, "request");
  std::size_t allowed = 8;
  if (const auto* receipts = object_member(result, "cleanupReceipts")) {
    if (!receipts->is_array() || receipts->empty()) return false;
    for (const auto& receipt : *receipts) {
      if (!cleanup_receipt_matches(receipt, expected, request)) return false;
    }
    allowed = 9;
  }
  if (!result.is_object() || result.size() != allowed) return false;
  for (const auto key : {"ok", "contractVersion", "realmId", "storeId", "customerId",
                         "syntheticDataOnly", "realCustomerDataAllowed", "data"}) {
    if (!result.contains(key)) return false;
  }
  if (!is_true(result, "ok") || !is_true(result, "syntheticDataOnly") ||
      !is_false(result, "realCustomerDataAllowed")) {
    return false;
  }
  if (!common::integral_value(result["contractVersion"], 1, 1)) return false;
  return member_equals(result, "realmId", expected, "realmId") &&
         member_equals(result, "storeId", expected, "storeId") &&
         member_equals(result, "customerId", request, "customerId") &&
         is_object_member(result, "data");
}

}  // namespace

std::optional<std::string_view> benefit_action_name(std::string_view name) {
  const auto* shape = benefit_shape(name);
  if (shape == nullptr) return std::nullopt;
  return shape->full_action;
}

Result<std::string_view> validate_benefit_request(const nlohmann::json& request) {
  const BenefitRequestShape* shape = nullptr;
  if (!benefit_request_rules_hold(request, shape)) return benefit_failure(INVALID_BENEFIT_REQUEST);
  const auto size = common::compact_size(request);
  if (!size) return fail_with_payload(invalid_benefit_request_error(size.error()));
  if (*size > kBenefitRequestLimit) return benefit_failure(BENEFIT_REQUEST_TOO_LARGE);
  return shape->full_action;
}

Result<void> check_benefit_payload(const nlohmann::json& payload) {
  if (!has_exactly(payload, {"request", "expected"})) {
    return bridge_failure(INVALID_BENEFIT_REQUEST);
  }
  return {};
}

BridgeResult check_benefit_envelope(std::string_view bytes, std::string_view action) {
  const auto terminator = find_header_terminator(bytes);
  if (!terminator) return bridge_failure(BENEFIT_RESPONSE_INVALID);
  auto body = parse_body(bytes.substr(*terminator + kHeaderTerminator.size()));
  if (!body) return fail_with_payload(benefit_body_invalid_error(bytes));
  const auto sent = string_member(*body, "action");
  const auto* version = object_member(*body, "contractVersion");
  const bool valid = sent && *sent == action && version &&
                     common::integer_form(*version, 1, 1).has_value() && is_true(*body, "ok") &&
                     is_true(*body, "syntheticDataOnly") &&
                     is_false(*body, "realCustomerDataAllowed");
  if (!valid) return bridge_failure(BENEFIT_RESPONSE_INVALID);
  const auto result = body->find("result");
  if (result != body->end()) return std::move(*result);
  return std::move(*body);
}

Result<void> validate_benefit_response(const nlohmann::json& result,
                                       const nlohmann::json& sent_payload) {
  if (!benefit_result_rules_hold(result, sent_payload)) {
    return benefit_failure(BENEFIT_RESPONSE_INVALID);
  }
  const auto size = common::compact_size(result);
  if (!size) return fail_with_payload(benefit_response_invalid_error(size.error()));
  if (*size > kBenefitResultLimit) return benefit_failure(BENEFIT_RESPONSE_TOO_LARGE);
  return {};
}

}  // namespace qv::hub_bridge
