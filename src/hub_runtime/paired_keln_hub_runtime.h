// The local hub service's runtime: the files it is launched with, and the
// managed runtime that launches and supervises it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/durable_write.h"
#include "common/error.h"
#include "common/json.h"
#include "common/state_lock.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/process.h"

namespace qv::platform {
class SimulatedMachine;
}

namespace qv::hub_runtime {

// ---------------------------------------------------------------------------
// Hub data folder, certificate and pepper
// ---------------------------------------------------------------------------

// An IPv4 address in network order (a.b.c.d is {a, b, c, d}).
using HubHost = std::array<std::uint8_t, 4>;

// Every failure of the preparation carries this code; its detail is the Korean
// text shown to the user.
inline constexpr std::string_view kHubPreparationFailed = "HUB_PREPARATION_FAILED";

inline constexpr std::size_t kPepperLength = 32;
inline constexpr std::chrono::seconds kCertificateRenewalAge{2'160'000};
inline constexpr std::string_view kCertificateCommonName = "Quorvane Synthetic Paired Hub";

// Paths of everything a hub launch names.
struct HubRuntimeFiles {
  std::filesystem::path runtime_executable;
  std::filesystem::path start_script;
  std::filesystem::path hub_database;
  std::filesystem::path security_database;
  std::filesystem::path pepper_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
  std::filesystem::path log_file;
};

// What the preparation uses of the world besides reading the file system;
// tests replace them.
struct HubFilesServices {
  // The wall clock the certificate's age is measured against.
  std::function<std::chrono::system_clock::time_point()> now;
  // The file operations of the durable writes (temporary file, flush, rename).
  common::FileOps* file_ops = nullptr;

  static HubFilesServices system();
};

// Checks the installation's hub files and prepares the hub data folder: its
// folders, the pepper file, and (store edition outside a trial run) the stable
// key and the certificate for `hosts` (127.0.0.1 when empty). The pepper and
// the key are never replaced once they exist. Failures carry
// `kHubPreparationFailed` and a Korean text; files written before a failure
// stay.
Result<HubRuntimeFiles> prepare_hub_runtime_files(
    const std::filesystem::path& resources_folder, const std::filesystem::path& hub_data_folder,
    std::span<const HubHost> hosts, bool headquarters_edition, bool trial_run,
    const HubFilesServices& services = HubFilesServices::system());

// `path` without the extended-length prefix ("\\?\UNC\server" becomes
// "\\server", "\\?\C:\x" becomes "C:\x"); other paths are returned unchanged.
// Bytes that are not UTF-8 become U+FFFD.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The dotted form of `host` ("192.168.0.10").
std::string hub_host_text(const HubHost& host);

// ---------------------------------------------------------------------------
// LAN address choice
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeWifi = 71;

// One IPv4 unicast address of an adapter, as the hub's address choice sees it.
struct AdapterEntry {
  std::string label;  // friendly name, a space, description; trimmed
  std::uint64_t luid = 0;
  HubHost ipv4{};
  std::uint32_t if_type = 0;
  std::uint32_t metric = 0;
  bool up = false;
  bool hardware = false;  // asked only for adapters with a physical address
  bool gateway = false;   // a gateway that is neither 0.0.0.0 nor in 127.0.0.0/8

  friend bool operator==(const AdapterEntry&, const AdapterEntry&) = default;
};

// The hub's chosen LAN and hotspot addresses; at least one address.
struct HubNetwork {
  std::optional<HubHost> lan_host;
  std::vector<HubHost> lan_hosts;
  std::optional<std::string> lan_interface_luid;  // 16 lower-case hexadecimal digits
  std::optional<HubHost> store_hotspot_host;
  std::vector<HubHost> ordered_hosts;
  std::string listener_identity;
  std::string primary_path;  // "lan" or "store-hotspot"
  bool fallback_available = false;

  friend bool operator==(const HubNetwork&, const HubNetwork&) = default;
};

// The serialised form, members in the record's order (`lanHost`, `lanHosts`,
// `lanInterfaceLuid`, `storeHotspotHost`, `orderedHosts`, `listenerIdentity`,
// `primaryPath`, `fallbackAvailable`, `exactHostTlsOnly`, `plainHttpAllowed`,
// `syntheticDataOnly`); absent values are null.
common::OrderedJson hub_network_json(const HubNetwork& network);

// In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4(const HubHost& host);

// The label names a virtual adapter (tunnels, virtual switches, loopback...).
bool is_virtual_adapter_name(std::string_view label);

// The entry is the PC's own hosted network (the mobile hotspot's adapter).
bool is_hosted_network_adapter(const AdapterEntry& entry);

// The LAN candidates: at most one Ethernet and one Wi-Fi entry, real hardware
// with a private address and a gateway, in order of preference.
std::vector<AdapterEntry> select_lan_candidates(std::vector<AdapterEntry> entries,
                                                std::optional<HubHost> excluded);

// The adapters of the machine (the simulated Windows machine), one entry per
// IPv4 unicast address in the "preferred" state, in the order the system lists
// them; or the error text ("GetAdaptersAddresses 준비 실패(CODE)").
std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters(
    const platform::SimulatedMachine& machine);
// The same for the current simulated machine.
std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters();

// Where the address choice gets the adapters and the store hotspot's address.
struct NetworkSources {
  std::function<std::expected<std::vector<AdapterEntry>, std::string>()> list_adapters;
  // The hotspot worker's current hotspot address; nothing when there is none.
  std::function<std::optional<HubHost>()> store_hotspot_address;

  // `list_ipv4_adapters`, and no hotspot (the hotspot worker is not present).
  static NetworkSources system();
};

// A network, nothing when no address qualifies, or the Korean error text.
std::expected<std::optional<HubNetwork>, std::string> choose_hub_network(
    const NetworkSources& sources);

// ---------------------------------------------------------------------------
// Hub runtime state and launch
// ---------------------------------------------------------------------------

inline constexpr std::uint16_t kStoreDesktopRpcPort = 43184;
inline constexpr std::uint16_t kHeadquartersDesktopRpcPort = 43194;
inline constexpr std::uint16_t kHubLanPort = 43181;
inline constexpr std::string_view kHubRealm = "ltfv-nyhjoz-cfcw";

inline constexpr std::string_view HUB_UPDATE_EXIT_IN_PROGRESS = "HUB_UPDATE_EXIT_IN_PROGRESS";
inline constexpr std::string_view STORAGE_RESTART_REQUIRED = "STORAGE_RESTART_REQUIRED";
inline constexpr std::string_view ARCHIVE_RECOVERY_NOT_READY = "ARCHIVE_RECOVERY_NOT_READY";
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
// Errors carry the hub error or update status payload.
Result<void> ensure_hub_running(PairedKelnHubRuntime& runtime, bool force,
                                const std::optional<StoreWifi>& store_wifi,
                                const std::optional<std::string>& ticket);

// What the desktop bridge uses of the runtime: unforced `ensure_hub_running`,
// the token, the edition's port and the install-startup check.
hub_bridge::HubRuntimeAccess hub_runtime_access(std::shared_ptr<PairedKelnHubRuntime> runtime);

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
// Hub stop, update drain and recovery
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
// Hub readiness and supervision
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
