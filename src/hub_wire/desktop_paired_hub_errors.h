// Hub error codes and the hub family of error payloads.
//
// Every failed hub, bridge, pairing or benefit command rejects the web
// client's call with one of these objects. Members are written in byte order
// (they are `ErrorPayload`s, keys sorted): code, managedByDesktopApp, message,
// realCustomerDataAllowed, status, syntheticDataOnly. The bridge, HTTP and
// benefit objects carry no human-readable message: `message` repeats the code.
//
// Also here: the list of hub codes passed through to the web client, the
// builders that turn a system or parse failure into one of these objects, and
// three small helpers shared with other components. All functions are pure
// (but `shell_open_url`) and safe from any thread.
//
// The hub wire clients sit below the hub runtime, which fills their
// `HubRuntimeAccess`, and below the bridge's dispatcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace qv::hub_wire {

inline constexpr std::string_view DESKTOP_BRIDGE_REQUEST_FAILED = "DESKTOP_BRIDGE_REQUEST_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_UNAVAILABLE = "DESKTOP_BRIDGE_UNAVAILABLE";
inline constexpr std::string_view DESKTOP_BRIDGE_WRITE_FAILED = "DESKTOP_BRIDGE_WRITE_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_READ_FAILED = "DESKTOP_BRIDGE_READ_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_INVALID_RESPONSE =
    "DESKTOP_BRIDGE_INVALID_RESPONSE";
inline constexpr std::string_view BENEFIT_RESPONSE_INVALID = "BENEFIT_RESPONSE_INVALID";
inline constexpr std::string_view INVALID_BENEFIT_REQUEST = "INVALID_BENEFIT_REQUEST";
inline constexpr std::string_view PAIRING_BOOTSTRAP_INVALID_RESPONSE =
    "PAIRING_BOOTSTRAP_INVALID_RESPONSE";
inline constexpr std::string_view PAIRING_BOOTSTRAP_INVALID_MESSAGE =
    "PC 연결정보 JSON이 올바르지 않습니다.";
inline constexpr std::string_view PC_POLICY_DOCUMENT_INVALID = "PC_POLICY_DOCUMENT_INVALID";
inline constexpr std::string_view HQ_CENTRAL_SOCIAL_BROWSER_INVALID =
    "HQ_CENTRAL_SOCIAL_BROWSER_INVALID";

// Hub codes that the program's own checks, the hub runtime and the demo hub
// answer too.
inline constexpr std::string_view INVALID_ARGUMENT = "INVALID_ARGUMENT";
inline constexpr std::string_view INVALID_REQUEST = "INVALID_REQUEST";
inline constexpr std::string_view INVALID_PAYLOAD = "INVALID_PAYLOAD";
inline constexpr std::string_view INVALID_PIN = "INVALID_PIN";
inline constexpr std::string_view TOO_MANY_OPERATIONS = "TOO_MANY_OPERATIONS";
inline constexpr std::string_view STORE_NOT_ALLOWED = "STORE_NOT_ALLOWED";
inline constexpr std::string_view REALM_MISMATCH = "REALM_MISMATCH";
inline constexpr std::string_view OPERATION_ID_REUSED = "OPERATION_ID_REUSED";
inline constexpr std::string_view REQUEST_TOO_LARGE = "REQUEST_TOO_LARGE";
inline constexpr std::string_view LAN_APPROVAL_INVALID_REQUEST = "LAN_APPROVAL_INVALID_REQUEST";
inline constexpr std::string_view INVALID_APPOINTMENT_REQUEST = "INVALID_APPOINTMENT_REQUEST";
inline constexpr std::string_view HQ_REQUEST_INVALID = "HQ_REQUEST_INVALID";
inline constexpr std::string_view ARCHIVE_RECOVERY_NOT_READY = "ARCHIVE_RECOVERY_NOT_READY";
inline constexpr std::string_view AUTH_REQUIRED = "AUTH_REQUIRED";
inline constexpr std::string_view ROLE_NOT_ALLOWED = "ROLE_NOT_ALLOWED";

