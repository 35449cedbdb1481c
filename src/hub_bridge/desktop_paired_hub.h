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
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/state_lock.h"
#include "journal/storage_edits.h"

namespace qv::framework {
class App;
}  // namespace qv::framework

namespace qv::hub_bridge {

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

// The error codes the hub may report that reach the web client unchanged;
// any other code becomes DESKTOP_BRIDGE_REQUEST_FAILED. Order carries no meaning.
extern const std::array<std::string_view, 306> KNOWN_HUB_ERROR_CODES;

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

// ---------------------------------------------------------------------------
// Desktop bridge dispatcher
// ---------------------------------------------------------------------------
//
// Every hub operation is a named action with a JSON payload that the local hub
// service runs behind its desktop RPC. The dispatcher keeps the allow-list,
// clears the edit session slot before sign-in and sign-out actions, runs
// "ordered" actions one at a time under the process-wide order lock (retrying
// one once when the hub was relaunched under it) and lets "direct" actions
// overlap. Results are the hub's result, or an error whose payload is the JSON
// error object the web client receives.

inline constexpr std::string_view DESKTOP_BRIDGE_UNSUPPORTED_ACTION =
    "DESKTOP_BRIDGE_UNSUPPORTED_ACTION";
inline constexpr std::string_view DESKTOP_BRIDGE_ORDER_FAILED = "DESKTOP_BRIDGE_ORDER_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_TASK_FAILED = "DESKTOP_BRIDGE_TASK_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_TASK_FAILED_MESSAGE =
    "PC 브리지 작업이 중단되었습니다.";

// The desktop RPC ports of the hub service, by channel.
inline constexpr std::uint16_t kStoreDesktopRpcPort = 43184;
inline constexpr std::uint16_t kHeadquartersDesktopRpcPort = 43194;

// 43194 for the headquarters edition, else 43184.
constexpr std::uint16_t desktop_rpc_port_for(bool headquarters_edition) {
  return headquarters_edition ? kHeadquartersDesktopRpcPort : kStoreDesktopRpcPort;
}

// The hub's result, or an error carrying the JSON error object (`payload`).
using BridgeResult = Result<nlohmann::json>;

// What the bridge needs of the hub runtime. The program fills it from its
// `PairedKelnHubRuntime`; tests give fakes or a stand-in hub they started.
// Every member may be called from any blocking thread; errors are passed on
// to the caller unchanged.
struct HubRuntimeAccess {
  // Success once the hub process runs with its current launch configuration
  // (launching or relaunching it when needed; every launch makes a new bridge
  // token). Called with no store Wi-Fi credentials, no ticket, not forced.
  std::function<Result<void>()> ensure_hub_running;
  // The current bridge token (64 hexadecimal characters), or
  // HUB_BRIDGE_TOKEN_UNAVAILABLE.
  std::function<Result<std::string>()> desktop_bridge_token;
  // The desktop RPC port for the runtime's edition (`desktop_rpc_port_for`);
  // read again for every request.
  std::function<std::uint16_t()> desktop_rpc_port;
  // The current bridge token when the hub is usable for the install-startup
  // handshake, else its error object.
  std::function<Result<std::string>()> check_hub_for_install_startup;
};

// Nothing when `action` is on the allow-list (exact bytes), else the bridge
// error DESKTOP_BRIDGE_UNSUPPORTED_ACTION.
Result<void> check_bridge_action(std::string_view action);

// "social-login" with payload `action` "finish", or "email-login" with
// payload `action` "login" or "resume".
bool is_sign_in_completion(std::string_view action, const nlohmann::json& payload);

// A director recovery step of "manage-staff", or "business-exchange" whose
// `request.action` is "directory.recovery.email".
bool is_unordered_recovery_action(std::string_view action, const nlohmann::json& payload);

// True when the error's object has `code` "DESKTOP_BRIDGE_UNAVAILABLE".
bool is_bridge_unavailable_error(const Error& error);

// True when the action runs outside the order lock (overlapping others).
bool is_direct_bridge_action(std::string_view action, const nlohmann::json& payload);

// True when the action empties the edit session slot before the hub is asked.
bool clears_edit_session_before(std::string_view action, const nlohmann::json& payload);

// The process-wide order lock: held for the whole of one ordered exchange;
// failed for good once a holder fails while holding it.
using BridgeOrderLock = common::StateLock<>;
BridgeOrderLock& bridge_order_lock();

// Read time-outs are the table's seconds times `read_timeout_unit`; tests
// shorten the unit instead of waiting.
struct DesktopRpcOptions {
  std::chrono::milliseconds connect_timeout{900};
  std::chrono::milliseconds write_timeout{5'000};
  std::chrono::milliseconds read_timeout_unit{1'000};
};

// The order lock and edit session slot the dispatcher uses (absent: the
// process-wide ones) and the RPC client's time-outs.
struct BridgeEnvironment {
  BridgeOrderLock* order_lock = nullptr;
  journal::EditSessionSlot* session_slot = nullptr;
  DesktopRpcOptions rpc;
};

// Blocking: runs one action through the allow-list, the slot clearing, the
// ordered or direct path and the RPC client. Call it on a thread that may
// block (up to the action's read time-out, plus a hub launch).
BridgeResult dispatch_bridge_action(HubRuntimeAccess& runtime, std::string_view action,
                                    nlohmann::json payload, const BridgeEnvironment& env = {});

// What a command task hands to the blocking pool.
struct BridgeCall {
  framework::App* app;
  nlohmann::json payload;
  std::string_view action;  // static text
};

// For asynchronous commands: runs `dispatch_bridge_action` on the blocking
// pool with the `HubRuntimeAccess` registered as the application's managed
// state, and waits for it. A blocking task that ends without a result answers
// DESKTOP_BRIDGE_TASK_FAILED ("PC 브리지 작업이 중단되었습니다.").
BridgeResult call_desktop_bridge(framework::App& app, std::string_view action,
                                 nlohmann::json payload);

// ---------------------------------------------------------------------------
// Desktop RPC client
// ---------------------------------------------------------------------------
//
// One POST per call on a fresh TCP connection to 127.0.0.1, answer read whole
// until the hub closes. Holds no state; any number of calls may run at once.

inline constexpr std::string_view DESKTOP_BRIDGE_TOKEN_UNAVAILABLE =
    "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE";
inline constexpr std::string_view DESKTOP_BRIDGE_SERIALIZATION_FAILED =
    "DESKTOP_BRIDGE_SERIALIZATION_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_REQUEST_TOO_LARGE =
    "DESKTOP_BRIDGE_REQUEST_TOO_LARGE";
inline constexpr std::string_view DESKTOP_BRIDGE_RESPONSE_TOO_LARGE =
    "DESKTOP_BRIDGE_RESPONSE_TOO_LARGE";
inline constexpr std::string_view DESKTOP_BRIDGE_REDIRECT_REJECTED =
    "DESKTOP_BRIDGE_REDIRECT_REJECTED";
inline constexpr std::string_view INSTALL_STARTUP_HUB_CHANGED = "INSTALL_STARTUP_HUB_CHANGED";

inline constexpr std::string_view kDesktopRpcPath = "/desktop/v1/rpc";
inline constexpr std::string_view kBenefitRpcPath = "/desktop/v1/benefits/rpc";

// Path and size limits of an action: the request limit applies to the
// serialised envelope, the response limit to all bytes read.
struct DesktopRpcRoute {
  std::string_view path;
  std::size_t request_limit;
  std::size_t response_limit;
};
DesktopRpcRoute desktop_rpc_route(std::string_view action);

// The read time-out of one action, in whole seconds (first matching rule).
std::chrono::seconds desktop_rpc_read_timeout(std::string_view action,
                                              const nlohmann::json& payload);

// The `DesktopRpcEnvelope` text: compact, keys in byte order.
Result<std::string> desktop_rpc_envelope(std::string_view action, const nlohmann::json& payload);

// The request head, up to and including the empty line.
std::string desktop_rpc_request_head(std::string_view path, std::uint16_t port,
                                     std::string_view token, std::size_t body_length);

// Blocking: sends `action` with `payload` to the desktop RPC on
// 127.0.0.1:`port` under `token`. The hub's result, or the bridge error.
BridgeResult post_desktop_rpc(std::string_view action, nlohmann::json payload,
                              std::string_view token, std::uint16_t port,
                              const DesktopRpcOptions& options = {});

// Turns all bytes of an answer into the hub's result or an error object.
BridgeResult parse_desktop_rpc_response(std::string_view bytes);

// The hub's result of a 2xx answer's parsed body.
BridgeResult read_bridge_success(nlohmann::json body);

// The readiness probe: "status" with {"readinessProbe": true}; true exactly
// when the hub answered a result. No token: false without a connection. Takes
// no lock and launches nothing.
bool probe_desktop_rpc(std::optional<std::string_view> token, std::uint16_t port,
                       const DesktopRpcOptions& options = {});

// "update-startup-observe" under the token of the install-startup check,
// refused with INSTALL_STARTUP_HUB_CHANGED when the hub was relaunched during
// the call. No order lock, no hub launch, no retry.
BridgeResult observe_update_startup(HubRuntimeAccess& runtime,
                                    const DesktopRpcOptions& options = {});

// A cursor over the words of a text: the runs between Unicode white space.
struct WhiteSpaceWords {
  std::string_view rest;
};

// The next word, or nothing at the end; empty runs are skipped.
std::optional<std::string_view> split_next_token(WhiteSpaceWords& words);

// Position of the first CR LF CR LF in `bytes`, or nothing.
std::optional<std::size_t> find_header_terminator(std::string_view bytes);

// ---------------------------------------------------------------------------
// Benefit bridge actions
// ---------------------------------------------------------------------------

inline constexpr std::string_view BENEFIT_REQUEST_TOO_LARGE = "BENEFIT_REQUEST_TOO_LARGE";
inline constexpr std::string_view BENEFIT_RESPONSE_TOO_LARGE = "BENEFIT_RESPONSE_TOO_LARGE";
inline constexpr std::size_t kBenefitRequestLimit = 6'291'456;
inline constexpr std::size_t kBenefitResultLimit = 10'485'760;

// "pull" -> "benefit-pull", ... for the six benefit names; else nothing.
std::optional<std::string_view> benefit_action_name(std::string_view name);

// Checks a benefit request {action, expected, request}; the full action name,
// or a benefit error (INVALID_BENEFIT_REQUEST, BENEFIT_REQUEST_TOO_LARGE).
Result<std::string_view> validate_benefit_request(const nlohmann::json& request);

// The desktop payload of a benefit action is exactly {request, expected};
// else the bridge error INVALID_BENEFIT_REQUEST.
Result<void> check_benefit_payload(const nlohmann::json& payload);

// Checks the answer envelope of a benefit action (`bytes`: the whole answer)
// and gives the benefit result (its `result`, or the whole body without one).
// Failures: the bridge error BENEFIT_RESPONSE_INVALID.
BridgeResult check_benefit_envelope(std::string_view bytes, std::string_view action);

// Checks a benefit result against the desktop payload that was sent.
Result<void> validate_benefit_response(const nlohmann::json& result,
                                       const nlohmann::json& sent_payload);

}  // namespace qv::hub_bridge
