// The actions of the desktop bridge: the allow-list of names the hub's desktop
// RPC takes, and the classes the dispatcher and the RPC client sort an action
// into (sign-in completions, director recovery steps, actions that run outside
// the order lock, actions that empty the edit session slot first). Names are
// compared as exact bytes. All functions are pure and safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"

namespace qv::hub_wire {

inline constexpr std::string_view DESKTOP_BRIDGE_UNSUPPORTED_ACTION =
    "DESKTOP_BRIDGE_UNSUPPORTED_ACTION";

// Nothing when `action` is on the allow-list (exact bytes), else the bridge
// error DESKTOP_BRIDGE_UNSUPPORTED_ACTION.
Result<void> check_bridge_action(std::string_view action);

// "social-login" with payload `action` "finish", or "email-login" with
// payload `action` "login" or "resume".
bool is_sign_in_completion(std::string_view action, const nlohmann::json& payload);

// A director recovery step of "manage-staff", or "business-exchange" whose
// `request.action` is "directory.recovery.email".
bool is_unordered_recovery_action(std::string_view action, const nlohmann::json& payload);

// True when the action runs outside the order lock (overlapping others).
bool is_direct_bridge_action(std::string_view action, const nlohmann::json& payload);

// True when the action empties the edit session slot before the hub is asked.
bool clears_edit_session_before(std::string_view action, const nlohmann::json& payload);

}  // namespace qv::hub_wire
