// The hotspot worker and its requesters with operations a test holds or
// fails: replacement of a stuck worker, the cap on abandoned workers, the
// apply's claim and flags, the poisoned settings lock and the monitor.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "network/store_hotspot.h"
#include "platform/thread_name.h"
#include "support/eventually.h"
#include "support/hotspot_machine.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;

// Holds the threads that pass it until it is opened.
class Gate {
 public:
  // Counts the arrival before waiting, so that wait_for_waiters() sees a thread that is about to
  // be held. Once the gate is open it stays open, and later callers go straight through.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The condition variable also wakes wait_for_waiters(), so the predicate keeps a held thread
    // from leaving on a wake that was not an opening.
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns once that many threads have arrived at the gate. It has no time limit, so it suits
  // arrivals the test has already set in motion.
  void wait_for_waiters(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts arrivals and never goes down, even after the gate is opened.
  int waiting_ = 0;
  bool open_ = false;
};

// What the operations were asked, in order, with the worker's thread name.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns a copy of whatever is there when the limit passes, so a missing entry shows up as a
  // failed comparison and not as a hanging test.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test::scaled_limit(10s), [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// The code serves as a marker: a test sees from it which operation, or which call of it, gave the
// answer.
HotspotStatus named_status(std::string code) {
  return hotspot_failure_status(std::move(code), "test");
}

// Options for tests that supply their own operations. The request limits are short, so that a held
// operation soon counts as stuck; a test that needs more time raises its limit.
StoreHotspotOptions fake_options() {
  StoreHotspotOptions options;
  options.tethering = std::make_shared<platform::SimulatedTethering>("");
  // A worker thread starts at once on an idle machine; a loaded one may take seconds.
  options.limits.worker_start = test::scaled_limit(2s);
  options.limits.probe = 300ms;
  options.limits.prepare = 300ms;
  options.limits.address = 300ms;
  options.limits.settings_read = 300ms;
  options.limits.update = 300ms;
  // Starting and ending the apartment does nothing here, so the worker thread runs without WinRT.
  options.operations.initialize_apartment = [] { return platform::WinRt<void>(); };
  options.operations.uninitialize_apartment = [] {};
  return options;
}

using test::eventually;

TEST(HotspotWorker, StuckWorkerIsReplacedWhileItsQueuedJobsAreAnsweredInOrder) {
  // The gate, journal and counter are captured by reference, so they stand before the hotspot and
  // outlive this test's pointer to it. The wait at the end makes sure the replaced worker is done
  // with them too.
  Gate gate;
  Journal journal;
  std::atomic<int> probes{0};
  auto options = fake_options();
  options.operations.capability = [&] {
    // The number tells the calls apart: 1 is the held one, 2 the retry on the second worker, 3 the
    // job queued at the first worker. Only call 1 goes to the gate.
    const int n = ++probes;
    journal.add("capability " + std::to_string(n) + " on " + platform::current_thread_name());
    if (n == 1) gate.pass();
    return named_status("CAPABILITY-" + std::to_string(n));
  };
  options.operations.address = [&] {
    journal.add("address");
    return Ipv4Address::parse("192.168.137.1");
  };
  // Longer than the usual 300 ms, so that both extra jobs can be queued at generation 1 before the
  // first attempt times out.
  options.limits.probe = 2s;
  auto hotspot = StoreHotspot::create(std::move(options));

  std::thread stuck(
      [&] { EXPECT_EQ(hotspot->probe_store_hotspot().diagnostic_code, "CAPABILITY-2"); });
  // The worker must already be inside the held call; otherwise the jobs below could be queued
  // ahead of it.
  gate.wait_for_waiters(1);
  // Two more jobs queue behind the stuck one at the first worker.
  auto first = hotspot->hotspot_worker_sender();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, 1u);
  // The reply end travels inside the job and the test keeps the receiving end, so the answers
  // arrive even though no requester method is waiting for them.
  auto [address_reply, address_answers] = make_channel<std::optional<Ipv4Address>>();
  auto [status_reply, status_answers] = make_channel<HotspotStatus>();
  ASSERT_TRUE(first->first.send(AddressJob{std::move(address_reply)}));
  ASSERT_TRUE(first->first.send(CapabilityJob{std::move(status_reply)}));
  // Drops the test's own sender. While it was held the queue would stay open, and the replaced
  // worker could not end.
  first->first.reset();