// The error codes the hub may report that reach the web client unchanged;
// any other code becomes DESKTOP_BRIDGE_REQUEST_FAILED. Order carries no meaning.
extern const std::array<std::string_view, 307> KNOWN_HUB_ERROR_CODES;

// Exact byte equality against KNOWN_HUB_ERROR_CODES.
bool is_known_hub_error_code(std::string_view code);

// {code, message, realCustomerDataAllowed: false, syntheticDataOnly: true}.
ErrorPayload command_error_payload(std::string_view code, std::string_view message);

// {code, managedByDesktopApp: true, message: code, realCustomerDataAllowed: false,
//  syntheticDataOnly: true}.
ErrorPayload bridge_error_payload(std::string_view code);

// The bridge object for a hub answer that failed: the hub's `errorCode` (or,
// when absent, `code`) if it is a known hub code, else
// DESKTOP_BRIDGE_REQUEST_FAILED; plus `status`. The hub's own message is dropped.
ErrorPayload bridge_http_error_payload(nlohmann::json body, std::uint16_t status);

// {code, message: code, realCustomerDataAllowed: false, syntheticDataOnly: true}.
ErrorPayload benefit_error_payload(std::string_view code);

// Error-value builders: each replaces the failure it is given (dropped unread).
template <class Failure>
ErrorPayload bridge_unavailable_error(Failure&&) {
  return bridge_error_payload(DESKTOP_BRIDGE_UNAVAILABLE);
}
template <class Failure>
ErrorPayload bridge_write_failed_error(Failure&&) {
  return bridge_error_payload(DESKTOP_BRIDGE_WRITE_FAILED);
}
template <class Failure>
ErrorPayload bridge_read_failed_error(Failure&&) {
  return bridge_error_payload(DESKTOP_BRIDGE_READ_FAILED);
}
template <class Failure>
ErrorPayload bridge_body_invalid_error(Failure&&) {
  return bridge_error_payload(DESKTOP_BRIDGE_INVALID_RESPONSE);
}
template <class Failure>
ErrorPayload benefit_body_invalid_error(Failure&&) {
  return bridge_error_payload(BENEFIT_RESPONSE_INVALID);
}
template <class Failure>
ErrorPayload invalid_benefit_request_error(Failure&&) {
  return benefit_error_payload(INVALID_BENEFIT_REQUEST);
}
template <class Failure>
ErrorPayload benefit_response_invalid_error(Failure&&) {
  return benefit_error_payload(BENEFIT_RESPONSE_INVALID);
}
// The pairing error object (code, message, realCustomerDataAllowed, syntheticDataOnly).
template <class Failure>
ErrorPayload pairing_bootstrap_invalid_error(Failure&&) {
  return command_error_payload(PAIRING_BOOTSTRAP_INVALID_RESPONSE,
                               PAIRING_BOOTSTRAP_INVALID_MESSAGE);
}
ErrorPayload policy_document_invalid_error();
ErrorPayload social_browser_invalid_error();

// The error values of `bridge_error_payload(code)` and `benefit_error_payload(code)`.
std::unexpected<Error> bridge_failure(std::string_view code);
std::unexpected<Error> benefit_failure(std::string_view code);

// True when the error's object has `code` "DESKTOP_BRIDGE_UNAVAILABLE".
bool is_bridge_unavailable_error(const Error& error);

// Opens a URL in the system browser. Returns true when it succeeded. The
// platform layer supplies the real one (the desktop's URL handler); tests
// record calls.
using UrlOpener = std::function<bool(const std::string& url)>;

// Asks the system shell to open the URL. True when the shell reported
// failure, false when it succeeded (the caller's sense of "failed").
bool shell_open_url(std::string url, const UrlOpener& open);

// True when every member of `record` is present in `value` under the same key
// with an equal JSON value (same type; numbers of the same form, so 1 differs
// from 1.0; see common::strict_equal); `value` may hold more members. A `value` that is
// not an object matches only an empty record.
bool json_maps_equal(const nlohmann::json& value, const nlohmann::json& record);

// The text before and after the first "&bridgePort=", or nullopt when absent.
std::optional<std::pair<std::string_view, std::string_view>> split_bridge_port(
    std::string_view text);

}  // namespace qv::hub_wire
