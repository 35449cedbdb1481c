// The program's end starts nothing new: a hub command already under way when
// the end begins launches no hub, whether it waited for the network (the end's
// stop of the hub has run meanwhile) or held the runtime's lock for the new
// token (the end's stop waits for that lock). The program's own hub runtime
// (as the start-up resolves it, with its hook to the end), the real session
// end and the real stand-in hub; a gate holds the command at its step.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <optional>

#include "../../unit/framework/headless_fixture.h"
#include "config/app_config.h"
#include "held_hub_launch.h"
#include "shell/desktop_suite_windows.h"
#include "support/eventually.h"
#include "support/json_lines.h"
#include "support/standin_hub_ports.h"
#include "support/temp_folder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using held_launch::Gate;
using held_launch::Step;
using test::RecordingLauncher;

enum class End { none, hub_stopped, begun };

struct Case {
  std::string_view name;
  Step held_at;     // where the gate holds the hub command
  End end_reached;  // how far the end has gone when the gate opens
  bool launches;    // whether the command launches a hub
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ProgramEnd : public testing::TestWithParam<Case> {};

// The case on the hub's ports `rpc` and `pairing`, in `folder`.
void run_case(const Case& c, std::uint16_t rpc, std::uint16_t pairing, const fs::path& folder) {
  const fs::path record = folder / "hub-record.jsonl";
  Gate gate;
  RecordingLauncher launcher;
  std::shared_ptr<hub_runtime::PairedKelnHubRuntime> runtime;

  framework::AppOptions options;
  options.resource_dir = fs::path(QV_BIN_DIR);
  options.local_data_dir = folder / "local";
  framework::AppConfig config =
      framework::testing::test_config(std::string(config::kDemoApplicationIdentifier));
  framework::testing::RunningApp running(
      config,
      [&](framework::App& app, framework::HeadlessHost&) {
        runtime = held_launch::gated_runtime(app, c.held_at, gate, launcher, record,
                                             {.hub_rpc = rpc, .hub_pairing = pairing});
        held_launch::manage_hub_runtime(app, runtime);
        app.on_terminate(shell::end_host_for_session);
      },
      options);
  framework::App& app = running.app();

  std::promise<framework::CommandResult> answered;
  auto answer = answered.get_future();
  app.invoke("main", "hub_status", json::object(), [&answered](framework::CommandResult result) {
    answered.set_value(std::move(result));
  });
  ASSERT_TRUE(test::eventually([&] { return gate.reached(); }))
      << "the hub command did not reach its step (" << test::load_note() << ")";

  if (c.end_reached != End::none) {
    // The session's end, as the host hands it to the program.
    ASSERT_TRUE(app.run_on_main([&app] { app.terminate(); }));
    const bool reached = test::eventually([&] {
      return c.end_reached == End::hub_stopped ? app.exit_requested() : app.end_requested();
    });
    ASSERT_TRUE(reached) << "the end did not get as far as the case needs (" << test::load_note()
                         << ")";
  }
  gate.open();
  ASSERT_EQ(answer.wait_for(test::scaled_limit(std::chrono::seconds(30))),
            std::future_status::ready)
      << "the hub command was not answered (" << test::load_note() << ")";
  const framework::CommandResult result = answer.get();

  const auto launched = launcher.pids();
  const auto recorded = test::json_lines_of_kind(record, "launch");
  if (c.launches) {
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(recorded.size(), 1u);
  } else {
    EXPECT_EQ(launched.size(), 0u) << "a hub was launched after the end began";
    EXPECT_EQ(recorded.size(), 0u) << json(recorded).dump();
  }
  if (c.end_reached != End::none) {
    EXPECT_EQ(running.join(), 0);
  }
  // Whatever was launched is stopped, and no hub is left running.
  hub_runtime::stop_hub(*runtime);
  for (int pid : launched) {
    EXPECT_TRUE(test::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
        << "the hub " << pid << " still runs";
  }
}

// A hub port another process took before the hub bound it leaves the case to
// run again, in a new folder, on other ports.
TEST_P(ProgramEnd, AHubCommandUnderWayLaunchesNoHubOnceTheEndHasBegun) {
  std::optional<test::TempFolder> folder;
  test::on_standin_hub_ports(
      [&](std::uint16_t rpc, std::uint16_t pairing) {
        folder.emplace("program-end");
        run_case(GetParam(), rpc, pairing, folder->path());
      },
      [&] { return folder->path() / "hub-record.jsonl"; });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramEnd,
    testing::Values(
        // Without an end the same command launches the hub: the gate sits on the launch's way.
        Case{"NoEnd", Step::network, End::none, true},
        Case{"EndStoppedTheHubWhileTheCommandWaitedForTheNetwork", Step::network, End::hub_stopped,
             false},
        Case{"EndBeganWhileTheCommandHeldTheLockForItsToken", Step::token, End::begun, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::app
