// The headquarters administrator identity procedure, run by the hub: the web
// client's main window drives it with one command, which checks the input,
// hands it to the hub as the bridge action "administrator-identity" and
// answers the hub's result. When the hub asks for it, the program opens the
// hub's own verification page in the default browser; that address never
// reaches the web client.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/command.h"
#include "shell/desktop_external_sites.h"

namespace qv::shell {

inline constexpr std::string_view HQ_ADMIN_IDENTITY_MAIN_REQUIRED =
    "HQ_ADMIN_IDENTITY_MAIN_REQUIRED";
inline constexpr std::string_view HQ_ADMIN_IDENTITY_INPUT_INVALID =
    "HQ_ADMIN_IDENTITY_INPUT_INVALID";
inline constexpr std::string_view HQ_ADMIN_IDENTITY_TASK_FAILED = "HQ_ADMIN_IDENTITY_TASK_FAILED";
inline constexpr std::string_view HQ_ADMIN_IDENTITY_BROWSER_INVALID =
    "HQ_ADMIN_IDENTITY_BROWSER_INVALID";
inline constexpr std::string_view HQ_ADMIN_IDENTITY_BROWSER_OPEN_FAILED =
    "HQ_ADMIN_IDENTITY_BROWSER_OPEN_FAILED";
inline constexpr std::string_view kAdministratorIdentityAction = "administrator-identity";

// `hub_administrator_identity`: the hub's result without `nativeOpenUrl`, or an error object.
framework::CommandResult hub_administrator_identity(framework::Call& call);

// Nothing, or {code: HQ_ADMIN_IDENTITY_INPUT_INVALID}.
std::expected<void, nlohmann::json> validate_admin_identity_input(const nlohmann::json& input);

// Blocking: the hub exchange and, for "open-identity", the browser start.
HandOffResult run_admin_identity_action(const HandOffDesk& desk, const nlohmann::json& input);

// The hub's verification page address, or {code: HQ_ADMIN_IDENTITY_BROWSER_INVALID}.
std::expected<std::string, nlohmann::json> admin_identity_open_url(const nlohmann::json& result,
                                                                   std::uint16_t port);

}  // namespace qv::shell
