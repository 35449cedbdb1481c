// The local hub service's managed runtime: one per process, it launches the
// hub with the files and network of the moment, supervises it, and drains and
// relaunches it around a release install. This header is the runtime's public
// face; its parts are defined in paired_keln_hub_runtime.cpp (state, tokens),
// _launch.cpp (launch and stop), _network.cpp (network answers),
// _readiness.cpp (readiness and monitor) and _update_drain.cpp. The files a
// launch names and the network choice have headers of their own, included here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/state_lock.h"
#include "hub_runtime/paired_keln_hub_runtime_files.h"
#include "hub_runtime/paired_keln_hub_runtime_network.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"
#include "platform/process.h"

namespace qv::hub_runtime {

// ---------------------------------------------------------------------------
// Hub runtime state and launch (paired_keln_hub_runtime.cpp, _launch.cpp)
// ---------------------------------------------------------------------------

using hub_wire::kHeadquartersDesktopRpcPort;
using hub_wire::kStoreDesktopRpcPort;
inline constexpr std::uint16_t kHubLanPort = 43181;
inline constexpr std::string_view kHubRealm = "ltfv-nyhjoz-cfcw";

inline constexpr std::string_view HUB_UPDATE_EXIT_IN_PROGRESS = "HUB_UPDATE_EXIT_IN_PROGRESS";
inline constexpr std::string_view STORAGE_RESTART_REQUIRED = "STORAGE_RESTART_REQUIRED";
using hub_wire::ARCHIVE_RECOVERY_NOT_READY;
inline constexpr std::string_view HUB_NETWORK_UNAVAILABLE = "HUB_NETWORK_UNAVAILABLE";
inline constexpr std::string_view HUB_STATE_UNAVAILABLE = "HUB_STATE_UNAVAILABLE";
inline constexpr std::string_view HUB_UPDATE_EXIT_UNCONFIRMED = "HUB_UPDATE_EXIT_UNCONFIRMED";
inline constexpr std::string_view HUB_RESPONSE_UNCONFIRMED = "HUB_RESPONSE_UNCONFIRMED";
inline constexpr std::string_view HUB_LOG_UNAVAILABLE = "HUB_LOG_UNAVAILABLE";
inline constexpr std::string_view HUB_BRIDGE_TOKEN_UNAVAILABLE = "HUB_BRIDGE_TOKEN_UNAVAILABLE";
inline constexpr std::string_view HUB_START_FAILED = "HUB_START_FAILED";
inline constexpr std::string_view HUB_READINESS_TIMEOUT = "HUB_READINESS_TIMEOUT";
inline constexpr std::string_view INSTALL_STARTUP_HUB_UNAVAILABLE =
    "INSTALL_STARTUP_HUB_UNAVAILABLE";
inline constexpr std::string_view EDITION_ACTION_UNAVAILABLE = "EDITION_ACTION_UNAVAILABLE";
inline constexpr std::string_view HUB_UPDATE_EXIT_UNAVAILABLE = "HUB_UPDATE_EXIT_UNAVAILABLE";
inline constexpr std::string_view HUB_UPDATE_RECOVERY_UNAVAILABLE =
    "HUB_UPDATE_RECOVERY_UNAVAILABLE";
inline constexpr std::string_view HUB_UPDATE_EXIT_CANCELLED = "HUB_UPDATE_EXIT_CANCELLED";
inline constexpr std::string_view HUB_UPDATE_NOT_READY = "HUB_UPDATE_NOT_READY";
inline constexpr std::string_view HUB_UPDATE_EXIT_BEFORE_DRAIN = "HUB_UPDATE_EXIT_BEFORE_DRAIN";
inline constexpr std::string_view HUB_UPDATE_DRAIN_FAILED = "HUB_UPDATE_DRAIN_FAILED";
inline constexpr std::string_view HUB_UPDATE_DRAIN_TIMEOUT = "HUB_UPDATE_DRAIN_TIMEOUT";
inline constexpr std::string_view HUB_UPDATE_EXIT_STALE = "HUB_UPDATE_EXIT_STALE";
inline constexpr std::string_view HUB_UPDATE_RECOVERY_UNCONFIRMED =
    "HUB_UPDATE_RECOVERY_UNCONFIRMED";

// {code, managedByDesktopApp: true, message, realCustomerDataAllowed: false,
//  syntheticDataOnly: true}.
ErrorPayload hub_error_payload(std::string_view code, std::string_view message);

// {code, installation: "not_started", nativeAvailable: true, servicesRestored: false}.
ErrorPayload hub_update_status_payload(std::string_view code);

// The hub data set that the clinic recovery component selected at start.
struct RecoveryDataSet {
  std::filesystem::path root;
  std::string set;
  std::string trial;  // not empty while a recovery trial run is in progress
};

// The runtime's fixed setup.
struct HubRuntimeSetup {
  std::filesystem::path resources_folder;
  std::filesystem::path hub_data_folder;
  std::optional<RecoveryDataSet> recovery_data_set;
  bool headquarters_edition = false;
};

// How long a new hub may take to answer, and the pause between probe passes.
struct ReadinessLimits {
  std::chrono::milliseconds limit{6'000};
  std::chrono::milliseconds pause{150};
};

// What the runtime uses of other components and of the system. The program
// takes `system()`; tests point the probes at other ports, shorten the limits
// or inject faults.
struct HubRuntimeServices {
  platform::ProcessLauncher* launcher = nullptr;
  HubFilesServices files = HubFilesServices::system();
  NetworkSources network = NetworkSources::system();
  // The active storage's volume check (no fresh probe); empty when the
  // runtime holds no active storage. Its error code is the storage code.
  std::function<Result<void>()> check_active_volume;
  // The recovery data set's file check; its error detail is the message.
  std::function<Result<void>(const RecoveryDataSet&)> check_recovery_files;
  // A fresh bridge token (`new_desktop_bridge_token`).
  std::function<Result<std::string>()> new_token;
  // The readiness probes of the desktop RPC and of the pairing service.
  std::function<bool(std::optional<std::string_view> token, std::uint16_t port)> probe_desktop_rpc;
  std::function<bool()> probe_pairing_service;
  // 0: the edition's desktop RPC port.
  std::uint16_t desktop_rpc_port = 0;
  ReadinessLimits readiness;
  // How long a drained hub may take to exit after its standard input closed.
  std::chrono::milliseconds drain_limit{10'000};
  // Applied to the hub's environment before the launch's own edits.
  std::vector<platform::EnvironmentEdit> environment;
  // True once the program's end has begun; from then on no hub is launched.
  // Empty: the end never comes.
  std::function<bool()> end_begun;

  static HubRuntimeServices system();
};

// The pending update exit (see the update drain).
struct UpdateExitRecord {
  std::string ticket;         // the request id, as the caller gave it
  std::string token_at_exit;  // the drained hub's bridge token
  std::optional<std::pair<std::string, std::string>> store_wifi;  // reused for the relaunch
  bool recovery_requested = false;
};

// Everything the runtime knows of the hub that runs; guarded by the state lock.
struct HubState {
  std::shared_ptr<platform::ChildProcess> child;
  std::vector<HubHost> launch_hosts;
  std::string network_key;
  std::optional<std::pair<std::string, std::string>> store_wifi;
  std::optional<std::string> bridge_token;
  std::optional<std::string> last_failure;
  std::optional<UpdateExitRecord> update_exit;
};

// The managed hub runtime: one per process, shared by every thread.
class PairedKelnHubRuntime {
 public:
  PairedKelnHubRuntime(HubRuntimeSetup setup, HubRuntimeServices services);
  PairedKelnHubRuntime(const PairedKelnHubRuntime&) = delete;
  PairedKelnHubRuntime& operator=(const PairedKelnHubRuntime&) = delete;

