// The store hotspot: the shop's private Wi-Fi on the Windows mobile hotspot.
//
// Only hotspot worker threads ("quorvane-store-hotspot-mta") touch the
// tethering API (platform/tethering.h). Every other thread is a requester: it
// posts one job to the current worker and waits with a time limit of its own;
// a worker that does not answer is replaced and left to finish on its own (at
// most `HotspotLimits::abandoned_worker_cap` such workers live at once).
// Settings work (prepare, ensure, settings read and apply) is serialised by a
// lock that a worker only ever tries. A settings apply whose outcome is
// uncertain sets a latch that only a successful settings read clears.
//
// `StoreHotspot` holds that process-wide state; the program uses the one that
// `store_hotspot()` answers, tests make their own over a simulated machine or
// with other limits. Its member functions are safe to call from any thread.
// The module's parts: store_hotspot_worker.cpp (worker slot, job loop),
// store_hotspot_status.cpp (status, preparation, credentials),
// store_hotspot_primitives.cpp (settings primitives, input rules, address
// discovery), store_hotspot_requests.cpp (requesters, monitor); the settings
// apply and commands are store_hotspot_settings.h.
//
// The passphrase is a secret: no part of this module logs it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/state_lock.h"
#include "network/hotspot_channel.h"
#include "platform/tethering.h"