  // The requester's first attempt times out and replaces the worker; its
  // second attempt is answered by generation 2.
  stuck.join();
  EXPECT_EQ(hotspot->generations(), 2u);
  // The first worker is still at the gate, so it counts as abandoned although it has two jobs to
  // answer.
  EXPECT_EQ(hotspot->abandoned_workers(), 1u);

  // Lets the old worker finish call 1, whose requester has moved on, and then work through its
  // queue.
  gate.open();
  auto address = address_answers.receive_for(10s);
  ASSERT_EQ(address.status, ReceiveStatus::value);
  EXPECT_EQ(*address.value, Ipv4Address::parse("192.168.137.1"));
  auto status = status_answers.receive_for(10s);
  ASSERT_EQ(status.status, ReceiveStatus::value);
  EXPECT_EQ(status.value->diagnostic_code, "CAPABILITY-3");
  // Call 2 comes before the address, because the second worker answered while the first was still
  // held. Both workers carry the same thread name.
  const auto entries = journal.wait_for(4);
  EXPECT_EQ(entries,
            (std::vector<std::string>{"capability 1 on quorvane-store-hotspot-mta",
                                      "capability 2 on quorvane-store-hotspot-mta", "address",
                                      "capability 3 on quorvane-store-hotspot-mta"}));
  // The replaced worker ends once its queue is answered and its senders are gone.
  EXPECT_TRUE(eventually([&] { return hotspot->abandoned_workers() == 0; }));
}

TEST(HotspotWorker, AtTheCapOfAbandonedWorkersNoOtherIsStarted) {
  Gate gate;
  auto options = fake_options();
  // The first timeout already brings the count of abandoned workers to 1, which is the cap, so the
  // retry gets no worker.
  options.limits.abandoned_worker_cap = 1;
  options.operations.capability = [&] {
    gate.pass();
    return named_status("ANSWERED");
  };
  auto hotspot = StoreHotspot::create(std::move(options));
  const HotspotStatus status = hotspot->probe_store_hotspot();
  EXPECT_EQ(status.diagnostic_code, "PROBE_WORKER_TIMEOUT");
  EXPECT_EQ(status.operator_message,
            "매장 전용망 진단이 지연되어 작업자를 한 번 교체했지만 완료하지 못했습니다.");
  EXPECT_EQ(hotspot->generations(), 1u);
  // Another kind of request is bound by the same cap: it finds no address and starts no worker
  // either.
  EXPECT_FALSE(hotspot->check_store_hotspot_address());
  EXPECT_EQ(hotspot->generations(), 1u);
  // The held worker ends, the count falls from 1 to 0, and there is room under the cap for
  // generation 2. The gate stays open, so the next probe is answered at once.
  gate.open();
  EXPECT_TRUE(eventually([&] { return hotspot->abandoned_workers() == 0; }));
  EXPECT_EQ(hotspot->probe_store_hotspot().diagnostic_code, "ANSWERED");
  EXPECT_EQ(hotspot->generations(), 2u);
}