  const HubRuntimeSetup& setup() const { return setup_; }
  const HubRuntimeServices& services() const { return services_; }
  bool headquarters_edition() const { return setup_.headquarters_edition; }
  bool trial_run() const {
    return setup_.recovery_data_set && !setup_.recovery_data_set->trial.empty();
  }
  // The desktop RPC port of the edition (or the one the services name).
  std::uint16_t desktop_rpc_port() const;

  std::atomic<bool> update_exit_in_progress{false};
  common::StateLock<> update_gate{std::string(HUB_UPDATE_RECOVERY_UNAVAILABLE)};
  common::StateLock<HubState> state{std::string(HUB_STATE_UNAVAILABLE)};

 private:
  HubRuntimeSetup setup_;
  HubRuntimeServices services_;
};

using StoreWifi = std::pair<std::string, std::string>;  // SSID, passphrase

// Makes sure the hub runs with the current launch configuration: keeps a live,
// ready hub, otherwise stops it and launches a new one with a fresh token and
// waits until it answers. Blocking (up to the readiness limit plus the probes).
// Errors carry the hub error or update status payload. Once the program's end
// has begun (`end_begun`) the launch is refused with HUB_START_FAILED: the end
// stops the hub under the state lock after it began, so a call that was already
// under way when it began launches nothing that outlives that stop.
Result<void> ensure_hub_running(PairedKelnHubRuntime& runtime, bool force,
                                const std::optional<StoreWifi>& store_wifi,
                                const std::optional<std::string>& ticket);

// What the desktop bridge uses of the runtime: unforced `ensure_hub_running`,
// the token, the edition's port and the install-startup check.
hub_wire::HubRuntimeAccess hub_runtime_access(std::shared_ptr<PairedKelnHubRuntime> runtime);

// The current bridge token, or HUB_BRIDGE_TOKEN_UNAVAILABLE.
Result<std::string> desktop_bridge_token(PairedKelnHubRuntime& runtime);

// A copy of the last launch or liveness failure text.
std::optional<std::string> last_hub_failure(PairedKelnHubRuntime& runtime);

// The bridge token when the hub is usable for the install-startup handshake,
// else INSTALL_STARTUP_HUB_UNAVAILABLE (or HUB_STATE_UNAVAILABLE).
Result<std::string> check_hub_for_install_startup(PairedKelnHubRuntime& runtime);

// 32 bytes of the system random source as 64 lower-case hexadecimal digits.
Result<std::string> new_desktop_bridge_token();

// The hub's network, or EDITION_ACTION_UNAVAILABLE / HUB_NETWORK_UNAVAILABLE.
Result<HubNetwork> resolve_hub_network(PairedKelnHubRuntime& runtime);

// "https://" + the first ordered address + ":43181", or the payload of
// `resolve_hub_network`.
Result<std::string> resolve_pairing_hub_network(PairedKelnHubRuntime& runtime);

// Closes the child's standard input, gives it 30 checks 50 ms apart to exit,
// then kills it; clears the launch configuration. `state` is the locked state.
void stop_hub_child(HubState& state);

// Stops the hub unless an update exit is in progress.
void stop_hub(PairedKelnHubRuntime& runtime);

// `ensure_hub_running` with the store Wi-Fi credentials (store edition only).
Result<void> apply_store_wifi_to_hub(PairedKelnHubRuntime& runtime, bool force,
                                     const StoreWifi& store_wifi);

// ---------------------------------------------------------------------------
// Hub stop, update drain and recovery (paired_keln_hub_runtime_update_drain.cpp)
// ---------------------------------------------------------------------------

// Drains the hub before a release install: closes its standard input and
// waits for a clean exit; afterwards ordinary callers may not relaunch it
// until `recover_hub_after_update` with the same request id. Every failure is
// a `hub_update_status_payload`.
Result<void> request_hub_update_exit(PairedKelnHubRuntime& runtime, const std::string& request_id,
                                     const std::atomic<bool>& cancelled);

// Relaunches the hub after a cancelled or failed install: true when a new hub
// was launched and confirmed, false when nothing was pending.
Result<bool> recover_hub_after_update(PairedKelnHubRuntime& runtime, const std::string& request_id);

// ---------------------------------------------------------------------------
// Hub readiness and supervision (paired_keln_hub_runtime_readiness.cpp)
// ---------------------------------------------------------------------------

inline constexpr std::string_view kHubMonitorThreadName = "quorvane-paired-hub-monitor";
inline constexpr std::chrono::milliseconds kHubMonitorPeriod{5'000};

// One probe pass with the runtime's current token; called with the state lock
// held (`state` is the locked state).
bool hub_is_ready(PairedKelnHubRuntime& runtime, HubState& state, bool desktop_only);
bool hub_is_ready_with_token(PairedKelnHubRuntime& runtime, bool desktop_only,
                             std::optional<std::string_view> token);

// Probes until the hub answers, it exits, or the readiness limit passes;
// nothing when ready, else the Korean failure text.
std::optional<std::string> wait_for_hub_readiness(PairedKelnHubRuntime& runtime,
                                                  platform::ChildProcess* child,
                                                  std::string_view token, bool desktop_only,
                                                  std::uint16_t port);

// One monitor tick before `ensure_hub_running`: resumes a requested update
// recovery. Nothing, the recovery's payload, or HUB_STATE_UNAVAILABLE.
Result<void> hub_monitor_step(PairedKelnHubRuntime& runtime);

// The monitor thread: a tick at once, then one every `period`, for as long as
// the handle lives (the program detaches it and it lives as long as the
// process). Destroying an attached handle stops and joins the thread.
class HubMonitor {
 public:
  HubMonitor() = default;
  HubMonitor(HubMonitor&&) = default;
  HubMonitor& operator=(HubMonitor&&) = default;
  ~HubMonitor();
  void detach();
  // Stops and joins the thread of an attached handle (after its tick in
  // progress), so it starts no hub again; nothing otherwise. Not from the
  // monitor's own thread, nor together with the destructor.
  void stop();

 private:
  friend Result<HubMonitor> start_hub_monitor(std::shared_ptr<PairedKelnHubRuntime>,
                                              std::chrono::milliseconds);
  struct Control;
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

// Starts the monitor; the error text "PC 연결 도우미 자동 감시를 시작하지 못했습니다: "
// and the system's text when the thread cannot start.
Result<HubMonitor> start_hub_monitor(std::shared_ptr<PairedKelnHubRuntime> runtime,
                                     std::chrono::milliseconds period = kHubMonitorPeriod);

}  // namespace qv::hub_runtime
