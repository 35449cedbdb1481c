/*
 * Checks an archive request and sends it to the hub by one of two routes. An ordinary action goes
 * through `options.bridge` on the calling thread. A guarded recovery step first takes the
 * storage-busy guard, then is sent from a detached thread while the caller waits a limited time.
 * The two threads meet in a shared `GuardedAnswer`, and the guard belongs to the sending thread,
 * so a caller that gives up does not release it.
 */
#include "hub_commands/archive_command.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/json.h"
#include "shell/desktop_work_windows.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using nlohmann::json;

constexpr std::string_view kArchiveAction = "archive";
constexpr std::array<std::string_view, 4> kGuardedSteps = {"recovery.schedule", "recovery.return",
                                                           "recovery.commit", "recovery.complete"};

bool is_object_member(const json& value, std::string_view name) {
  if (!value.is_object()) return false;
  const auto found = value.find(name);
  return found != value.end() && found->is_object();
}

// The answer of one guarded step, handed from the blocking task to the
// command's task; the blocking task may outlive the command.
struct GuardedAnswer {
  // Guards `result`, which the sending thread sets once and the waiting command reads under the
  // same lock.
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<hub_wire::BridgeResult> result;
};

framework::CommandResult answer(hub_wire::BridgeResult result) {
  if (!result) return reject(result.error());
  return std::move(*result);
}

framework::CommandResult run_guarded_step(Call& call, const ArchiveOptions& options,
                                          std::shared_ptr<shell::DesktopWorkWindows> windows,
                                          json input) {
  // Taken before anything is sent: when the guard is refused, no thread starts and the hub hears
  // nothing of the step.
  auto guard = shell::acquire_storage_busy_guard(call.app(), std::move(windows), call.window());
  if (!guard) return reject(guard.error());

  // Owned jointly by both threads, because the waiting one may return on time-out while the other
  // still has to store its answer. A late answer is then freed unread with the last owner.
  auto shared = std::make_shared<GuardedAnswer>();
  // The capture list is evaluated on the calling thread, so `guarded_bridge` uses `app` here and
  // the new thread gets just the prepared send. All captures are held by value; a reference to a
  // local would dangle after a time-out. The guard sits in a `shared_ptr` so that it can be
  // released early with `reset`.
  std::thread([shared, send = options.guarded_bridge(call.app(), std::move(input)),
               guard = std::make_shared<shell::StorageBusyGuard>(std::move(*guard))]() mutable {
    // An exception that left the thread function would end the program, so a standard exception is
    // turned into a failed-task result, which reaches the caller like any other answer.
    hub_wire::BridgeResult result = [&]() -> hub_wire::BridgeResult {
      try {
        return send();
      } catch (const std::exception& e) {
        return fail_with_payload(
            hub_wire::command_error_payload(hub_bridge::DESKTOP_BRIDGE_TASK_FAILED,
                                            hub_bridge::DESKTOP_BRIDGE_TASK_FAILED_MESSAGE),
            e.what());
      }
    }();
    // The hub has answered or is gone: the switch is over either way, so
    // work windows may open again before the caller hears of it.
    guard.reset();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->arrived.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wake-ups. It is false here only when the time ran out without an answer.
  if (!shared->arrived.wait_for(lock, options.answer_timeout,
                                [&] { return shared->result.has_value(); })) {
    // The web client hears what the bridge's read time-out gives; the guard
    // stays with the sending thread until the hub answers or its connection
    // breaks.
    return std::unexpected(hub_wire::bridge_error_payload(hub_wire::DESKTOP_BRIDGE_READ_FAILED));
  }
  return answer(std::move(*shared->result));
}

}  // namespace

Result<> validate_archive_input(const json& input) {
  if (is_object_member(input, "expected") && is_object_member(input, "request")) {
    // Measured once the shape is known to be right. A size that cannot be determined is refused
    // like one over the limit, and with the same error as a wrong shape.
    const auto size = common::compact_size(input);
    if (size && *size <= kMaxArchiveInputBytes) return {};
  }
  return fail_with_payload(
      hub_wire::command_error_payload(ARCHIVE_REQUEST_INVALID, kInvalidArchiveRequestMessage),
      std::string(kInvalidArchiveRequestMessage));
}

// A missing `request` or a non-string `action` gives false, which means the unguarded route and
// not an error.
bool is_guarded_recovery_step(const json& input) {
  const auto request = input.find("request");
  if (request == input.end() || !request->is_object()) return false;
  const auto action = request->find("action");
  if (action == request->end() || !action->is_string()) return false;
  const auto& text = action->get_ref<const std::string&>();
  for (std::string_view step : kGuardedSteps) {
    if (text == step) return true;
  }
  return false;
}

GuardedArchiveBridge archive_bridge_without_read_timeout() {
  return [](framework::App& app, json payload) -> GuardedArchiveSend {
    // Two stages: the runtime is looked up now, while `app` is at hand, and the inner function
    // keeps it for the sending thread. The payload is moved out when the send runs, so each send
    // is good for one call.
    return [runtime = app.state<hub_wire::HubRuntimeAccess>(),
            payload = std::move(payload)]() mutable -> hub_wire::BridgeResult {
      // Registered during setup; without it the step ends as a failed task.
      if (!runtime) throw std::logic_error("hub runtime access is not registered");
      hub_bridge::BridgeEnvironment env;
      env.rpc.read_timeout_unit = std::chrono::milliseconds::zero();  // no read time-out
      return hub_bridge::dispatch_bridge_action(*runtime, kArchiveAction, std::move(payload), env);
    };
  };
}

framework::CommandHandler hub_archive(ArchiveOptions options) {
  return [options = std::move(options)](Call& call) -> framework::CommandResult {
    auto input = call.value("input");
    if (!input) return std::unexpected(std::move(input.error()));
    if (auto valid = validate_archive_input(*input); !valid) return reject(valid.error());
    // Fetched before the route is chosen, so a missing window state fails ordinary actions as well
    // as guarded steps.
    auto windows = call.state<shell::DesktopWorkWindows>();
    if (!windows) return std::unexpected(std::move(windows.error()));
    if (is_guarded_recovery_step(*input)) {
      return run_guarded_step(call, options, std::move(*windows), std::move(*input));
    }
    return answer(options.bridge(call.app(), kArchiveAction, std::move(*input)));
  };
}

}  // namespace qv::hub_commands
