/*
 * Sends named actions to the local hub over its desktop RPC and gives back the hub's answer or an
 * error object. `call_desktop_bridge` moves a call onto the blocking pool, where
 * `dispatch_bridge_action` checks the name, clears the edit session if the action asks for it, and
 * picks the direct or the ordered path. Both paths get the hub running before they read its token.
 * The ordered one also holds the order lock, updates the session slot from a successful answer and
 * may send twice.
 */
#include "hub_bridge/desktop_paired_hub.h"

#include <stdexcept>

#include "framework/app.h"

namespace qv::hub_bridge {

namespace {

// Takes no lock, does not retry and leaves the session slot alone, so calls on this path may
// overlap. The token is read after the hub is up, because a relaunched hub has a new one.
hub_wire::BridgeResult dispatch_direct(hub_wire::HubRuntimeAccess& runtime, std::string_view action,
                                       nlohmann::json payload, const BridgeEnvironment& env) {
  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto token = runtime.desktop_bridge_token();
  if (!token) return std::unexpected(std::move(token.error()));
  return hub_wire::post_desktop_rpc(action, std::move(payload), *token, runtime.desktop_rpc_port(),
                                    env.rpc);
}

hub_wire::BridgeResult dispatch_ordered(hub_wire::HubRuntimeAccess& runtime,
                                        std::string_view action, nlohmann::json payload,
                                        const BridgeEnvironment& env) {
  BridgeOrderLock& order_lock = env.order_lock ? *env.order_lock : bridge_order_lock();
  // The same fallback as in `dispatch_bridge_action`, so that the clearing there and the update
  // here reach one slot.
  journal::EditSessionSlot& slot =
      env.session_slot ? *env.session_slot : journal::edit_session_slot();
  // Held for the whole exchange, retry and session update included; an
  // exception leaving this scope fails the lock for good.
  auto guard = order_lock.lock();
  if (!guard) return hub_wire::bridge_failure(DESKTOP_BRIDGE_ORDER_FAILED);

  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto token = runtime.desktop_bridge_token();
  if (!token) return std::unexpected(std::move(token.error()));

  // The payload is not moved here, because a second send may still need it.
  auto first =
      hub_wire::post_desktop_rpc(action, payload, *token, runtime.desktop_rpc_port(), env.rpc);
  if (first) {
    journal::apply_app_session_state(action, *first, slot);
    return first;
  }
  if (!hub_wire::is_bridge_unavailable_error(first.error())) return first;

  // The hub may have died under the call: relaunch it, and send once more
  // only when it really is a new process (a new token).
  if (auto running = runtime.ensure_hub_running(); !running) {
    return std::unexpected(std::move(running.error()));
  }
  auto new_token = runtime.desktop_bridge_token();
  if (!new_token) return std::unexpected(std::move(new_token.error()));
  // The same token means the same process: the caller gets the first error and nothing is sent
  // again.
  if (*new_token == *token) return first;

  auto second = hub_wire::post_desktop_rpc(action, std::move(payload), *new_token,
                                           runtime.desktop_rpc_port(), env.rpc);
  if (second) journal::apply_app_session_state(action, *second, slot);
  return second;
}

}  // namespace

BridgeOrderLock& bridge_order_lock() {
  static BridgeOrderLock lock{std::string(DESKTOP_BRIDGE_ORDER_FAILED)};
  return lock;
}

hub_wire::BridgeResult dispatch_bridge_action(hub_wire::HubRuntimeAccess& runtime,
                                              std::string_view action, nlohmann::json payload,
                                              const BridgeEnvironment& env) {
  // Comes first, so a refused name neither clears the session nor starts the hub.
  if (auto accepted = hub_wire::check_bridge_action(action); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  // Before the hub is contacted, whatever the outcome; never under the order lock.
  if (hub_wire::clears_edit_session_before(action, payload)) {
    journal::clear_edit_session(env.session_slot ? *env.session_slot
                                                 : journal::edit_session_slot());
  }
  if (hub_wire::is_direct_bridge_action(action, payload)) {
    return dispatch_direct(runtime, action, std::move(payload), env);
  }
  return dispatch_ordered(runtime, action, std::move(payload), env);
}

hub_wire::BridgeResult call_desktop_bridge(framework::App& app, std::string_view action,
                                           nlohmann::json payload) {
  BridgeCall call{&app, std::move(payload), action};
  // The task borrows `call` from this stack frame, which works because `run_blocking` waits for
  // it. The payload is moved out, so the task can run only once.
  auto outcome = app.runtime().run_blocking([&call]() -> hub_wire::BridgeResult {
    // Registered during setup; its absence is a programming error that ends the task.
    auto runtime = call.app->state<hub_wire::HubRuntimeAccess>();
    if (!runtime) throw std::logic_error("hub runtime access is not registered");
    return dispatch_bridge_action(*runtime, call.action, std::move(call.payload));
  });
  // Reached when the task ended without a result. A hub failure sits inside a successful outcome
  // and leaves through the last return.
  if (!outcome) {
    return fail_with_payload(hub_wire::command_error_payload(DESKTOP_BRIDGE_TASK_FAILED,
                                                             DESKTOP_BRIDGE_TASK_FAILED_MESSAGE),
                             outcome.error().what);
  }
  return std::move(*outcome);
}
}  // namespace qv::hub_bridge