TEST(HotspotWorker, FailedApartmentSpawnsAWorkerPerAttemptAndKeepsNone) {
  test::TempFolder temp("hotspot-winrt");
  auto machine = test::machine_with_hotspot(temp.path());
  // Makes the apartment fail as each worker starts. These options keep the default operations, so
  // the failure takes the ordinary path through the simulated machine.
  machine["mobileHotspot"]["failingCalls"] = {{"RoInitialize", "0x8001010E"}};
  test::write_machine(temp.path() / "machine.json", machine);
  StoreHotspotOptions options;
  options.tethering = std::make_shared<platform::SimulatedTethering>(temp.path() / "machine.json");
  auto hotspot = StoreHotspot::create(std::move(options));
  EXPECT_EQ(hotspot->probe_store_hotspot(),
            hotspot_failure_status(
                "PROBE_WORKER_START_FAILED:WINRT_INIT:0x8001010E",
                "매장 전용망 진단이 지연되어 작업자를 한 번 교체했지만 완료하지 못했습니다."));
  // A probe makes two attempts, and each one spawned a worker that failed to start.
  EXPECT_EQ(hotspot->generations(), 2u);
}

TEST(HotspotWorker, HangingWindowsCallOnTheSimulatedMachineIsLeftBehind) {
  test::TempFolder temp("hotspot-hang");
  auto machine = test::machine_with_hotspot(temp.path());
  // The call hangs for 1500 ms against a probe limit of 200 ms. Both attempts are over after about
  // 400 ms, while both workers are still inside the call, which is why two are counted as
  // abandoned below.
  machine["mobileHotspot"]["hangingCalls"] = {{"TetheringOperationalState", 1'500}};
  test::write_machine(temp.path() / "machine.json", machine);
  StoreHotspotOptions options;
  options.tethering = std::make_shared<platform::SimulatedTethering>(temp.path() / "machine.json");
  options.limits.probe = 200ms;
  auto hotspot = StoreHotspot::create(std::move(options));
  EXPECT_EQ(hotspot->probe_store_hotspot().diagnostic_code, "PROBE_WORKER_TIMEOUT");
  EXPECT_EQ(hotspot->generations(), 2u);
  EXPECT_EQ(hotspot->abandoned_workers(), 2u);
  // Both calls return in time; the workers left behind then end.
  EXPECT_TRUE(eventually([&] { return hotspot->abandoned_workers() == 0; }));
}

TEST(HotspotWorker, ApplyWithdrawnBeforeTheWorkerTakesItIsSkipped) {
  Gate gate;
  // Counts real runs of the apply, so the test can tell a skipped one from one whose answer was
  // lost.
  std::atomic<int> applies{0};
  auto options = fake_options();
  options.operations.prepare = [&] {
    gate.pass();
    return named_status("PREPARED");
  };
  options.operations.settings_apply = [&](const std::string&, const std::string&,
                                          const std::string&) -> SettingsApply {
    ++applies;
    return AppliedHotspotSettings{};
  };
  auto hotspot = StoreHotspot::create(std::move(options));
  std::thread prepare([&] { (void)hotspot->prepare_store_hotspot(); });
  // The prepare has to hold the worker before the update is posted; on a free worker the apply
  // would be taken at once.
  gate.wait_for_waiters(1);

  // The limit of 300 ms passes with the apply still in the queue, and the requester withdraws it.
  auto answer = hotspot->update_store_hotspot_settings("Shop", "shop-pass-2024", "rev");
  EXPECT_EQ(answer,
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true}));
  // No worker took the apply, so none is in flight, yet the latch is set and the caller is told
  // that the outcome is unknown.
  EXPECT_FALSE(hotspot->settings_apply_in_flight.load());
  EXPECT_TRUE(hotspot->settings_outcome_unknown.load());
  // The latch turns prepares and updates away until a settings read succeeds.
  EXPECT_EQ(hotspot->prepare_store_hotspot().operator_message,
            "전용 Wi-Fi 설정 변경 결과를 확인하고 있습니다.");
  EXPECT_EQ(hotspot->update_store_hotspot_settings("Shop", "shop-pass-2024", "rev"),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true}));
  // Input is checked before the latch.
  EXPECT_EQ(hotspot->update_store_hotspot_settings("", "shop-pass-2024", "rev"),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_INVALID_SSID}));
  gate.open();
  prepare.join();
  EXPECT_TRUE(
      eventually([&] { return hotspot->probe_store_hotspot().diagnostic_code.has_value(); }));
  // The gate is open and the worker moves on, but a withdrawn apply must not run late, after its
  // caller has had an answer.
  EXPECT_EQ(applies.load(), 0);
}

