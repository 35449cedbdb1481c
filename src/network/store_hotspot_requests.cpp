// The requesters of the store hotspot: each posts one job to the worker,
// waits with its own limit and turns every way of not getting an answer into
// a definite answer of its own type. Also the monitor thread and the
// process-wide store hotspot.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "network/store_hotspot.h"
#include "network/store_hotspot_settings.h"
#include "platform/thread_name.h"

namespace qv::network {
namespace {

constexpr std::string_view kProbeMessage =
    "매장 전용망 진단이 지연되어 작업자를 한 번 교체했지만 완료하지 못했습니다.";
constexpr std::string_view kPrepareMessage =
    "매장 전용망 준비가 지연되어 작업자를 한 번 교체했지만 완료하지 못했습니다.";
constexpr std::string_view kEnsureMessage =
    "Windows 매장 전용망 연결 준비가 지연되어 자동 복구했지만 완료하지 못했습니다.";
constexpr std::string_view kSettingsChangeCheckingMessage =
    "전용 Wi-Fi 설정 변경 결과를 확인하고 있습니다.";
constexpr std::string_view kMonitorStartFailed = "매장 전용망 자동 감시를 시작하지 못했습니다: ";

// One try with the current worker and one after its replacement. A requester can therefore wait
// for a reply up to twice its limit: a limit of 5 seconds allows 10.
constexpr int kAttempts = 2;

// Why an exchange ended without an answer.
struct ExchangeFailure {
  bool busy = false;  // an apply was in flight; nothing was posted
  std::string code;
};

template <class Answer>
using Exchange = std::expected<Answer, ExchangeFailure>;

// Up to two attempts of one job kind. `make_job` builds the job around the
// attempt's reply sender.
template <class Answer, class MakeJob>
Exchange<Answer> request_hotspot_job(StoreHotspot& hotspot, std::string_view stage,
                                     std::chrono::milliseconds limit, MakeJob make_job) {
  // Holds the latest attempt's failure, so after two failures the second one is reported.
  std::string code;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Checked before each attempt, because replacing the worker during an apply would abandon a
    // change that is half done.
    if (hotspot.settings_apply_in_flight.load()) return std::unexpected(ExchangeFailure{true, {}});
    auto worker = hotspot.hotspot_worker_sender();
    if (!worker) {
      // Reaching the worker cap shares the timeout's code, while another start failure appends its
      // own text, as in PROBE_WORKER_START_FAILED: followed by that text. There is no worker to
      // replace in either case.
      code = worker.error().at_cap
                 ? std::string(stage) + "_WORKER_TIMEOUT"
                 : std::string(stage) + "_WORKER_START_FAILED:" + worker.error().text;
      continue;
    }
    auto [sender, generation] = std::move(*worker);
    // Each attempt has its own reply channel, so a late answer from the first worker cannot be
    // taken for the second one's.
    auto [reply, replies] = make_channel<Answer>();
    if (!sender.send(make_job(std::move(reply)))) {
      code = std::string(stage) + "_WORKER_DISCONNECTED:sending on a closed channel";
      sender.reset();
      hotspot.replace_hotspot_worker(generation);
      continue;
    }
    // The requester gives up its sender once the job is posted and does not hold the worker's
    // queue during the wait.
    sender.reset();
    auto received = replies.receive_for(limit);
    if (received.status == ReceiveStatus::value) return std::move(*received.value);
    code =
        std::string(stage) +
        (received.status == ReceiveStatus::timed_out ? "_WORKER_TIMEOUT" : "_WORKER_DISCONNECTED");
    // A worker that timed out or dropped the reply is replaced even after the last attempt, so the
    // next request does not meet it again.
    hotspot.replace_hotspot_worker(generation);
  }
  return std::unexpected(ExchangeFailure{false, std::move(code)});
}

// For jobs answered by a status, a missing answer becomes a failure status with the given message.
// An apply in flight is told apart by its busy code, not by the message.
HotspotStatus status_exchange(StoreHotspot& hotspot, std::string_view stage,
                              std::chrono::milliseconds limit, std::string_view message,
                              const std::function<HotspotJob(Sender<HotspotStatus>)>& make_job) {
  auto answer = request_hotspot_job<HotspotStatus>(hotspot, stage, limit, make_job);
  if (answer) return std::move(*answer);
  return hotspot_failure_status(
      answer.error().busy ? std::string(HOTSPOT_SETTINGS_BUSY) : std::move(answer.error().code),
      message);
}

}  // namespace

// Shared by the hotspot and its monitor threads, with `mutex` guarding the other fields. The run
// number matters when a stop is followed at once by a start: `stopped` is false again before the
// old thread looks, but its run no longer matches, so it still ends.
struct StoreHotspot::MonitorControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  std::uint64_t run = 0;    // a monitor of an older run ends at its next wake
  std::size_t threads = 0;  // monitor threads started and not yet ended
};

StoreHotspot::StoreHotspot(StoreHotspotOptions options)
    : options_(std::move(options)), monitor_(std::make_shared<MonitorControl>()) {
  // Tethering passed in by the caller is kept; the system's is used only when none was given.
  if (!options_.tethering) options_.tethering = platform::system_tethering();
}

