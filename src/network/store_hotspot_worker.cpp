// The hotspot worker slot and its supervisor, the worker thread and its job
// loop, and the replacement of a worker that stopped answering.
#include <system_error>
#include <thread>

#include "network/store_hotspot.h"
#include "network/store_hotspot_settings.h"
#include "platform/thread_name.h"

namespace qv::network {
namespace {

constexpr std::string_view kStartFailedPrefix = "HOTSPOT_WORKER_START_FAILED:";
constexpr std::string_view kReadyTimeoutPrefix = "HOTSPOT_WORKER_READY_TIMEOUT:";
constexpr std::string_view kTimedOutText = "timed out waiting on channel";
constexpr std::string_view kClosedText = "channel is empty and sending half is closed";
constexpr std::string_view kBusyMessage = "Windows가 전용 Wi-Fi 설정을 적용하고 있습니다.";
constexpr std::string_view kOutcomeUnknownMessage =
    "전용 Wi-Fi 설정에서 현재 저장 상태를 확인해 주세요.";

HotspotStatus busy_status() {
  return hotspot_failure_status(std::string(HOTSPOT_SETTINGS_BUSY), kBusyMessage);
}

// Runs at the end of an apply the worker took, also when it unwinds.
class ApplyEnd {
 public:
  ApplyEnd(StoreHotspot& hotspot, ApplyClaim& claim) : hotspot_(hotspot), claim_(claim) {}
  ApplyEnd(const ApplyEnd&) = delete;
  ApplyEnd& operator=(const ApplyEnd&) = delete;
  ~ApplyEnd() {
    // The claim is finished before the flag drops, so code that sees settings_apply_in_flight
    // cleared by this destructor also finds the claim settled.
    claim_.store(kClaimFinished);
    hotspot_.settings_apply_in_flight.store(false);
  }

