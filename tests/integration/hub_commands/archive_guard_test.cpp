// The archive's switching steps against the stand-in hub, with the program's
// command table and work windows: while the hub holds back its answer to a
// switching step, no work window opens and no second switching step starts;
// once it has answered, both are possible again.
#include <gtest/gtest.h>

#include <future>

#include "../../unit/framework/headless_fixture.h"
#include "app/commands.h"
#include "app/lib.h"
#include "hub_commands/hub_command_frame.h"
#include "shell/desktop_work_windows.h"
#include "standin_hub.h"
#include "support/temp_folder.h"

namespace qv::hub_commands::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json archive_input(std::string_view action) {
  return {{"expected", {{"storeId", "STORE-DEFAULT"}}},
          {"request", {{"action", action}, {"confirmed", true}}}};
}

// How many "archive" requests the stand-in has received.
std::size_t archive_requests(const StandinHub& hub) {
  std::size_t n = 0;
  for (const auto& body : hub.request_bodies()) n += body["action"] == "archive";
  return n;
}

TEST(ArchiveGuard, ASwitchingStepKeepsWorkWindowsAndOtherSwitchesOutUntilTheHubAnswers) {
  // The hub holds its first answer until the test creates this file, so the
  // checks below run while it is held however slow the machine is.
  const test::TempFolder folder("archive-guard");
  const std::filesystem::path release = folder.path() / "release";
  StandinHub hub;
  const json scheduled = {{"restartRequired", true}, {"selection", {{"id", "sel-1"}}}};
  const json returned = {{"restartRequired", true}};
  ASSERT_TRUE(hub.launch({{"answers",
                           {{"archive", json::array({{{"result", scheduled},
                                                      {"holdUntilFile", release.string()}},
                                                     {{"result", returned}}})}}}})
                  .has_value());
  framework::testing::RunningApp running(
      framework::testing::test_config(), [&](framework::App& app, framework::HeadlessHost&) {
        app.manage(std::make_shared<hub_wire::HubRuntimeAccess>(hub.access()));
        app.manage(std::make_shared<hub_commands::PairedHubPluginState>());
        app.manage(std::make_shared<shell::DesktopWorkWindows>());
        app::register_commands(app);
      });
  auto signed_in = running.invoke("main", "hub_authenticate",
                                  {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().dump();

  auto schedule = std::async(std::launch::async, [&] {
    return running.invoke("main", "hub_archive", {{"input", archive_input("recovery.schedule")}});
  });
  for (int i = 0; i < 12'000 && archive_requests(hub) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(archive_requests(hub), 1u);

  // While the hub switches: no work window, no second switch (nothing sent).
  auto window = running.invoke("main", "desktop_work_window_open", {{"page", "chart"}});
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), (json{{"code", "WORK_WINDOW_BUSY"}, {"nativeAvailable", true}}));
  auto second =
      running.invoke("main", "hub_archive", {{"input", archive_input("recovery.return")}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error()["code"], "WORK_WINDOWS_STORAGE_BUSY");
  EXPECT_EQ(archive_requests(hub), 1u);
  EXPECT_EQ(schedule.wait_for(0s), std::future_status::timeout);

  std::ofstream(release).put('\n');
  auto answer = schedule.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  EXPECT_EQ(*answer, scheduled);

  // Afterwards: the next switching step goes to the hub, then a work window opens.
  auto again = running.invoke("main", "hub_archive", {{"input", archive_input("recovery.return")}});
  ASSERT_TRUE(again.has_value()) << again.error().dump();
  EXPECT_EQ(*again, returned);
  auto opened = running.invoke("main", "desktop_work_window_open", {{"page", "chart"}});
  ASSERT_TRUE(opened.has_value()) << opened.error().dump();
  EXPECT_EQ((*opened)["state"], "created");
  // With a work window open, a switching step is refused again.
  auto refused =
      running.invoke("main", "hub_archive", {{"input", archive_input("recovery.schedule")}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["code"], "WORK_WINDOWS_STORAGE_BUSY");
  EXPECT_EQ(archive_requests(hub), 2u);
}

}  // namespace
}  // namespace qv::hub_commands::testing