StoreHotspot::~StoreHotspot() = default;

std::shared_ptr<StoreHotspot> StoreHotspot::create(StoreHotspotOptions options) {
  std::shared_ptr<StoreHotspot> hotspot(new StoreHotspot(std::move(options)));
  // Workers hold the hotspot alive, so the operations may hold it by address.
  StoreHotspot* self = hotspot.get();
  // Only operations the caller left empty are filled in, so single ones can be supplied from
  // outside. They are stored inside the hotspot itself, so capturing a `shared_ptr` here would
  // form a cycle and the hotspot would never be freed.
  auto& ops = hotspot->options_.operations;
  if (!ops.initialize_apartment) {
    ops.initialize_apartment = [self] { return self->tethering().initialize_apartment(); };
  }
  if (!ops.uninitialize_apartment) {
    ops.uninitialize_apartment = [self] { self->tethering().uninitialize_apartment(); };
  }
  if (!ops.capability) ops.capability = [self] { return probe_hotspot_capability(*self); };
  if (!ops.prepare) ops.prepare = [self] { return prepare_hotspot(*self); };
  if (!ops.ensure) ops.ensure = [self] { return ensure_hotspot_credentials(*self); };
  if (!ops.address) ops.address = [self] { return current_hotspot_address(*self); };
  if (!ops.settings_read) ops.settings_read = [self] { return load_access_point_settings(*self); };
  if (!ops.settings_apply) {
    ops.settings_apply = [self](const std::string& ssid, const std::string& passphrase,
                                const std::string& revision) -> SettingsApply {
      // Each apply opens its own context, so the configuration saved for a rollback belongs to
      // that apply alone.
      auto context = open_tethering_context(*self);
      if (!context) return std::unexpected(context.error());
      return apply_hotspot_settings(*self, *context, ssid, passphrase, revision);
    };
  }
  return hotspot;
}

HotspotStatus StoreHotspot::probe_store_hotspot() {
  return status_exchange(
      *this, "PROBE", limits().probe, kProbeMessage,
      [](Sender<HotspotStatus> reply) { return CapabilityJob{std::move(reply)}; });
}

HotspotStatus StoreHotspot::prepare_store_hotspot() {
  // Prepare is also held back while the outcome of an earlier change is unknown. A successful
  // settings read lifts that.
  if (settings_apply_in_flight.load() || settings_outcome_unknown.load()) {
    return hotspot_failure_status(std::string(HOTSPOT_SETTINGS_BUSY),
                                  kSettingsChangeCheckingMessage);
  }
  return status_exchange(*this, "PREPARE", limits().prepare, kPrepareMessage,
                         [](Sender<HotspotStatus> reply) { return PrepareJob{std::move(reply)}; });
}

// The answer type also holds a status, so a request without an answer returns a failure status in
// place of credentials.
EnsureAnswer StoreHotspot::ensure_store_hotspot() {
  auto answer = request_hotspot_job<EnsureAnswer>(
      *this, "ENSURE", limits().ensure,
      [](Sender<EnsureAnswer> reply) { return EnsureJob{std::move(reply)}; });
  if (answer) return std::move(*answer);
  return hotspot_failure_status(
      answer.error().busy ? std::string(HOTSPOT_SETTINGS_BUSY) : std::move(answer.error().code),
      kEnsureMessage);
}

// Returns no address both when the worker found none and when it gave no answer; the caller cannot
// tell the two apart.
std::optional<Ipv4Address> StoreHotspot::check_store_hotspot_address() {
  auto answer = request_hotspot_job<std::optional<Ipv4Address>>(
      *this, "ADDRESS", limits().address,
      [](Sender<std::optional<Ipv4Address>> reply) { return AddressJob{std::move(reply)}; });
  if (!answer) return std::nullopt;
  return *answer;
}

SettingsRead StoreHotspot::read_store_hotspot_settings() {
  // While an apply runs, the settings could be the old or the new ones, so no read is posted.
  if (settings_apply_in_flight.load()) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true});
  }
  auto answer = request_hotspot_job<SettingsRead>(
      *this, "SETTINGS_READ", limits().settings_read,
      [](Sender<SettingsRead> reply) { return SettingsReadJob{std::move(reply)}; });
  if (!answer) return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_READ_FAILED});
  // A successful read shows what the access point really holds, which settles an unknown outcome
  // and lets updates and prepare through again. A failed read leaves the flag as it was.
  if (*answer) settings_outcome_unknown.store(false);
  return std::move(*answer);
}

