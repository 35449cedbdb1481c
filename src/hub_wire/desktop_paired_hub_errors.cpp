/*
 * Builds the error objects that commands answer with, and decides which hub codes may appear in
 * them. A failed hub answer goes through `bridge_http_error_payload`, which picks a code from the
 * body, tests it against the known list and falls back to a general code. The `*_error_payload`
 * functions make the objects, and `bridge_failure` and `benefit_failure` wrap them as error values
 * ready to return. The one shared state is a lookup set built from the list on first use. The last
 * three functions are independent helpers for opening a URL, comparing JSON and splitting text.
 */
#include "hub_wire/desktop_paired_hub_errors.h"

#include <algorithm>
#include <unordered_set>

#include "common/json.h"
#include "hub_wire/desktop_paired_hub_benefits.h"

namespace qv::hub_wire {

namespace {

// The leading ampersand is part of the marker, so "?bridgePort=1" does not match. The search is
// case-sensitive.
constexpr std::string_view kBridgePortMarker = "&bridgePort=";

}  // namespace

// The size is written by hand here and in the header, and both must change with the list. Too many
// entries do not compile; too few leave empty views at the end, which would make the empty string
// a known code. Entries without quotes are constants that other code also uses, two of them from
// the benefits header. A code left out still reaches the web client as
// DESKTOP_BRIDGE_REQUEST_FAILED, so a new hub code that needs its own text on screen has to be
// added here.
const std::array<std::string_view, 307> KNOWN_HUB_ERROR_CODES = {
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
    ARCHIVE_RECOVERY_NOT_READY,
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
    HQ_REQUEST_INVALID,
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
    INVALID_APPOINTMENT_REQUEST,
    "INVALID_APPOINTMENT_RESPONSE",
    "APPOINTMENT_AUTH_REQUIRED",
    "APPOINTMENT_DEPENDENCY_PENDING",
    // Benefits
    INVALID_BENEFIT_REQUEST,
    "BENEFIT_SESSION_CHANGED",
    "BENEFIT_CURRENT_SESSION_REQUIRED",
    "BENEFIT_EXCHANGE_FAILED",
    BENEFIT_REQUEST_TOO_LARGE,
    BENEFIT_RESPONSE_TOO_LARGE,
    BENEFIT_RESPONSE_INVALID,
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
    AUTH_REQUIRED,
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
    DESKTOP_BRIDGE_REQUEST_FAILED,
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
    LAN_APPROVAL_INVALID_REQUEST,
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
    INVALID_ARGUMENT,
    INVALID_PAYLOAD,
    "INVALID_ENVELOPE",
    "INVALID_PAYLOAD_HASH",
    "PAYLOAD_HASH_MISMATCH",
    OPERATION_ID_REUSED,
    "OPERATION_IMMUTABLE_MISMATCH",
    INVALID_PIN,
    INVALID_REQUEST,
    REQUEST_TOO_LARGE,
    TOO_MANY_OPERATIONS,
    "REASON_REQUIRED",
    "REVISION_CONFLICT",
    "SIGNATURE_INVALID",
    REALM_MISMATCH,
    STORE_NOT_ALLOWED,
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
    ROLE_NOT_ALLOWED,
    "PIN_LOCKED",
    // A departed or resting staff member's sign-in: the sign-in screen has its own text for it.
    "STAFF_INACTIVE",
    "SESSION_EXPIRED",
    "STAFF_DIRECTORY_FAILED",
    "STAFF_NOT_FOUND",
    "MANAGE_STAFF_FAILED",
    "AUTHOR_AUTHORIZATION_REVIEW_REQUIRED",
    "ENGINE_REQUIRED",
    "SYNC_PULL_FAILED",
    "SYNC_PUSH_FAILED",
};

// The set is built once, on the first call, and C++ makes that initialization run once even when
// threads race. Later calls only read it. It holds views into the static array, so no text is
// copied. Matching is by exact bytes: "AUTH_REQUIRED" is known, "auth_required" is not.
bool is_known_hub_error_code(std::string_view code) {
  static const std::unordered_set<std::string_view> known(KNOWN_HUB_ERROR_CODES.begin(),
                                                          KNOWN_HUB_ERROR_CODES.end());
  return known.contains(code);
}

// The one builder here whose `message` can differ from its `code`. It leaves out
// `managedByDesktopApp`, which marks the bridge objects. The two data flags are constants, and
// they are the same values that `validate_benefit_response` demands of a hub result.
ErrorPayload command_error_payload(std::string_view code, std::string_view message) {
  return ErrorPayload{{"code", std::string(code)},
                      {"message", std::string(message)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

// The base of the bridge family: `bridge_http_error_payload` adds `status` to this object, and
// `bridge_failure` wraps it. The code is copied twice into owned strings, so the view passed in
// may expire afterwards. It is not tested against the known list, which applies to codes that come
// from the hub.
ErrorPayload bridge_error_payload(std::string_view code) {
  return ErrorPayload{{"code", std::string(code)},
                      {"managedByDesktopApp", true},
                      {"message", std::string(code)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

// With status 401, a body of {"errorCode":"AUTH_REQUIRED"} gives that code and `status` 401.
// {"code":"AUTH_REQUIRED"} gives the same, because `code` is read when `errorCode` is absent.
// {"errorCode":5,"code":"AUTH_REQUIRED"} gives DESKTOP_BRIDGE_REQUEST_FAILED, since the number
// blocks the fallback to `code`. An unlisted code ends the same way.
ErrorPayload bridge_http_error_payload(nlohmann::json body, std::uint16_t status) {
  // Starts as the fallback, so a body that is not an object, or has no usable member, needs no
  // branch of its own.
  std::string_view candidate = DESKTOP_BRIDGE_REQUEST_FAILED;
  if (body.is_object()) {
    // A present `errorCode` decides even when it is not a string.
    auto member = body.find("errorCode");
    if (member == body.end()) member = body.find("code");
    if (member != body.end() && member->is_string()) {
      // A view into `body`, which the function owns by value. It stays valid because `body` is
      // neither changed nor destroyed before the code is copied below.
      candidate = member->get_ref<const std::string&>();
    }
  }
  // DESKTOP_BRIDGE_UNAVAILABLE is not on the known list, so a hub that reports it ends up with the
  // fallback. `is_bridge_unavailable_error` therefore cannot be set off by a code taken from a hub
  // answer.
  const std::string code(is_known_hub_error_code(candidate) ? candidate
                                                            : DESKTOP_BRIDGE_REQUEST_FAILED);
  ErrorPayload payload = bridge_error_payload(code);
  // The status is stored as a number and does not influence the choice of code.
  payload["status"] = status;
  return payload;
}

// Has the same members as `command_error_payload`, with the code repeated as the message. The
// missing `managedByDesktopApp` is what tells it from a bridge object with the same code:
// INVALID_BENEFIT_REQUEST can arrive in either form, depending on which check refused the input.
ErrorPayload benefit_error_payload(std::string_view code) {
  return ErrorPayload{{"code", std::string(code)},
                      {"message", std::string(code)},
                      {"realCustomerDataAllowed", false},
                      {"syntheticDataOnly", true}};
}

// Takes no failure argument, unlike the builder templates in the header, so a caller replacing an
// error has to drop the old one itself.
ErrorPayload policy_document_invalid_error() {
  return code_only_payload(PC_POLICY_DOCUMENT_INVALID);
}

ErrorPayload social_browser_invalid_error() {
  return code_only_payload(HQ_CENTRAL_SOCIAL_BROWSER_INVALID);
}

// Returning the unexpected value rather than a full result lets one call serve functions with
// different result types, such as `Result<void>` and `Result<std::string_view>`.
std::unexpected<Error> bridge_failure(std::string_view code) {
  return fail_with_payload(bridge_error_payload(code));
}

std::unexpected<Error> benefit_failure(std::string_view code) {
  return fail_with_payload(benefit_error_payload(code));
}

// An error without a payload, or whose payload yields no string `code`, counts as some other
// failure and gives false. The decision rests on the code alone; the message and the flags are not
// read.
bool is_bridge_unavailable_error(const Error& error) {
  if (!error.payload) return false;
  const auto code = common::string_member(*error.payload, "code");
  return code && *code == DESKTOP_BRIDGE_UNAVAILABLE;
}

// The negation is the point of this function: `open` answers true for success, while callers here
// test for failure. An `open` that returns true therefore gives false. `open` must hold a
// function, because calling an empty `std::function` throws `std::bad_function_call`.
bool shell_open_url(std::string url, const UrlOpener& open) { return !open(url); }

// The comparison is one-sided, so the argument order matters. With `value` {"a":1,"b":2} and
// `record` {"a":1} the result is true; swapped, it is false because "b" is missing. A `record` of
// {"a":1.0} also fails, since the number forms differ.
bool json_maps_equal(const nlohmann::json& value, const nlohmann::json& record) {
  // The member lookup below needs an object, so other kinds of `value` are settled here.
  // nlohmann's `empty()` is true for null as well as for {} and [], so a null `record` also
  // matches.
  if (!value.is_object()) return record.empty();
  // Stops at the first member that is missing or differs. An empty record has nothing to fail on,
  // so it matches every object.
  return std::all_of(record.items().begin(), record.items().end(), [&](const auto& member) {
    const auto found = value.find(member.key());
    return found != value.end() && common::strict_equal(*found, member.value());
  });
}

// For "x=1&bridgePort=80" the marker is found at 3 and is 12 characters long, so the second part
// starts at 15 and the result is "x=1" and "80". Both parts are views into the caller's text and
// must not outlive it.
std::optional<std::pair<std::string_view, std::string_view>> split_bridge_port(
    std::string_view text) {
  const std::size_t at = text.find(kBridgePortMarker);
  if (at == std::string_view::npos) return std::nullopt;
  // The second part is everything after the marker, not a checked port: it may be empty, hold
  // non-digits or contain a further marker. The first part is empty when the text starts with the
  // marker. A caller that needs a number has to parse and range-check it.
  return std::pair(text.substr(0, at), text.substr(at + kBridgePortMarker.size()));
}

}  // namespace qv::hub_wire
