// First run: the web client's first-run screens (first owner, recovery,
// central e-mail entry, social sign-in and sign-up, account closure, store
// self-registration, terms and privacy pages) reach the native side through
// one command, which accepts the main window only, maps its action word to a
// hub action or to the policy-page opener, and runs that work on the blocking
// pool. The hub decides everything about owners, accounts and sign-in.
#pragma once

#include <optional>
#include <string_view>

#include "framework/command.h"

namespace qv::shell {

inline constexpr std::string_view FIRST_OWNER_MAIN_REQUIRED = "FIRST_OWNER_MAIN_REQUIRED";
inline constexpr std::string_view FIRST_OWNER_INVALID_ACTION = "FIRST_OWNER_INVALID_ACTION";
inline constexpr std::string_view FIRST_OWNER_TASK_FAILED = "FIRST_OWNER_TASK_FAILED";
inline constexpr std::string_view kPolicyAction = "pc-policy";

// The hub action of a first-run action word ("status" -> "first-owner-status");
// nothing for "pc-policy" and for words outside the table.
std::optional<std::string_view> first_run_hub_action(std::string_view action);

// `desktop_first_run` (window; action: text; input: optional JSON value).
framework::CommandResult desktop_first_run(framework::Call& call);

}  // namespace qv::shell
