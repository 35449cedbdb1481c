// Readiness and supervision: the probe passes that tell a hub is ready, the
// wait for a new hub, and the monitor thread that relaunches a hub that died.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/paired_keln_hub_runtime_internal.h"
#include "platform/thread_name.h"

namespace qv::hub_runtime {

namespace {

constexpr std::string_view kNoChildText = "PC 연결 도우미 프로세스가 시작되지 않았습니다.";
constexpr std::string_view kExitQuestionText = "PC 연결 도우미 준비 상태를 확인하지 못했습니다: ";
constexpr std::string_view kExitedText = "PC 연결 도우미가 준비되기 전에 종료되었습니다: ";
constexpr std::string_view kDeadlineText =
    "PC 연결 도우미가 6초 안에 응답하지 않아 자동 재시작을 중단했습니다.";
constexpr std::string_view kMonitorStartText = "PC 연결 도우미 자동 감시를 시작하지 못했습니다: ";

// Codes with the top bit set, such as Windows exception codes, are shown in hexadecimal:
// 0xC0000005 reads "exit code: 0xc0000005", while 1 reads "exit code: 1".
std::string exit_status_text(const platform::ExitStatus& status) {
  const auto code = static_cast<std::uint32_t>(status.code_or_signal());
  if (code & 0x8000'0000u) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return std::string("exit code: ") + text;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace

// A probe that is not installed counts as not ready; the same holds for the pairing probe below.
bool probe_desktop(const PairedKelnHubRuntime& runtime, std::optional<std::string_view> token) {
  const auto& probe = runtime.services().probe_desktop_rpc;
  return probe && probe(token, runtime.desktop_rpc_port());
}

bool probe_pairing(const PairedKelnHubRuntime& runtime) {
  const auto& probe = runtime.services().probe_pairing_service;
  return probe && probe();
}

bool hub_is_ready_with_token(PairedKelnHubRuntime& runtime, bool desktop_only,
                             std::optional<std::string_view> token) {
  if (desktop_only) return probe_desktop(runtime, token);
  // Pairing is asked before the desktop and, if it failed, once more after it. A pairing service
  // that came up during the desktop probe therefore still counts.
  const bool pairing = probe_pairing(runtime);
  if (!probe_desktop(runtime, token)) return false;
  return pairing || probe_pairing(runtime);
}

bool hub_is_ready(PairedKelnHubRuntime& runtime, HubState& state, bool desktop_only) {
  return hub_is_ready_with_token(
      runtime, desktop_only,
      state.bridge_token ? std::optional<std::string_view>(*state.bridge_token) : std::nullopt);
}

// Returns nothing once the hub is ready, otherwise the text of the failure. It works on the child
// pointer and does not lock the state, which the launch already holds.
std::optional<std::string> wait_for_hub_readiness(PairedKelnHubRuntime& runtime,
                                                  platform::ChildProcess* child,
                                                  std::string_view token, bool desktop_only,
                                                  std::uint16_t port) {
  const ReadinessLimits& limits = runtime.services().readiness;
  const auto deadline = std::chrono::steady_clock::now() + limits.limit;
  const auto& desktop_probe = runtime.services().probe_desktop_rpc;
  for (;;) {
    // The probes come before the exit and deadline checks, so even a limit of zero gets one full
    // try.
    const bool ready = desktop_only
                           ? desktop_probe && desktop_probe(token, port)
                           : probe_pairing(runtime) && desktop_probe && desktop_probe(token, port);
    if (ready) return std::nullopt;
    if (!child) return std::string(kNoChildText);
    // Asked before the deadline, so a hub that dies early is reported at once with its exit code.
    auto status = child->try_wait();
    if (!status) return std::string(kExitQuestionText) + status.error().detail;
    if (*status) return std::string(kExitedText) + exit_status_text(**status);
    if (std::chrono::steady_clock::now() >= deadline) return std::string(kDeadlineText);
    std::this_thread::sleep_for(limits.pause);
  }
}

Result<void> hub_monitor_step(PairedKelnHubRuntime& runtime) {
  std::string ticket;
  {
    auto locked = runtime.state.lock();
    if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
    const auto& exit = (*locked)->update_exit;
    if (!exit || !exit->recovery_requested) return {};
    // The ticket is copied so that the recovery can run after the lock is released.
    ticket = exit->ticket;
  }
  auto recovered = recover_hub_after_update(runtime, ticket);
  if (!recovered) return std::unexpected(recovered.error());
  return {};
}

// Shared by the monitor object and its thread, so it stays valid for whichever of them lasts
// longer.
struct HubMonitor::Control {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

HubMonitor::~HubMonitor() { stop(); }

void HubMonitor::stop() {
  // Makes a second stop, or the stop of a monitor that never started, harmless.
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test
    // and its wait, which would cost a whole period.
    std::lock_guard lock(control_->mutex);
    control_->stop = true;
  }
  control_->wake.notify_all();
  // A pass already under way is finished first, and that can include a hub launch.
  thread_.join();
}

// After this `stop` does nothing, and the thread keeps running on its own references to the
// runtime and the control block.
void HubMonitor::detach() {
  if (thread_.joinable()) thread_.detach();
}

Result<HubMonitor> start_hub_monitor(std::shared_ptr<PairedKelnHubRuntime> runtime,
                                     std::chrono::milliseconds period) {
  HubMonitor monitor;
  monitor.control_ = std::make_shared<HubMonitor::Control>();
  try {
    monitor.thread_ =
        std::thread([runtime = std::move(runtime), control = monitor.control_, period] {
          platform::set_current_thread_name(kHubMonitorThreadName);
          for (;;) {
            (void)hub_monitor_step(*runtime);
            (void)ensure_hub_running(*runtime, false, std::nullopt, std::nullopt);
            // The first pass runs at once and the pause follows it. Results are ignored because
            // the next pass tries again, and the mutex is not held during hub work, so `stop` can
            // set its flag meanwhile.
            std::unique_lock lock(control->mutex);
            if (control->wake.wait_for(lock, period, [&] { return control->stop; })) return;
          }
        });
  } catch (const std::system_error& error) {
    return fail("HUB_MONITOR_START_FAILED", std::string(kMonitorStartText) + error.what());
  }
  return monitor;
}

}  // namespace qv::hub_runtime
