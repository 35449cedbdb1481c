// The close rule of "main" and the suite tray's items, on the program's shell
// in the headless host.
#include <gtest/gtest.h>

#include "shell/desktop_suite_tray.h"
#include "shell_fixture.h"

namespace qv::shell::testing {
namespace {

// Calls destroy() on the main thread instead of asking through the host's request_close, which
// leaves a work window in existence. The assertions return only from this helper, so a failure
// here is recorded but the calling test runs on.
void destroy(ShellApp& shell, const std::string& label) {
  auto window = shell.app().get_window(label);
  ASSERT_TRUE(window) << label;
  ASSERT_TRUE(shell.app().call_on_main<void>([window]() -> Result<> {
    window->destroy();
    return {};
  }));
}

// One shell goes through three closes of "main", each building on the state the last one left:
// services running, services stopped with a work window left, then neither.
TEST(MainCloseRule, MainIsHiddenUntilAnExitStoppedTheServicesAndNoWorkWindowRemains) {
  ShellApp shell;
  install_main_close_handler(shell.app());
  ASSERT_TRUE(build_suite_tray(shell.app()));
  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main);

  // Nothing stopped: hidden, not closed.
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_FALSE(main->closed());
  // The fallback is the opposite of the expected value, so a failed visibility query fails the
  // check instead of passing as hidden.
  EXPECT_EQ(main->is_visible().value_or(true), false);

  // A work window (even hidden) keeps "main" although the services stopped.
  shell.open("chart");
  // The close request leaves "work-chart" existing but out of sight, which is the harder case for
  // the rule.
  ASSERT_TRUE(shell.host().request_close("work-chart"));
  ASSERT_TRUE(stop_store_services(*shell.services));
  // The first close hid "main"; it is shown again so that the next request meets a visible window.
  ASSERT_TRUE(show_main_window(shell.app()));
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_FALSE(main->closed());
  // The tray has to outlast a refused close, since its item is what brings "main" back.
  EXPECT_TRUE(shell.records_of("tray_removed").empty());

  // Services stopped and no work window: the tray goes and "main" closes.
  destroy(shell, "work-chart");
  ASSERT_TRUE(shell.host().request_close("main"));
  EXPECT_TRUE(main->closed());
  const auto removed = shell.records_of("tray_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["id"], "quorvane-suite");
}

// Where no notification area shows the tray, a hidden "main" would have no way
// back: closing it keeps it on the screen and asks whether to end the program.
TEST(MainCloseRule, MainIsHiddenOnlyWhereTheDesktopShowsTheTray) {
  // `hidden` is the expected outcome: true only in the row where the tray was built and the
  // desktop has an area for it. Either one missing leads to the exit question.
  struct Case {
    const char* name;
    bool tray_built;
    bool tray_area;
    bool hidden;
  };
  for (const Case& c :
       {Case{"tray shown", true, true, true}, Case{"no notification area", true, false, false},
        Case{"no tray", false, true, false}}) {
    SCOPED_TRACE(c.name);
    ShellApp shell;
    install_main_close_handler(shell.app());
    if (c.tray_built) {
      ASSERT_TRUE(build_suite_tray(shell.app()));
    }
    // Set after the tray was built, so the result has to follow the area as it is when the close
    // is requested.
    shell.host().set_tray_area(c.tray_area);
    auto main = shell.app().get_window("main");

    ASSERT_TRUE(shell.host().request_close("main"));
    EXPECT_FALSE(main->closed());
    // With hidden = true the check expects false and falls back to true; with hidden = false it
    // expects true and falls back to false. A failed query therefore fails in each row.
    EXPECT_EQ(main->is_visible().value_or(c.hidden), !c.hidden);
    EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), c.hidden ? 0u : 1u);
    EXPECT_TRUE(shell.records_of("tray_removed").empty());
  }
}

