// The desktop bridge dispatcher.
//
// Every hub operation is a named action with a JSON payload that the local hub
// service runs behind its desktop RPC. The dispatcher keeps the allow-list,
// clears the edit session slot before sign-in and sign-out actions, runs
// "ordered" actions one at a time under the process-wide order lock (retrying
// one once when the hub was relaunched under it) and lets "direct" actions
// overlap. Results are the hub's result, or an error whose payload is the JSON
// error object the web client receives.
//
// The error objects, the action classes, the benefit rules and the desktop RPC
// client it sends through are the hub wire's (hub_wire/desktop_paired_hub_*.h),
// included here for every caller of the bridge.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"
#include "hub_wire/desktop_paired_hub_actions.h"
#include "hub_wire/desktop_paired_hub_benefits.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"
#include "journal/storage_edits.h"

namespace qv::framework {
class App;
}  // namespace qv::framework

namespace qv::hub_bridge {

inline constexpr std::string_view DESKTOP_BRIDGE_ORDER_FAILED = "DESKTOP_BRIDGE_ORDER_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_TASK_FAILED = "DESKTOP_BRIDGE_TASK_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_TASK_FAILED_MESSAGE =
    "PC 브리지 작업이 중단되었습니다.";

// The process-wide order lock: held for the whole of one ordered exchange;
// failed for good once a holder fails while holding it.
using BridgeOrderLock = common::StateLock<>;
BridgeOrderLock& bridge_order_lock();

// The order lock and edit session slot the dispatcher uses (absent: the
// process-wide ones) and the RPC client's time-outs.
struct BridgeEnvironment {
  BridgeOrderLock* order_lock = nullptr;
  journal::EditSessionSlot* session_slot = nullptr;
  hub_wire::DesktopRpcOptions rpc;
};

// Blocking: runs one action through the allow-list, the slot clearing, the
// ordered or direct path and the RPC client. Call it on a thread that may
// block (up to the action's read time-out, plus a hub launch).
hub_wire::BridgeResult dispatch_bridge_action(hub_wire::HubRuntimeAccess& runtime,
                                              std::string_view action, nlohmann::json payload,
                                              const BridgeEnvironment& env = {});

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
hub_wire::BridgeResult call_desktop_bridge(framework::App& app, std::string_view action,
                                           nlohmann::json payload);

}  // namespace qv::hub_bridge
