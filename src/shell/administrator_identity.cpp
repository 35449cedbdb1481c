/*
 * Checks one command from the main window, passes it to the hub and filters what comes back. The
 * order is fixed: window, shape of the input, hub runtime, then the exchange on a blocking task,
 * so a refused input never reaches the hub. `run_admin_identity_action` reads the action without
 * checking it and relies on that validation. An address in the answer is compared with the local
 * origin before the browser gets it, and is removed before the answer is returned.
 */
#include "shell/administrator_identity.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "framework/app.h"
#include "platform/loopback_tcp.h"

namespace qv::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kVerifyPath = "/desktop/v1/administrator-identity/verify?token=";

// One row ties a group of actions to the members their input may carry. Each action stands in a
// single row, so a new action needs a place here or it is refused.
struct ActionMembers {
  std::initializer_list<std::string_view> actions;
  std::initializer_list<std::string_view> members;
};

const std::array<ActionMembers, 4> kActionTable = {{
    {{"begin", "status", "verify", "resume", "cancel", "complete", "open-identity"},
     {"action", "purpose", "staffId", "requestId", "confirmed", "newPin"}},
    {{"email-enroll"}, {"action", "staffId", "email"}},
    {{"protected-login"}, {"action", "staffId", "resumeExpiredOnly"}},
    {{"approved-credential-complete"}, {"action", "requestId"}},
}};

bool contains(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Requires a string, so leading zeros survive: "012345" passes, while the number 123456 does not.
bool six_digits(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

framework::CommandResult hub_administrator_identity(framework::Call& call) {
  if (call.window() != "main") {
    return std::unexpected(code_only_payload(HQ_ADMIN_IDENTITY_MAIN_REQUIRED));
  }
  auto input = call.value("input");
  if (!input) return std::unexpected(input.error());
  if (auto valid = validate_admin_identity_input(*input); !valid) {
    return std::unexpected(valid.error());
  }
  auto runtime = call.state<hub_wire::HubRuntimeAccess>();
  if (!runtime) return std::unexpected(runtime.error());
  const HandOffDesk desk = hand_off_desk(call.app(), *runtime);
  auto outcome = call.blocking(
      [&desk, input = std::move(*input)] { return run_admin_identity_action(desk, input); });
  // This covers a task that gave no outcome at all. A failure reported by the action itself
  // travels inside `outcome` and is returned below unchanged.
  if (!outcome) return std::unexpected(code_only_payload(HQ_ADMIN_IDENTITY_TASK_FAILED));
  return std::move(*outcome);
}

std::expected<void, json> validate_admin_identity_input(const json& input) {
  const auto invalid = std::unexpected(code_only_payload(HQ_ADMIN_IDENTITY_INPUT_INVALID));
  if (!input.is_object()) return invalid;
  const auto action = input.find("action");
  if (action == input.end() || !action->is_string()) return invalid;
  const auto row = std::find_if(kActionTable.begin(), kActionTable.end(), [&](const auto& r) {
    return contains(r.actions, action->get_ref<const std::string&>());
  });
  if (row == kActionTable.end()) return invalid;
  // Unknown members are refused, not ignored: "email-enroll" with a "newPin" fails because its row
  // lacks that name. Only "action" is required here; other members may be absent.
  for (const auto& [name, value] : input.items()) {
    if (!contains(row->members, name)) return invalid;
  }
  // `contains` must come before the index, since reading a missing key of a const JSON object with
  // `[]` is undefined. The flag may be left out or true; an explicit false is refused.
  if (input.contains("resumeExpiredOnly") && input["resumeExpiredOnly"] != true) return invalid;
  if (input.contains("newPin") && !six_digits(input["newPin"])) return invalid;
  return {};
}

HandOffResult run_admin_identity_action(const HandOffDesk& desk, const json& input) {
  const bool open_identity = input["action"] == "open-identity";
  auto answer = desk.dispatch(kAdministratorIdentityAction, input);
  if (!answer) return std::unexpected(bridge_failure_payload(answer.error()));
  json result = std::move(*answer);
  // The address is acted on only for "open-identity". With any other action it is dropped below
  // without being opened, and an "open-identity" answer without it is returned with no browser
  // start.
  if (open_identity && result.is_object() && result.contains("nativeOpenUrl")) {
    auto url = admin_identity_open_url(result, desk.desktop_rpc_port());
    if (!url) return std::unexpected(url.error());
    if (!desk.open(*url)) {
      return std::unexpected(code_only_payload(HQ_ADMIN_IDENTITY_BROWSER_OPEN_FAILED));
    }
  }
  // Runs for every action, so an unexpected address is withheld as well. An answer that is not an
  // object passes through as it is.
  if (result.is_object()) result.erase("nativeOpenUrl");
  return result;
}

std::expected<std::string, json> admin_identity_open_url(const json& result, std::uint16_t port) {
  const std::string head = platform::loopback_http_origin(port) + std::string(kVerifyPath);
  const auto address = result.is_object() ? result.find("nativeOpenUrl") : result.end();
  // The order of these tests matters: each guards the next, so the iterator is read only when it
  // points at a string, and `substr` is reached only once the text is known to be at least as long
  // as `head`. Everything after "token=" must pass `is_base64url_32`, and the hub must also report
  // the pending state and `identityOpened`.
  const bool valid =
      result.is_object() && address != result.end() && address->is_string() &&
      address->get_ref<const std::string&>().starts_with(head) &&
      is_base64url_32(
          std::string_view(address->get_ref<const std::string&>()).substr(head.size())) &&
      result.contains("state") && result["state"] == "identity_pending" &&
      result.contains("identityOpened") && result["identityOpened"] == true;
  if (!valid) return std::unexpected(code_only_payload(HQ_ADMIN_IDENTITY_BROWSER_INVALID));
  return address->get<std::string>();
}

}  // namespace qv::shell
