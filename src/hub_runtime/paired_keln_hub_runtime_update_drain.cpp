// The update drain: before a release install the hub is drained (standard
// input closed, a clean exit awaited) and ordinary relaunches wait until the
// recovery with the same request id relaunches and confirms a new hub.
#include <thread>

#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/paired_keln_hub_runtime_internal.h"

namespace qv::hub_runtime {

namespace {

// Moves a running hub out of the way for an update and later brings up a confirmed replacement.
// The request claims update_exit_in_progress, writes an UpdateExitRecord under the state lock,
// then closes the child's input and waits. The recovery finds that record by its ticket, launches
// again and probes the new hub. Both hold update_gate throughout, taken before the state lock.
// Once a record exists, a failure leaves it and the flag set, so a recovery with the same id can
// be tried again.
constexpr std::chrono::milliseconds kDrainCheckPause{50};

// Whether the child exited with code 0 once its input closed, within the
// drain limit.
Result<bool> wait_hub_exit_after_drain(const PairedKelnHubRuntime& runtime,
                                       platform::ChildProcess& child) {
  // The status is read before the clock, so even a limit of zero gets one check. With a limit of
  // 120 ms, checks fall at about 0, 50, 100 and 150 ms, and the last one reports the time-out.
  const auto deadline = std::chrono::steady_clock::now() + runtime.services().drain_limit;
  for (;;) {
    auto status = child.try_wait();
    if (!status) return hub_status_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
    // A non-zero exit is the value false, not an error: callers can tell an ended child from one
    // whose end is unknown.
    if (*status) return (*status)->success();
    if (std::chrono::steady_clock::now() >= deadline) {
      return hub_status_failure(HUB_UPDATE_DRAIN_TIMEOUT);
    }
    std::this_thread::sleep_for(kDrainCheckPause);
  }
}

// The caller holds the state lock. The child is dropped once its exit is known, whatever its code;
// after a time-out or a failed status query it stays in the state, so the recovery can wait for it
// again.
Result<void> drain_hub_for_update(const PairedKelnHubRuntime& runtime, HubState& state) {
  if (!state.child) return hub_status_failure(HUB_UPDATE_NOT_READY);
  auto status = state.child->try_wait();
  if (!status) return hub_status_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (*status) {
    state.child.reset();
    return hub_status_failure(HUB_UPDATE_EXIT_BEFORE_DRAIN);
  }
  if (!state.child->has_stdin()) return hub_status_failure(HUB_UPDATE_DRAIN_FAILED);
  state.child->close_stdin();
  auto clean = wait_hub_exit_after_drain(runtime, *state.child);
  if (!clean) return std::unexpected(clean.error());
  state.child.reset();
  if (!*clean) return hub_status_failure(HUB_UPDATE_DRAIN_FAILED);
  return {};
}

Result<void> begin_hub_update_exit(PairedKelnHubRuntime& runtime, const std::string& request_id) {
  auto locked = runtime.state.lock();
  if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  if (state.update_exit) return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  if (!state.child) return hub_status_failure(HUB_UPDATE_NOT_READY);
  auto running = child_running(*state.child);
  if (!running) return hub_status_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (!state.bridge_token || state.bridge_token->empty() || !*running ||
      !hub_is_ready_with_token(runtime, state.launch_hosts.empty(), *state.bridge_token)) {
    return hub_status_failure(HUB_UPDATE_NOT_READY);
  }
  // Written before the drain, so a drain that fails halfway still leaves a ticket to recover by. A
  // return above this line leaves no new record.
  state.update_exit = UpdateExitRecord{.ticket = request_id,
                                       .token_at_exit = *state.bridge_token,
                                       .store_wifi = state.store_wifi,
                                       .recovery_requested = false};
  if (auto drained = drain_hub_for_update(runtime, state); !drained) return drained;
  clear_launch_configuration(state);
  return {};
}

}  // namespace

Result<void> request_hub_update_exit(PairedKelnHubRuntime& runtime, const std::string& request_id,
                                     const std::atomic<bool>& cancelled) {
  if (runtime.headquarters_edition() || runtime.trial_run()) {
    return hub_status_failure(HUB_UPDATE_EXIT_UNAVAILABLE);
  }
  if (const auto& check = runtime.services().check_active_volume) {
    if (auto volume = check(); !volume) return hub_status_failure(volume.error().code);
  }
  auto gate = runtime.update_gate.lock();
  if (!gate) return hub_status_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
  // Read after the wait for the gate, so a cancellation during that wait still counts; from here
  // on it is no longer looked at.
  if (cancelled.load()) return hub_status_failure(HUB_UPDATE_EXIT_CANCELLED);
  bool expected = false;
  if (!runtime.update_exit_in_progress.compare_exchange_strong(expected, true)) {
    return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }
  if (auto begun = begin_hub_update_exit(runtime, request_id); !begun) {
    // Without a record nothing was drained: the hub goes on as before.
    auto locked = runtime.state.lock();
    // If the state cannot be locked, the flag stays set, because whether a record exists is then
    // unknown.
    if (locked && !(*locked)->update_exit) runtime.update_exit_in_progress = false;
    return begun;
  }
  return {};
}

Result<bool> recover_hub_after_update(PairedKelnHubRuntime& runtime,
                                      const std::string& request_id) {
  auto gate = runtime.update_gate.lock();
  if (!gate) return hub_status_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
  std::optional<StoreWifi> store_wifi;
  std::string token_at_exit;
  {
    auto locked = runtime.state.lock();
    if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
    HubState& state = **locked;
    if (!state.update_exit) {
      // Neither record nor flag means there is nothing to recover, which is false rather than an
      // error.
      if (!runtime.update_exit_in_progress.load()) return false;
      return hub_status_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
    }
    if (state.update_exit->ticket != request_id) return hub_status_failure(HUB_UPDATE_EXIT_STALE);
    state.update_exit->recovery_requested = true;
    store_wifi = state.update_exit->store_wifi;
    token_at_exit = state.update_exit->token_at_exit;
    if (state.child) {
      // Any exit code will do here; only an unconfirmed end stops the relaunch.
      auto exited = wait_hub_exit_after_drain(runtime, *state.child);
      if (!exited) return std::unexpected(exited.error());
    }
    state.child.reset();
    clear_launch_configuration(state);
  }

  // The state lock is released by now, hence the copies above and the second ticket check below.
  if (auto launched = ensure_hub_running(runtime, false, store_wifi, request_id); !launched) {
    return std::unexpected(launched.error());
  }

  auto locked = runtime.state.lock();
  if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  if (!state.update_exit || state.update_exit->ticket != request_id) {
    return hub_status_failure(HUB_UPDATE_EXIT_STALE);
  }
  // The token must have changed: if the hub left with "A", finding "A" again confirms nothing,
  // while "B" goes on to the probes.
  bool confirmed = state.bridge_token && !state.bridge_token->empty() &&
                   *state.bridge_token != token_at_exit && state.child;
  if (confirmed) {
    auto running = child_running(*state.child);
    confirmed = running && *running && probe_desktop(runtime, *state.bridge_token) &&
                (state.launch_hosts.empty() || probe_pairing(runtime));
  }
  if (!confirmed) {
    // The child is kept, so a repeated recovery first waits for it to exit and then launches
    // another.
    if (state.child) state.child->close_stdin();
    return hub_status_failure(HUB_UPDATE_RECOVERY_UNCONFIRMED);
  }
  state.update_exit.reset();
  runtime.update_exit_in_progress = false;
  return true;
}

}  // namespace qv::hub_runtime