 private:
  StoreHotspot& hotspot_;
  ApplyClaim& claim_;
};

}  // namespace

// Whether a worker's thread has ended and whether it was left behind.
struct StoreHotspot::WorkerLife {
  // Held across the flags and the matching change of abandoned_workers_, so abandon and
  // worker_ended cannot interleave for one worker.
  std::mutex mutex;
  bool abandoned = false;
  bool ended = false;
};

// Counts start attempts, failed ones included, because hotspot_worker_sender raises the counter
// before it creates the thread. Zero is also the answer when the slot lock is refused.
std::uint64_t StoreHotspot::generations() const {
  auto& self = const_cast<StoreHotspot&>(*this);
  auto slot = self.slot_.lock();
  return slot ? (**slot).counter : 0;
}

// Counts a worker at most once, and not at all if its thread has already ended, since nothing
// would take that count back. For example, the count goes from 2 to 3 here and returns to 2 in
// worker_ended once the stuck call comes back.
void StoreHotspot::abandon(WorkerLife& life) {
  std::lock_guard lock(life.mutex);
  if (life.ended || life.abandoned) return;
  life.abandoned = true;
  ++abandoned_workers_;
}

void StoreHotspot::worker_ended(WorkerLife& life) {
  std::lock_guard lock(life.mutex);
  life.ended = true;
  if (life.abandoned) --abandoned_workers_;
}

// Hands out the current worker's sender, or starts a worker and waits for its first message. The
// slot lock is held through that wait, up to limits().worker_start, so two callers cannot start
// two workers. The slot is filled only after the worker reports ready; after a failure it has no
// sender and the next call tries again.
std::expected<std::pair<Sender<HotspotJob>, std::uint64_t>, SupervisorRefusal>
StoreHotspot::hotspot_worker_sender() {
  auto locked = slot_.lock();
  if (!locked)
    return std::unexpected(SupervisorRefusal{std::string(HOTSPOT_WORKER_SUPERVISOR_POISONED)});
  Slot& slot = **locked;
  if (slot.sender) return std::make_pair(*slot.sender, slot.generation);

  // Workers left inside a Windows call are never stopped; their number is
  // capped so that a hanging tethering API cannot pile up threads.
  if (abandoned_workers_.load() >= limits().abandoned_worker_cap) {
    // The text equals that of a start that timed out; the flag set to true tells the two refusals
    // apart.
    return std::unexpected(
        SupervisorRefusal{std::string(kReadyTimeoutPrefix) + std::string(kTimedOutText), true});
  }
  const std::uint64_t generation = slot.counter == UINT64_MAX ? UINT64_MAX : slot.counter + 1;
  slot.counter = generation;
  auto [job_sender, job_receiver] = make_channel<HotspotJob>();
  auto [start_sender, start_receiver] = make_channel<std::optional<std::string>>();
  auto life = std::make_shared<WorkerLife>();
  try {
    // The detached thread shares ownership of this object and of its WorkerLife, so both stay
    // valid however late a stuck call returns.
    std::thread([self = shared_from_this(), start = std::move(start_sender),
                 jobs = std::move(job_receiver), life]() mutable {
      platform::set_current_thread_name(kHotspotWorkerThreadName);
      self->run_hotspot_worker(std::move(start), std::move(jobs), life);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SupervisorRefusal{std::string(kStartFailedPrefix) + e.what()});
  }

  auto started = start_receiver.receive_for(limits().worker_start);
  // The message is itself optional: empty means the apartment was joined, a text is the failure to
  // pass on.
  if (started.status == ReceiveStatus::value && !*started.value) {
    slot.sender = job_sender;
    slot.generation = generation;
    slot.life = life;
    return std::make_pair(std::move(job_sender), generation);
  }
  if (started.status == ReceiveStatus::value)
    return std::unexpected(SupervisorRefusal{**started.value});
  if (started.status == ReceiveStatus::timed_out) {
    // A worker still joining the apartment is left behind like a replaced one.
    abandon(*life);
    return std::unexpected(
        SupervisorRefusal{std::string(kReadyTimeoutPrefix) + std::string(kTimedOutText)});
  }
  return std::unexpected(
      SupervisorRefusal{std::string(kReadyTimeoutPrefix) + std::string(kClosedText)});
}

// Only empties the slot; the next hotspot_worker_sender call starts the successor. The generation
// must match, so a late complaint about worker 4 cannot drop worker 5.
void StoreHotspot::replace_hotspot_worker(std::uint64_t generation) {
  if (settings_apply_in_flight.load()) return;
  auto locked = slot_.lock();
  if (!locked) return;
  Slot& slot = **locked;
  // The flag is read again because an apply may have begun while this call waited for the lock.
  if (settings_apply_in_flight.load() || !slot.sender || slot.generation != generation) return;
  slot.sender.reset();
  if (slot.life) abandon(*slot.life);
  slot.life.reset();
}

void StoreHotspot::run_hotspot_worker(Sender<std::optional<std::string>> start,
                                      Receiver<HotspotJob> jobs, std::shared_ptr<WorkerLife> life) {
  const auto& ops = operations();
  if (auto joined = ops.initialize_apartment(); !joined) {
    (void)start.send(hresult_code("WINRT_INIT", joined.error()));
    worker_ended(*life);
    return;
  }
  (void)start.send(std::nullopt);
  start.reset();
  try {
    for (;;) {
      auto received = jobs.receive();
      if (received.status != ReceiveStatus::value) break;
      handle_job(*received.value);
    }
  } catch (...) {
    // An unwinding failure ends this worker; the job it was on gets no
    // answer (its reply sender is gone with it).
  }
  ops.uninitialize_apartment();
  worker_ended(*life);
}

// Jobs that touch settings only try settings_lock and answer busy if it is taken, so the worker
// does not wait for it. Each inner block releases the lock before the reply, so a caller acting on
// the answer does not collide with the job it came from.
void StoreHotspot::handle_job(HotspotJob& job) {
  const auto& ops = operations();
  if (auto* j = std::get_if<CapabilityJob>(&job)) {
    (void)j->reply.send(ops.capability());
  } else if (auto* j = std::get_if<AddressJob>(&job)) {
    (void)j->reply.send(ops.address());
  } else if (auto* j = std::get_if<PrepareJob>(&job)) {
    HotspotStatus status;
    {
      auto lock = settings_lock.try_lock();
      if (!lock) {
        status = busy_status();
      } else if (settings_outcome_unknown.load()) {
        status = hotspot_failure_status(std::string(HOTSPOT_SETTINGS_OUTCOME_UNKNOWN),
                                        kOutcomeUnknownMessage);
      } else {
        status = ops.prepare();
      }
    }
    (void)j->reply.send(std::move(status));
  } else if (auto* j = std::get_if<EnsureJob>(&job)) {
    EnsureAnswer answer = busy_status();
    {
      auto lock = settings_lock.try_lock();
      if (lock) answer = ops.ensure();
    }
    (void)j->reply.send(std::move(answer));
  } else if (auto* j = std::get_if<SettingsReadJob>(&job)) {
    SettingsRead answer = std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY});
    {
      auto lock = settings_lock.try_lock();
      if (lock) answer = ops.settings_read();
    }
    (void)j->reply.send(std::move(answer));
  } else if (auto* j = std::get_if<SettingsApplyJob>(&job)) {
    std::uint8_t queued = kClaimQueued;
    // Leaving kClaimQueued is decided by one atomic exchange. If it fails, the settings stay
    // untouched and the in-flight flag is not cleared here, because no ApplyEnd exists yet.
    if (!j->claim->compare_exchange_strong(queued, kClaimTaken)) {
      (void)j->reply.send(
          std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true}));
      return;
    }
    SettingsApply answer = std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY});
    {
      // Outlives the lock and the outcome mark but ends before the reply: an unknown outcome is
      // recorded while replacement is still held off, and the flag is down when the caller gets
      // its answer.
      ApplyEnd end(*this, *j->claim);
      {
        auto lock = settings_lock.try_lock();
        if (lock) answer = ops.settings_apply(j->ssid, j->passphrase, j->expected_revision);
      }
      if (!answer && answer.error().outcome_unknown) settings_outcome_unknown.store(true);
    }
    (void)j->reply.send(std::move(answer));
  }
}

}  // namespace qv::network
