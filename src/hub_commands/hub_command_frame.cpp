/*
 * Wraps command bodies into the handlers the framework runs. For a bridge command the body runs
 * first on the calling worker; an accepted operation is then deferred, and a second step turns the
 * bridge's result into the answer. The two bridge wrappers share that sending path and differ in
 * whether an answer step is present. Handlers are built once and may run many times, so each call
 * copies what it needs from them.
 */
#include "hub_commands/hub_command_frame.h"

#include <string>
#include <utility>

#include "config/app_config.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

constexpr std::string_view kStaffDirectoryAction = "staff-directory";
constexpr std::string_view kBuildPlatform = "windows";

}  // namespace

HubBridge desktop_bridge() {
  return [](framework::App& app, std::string_view action, json payload) {
    return hub_bridge::call_desktop_bridge(app, action, std::move(payload));
  };
}

std::unexpected<json> reject(const Error& error) {
  // The lambda is the fallback for an error that carries no payload of its own.
  return std::unexpected(to_payload(
      error, [](const Error& e) { return hub_wire::command_error_payload(e.code, e.detail); }));
}

std::unexpected<json> reject(std::string_view code, std::string_view message) {
  return std::unexpected(hub_wire::command_error_payload(code, message));
}

RulesResult require_plugin_state(const Call& call) {
  // The state is looked up just to learn whether it is registered; the value found is discarded.
  if (auto state = call.state<PairedHubPluginState>(); !state) {
    return std::unexpected(state.error());
  }
  return {};
}

namespace {

// The hub operation of an accepted call, sent on the blocking pool: a few
// long hub calls must not hold the workers every other command needs.
CommandResult send_deferred(const Call& call, const HubBridge& bridge, HubOperation operation,
                            AnswerStep answer) {
  // The closure outlives this function, so it owns copies of the bridge and the operation, while
  // the application is held by reference and must outlive the deferred work. It is mutable because
  // the payload is moved out, which makes it good for a single run.
  auto send = [bridge, &app = call.app(), operation = std::move(operation)]() mutable {
    return bridge(app, operation.action, std::move(operation.payload));
  };
  // The continuation uses the Call passed to it, which hides the outer one; capturing the outer
  // reference instead would tie it to the lifetime of this call.
  return call.defer(std::move(send),
                    [answer = std::move(answer)](const Call& call,
                                                 hub_wire::BridgeResult result) -> CommandResult {
                      // The error test comes first, so an answer step never sees a failed bridge
                      // call.
                      if (!result) return reject(result.error());
                      // An empty function means a plain bridge command, whose hub result is the
                      // whole answer. Calling it without this test would throw
                      // std::bad_function_call.
                      if (!answer) return std::move(*result);
                      return answer(call, std::move(*result));
                    });
}

}  // namespace

framework::CommandHandler bridge_command(BridgeBody body, HubBridge bridge) {
  return [body = std::move(body), bridge = std::move(bridge)](Call& call) -> CommandResult {
    auto operation = body(call);
    if (!operation) return std::unexpected(std::move(operation.error()));
    // The empty braces are an empty AnswerStep, so the hub's result passes through unchanged.
    return send_deferred(call, bridge, std::move(*operation), {});
  };
}

framework::CommandHandler bridge_command_with_answer(BridgeBody body, AnswerStep answer,
                                                     HubBridge bridge) {
  return [body = std::move(body), answer = std::move(answer),
          bridge = std::move(bridge)](Call& call) -> CommandResult {
    auto operation = body(call);
    if (!operation) return std::unexpected(std::move(operation.error()));
    // The answer step is passed by value and so copied, leaving the handler's own one intact for
    // the next call.
    return send_deferred(call, bridge, std::move(*operation), answer);
  };
}

framework::CommandHandler android_only_command(RulesBody rules, std::string_view message) {
  return [rules = std::move(rules), message](Call& call) -> CommandResult {
    // The rules run although the command is refused in any case, so a bad argument gets its own
    // error rather than the platform one.
    if (auto passed = rules(call); !passed) return std::unexpected(std::move(passed.error()));
    // The message is captured as a view, so its text must live as long as the handler.
    return reject(PLATFORM_NOT_SUPPORTED, message);
  };
}

framework::CommandHandler inline_command(InlineBody body) {
  return [body = std::move(body)](Call& call) -> CommandResult { return body(call); };
}

BodyResult hub_staff_directory(const Call&) {
  // An explicit empty object, since a default json would be sent as null.
  return HubOperation{kStaffDirectoryAction, json::object()};
}

CommandResult app_build_info(const Call& call) {
  if (auto state = require_plugin_state(call); !state) return std::unexpected(state.error());
  return json{{"channel", config::kBuildChannel},
              {"platform", kBuildPlatform},
              {"version", call.app().config().version}};
}

}  // namespace qv::hub_commands
