// Sign-in, session and staff commands: the bodies of `hub_status`,
// `hub_reconnect`, `hub_email_login`, `hub_authenticate`,
// `hub_authenticate_account`, `hub_logout`, `hub_local_authenticate` and
// `hub_manage_staff` (see hub_command_frame.h for the frame that runs them).
//
// The sign-in state lives in the hub; the bridge clears and fills the edit
// session slot around these operations. The bodies keep no state.
#pragma once

#include <string_view>

#include "framework/command.h"
#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

// The requested central session length when the web client gives none.
inline constexpr double kDefaultCentralSessionHours = 8.0;
inline constexpr std::string_view kIdleLockReason = "idle_lock";
inline constexpr std::string_view kExplicitLogoutReason = "explicit_logout";
inline constexpr std::string_view kLocalAuthenticateMessage =
    "Device-local PIN authentication is only available on Android builds";

// "status" with {}.
BodyResult hub_status(const framework::Call& call);
// "status" with {reconnect: true}; `allowStoreNetworkSwitch` (optional
// boolean) is taken and has no effect on this platform.
BodyResult hub_reconnect(const framework::Call& call);
// "email-login" with `input` unchanged (null included).
BodyResult hub_email_login(const framework::Call& call);
// "authenticate" with {centralSessionHours, pin, staffId}.
BodyResult hub_authenticate(const framework::Call& call);
// "authenticate-account" with {centralSessionHours, loginName, pin}.
BodyResult hub_authenticate_account(const framework::Call& call);
// "logout" with {reason: "idle_lock" or "explicit_logout"}.
BodyResult hub_logout(const framework::Call& call);
// The rules of `hub_authenticate`; the frame then answers PLATFORM_NOT_SUPPORTED
// with `kLocalAuthenticateMessage`.
RulesResult hub_local_authenticate(const framework::Call& call);

// "manage-staff" with `input` unchanged, after `validate_manage_staff_input`.
BodyResult hub_manage_staff(const framework::Call& call);

}  // namespace qv::hub_commands