// Posts the apply once and never retries, since a second attempt could repeat a change that
// already took effect. After a timeout the caller must read the settings successfully before
// another update is accepted.
SettingsApply StoreHotspot::update_store_hotspot_settings(const std::string& ssid,
                                                          const std::string& passphrase,
                                                          const std::string& expected_revision) {
  if (auto valid = validate_hotspot_settings(ssid, passphrase); !valid) {
    return std::unexpected(valid.error());
  }
  if (settings_outcome_unknown.load()) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true});
  }
  // The exchange tests and claims the flag in one step, so of two simultaneous updates one goes on
  // and the other gets busy. From here on, each way out must leave the flag to be cleared, either
  // here or by the worker.
  if (settings_apply_in_flight.exchange(true)) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY});
  }
  auto worker = hotspot_worker_sender();
  if (!worker) {
    settings_apply_in_flight.store(false);
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_READ_FAILED});
  }
  auto [sender, generation] = std::move(*worker);
  // Shared with the job so that requester and worker can settle who moves it out of the queued
  // state first.
  auto claim = std::make_shared<ApplyClaim>(kClaimQueued);
  auto [reply, replies] = make_channel<SettingsApply>();
  if (!sender.send(
          SettingsApplyJob{ssid, passphrase, expected_revision, claim, std::move(reply)})) {
    settings_apply_in_flight.store(false);
    sender.reset();
    replace_hotspot_worker(generation);
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_READ_FAILED});
  }
  sender.reset();
  auto received = replies.receive_for(limits().update);
  // The flag is not touched on this path; clearing it is left to the worker that ran the apply.
  if (received.status == ReceiveStatus::value) return std::move(*received.value);

  std::uint8_t queued = kClaimQueued;
  // Succeeds only if the worker has not taken the job yet, and then marks it withdrawn. If the
  // worker was first, the exchange fails and the apply may still be running.
  const bool withdrawn = claim->compare_exchange_strong(queued, kClaimWithdrawn);
  // Set before the in-flight flag is cleared, so there is no moment when both are false and a
  // prepare or another update could slip in.
  settings_outcome_unknown.store(true);
  // A taken apply that is still running keeps the flag: the worker clears it
  // when the apply ends, so nothing replaces that worker meanwhile.
  if (withdrawn || received.status == ReceiveStatus::disconnected) {
    settings_apply_in_flight.store(false);
  }
  return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true});
}

// Starting again replaces the running monitor: the higher run number makes the older thread end,
// and the new one takes over.
std::expected<void, std::string> StoreHotspot::start_store_hotspot_monitor() {
  std::uint64_t run = 0;
  {
    std::lock_guard lock(monitor_->mutex);
    monitor_->stopped = false;
    run = ++monitor_->run;
    // Counted before the thread exists, so `monitor_threads` includes it as soon as this method
    // returns. If the thread cannot be created, the catch below takes the count back.
    ++monitor_->threads;
  }
  monitor_->wake.notify_all();
  auto ended = [control = monitor_] {
    std::lock_guard lock(control->mutex);
    --control->threads;
  };
  try {
    // The thread is detached and owns a reference to the hotspot, which therefore stays alive
    // until the monitor has been stopped and has ended.
    std::thread([self = shared_from_this(), run, ended] {
      platform::set_current_thread_name(kHotspotMonitorThreadName);
      self->run_store_hotspot_monitor(run);
      ended();
    }).detach();
  } catch (const std::system_error& e) {
    ended();
    return std::unexpected(std::string(kMonitorStartFailed) + e.what());
  }
  return {};
}

std::size_t StoreHotspot::monitor_threads() const {
  std::lock_guard lock(monitor_->mutex);
  return monitor_->threads;
}

// Only signals the monitor and does not wait for it. A thread in the middle of an address check
// ends after that check; `monitor_threads` shows when it is gone.
void StoreHotspot::stop_monitor() {
  {
    std::lock_guard lock(monitor_->mutex);
    monitor_->stopped = true;
  }
  monitor_->wake.notify_all();
}

// Checks the address at once and then after each period. The check goes through the worker, so a
// worker that hangs is noticed and replaced even when no one else is asking.
void StoreHotspot::run_store_hotspot_monitor(std::uint64_t run) {
  auto control = monitor_;
  for (;;) {
    (void)check_store_hotspot_address();
    std::unique_lock lock(control->mutex);
    // The condition is tested before sleeping, so a stop that came during the address check is not
    // missed. Running out the period returns false and starts the next round.
    if (control->wake.wait_for(lock, limits().monitor_period,
                               [&] { return control->stopped || control->run != run; })) {
      return;
    }
  }
}

void StoreHotspot::stop_ble_nearby() const {
  std::function<void()> stop;
  {
    std::lock_guard lock(ble_stop_mutex_);
    // The callback is copied under the lock and called after its release, so it may take its time
    // or call `set_stop_ble_nearby` without a deadlock.
    stop = options_.stop_ble_nearby;
  }
  if (stop) stop();
}

void StoreHotspot::set_stop_ble_nearby(std::function<void()> stop) {
  std::lock_guard lock(ble_stop_mutex_);
  options_.stop_ble_nearby = std::move(stop);
}

std::shared_ptr<StoreHotspot> store_hotspot() {
  // Created on the first call; C++ initializes a local static once even when several threads
  // arrive together.
  static const std::shared_ptr<StoreHotspot> hotspot = StoreHotspot::create();
  return hotspot;
}

}  // namespace qv::network
