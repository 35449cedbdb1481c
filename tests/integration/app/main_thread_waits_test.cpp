// The windows' thread never waits: a synchronous command that must wait (for
// a hub another command is launching, or for a lock another thread holds
// across a hub call) leaves the main loop answering other calls, and is
// answered itself once the wait is over. The program's own hub runtime with
// the real stand-in hub; a gate holds the launch under the runtime's lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>

#include "../../unit/framework/headless_fixture.h"
#include "config/app_config.h"
#include "held_hub_launch.h"
#include "install/install_startup_observation.h"
#include "storage/clinic_recovery.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using held_launch::Gate;
using held_launch::Step;
using nlohmann::json;

// What holds the command while the test looks at the main loop.
enum class Hold {
  hub_launch,     // another command's hub launch, held under the runtime's state lock
  recovery_lock,  // the recovery commands' lock
  startup_lock,   // the install start-up observation's lock
};

struct Case {
  std::string_view name;
  Hold hold;
  std::string command;
  json args;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Runs `release` when the scope ends, so a failed check never leaves the
// program waiting for ever (the test would hang instead of failing).
class Releaser {
 public:
  ~Releaser() { release(); }
  void set(std::function<void()> release) { release_ = std::move(release); }
  void release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};

std::future<framework::CommandResult> invoke(framework::App& app, const std::string& command,
                                             json args) {
  auto answered = std::make_shared<std::promise<framework::CommandResult>>();
  auto answer = answered->get_future();
  app.invoke("main", command, std::move(args), [answered](framework::CommandResult result) {
    answered->set_value(std::move(result));
  });
  return answer;
}

class MainThreadWaits : public ::testing::TestWithParam<Case> {};

TEST_P(MainThreadWaits, TheMainLoopGoesOnWhileASynchronousCommandWaits) {
  const Case& c = GetParam();
  test::TempFolder folder("main-thread-waits");
  Gate gate;
  test::RecordingLauncher launcher;
  std::shared_ptr<hub_runtime::PairedKelnHubRuntime> runtime;
  auto startup = std::make_shared<install::Startup>();

  framework::AppOptions options;
  options.resource_dir = fs::path(QV_BIN_DIR);
  options.local_data_dir = folder.path() / "local";
  framework::testing::RunningApp running(
      framework::testing::test_config(std::string(config::kDemoApplicationIdentifier)),
      [&](framework::App& app, framework::HeadlessHost&) {
        runtime = held_launch::gated_runtime(app, Step::token, gate, launcher,
                                             folder.path() / "hub-record.jsonl");
        held_launch::manage_hub_runtime(app, runtime);
        app.manage(startup);
      },
      options);
  framework::App& app = running.app();
  // The recovery context the start-up chose (and its lock).
  auto recovery = app.state<storage::RecoveryContext>();
  ASSERT_TRUE(recovery);

  Releaser releaser;
  std::future<framework::CommandResult> launching;
  switch (c.hold) {
    case Hold::hub_launch:
      releaser.set([&gate] { gate.open(); });
      launching = invoke(app, "hub_status", json::object());
      ASSERT_TRUE(test::eventually([&] { return gate.reached(); }))
          << "the hub launch did not reach its step (" << test::load_note() << ")";
      break;
    case Hold::recovery_lock: {
      auto held = std::make_shared<decltype(recovery->recovery_lock->lock())>(
          recovery->recovery_lock->lock());
      ASSERT_TRUE(held->has_value());
      releaser.set([held]() mutable { held.reset(); });
      break;
    }
    case Hold::startup_lock:
      startup->mutex.lock();
      releaser.set([startup] { startup->mutex.unlock(); });
      break;
  }

  auto waiting = invoke(app, c.command, c.args);
  // A synchronous command answered on the main loop after the waiting one.
  auto next = invoke(app, "hub_local_staff_directory", json::object());
  ASSERT_EQ(next.wait_for(test::scaled_limit(std::chrono::seconds(10))), std::future_status::ready)
      << "the main loop answered nothing while " << c.command << " waited (" << test::load_note()
      << ")";
  EXPECT_EQ(next.get().error().value("code", ""), "PLATFORM_NOT_SUPPORTED");

  releaser.release();
  EXPECT_EQ(waiting.wait_for(test::scaled_limit(std::chrono::seconds(30))),
            std::future_status::ready)
      << c.command << " was not answered once its wait was over (" << test::load_note() << ")";
  if (launching.valid()) {
    EXPECT_EQ(launching.wait_for(test::scaled_limit(std::chrono::seconds(30))),
              std::future_status::ready)
        << "the held hub command was not answered (" << test::load_note() << ")";
  }

  hub_runtime::stop_hub(*runtime);
  for (int pid : launcher.pids()) {
    EXPECT_TRUE(test::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
        << "the hub " << pid << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainThreadWaits,
    ::testing::Values(
        Case{"AddonStatus", Hold::hub_launch, "desktop_addon_status", json{{"appId", nullptr}}},
        Case{"SuiteActivity", Hold::hub_launch, "desktop_suite_activity", json::object()},
        Case{"PairingQrSnapshot", Hold::hub_launch, "desktop_pairing_qr_snapshot",
             json{{"forceRefresh", false}}},
        Case{"RecoveryVerify", Hold::recovery_lock, "hub_recovery_verify",
             json{{"trialId", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}, {"digest", "00"}}},
        Case{"InstallStartupProbe", Hold::startup_lock, "windows_install_startup_probe",
             json::object()}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::app
