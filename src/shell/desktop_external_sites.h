// Pages the program opens in the user's default browser instead of a web
// view: the outside booking service's partner site, the maker's terms and
// privacy pages, and the sign-in steps the hub prepares (a social sign-in at
// an identity provider, a store's self-registration identity page).
//
// An address the hub hands over (`nativeOpenUrl`) is checked against its fixed
// shape before it is opened and never reaches the web client: a refused
// address is not opened and the whole answer is replaced by the error.
//
// The bodies block (hub calls, the browser start) and run on the blocking
// pool; none keeps state or takes a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "hub_bridge/desktop_paired_hub.h"

namespace qv::shell {

// The partner site of the outside booking service.
inline constexpr std::string_view kSmartPlaceUrl = "https://smartplace.naver.com/";
// The maker's pages.
inline constexpr std::string_view kTermsUrl = "https://www.quorvane.com/terms";
inline constexpr std::string_view kPrivacyUrl = "https://www.quorvane.com/privacy";

inline constexpr std::string_view kGoogleAuthorizationHost = "accounts.google.com";
inline constexpr std::string_view kNaverAuthorizationHost = "nid.naver.com";

inline constexpr std::string_view SMARTPLACE_WINDOW_INVALID = "SMARTPLACE_WINDOW_INVALID";
inline constexpr std::string_view SMARTPLACE_BROWSER_OPEN_FAILED = "SMARTPLACE_BROWSER_OPEN_FAILED";
inline constexpr std::string_view SMARTPLACE_BROWSER_TASK_FAILED = "SMARTPLACE_BROWSER_TASK_FAILED";
inline constexpr std::string_view PC_POLICY_BROWSER_OPEN_FAILED = "PC_POLICY_BROWSER_OPEN_FAILED";
inline constexpr std::string_view HQ_CENTRAL_SOCIAL_BROWSER_OPEN_FAILED =
    "HQ_CENTRAL_SOCIAL_BROWSER_OPEN_FAILED";
inline constexpr std::string_view HQ_SELF_REGISTRATION_BROWSER_INVALID =
    "HQ_SELF_REGISTRATION_BROWSER_INVALID";
inline constexpr std::string_view HQ_SELF_REGISTRATION_BROWSER_OPEN_FAILED =
    "HQ_SELF_REGISTRATION_BROWSER_OPEN_FAILED";

// A JSON answer or a JSON error value.
using HandOffResult = std::expected<nlohmann::json, nlohmann::json>;

// Opens an address in the system browser; true when the system accepted it.
using BrowserOpener = std::function<bool(const std::string& url)>;

// What a hand-off needs of the program: the hub by action name (the bridge's
// result or its error), the browser, and the hub's desktop RPC port.
struct HandOffDesk {
  std::function<hub_wire::BridgeResult(std::string_view action, nlohmann::json payload)> dispatch;
  BrowserOpener open;
  std::function<std::uint16_t()> desktop_rpc_port;
};

// The desk of a running program: the registered hub runtime access and the
// application's browser opener.
HandOffDesk hand_off_desk(framework::App& app, std::shared_ptr<hub_wire::HubRuntimeAccess> runtime);

// `desktop_open_smartplace`: {state: "requested"} or {code}.
framework::CommandResult desktop_open_smartplace(framework::Call& call);

// Blocking body: refuses other windows than "work-appointments" and "main".
HandOffResult open_booking_site(std::string_view label, const BrowserOpener& open);

// Blocking body of a first-run hub action: the hub's answer without
// `nativeOpenUrl`, after the browser hand-off its trigger asks for.
// `input` null counts as an empty object.
HandOffResult run_first_run_hub_action(const HandOffDesk& desk, std::string_view action,
                                       nlohmann::json input);

// The compiled-in page of a "pc-policy" input, or {code: PC_POLICY_DOCUMENT_INVALID}.
std::expected<std::string, nlohmann::json> policy_document_url(const nlohmann::json& input);

// Blocking: {opened: true} or {code: PC_POLICY_BROWSER_OPEN_FAILED}.
HandOffResult open_policy_document(const std::string& url, const BrowserOpener& open);

// The hub's social sign-in address when every check passes.
std::expected<std::string, nlohmann::json> check_social_authorization_url(
    const nlohmann::json& answer);

// The hub's self-registration identity address when every check passes.
std::expected<std::string, nlohmann::json> check_self_registration_identity_url(
    const nlohmann::json& answer, std::uint16_t port);

// Exactly 43 characters of the URL-safe Base64 alphabet.
bool is_base64url_32(std::string_view text);

// The error object of a bridge failure, as the bridge built it.
nlohmann::json bridge_failure_payload(const Error& error);

}  // namespace qv::shell
