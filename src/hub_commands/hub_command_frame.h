// The frame every hub command shares.
//
// A hub command is an asynchronous command (a task on the task runtime's
// workers) whose body has one of three shapes:
//   - bridge: read the arguments, apply the input rules, name ONE hub
//     operation and its payload; the frame then sends it through
//     `call_desktop_bridge` (on the blocking pool, the command's worker free
//     meanwhile) and answers the hub's result or the bridge's error payload
//     unchanged;
//   - Android-only: read the arguments, apply the input rules, then always
//     reject with PLATFORM_NOT_SUPPORTED and the command's message;
//   - inline: read the arguments, apply the input rules, answer a value built
//     without the hub.
// Input rules never run on the blocking pool nor after the hub answered, so a
// refused call has sent nothing. A refused argument (the framework's argument
// error, a JSON text) ends the call before any rule.
//
// Adding a bridge command takes a body and one row in src/app/commands.cpp:
//
//   BodyResult hub_emergency_body(const framework::Call& call) {
//     auto input = call.value("input");                 // argument kind: JSON value
//     if (!input) return std::unexpected(input.error());
//     if (auto ok = hub_bridge::validate_emergency_input(*input); !ok) return reject(ok.error());
//     return HubOperation{"emergency-manage", std::move(*input)};
//   }
//   ...
//   {"hub_emergency", hub_commands::bridge_command(hub_commands::hub_emergency_body)},
//
// Argument kinds map to the `framework::Call` getters: required text `text`,
// optional text `optional_text`, optional boolean `optional_boolean`, optional
// number `optional_number` (a double), JSON value `value`, optional JSON value
// `optional_value`; the plugin state is `require_plugin_state`.
//
// Tests give `bridge_command` a `HubBridge` of their own (a recording fake) in
// place of the program's bridge.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "framework/app.h"
#include "framework/command.h"
#include "hub_bridge/desktop_paired_hub.h"

namespace qv::hub_commands {

inline constexpr std::string_view PLATFORM_NOT_SUPPORTED = "PLATFORM_NOT_SUPPORTED";

// The one hub operation a bridge command sends.
struct HubOperation {
  std::string_view action;  // a fixed text of the program (static storage)
  nlohmann::json payload;
};

// What a bridge body gives: the operation to send, or the call's rejection
// (an `ErrorPayload` object, or the framework's argument error text).
using BodyResult = std::expected<HubOperation, nlohmann::json>;
using BridgeBody = std::function<BodyResult(const framework::Call&)>;

// What an Android-only body gives: nothing when its input rules pass, else
// the rejection.
using RulesResult = std::expected<void, nlohmann::json>;
using RulesBody = std::function<RulesResult(const framework::Call&)>;

// An inline body answers the whole call itself.
using InlineBody = std::function<framework::CommandResult(const framework::Call&)>;

// Sends one hub operation: the hub's result, or an error whose payload is the
// rejection the web client receives. Called on a thread of the blocking pool
// (in place for a call made outside the dispatcher); it may wait.
using HubBridge = std::function<hub_wire::BridgeResult(framework::App& app, std::string_view action,
                                                       nlohmann::json payload)>;

// The program's bridge: `hub_bridge::call_desktop_bridge`.
HubBridge desktop_bridge();

// The rejection of a failed input rule (its carried payload, else the command
// error value of its code and detail), ready to return from a body.
std::unexpected<nlohmann::json> reject(const Error& error);

// The command error value {code, message, realCustomerDataAllowed false,
// syntheticDataOnly true} as a rejection.
std::unexpected<nlohmann::json> reject(std::string_view code, std::string_view message);

// Managed state of the plugin "pairedHub": empty; the commands that take it
// only need it to be there. The program's start-up registers it when the
// plugin is set up.
struct PairedHubPluginState {};

// The plugin state argument: passes once the plugin "pairedHub" registered
// its state (`PairedHubPluginState`), else the framework's argument error.
// Nothing is read from it.
RulesResult require_plugin_state(const framework::Call& call);

// The command handler of a bridge body: the body, then exactly one bridge call.
framework::CommandHandler bridge_command(BridgeBody body, HubBridge bridge = desktop_bridge());

// For the few commands that look at the hub's result before answering: the
// hub's result goes through `answer` (on a worker thread, after the hub
// answered; no input rule belongs here). Bridge errors still pass unchanged.
using AnswerStep =
    std::function<framework::CommandResult(const framework::Call&, nlohmann::json result)>;
framework::CommandHandler bridge_command_with_answer(BridgeBody body, AnswerStep answer,
                                                     HubBridge bridge = desktop_bridge());

// The command handler of an Android-only body: the rules, then the command
// error value PLATFORM_NOT_SUPPORTED with `message` (static text).
framework::CommandHandler android_only_command(RulesBody rules, std::string_view message);

// The command handler of an inline body.
framework::CommandHandler inline_command(InlineBody body);

// ---------------------------------------------------------------------------
// The frame's own commands.

// `hub_staff_directory`: no arguments; "staff-directory" with {}.
BodyResult hub_staff_directory(const framework::Call& call);

// `app_build_info`: the plugin state; answers {channel "stable", platform
// "windows", version (the configured application version)}.
framework::CommandResult app_build_info(const framework::Call& call);

}  // namespace qv::hub_commands