namespace qv::network {

using platform::Ipv4Address;
using AddressSet = std::set<Ipv4Address>;

inline constexpr std::string_view kHotspotWorkerThreadName = "quorvane-store-hotspot-mta";
inline constexpr std::string_view kHotspotMonitorThreadName = "quorvane-store-hotspot-monitor";
inline constexpr std::string_view kDefaultHotspotSsid = "Quorvane-Store";
inline constexpr std::string_view kPassphraseAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kGeneratedPassphraseLength = 12;

// Settings error codes.
inline constexpr std::string_view HOTSPOT_SETTINGS_READ_FAILED = "HOTSPOT_SETTINGS_READ_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_BUSY = "HOTSPOT_SETTINGS_BUSY";
inline constexpr std::string_view HOTSPOT_SETTINGS_STOP_FAILED = "HOTSPOT_SETTINGS_STOP_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_WPA2_UNSUPPORTED =
    "HOTSPOT_SETTINGS_WPA2_UNSUPPORTED";
inline constexpr std::string_view HOTSPOT_SETTINGS_CONFIGURE_FAILED =
    "HOTSPOT_SETTINGS_CONFIGURE_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_START_FAILED = "HOTSPOT_SETTINGS_START_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_ROLLBACK_FAILED =
    "HOTSPOT_SETTINGS_ROLLBACK_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_INVALID_SSID = "HOTSPOT_SETTINGS_INVALID_SSID";
inline constexpr std::string_view HOTSPOT_SETTINGS_INVALID_PASSPHRASE =
    "HOTSPOT_SETTINGS_INVALID_PASSPHRASE";
inline constexpr std::string_view HOTSPOT_SETTINGS_CONFLICT = "HOTSPOT_SETTINGS_CONFLICT";
inline constexpr std::string_view HOTSPOT_SETTINGS_READBACK_FAILED =
    "HOTSPOT_SETTINGS_READBACK_FAILED";
inline constexpr std::string_view HOTSPOT_SETTINGS_OUTCOME_UNKNOWN =
    "HOTSPOT_SETTINGS_OUTCOME_UNKNOWN";

inline constexpr std::string_view HOTSPOT_WORKER_SUPERVISOR_POISONED =
    "HOTSPOT_WORKER_SUPERVISOR_POISONED";

// The time limits and pauses of the hotspot. The program runs on these
// values; tests shorten them.
struct HotspotLimits {
  std::chrono::milliseconds worker_start{3'000};
  std::chrono::milliseconds probe{8'000};
  std::chrono::milliseconds prepare{15'000};
  std::chrono::milliseconds ensure{20'000};
  std::chrono::milliseconds address{8'000};
  std::chrono::milliseconds settings_read{8'000};
  std::chrono::milliseconds update{40'000};
  std::chrono::milliseconds address_wait{5'000};
  std::chrono::milliseconds address_poll{200};
  std::chrono::milliseconds ensure_pause{350};
  std::chrono::milliseconds monitor_period{15'000};
  // Replaced workers still inside a Windows call that may live at once; at
  // the cap a requester answers its time-out without starting another.
  std::size_t abandoned_worker_cap = 4;
};

// The status record of the probe and the prepare (and of a failed ensure).
struct HotspotStatus {
  bool available = false;
  bool ready = false;
  std::string_view capability = "probeFailed";
  std::string_view operational_state = "unknown";
  std::optional<std::uint32_t> connected_clients;
  std::optional<std::uint32_t> maximum_clients;
  bool existing_configuration = false;
  bool hotspot_address_ready = false;
  std::optional<std::string> diagnostic_code;
  std::string_view operator_message;

  friend bool operator==(const HotspotStatus&, const HotspotStatus&) = default;
};

// The failure shape with a code and a message.
HotspotStatus hotspot_failure_status(std::string diagnostic_code, std::string_view message);

// The twelve members in their order (`platform` "windows" first,
// `autoRecovery` true), counts and code as null when absent.
common::OrderedJson hotspot_status_value(const HotspotStatus& status);
// Its compact JSON text.
std::string hotspot_status_json(const HotspotStatus& status);

struct StoreWifiCredentials {
  std::string ssid;
  std::string passphrase;
};

// (code, rolledBack, outcomeUnknown).
struct HotspotSettingsError {
  std::string_view code;
  bool rolled_back = false;
  bool outcome_unknown = false;

  friend bool operator==(const HotspotSettingsError&, const HotspotSettingsError&) = default;
};

struct AccessPointState {
  std::string ssid;
  std::string passphrase;
  std::string revision;  // 32 lower-case hexadecimal digits
  std::optional<std::uint32_t> connected_clients;
  bool on = false;
  bool wpa2 = false;
  bool ready = false;
};

// What a settings apply answers on success.
struct AppliedHotspotSettings {
  std::string ssid;
  std::string passphrase;
  std::string revision;
  bool ready = false;
  std::optional<std::uint32_t> connected_clients;
  bool changed = false;
};

using EnsureAnswer = std::variant<StoreWifiCredentials, HotspotStatus>;
using SettingsRead = std::expected<AccessPointState, HotspotSettingsError>;
using SettingsApply = std::expected<AppliedHotspotSettings, HotspotSettingsError>;

// The claim cell of one apply: 0 queued, 1 taken, 2 finished, 3 withdrawn.
using ApplyClaim = std::atomic<std::uint8_t>;
inline constexpr std::uint8_t kClaimQueued = 0;
inline constexpr std::uint8_t kClaimTaken = 1;
inline constexpr std::uint8_t kClaimFinished = 2;
inline constexpr std::uint8_t kClaimWithdrawn = 3;

// One job for a worker; each carries the reply sender of its requester.
struct CapabilityJob {
  Sender<HotspotStatus> reply;
};
struct PrepareJob {
  Sender<HotspotStatus> reply;
};
struct EnsureJob {
  Sender<EnsureAnswer> reply;
};
struct AddressJob {
  Sender<std::optional<Ipv4Address>> reply;
};
struct SettingsReadJob {
  Sender<SettingsRead> reply;
};
struct SettingsApplyJob {
  std::string ssid;
  std::string passphrase;
  std::string expected_revision;
  std::shared_ptr<ApplyClaim> claim;
  Sender<SettingsApply> reply;
};
using HotspotJob = std::variant<CapabilityJob, PrepareJob, EnsureJob, AddressJob, SettingsReadJob,
                                SettingsApplyJob>;

class StoreHotspot;

// What the worker runs for each job kind. `StoreHotspot::create` fills every
// empty member with the real operation on the tethering API; tests replace
// one to hold a worker inside a call or to fail it.
struct HotspotOperations {
  std::function<platform::WinRt<void>()> initialize_apartment;
  std::function<void()> uninitialize_apartment;
  std::function<HotspotStatus()> capability;
  std::function<HotspotStatus()> prepare;
  std::function<EnsureAnswer()> ensure;
  std::function<std::optional<Ipv4Address>()> address;
  std::function<SettingsRead()> settings_read;
  // Opens the tethering context and applies (the settings lock is held).
  std::function<SettingsApply(const std::string& ssid, const std::string& passphrase,
                              const std::string& expected_revision)>
      settings_apply;
};

// Why the supervisor gave no worker: its failure text; `at_cap` when the
// abandoned workers reached their cap and no new one was started.
struct SupervisorRefusal {
  std::string text;
  bool at_cap = false;
};

struct StoreHotspotOptions {
  std::shared_ptr<platform::Tethering> tethering;  // default: platform::system_tethering()
  HotspotLimits limits;
  HotspotOperations operations;
  // Ends a running Bluetooth LE pairing session (its bootstrap carries the
  // old Wi-Fi values) before a settings change touches Windows.
  std::function<void()> stop_ble_nearby;
};

class StoreHotspot : public std::enable_shared_from_this<StoreHotspot> {
 public:
  static std::shared_ptr<StoreHotspot> create(StoreHotspotOptions options = {});
  StoreHotspot(const StoreHotspot&) = delete;
  StoreHotspot& operator=(const StoreHotspot&) = delete;
  ~StoreHotspot();

  // --- Requesters ---
  HotspotStatus probe_store_hotspot();
  HotspotStatus prepare_store_hotspot();
  EnsureAnswer ensure_store_hotspot();
  std::optional<Ipv4Address> check_store_hotspot_address();
  SettingsRead read_store_hotspot_settings();
  SettingsApply update_store_hotspot_settings(const std::string& ssid,
                                              const std::string& passphrase,
                                              const std::string& expected_revision);

  // Starts the monitor thread: an address check at once, then one every
  // period, until `stop_monitor` or the next start (the program stops it only
  // when its application ends). Error: the Korean failure text with the
  // system's text.
  std::expected<void, std::string> start_store_hotspot_monitor();
  // Asks the monitor to end; it does not wait for it: the monitor's thread
  // ends once a check in progress has returned.
  void stop_monitor();
  // How many monitor threads have not ended yet: a stopped or replaced
  // monitor's thread ends at its next wake, after a check in progress. The
  // threads are detached, so this is how a caller sees them end.
  std::size_t monitor_threads() const;

  // --- Worker slot ---
  std::expected<std::pair<Sender<HotspotJob>, std::uint64_t>, SupervisorRefusal>
  hotspot_worker_sender();
  void replace_hotspot_worker(std::uint64_t generation);

  // --- Process-wide state (outlives workers) ---
  std::atomic<bool> settings_apply_in_flight{false};
  std::atomic<bool> settings_outcome_unknown{false};
  common::StateLock<> settings_lock{std::string(HOTSPOT_SETTINGS_BUSY)};
  common::StateLock<std::optional<Ipv4Address>> remembered_hotspot_address{"ADDRESS_UNAVAILABLE"};
  struct RevisionCache {
    std::optional<std::tuple<std::string, std::string, bool>> triple;
    std::string token;
  };
  common::StateLock<RevisionCache> settings_revision_cache{
      std::string(HOTSPOT_SETTINGS_READ_FAILED)};

  platform::Tethering& tethering() const { return *options_.tethering; }
  const HotspotLimits& limits() const { return options_.limits; }
  const HotspotOperations& operations() const { return options_.operations; }
  // Ends a running Bluetooth LE pairing session; `set_stop_ble_nearby`
  // replaces what the options named (the program hands it in at start-up).
  void stop_ble_nearby() const;
  void set_stop_ble_nearby(std::function<void()> stop);
  // Workers started so far (the generation counter) and replaced workers
  // whose thread has not ended yet.
  std::uint64_t generations() const;
  std::size_t abandoned_workers() const { return abandoned_workers_.load(); }

  struct WorkerLife;

 private:
  explicit StoreHotspot(StoreHotspotOptions options);
  void run_hotspot_worker(Sender<std::optional<std::string>> start, Receiver<HotspotJob> jobs,
                          std::shared_ptr<WorkerLife> life);
  void handle_job(HotspotJob& job);
  void run_store_hotspot_monitor(std::uint64_t run);
  void worker_ended(WorkerLife& life);
  void abandon(WorkerLife& life);

  struct Slot {
    std::optional<Sender<HotspotJob>> sender;
    std::shared_ptr<WorkerLife> life;
    std::uint64_t generation = 0;
    std::uint64_t counter = 0;
  };
  StoreHotspotOptions options_;
  mutable std::mutex ble_stop_mutex_;
  common::StateLock<Slot> slot_{std::string(HOTSPOT_WORKER_SUPERVISOR_POISONED)};
  std::atomic<std::size_t> abandoned_workers_{0};
  struct MonitorControl;
  std::shared_ptr<MonitorControl> monitor_;
};

// The program's store hotspot, over `platform::system_tethering()` with the
// program's limits.
std::shared_ptr<StoreHotspot> store_hotspot();

// --- Status, preparation and credentials ---

struct CredentialError {
  std::string diagnostic_code;
  std::string_view message;
};

HotspotStatus probe_hotspot_capability(StoreHotspot& hotspot);
HotspotStatus prepare_hotspot(StoreHotspot& hotspot);
std::expected<StoreWifiCredentials, CredentialError> read_store_wifi_credentials(
    StoreHotspot& hotspot);
EnsureAnswer ensure_hotspot_credentials(StoreHotspot& hotspot);
std::string random_code_from_alphabet(std::span<const std::uint8_t> bytes);
// "CODE:0x" and the HRESULT as 8 upper-case hexadecimal digits.
std::string hresult_code(std::string_view code, platform::HResult hresult);

// --- Settings primitives ---

struct TetheringContext {
  std::unique_ptr<platform::TetheringManager> manager;
  std::shared_ptr<platform::AccessPointConfiguration> saved_configuration;
  AddressSet baseline;
};

std::expected<TetheringContext, HotspotSettingsError> open_tethering_context(StoreHotspot& hotspot);
SettingsRead read_access_point_state(StoreHotspot& hotspot, TetheringContext& context);
std::expected<std::string, HotspotSettingsError> settings_revision(StoreHotspot& hotspot,
                                                                   const std::string& ssid,
                                                                   const std::string& passphrase,
                                                                   bool wpa2);
std::expected<void, HotspotSettingsError> stop_tethering(TetheringContext& context);
std::expected<void, HotspotSettingsError> configure_access_point(StoreHotspot& hotspot,
                                                                 TetheringContext& context,
                                                                 const std::string& ssid,
                                                                 const std::string& passphrase);
std::expected<void, HotspotSettingsError> start_tethering(StoreHotspot& hotspot,
                                                          TetheringContext& context);
std::expected<void, HotspotSettingsError> restore_saved_configuration(TetheringContext& context);
SettingsRead load_access_point_settings(StoreHotspot& hotspot);

// --- Input rules ---

std::expected<void, HotspotSettingsError> validate_hotspot_settings(std::string_view ssid,
                                                                    std::string_view passphrase);
bool is_valid_hotspot_ssid(std::string_view ssid);
// 8 to 63 bytes, each from 0x20 to 0x7E.
bool is_valid_hotspot_passphrase(std::string_view passphrase);

// --- Address discovery ---

bool is_private_address(Ipv4Address address);
AddressSet private_host_addresses(StoreHotspot& hotspot);
std::optional<Ipv4Address> choose_hotspot_address(const AddressSet& current,
                                                  const AddressSet& baseline,
                                                  std::optional<Ipv4Address> upstream);
std::optional<Ipv4Address> wait_for_hotspot_address(StoreHotspot& hotspot,
                                                    const AddressSet& baseline);
void disable_hotspot_idle_timeout(StoreHotspot& hotspot);
std::optional<Ipv4Address> current_hotspot_address(StoreHotspot& hotspot);
void remember_hotspot_address(StoreHotspot& hotspot, Ipv4Address address);

}  // namespace qv::network