TEST(HotspotWorker, ApplyStillRunningAtTheLimitKeepsTheFlagUntilItEnds) {
  Gate gate;
  auto options = fake_options();
  options.operations.settings_apply = [&](const std::string&, const std::string&,
                                          const std::string&) -> SettingsApply {
    // Holds the apply after the worker has taken it, so unlike in the test before it can no longer
    // be withdrawn when the limit passes.
    gate.pass();
    return AppliedHotspotSettings{.ssid = "Shop", .changed = true};
  };
  options.operations.capability = [] { return named_status("PROBED"); };
  auto hotspot = StoreHotspot::create(std::move(options));
  auto answer = hotspot->update_store_hotspot_settings("Shop", "shop-pass-2024", "rev");
  EXPECT_EQ(answer.error().code, HOTSPOT_SETTINGS_OUTCOME_UNKNOWN);
  // The flag follows the operation, not the requester: it stays set after the update has returned.
  EXPECT_TRUE(hotspot->settings_apply_in_flight.load());
  // Meanwhile nothing is posted and the worker is never replaced.
  EXPECT_EQ(hotspot->probe_store_hotspot().diagnostic_code, "HOTSPOT_SETTINGS_BUSY");
  EXPECT_EQ(hotspot->check_store_hotspot_address(), std::nullopt);
  EXPECT_EQ(hotspot->read_store_hotspot_settings(),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true}));
  EXPECT_EQ(hotspot->update_store_hotspot_settings("Shop", "shop-pass-2024", "rev"),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true}));
  // Five requests have gone by without a new generation. A second worker could otherwise touch the
  // hotspot while the apply is still changing it.
  EXPECT_EQ(hotspot->generations(), 1u);
  gate.open();
  // The flag is cleared when the apply ends, although no requester is waiting for it any more.
  EXPECT_TRUE(eventually([&] { return !hotspot->settings_apply_in_flight.load(); }));
  EXPECT_EQ(hotspot->probe_store_hotspot().diagnostic_code, "PROBED");
  // The probe was answered by the first worker, which carried on after its late apply.
  EXPECT_EQ(hotspot->generations(), 1u);
}

TEST(HotspotWorker, ApplyThatThrowsPoisonsTheSettingsLock) {
  auto options = fake_options();
  options.operations.settings_apply = [](const std::string&, const std::string&,
                                         const std::string&) -> SettingsApply {
    // The exception leaves the operation while the settings lock is held, and that marks the lock
    // as failed.
    throw std::runtime_error("tethering call failed");
  };
  options.operations.prepare = [] { return named_status("PREPARED"); };
  // This read and the prepare above would both succeed if they were run, so the refusals below
  // come from the lock.
  options.operations.settings_read = []() -> SettingsRead { return AccessPointState{}; };
  auto hotspot = StoreHotspot::create(std::move(options));
  auto answer = hotspot->update_store_hotspot_settings("Shop", "shop-pass-2024", "rev");
  // The worker ended without an answer: the requester sees the channel close.
  EXPECT_EQ(answer.error().code, HOTSPOT_SETTINGS_OUTCOME_UNKNOWN);
  EXPECT_FALSE(hotspot->settings_apply_in_flight.load());
  EXPECT_TRUE(hotspot->settings_lock.failed());
  EXPECT_EQ(hotspot->read_store_hotspot_settings(),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY}));
  // Only a successful settings read clears the latch, and the failed lock lets none through.
  EXPECT_TRUE(hotspot->settings_outcome_unknown.load());
  EXPECT_EQ(hotspot->prepare_store_hotspot().diagnostic_code, "HOTSPOT_SETTINGS_BUSY");
}

