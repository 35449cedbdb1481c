// The close rule of "main" and the suite tray's items, on the program's shell
// in the headless host.
#include <gtest/gtest.h>

#include "shell/desktop_suite_tray.h"
#include "shell_fixture.h"

namespace qv::shell::testing {
namespace {

void destroy(ShellApp& shell, const std::string& label) {
  auto window = shell.app().get_window(label);
  ASSERT_TRUE(window) << label;
  ASSERT_TRUE(shell.app().call_on_main<void>([window]() -> Result<> {
    window->destroy();
    return {};
  }));
}

TEST(MainCloseRule, MainIsHiddenUntilAnExitStoppedTheServicesAndNoWorkWindowRemains) {
  ShellApp shell;
  install_main_close_handler(shell.app());
  ASSERT_TRUE(build_suite_tray(shell.app()));
  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main);

  // Nothing stopped: hidden, not closed.
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_FALSE(main->closed());
  EXPECT_EQ(main->is_visible().value_or(true), false);

  // A work window (even hidden) keeps "main" although the services stopped.
  shell.open("chart");
  ASSERT_TRUE(shell.host().request_close("work-chart"));
  ASSERT_TRUE(stop_store_services(*shell.services));
  ASSERT_TRUE(show_main_window(shell.app()));
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_FALSE(main->closed());
  EXPECT_TRUE(shell.records_of("tray_removed").empty());

  // Services stopped and no work window: the tray goes and "main" closes.
  destroy(shell, "work-chart");
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_TRUE(main->closed());
  const auto removed = shell.records_of("tray_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["id"], "quorvane-suite");
}

TEST(SuiteTray, ItemsShowMainOrStartTheHostExitAndOthersDoNothing) {
  ShellApp shell;
  ASSERT_TRUE(build_suite_tray(shell.app()));
  const auto trays = shell.records_of("tray_added");
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0]["id"], "quorvane-suite");
  EXPECT_EQ(trays[0]["tooltip"], "쿼베인 업무");
  EXPECT_EQ(trays[0]["items"],
            (json{{{"id", "show-charting"}, {"text", "차팅 열기"}, {"enabled", true}},
                  {{"id", "exit-suite"}, {"text", "전체 종료…"}, {"enabled", true}}}));

  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "show-charting"));
  EXPECT_EQ(main->is_visible().value_or(false), true);

  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "show-charting "));
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "Exit-suite"));
  EXPECT_EQ(main->is_visible().value_or(true), false);
  EXPECT_TRUE(shell.events("desktop-host-exit-requested").empty());

  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "exit-suite"));
  EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), 1u);
  EXPECT_EQ(main->is_visible().value_or(false), true);
}

TEST(SuiteTray, ShowRoradeveWindowAnswersVisibleOrUnavailable) {
  ShellApp shell;
  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main->hide());
  auto shown = shell.invoke("main", "desktop_roradeve_window_show");
  ASSERT_TRUE(shown) << shown.error().dump();
  EXPECT_EQ(*shown, (json{{"nativeAvailable", true}, {"state", "visible"}}));
  EXPECT_EQ(main->is_visible().value_or(false), true);

  destroy(shell, "main");
  auto gone = shell.invoke("main", "desktop_roradeve_window_show");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (json{{"code", "DESKTOP_RORADEVE_WINDOW_UNAVAILABLE"},
                                {"message", "차팅 창을 다시 열 수 없습니다."},
                                {"nativeAvailable", true}}));
}

}  // namespace
}  // namespace qv::shell::testing