TEST(MainCloseRule, WithoutANotificationAreaTheCloseTakesTheFullExitsQuestionAndPath) {
  ShellApp shell;
  install_main_close_handler(shell.app());
  ASSERT_TRUE(build_suite_tray(shell.app()));
  shell.host().set_tray_area(false);
  auto main = shell.app().get_window("main");
  // Gives the request id of the event at `index`, counted from 0, or an empty string when there is
  // none, which the length checks below then report.
  auto announced = [&](std::size_t index) {
    auto events = shell.events("desktop-host-exit-requested");
    return events.size() > index ? events[index]["payload"]["requestId"].get<std::string>()
                                 : std::string();
  };
  auto respond = [&](const std::string& id, bool confirmed) {
    return shell.invoke("main", "desktop_host_exit_respond",
                        json{{"requestId", id}, {"confirmed", confirmed}});
  };

  // Declined: the program and "main" go on as they were.
  ASSERT_TRUE(shell.host().request_close("main"));
  const std::string first = announced(0);
  ASSERT_EQ(first.size(), 37u);
  auto cancelled = respond(first, false);
  ASSERT_TRUE(cancelled) << cancelled.error().dump();
  EXPECT_EQ(*cancelled, (json{{"state", "cancelled"}, {"nativeAvailable", true}}));
  EXPECT_FALSE(main->closed());
  EXPECT_EQ(main->is_visible().value_or(false), true);
  EXPECT_FALSE(shell.app().exit_requested());

  // Closed again and confirmed: every window is asked about unsaved work, the
  // store services stop, the tray goes and the program ends with 0.
  ASSERT_TRUE(shell.host().request_close("main"));
  const std::string second = announced(1);
  ASSERT_EQ(second.size(), 37u);
  // Each request gets its own id, so an answer to the declined one cannot confirm this one.
  EXPECT_NE(second, first);
  // The confirmed answer returns only after the windows have replied to the probe, so it waits on
  // another thread while this one sends the reply.
  auto answer = std::async(std::launch::async, [&] { return respond(second, true); });
  // "main" is the only window here, hence a single probe. The reply must follow it and carry the
  // same request id.
  ASSERT_TRUE(eventually([&] { return shell.events("desktop-work-exit-probe").size() == 1; }));
  ASSERT_TRUE(shell.invoke("main", "desktop_work_window_exit_reply",
                           json{{"requestId", second}, {"dirty", false}, {"recording", false}}));
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error().dump();
  EXPECT_EQ(*result, (json{{"state", "exiting"}, {"nativeAvailable", true}}));
  // Joining first lets the program end, so the checks below see its final state.
  EXPECT_EQ(shell.running().join(), 0);
  EXPECT_TRUE(store_services_stopped(*shell.services));
  EXPECT_EQ(shell.records_of("tray_removed").size(), 1u);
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

  // Hidden first, so that becoming visible can only come from the tray click.
  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "show-charting"));
  EXPECT_EQ(main->is_visible().value_or(false), true);

  ASSERT_TRUE(main->hide());
  // A trailing space or a capital letter makes a different id: the host delivers the click, but
  // item ids are compared exactly and nothing happens.
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "show-charting "));
  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "Exit-suite"));
  EXPECT_EQ(main->is_visible().value_or(true), false);
  EXPECT_TRUE(shell.events("desktop-host-exit-requested").empty());

  ASSERT_TRUE(shell.host().click_tray("quorvane-suite", "exit-suite"));
  EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), 1u);
  // Starting the exit from the tray also brings the hidden "main" back, where the question is
  // answered.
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

  // With "main" destroyed, not just hidden, there is nothing left to show, and the command rejects
  // instead of creating a new window.
  destroy(shell, "main");
  auto gone = shell.invoke("main", "desktop_roradeve_window_show");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (json{{"code", "DESKTOP_RORADEVE_WINDOW_UNAVAILABLE"},
                                {"message", "차팅 창을 다시 열 수 없습니다."},
                                {"nativeAvailable", true}}));
}

}  // namespace
}  // namespace qv::shell::testing