TEST(HotspotWorker, SuccessfulSettingsReadClearsTheLatch) {
  // Atomic because the worker thread reads it while the test thread changes it.
  std::atomic<bool> fail_read{true};
  auto options = fake_options();
  options.operations.settings_read = [&]() -> SettingsRead {
    if (fail_read) return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY});
    return AccessPointState{.ssid = "Shop"};
  };
  auto hotspot = StoreHotspot::create(std::move(options));
  hotspot->settings_outcome_unknown = true;
  EXPECT_FALSE(hotspot->read_store_hotspot_settings());
  // A failed read says nothing about the settings, so the latch has to stay.
  EXPECT_TRUE(hotspot->settings_outcome_unknown.load());
  fail_read = false;
  EXPECT_TRUE(hotspot->read_store_hotspot_settings());
  EXPECT_FALSE(hotspot->settings_outcome_unknown.load());
}

TEST(HotspotMonitor, KeepsTheRememberedAddressFresh) {
  test::TempFolder temp("hotspot-monitor");
  const auto file = temp.path() / "machine.json";
  auto machine = test::machine_with_hotspot(temp.path());
  machine["mobileHotspot"]["operationalState"] = "on";
  test::write_machine(file, machine);
  StoreHotspotOptions options;
  options.tethering = std::make_shared<platform::SimulatedTethering>(file);
  options.limits.monitor_period = 20ms;
  auto hotspot = StoreHotspot::create(std::move(options));
  auto remembered = [&] {
    // If the lock cannot be had, this reports no address and eventually() looks again. The first
    // star unwraps the result, the second the guard.
    auto held = hotspot->remembered_hotspot_address.lock();
    return held ? **held : std::nullopt;
  };
  ASSERT_TRUE(hotspot->start_store_hotspot_monitor());
  EXPECT_TRUE(eventually([&] { return remembered() == Ipv4Address::parse("192.168.137.1"); }));
  // The hotspot's adapter moves to another address: the next ticks follow it.
  machine["networkAdapters"][1]["ipv4"][0]["address"] = "10.42.0.1";
  test::write_machine(file, machine);
  EXPECT_TRUE(eventually([&] { return remembered() == Ipv4Address::parse("10.42.0.1"); }));
  // The monitor has a thread of its own, so it is stopped before the test and its folder go away.
  hotspot->stop_monitor();
}

TEST(HotspotMonitor, OneMonitorTicksAfterARestartAndNoneAfterTheStop) {
  std::atomic<int> checks{0};
  auto options = fake_options();
  options.limits.monitor_period = 50ms;
  options.operations.address = [&] {
    ++checks;
    return std::optional<Ipv4Address>();
  };
  auto hotspot = StoreHotspot::create(std::move(options));
  ASSERT_TRUE(hotspot->start_store_hotspot_monitor());
  // Proves that the first monitor is running, so the restart really has one to end.
  ASSERT_TRUE(eventually([&] { return checks.load() >= 1; })) << "the first monitor's first check";
  ASSERT_TRUE(hotspot->start_store_hotspot_monitor());
  // The restart ends the first monitor at its next wake: one thread is left.
  EXPECT_TRUE(eventually([&] { return hotspot->monitor_threads() == 1; }))
      << hotspot->monitor_threads() << " monitor threads after the restart";
  const int restarted_at = checks.load();
  // Asks for two more checks, because a single one might still stem from a check already under
  // way.
  EXPECT_TRUE(eventually([&] { return checks.load() >= restarted_at + 2; }))
      << "the restarted monitor ticks";
  EXPECT_EQ(hotspot->monitor_threads(), 1u);

  hotspot->stop_monitor();
  const int stopped_at = checks.load();
  // The stop ends the monitor's thread; only a check already under way when
  // the stop came may still count after it.
  EXPECT_TRUE(eventually([&] { return hotspot->monitor_threads() == 0; }))
      << hotspot->monitor_threads() << " monitor threads after the stop";
  // With 5 checks at the stop, 6 is still accepted and 7 is not.
  EXPECT_LE(checks.load(), stopped_at + 1) << "checks began after the stop";
}

}  // namespace
}  // namespace qv::network
