/*
 * Turns one command of the web client into either a policy page in the browser or a hub action.
 * The window is checked before any work starts, then the action word picks the branch; the policy
 * branch needs no hub runtime, the other looks its word up in a fixed table first. Both run their
 * slow part through `call.blocking` and hand its inner answer back unchanged.
 */
#include "shell/desktop_first_run.h"

#include <algorithm>
#include <array>
#include <utility>

#include "framework/app.h"
#include "shell/desktop_external_sites.h"

namespace qv::shell {
namespace {

using nlohmann::json;

// Left is the client's word, right the hub's name for it; some are the same on both sides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kHubActions = {{
    {"status", "first-owner-status"},
    {"create", "create-first-owner"},
    {"recovery", "first-run-recovery"},
    {"email-entry", "central-email-entry"},
    {"social-login", "social-login"},
    {"social-entry", "social-entry"},
    {"account-closure", "account-closure"},
    {"self-registration", "store-self-registration"},
}};

}  // namespace

std::optional<std::string_view> first_run_hub_action(std::string_view action) {
  const auto row = std::find_if(kHubActions.begin(), kHubActions.end(),
                                [&](const auto& r) { return r.first == action; });
  if (row == kHubActions.end()) return std::nullopt;
  // The view points into the constant table, so it stays valid for the whole run and can be
  // captured by the work below.
  return row->second;
}

framework::CommandResult desktop_first_run(framework::Call& call) {
  auto action = call.text("action");
  if (!action) return std::unexpected(action.error());
  // A missing input becomes null, which both branches treat as an empty object. For a policy page
  // that means a refusal, since no document is named.
  json input = call.optional_value("input").value_or(json());
  if (call.window() != "main") return std::unexpected(code_only_payload(FIRST_OWNER_MAIN_REQUIRED));

  if (*action == kPolicyAction) {
    auto url = policy_document_url(input.is_null() ? json::object() : input);
    if (!url) return std::unexpected(url.error());
    framework::App& app = call.app();
    auto outcome = call.blocking([&app, url = std::move(*url)] {
      return open_policy_document(
          url, [&app](const std::string& address) { return app.open_url(address).has_value(); });
    });
    if (!outcome) return std::unexpected(code_only_payload(PC_POLICY_BROWSER_OPEN_FAILED));
    return std::move(*outcome);
  }

  const auto hub_action = first_run_hub_action(*action);
  if (!hub_action) return std::unexpected(code_only_payload(FIRST_OWNER_INVALID_ACTION));
  auto runtime = call.state<hub_wire::HubRuntimeAccess>();
  if (!runtime) return std::unexpected(runtime.error());
  const HandOffDesk desk = hand_off_desk(call.app(), *runtime);
  // The desk is captured by reference: it lives in this function, which stays until the outcome is
  // there. The lambda is mutable so that the input can be moved on instead of copied.
  auto outcome = call.blocking([&desk, name = *hub_action, input = std::move(input)]() mutable {
    return run_first_run_hub_action(desk, name, std::move(input));
  });
  if (!outcome) return std::unexpected(code_only_payload(FIRST_OWNER_TASK_FAILED));
  return std::move(*outcome);
}

}  // namespace qv::shell
