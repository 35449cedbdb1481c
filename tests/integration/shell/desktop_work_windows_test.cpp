// Work windows through the real command table on the headless host, with a
// scripted hub answering the session query.
#include "shell_fixture.h"

namespace qv::shell::testing {
namespace {

// Both loops walk the same table, so the reply scripted for a row is the one its call receives, as
// long as each call asks the hub exactly once. A row without a code must create the window; a row
// with one must answer that code.
TEST(WorkWindowOpen, AnswersByRoleAndPageFromTheHubSession) {
  struct Case {
    const char* page;
    json session;
    std::optional<std::string> code;  // absent: created
  };
  // Sales is refused to a therapist and granted to a director, while chart is open to the
  // therapist. The refused records rows each spoil a director session in one way: a capital letter
  // in the role, a false flag, the states "locked" and "suspended", the text "true" where a
  // boolean belongs, no actor, and an array in place of the object. The role comparison is
  // therefore exact, and a malformed session counts as no permission.
  const Case cases[] = {
      {"chart", session("therapist"), std::nullopt},
      {"sales", session("therapist"), "WORK_WINDOW_AUTH_REQUIRED"},
      {"sales", session("director"), std::nullopt},
      {"appointments", session("hq"), std::nullopt},
      {"records", session("Director"), "WORK_WINDOW_AUTH_REQUIRED"},
      {"records", session("director", false), "WORK_WINDOW_AUTH_REQUIRED"},
      {"records", session("director", true, "locked"), "WORK_WINDOW_AUTH_REQUIRED"},
      {"records", session("director", true, "active", "suspended"), "WORK_WINDOW_AUTH_REQUIRED"},
      {"records",
       json{
           {"authenticated", "true"}, {"state", "active"}, {"actor", session("director")["actor"]}},
       "WORK_WINDOW_AUTH_REQUIRED"},
      {"records", json{{"authenticated", true}, {"state", "active"}}, "WORK_WINDOW_AUTH_REQUIRED"},
      {"records", json::array(), "WORK_WINDOW_AUTH_REQUIRED"},
      {"customers", session("director"), std::nullopt},
  };
  std::vector<ScriptedReply> replies;
  for (const auto& c : cases) replies.push_back(hub_result(c.session));
  replies.push_back(ScriptedReply::close());
  ShellApp shell(ShellOptions{.hub_replies = replies});
  for (const auto& c : cases) {
    auto answer = shell.invoke("main", "desktop_work_window_open", json{{"page", c.page}});
    const std::string label = std::string("work-") + c.page;
    if (c.code) {
      ASSERT_FALSE(answer.has_value()) << c.page << " " << c.session.dump();
      EXPECT_EQ(answer.error(), json({{"code", *c.code}, {"nativeAvailable", true}}));
    } else {
      ASSERT_TRUE(answer.has_value()) << c.page << " " << answer.error().dump();
      // The state is "created" because the table grants a page no more than once. A second granted
      // row for the same page would find the window already there and answer "existing".
      EXPECT_EQ(*answer, json({{"state", "created"}, {"label", label}}));
      EXPECT_TRUE(shell.app().get_window(label));
    }
  }
  // The session query is "app-session-status" with {"appId": null}.
  const auto request = shell.hub().requests().front();
  EXPECT_NE(request.find(R"("action":"app-session-status")"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("payload":{"appId":null})"), std::string::npos) << request;
}

TEST(WorkWindowOpen, RefusesBadCallsBeforeAskingTheHub) {
  ShellApp shell;
  struct Case {
    const char* window;
    json args;
  };
  // Window labels and page names are compared with their case, so "Main" and "Chart" fail. The
  // long id has 161 characters, one more than the limit of 160, and an empty id is refused instead
  // of being treated as absent. In the row with two ids a good customerId does not make up for the
  // slash in visitId.
  const Case cases[] = {
      {"settings", json{{"page", "chart"}}},
      {"Main", json{{"page", "chart"}}},
      {"main", json{{"page", "Chart"}}},
      {"main", json{{"page", "settings"}}},
      {"main", json{{"page", "chart"}, {"customerId", ""}}},
      {"main", json{{"page", "chart"}, {"customerId", "c 1"}}},
      {"main", json{{"page", "chart"}, {"customerId", std::string(161, 'a')}}},
      {"main", json{{"page", "chart"}, {"customerId", "c-1"}, {"visitId", "v/1"}}},
      {"main", json{{"page", "chart"}, {"visitId", "고객"}}},
  };
  for (const auto& c : cases) {
    auto answer = shell.invoke(c.window, "desktop_work_window_open", c.args);
    ASSERT_FALSE(answer.has_value()) << c.window << " " << c.args.dump();
    EXPECT_EQ(answer.error(), json({{"code", "WORK_WINDOW_INVALID"}, {"nativeAvailable", true}}))
        << c.args.dump();
  }
  EXPECT_EQ(shell.hub().connections(), 0u);
  // A missing page is the framework's argument error.
  auto missing = shell.invoke("main", "desktop_work_window_open", json::object());
  ASSERT_FALSE(missing.has_value());
  // Here the error is plain text, while refusals by the command itself are objects with a code, so
  // a caller has to handle both shapes.
  EXPECT_TRUE(missing.error().is_string());
  EXPECT_TRUE(missing.error().get<std::string>().starts_with(
      "invalid args `page` for command `desktop_work_window_open`"));
}

TEST(WorkWindowOpen, HeadquartersChannelRefusesEveryPage) {
  ShellApp shell(
      ShellOptions{.identifier = std::string(config::kHeadquartersApplicationIdentifier)});
  auto answer = shell.invoke("main", "desktop_work_window_open", json{{"page", "chart"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error()["code"], "WORK_WINDOW_INVALID");
  EXPECT_EQ(shell.hub().connections(), 0u);
}

TEST(WorkWindowOpen, TheHubsErrorObjectIsTheAnswerUnchanged) {
  ShellApp shell(
      ShellOptions{.hub_replies = {ScriptedReply::answer(http_answer(
                       403, R"({"ok":false,"errorCode":"AUTH_REQUIRED","message":"x"})"))}});
  auto answer = shell.invoke("main", "desktop_work_window_open", json{{"page", "chart"}});
  ASSERT_FALSE(answer.has_value());
  // The expected value is built without the "message" field of the scripted body. The comparison
  // therefore holds only if that text leaves no trace in the answer.
  EXPECT_EQ(answer.error(), hub_wire::bridge_http_error_payload(
                                json{{"ok", false}, {"errorCode", "AUTH_REQUIRED"}}, 403));
}

TEST(WorkWindowOpen, NewWindowIsACopyOfMainWithItsAddressTitleAndSizes) {
  ShellApp shell;
  auto answer =
      shell.invoke("work-customers", "desktop_work_window_open",
                   json{{"page", "chart"}, {"customerId", "c-1:2"}, {"visitId", nullptr}});
  // Only application windows may open one; "work-customers" is one even before it exists.
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  auto window = shell.app().get_window("work-chart");
  ASSERT_TRUE(window);
  const auto& config = window->config();
  // The colon in "c-1:2" is percent-encoded as %3A. The null visitId counts as absent, so the
  // address has no visit parameter and the call is not refused.
  EXPECT_EQ(config.url, "index.html?mode=staff&page=chart&customer=c-1%3A2");
  EXPECT_EQ(config.title, "쿼베인 · 별도 업무");
  EXPECT_EQ(config.width, 1160);
  EXPECT_EQ(config.height, 820);
  EXPECT_EQ(config.min_width, 840);
  EXPECT_EQ(config.min_height, 600);
  EXPECT_FALSE(config.data_directory);
}

TEST(WorkWindowOpen, ASecondOpenShowsTheSameWindowWithItsPageUnchanged) {
  ShellApp shell;
  shell.open("chart");
  ASSERT_TRUE(shell.host().request_close("work-chart"));
  auto again = shell.invoke("main", "desktop_work_window_open",
                            json{{"page", "chart"}, {"customerId", "other"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, json({{"state", "existing"}, {"label", "work-chart"}}));
  // The second call's customerId is dropped: the address still lacks a customer parameter and no
  // reload is recorded, so the page in use is not replaced.
  EXPECT_EQ(shell.app().get_window("work-chart")->config().url, "index.html?mode=staff&page=chart");
  EXPECT_EQ(*shell.app().get_window("work-chart")->is_visible(), true);
  EXPECT_EQ(shell.records_of("window_created").size(), 2u);  // main and work-chart
  EXPECT_FALSE(shell.records_of("window_focused").empty());
  EXPECT_TRUE(shell.records_of("window_reloaded").empty());
}

TEST(WorkWindowOpen, ARecordIdOf160AllowedBytesIsAccepted) {
  ShellApp shell;
  // 156 letters and four signs make 160 bytes, the longest id accepted. Encoding turns the colon
  // into three characters, so the address carries 162, which shows that the limit applies to the
  // id before encoding.
  const std::string id = std::string(156, 'a') + "-_.:";
  auto answer =
      shell.invoke("main", "desktop_work_window_open", json{{"page", "sales"}, {"visitId", id}});
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  EXPECT_EQ(shell.app().get_window("work-sales")->config().url,
            "index.html?mode=staff&page=sales&visit=" + std::string(156, 'a') + "-_.%3A");
}

TEST(WorkWindowClose, HidesTheWindowWhichStillCounts) {
  ShellApp shell;
  EXPECT_FALSE(any_work_window_open(shell.app()));
  shell.open("records");
  ASSERT_TRUE(shell.host().request_close("work-records"));
  auto window = shell.app().get_window("work-records");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->closed());
  EXPECT_EQ(*window->is_visible(), false);
  // The count goes by existence and not by visibility, so a hidden window still answers true. Main
  // does not count, as the false result before the open shows.
  EXPECT_TRUE(any_work_window_open(shell.app()));
}

TEST(WorkWindowOpen, TakesTheActiveStoragesDataFolderOrAnswersItsCode) {
  ShellApp shell;
  // The source is asked when a window is opened. Its error text becomes the code of the answer,
  // here without the nativeAvailable field that the other refusals carry, and no window is left
  // behind.
  shell.work_windows->set_active_data_dir_source(
      []() -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected("STORAGE_VOLUME_MISSING");
      });
  auto refused = shell.invoke("main", "desktop_work_window_open", json{{"page", "sales"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), json({{"code", "STORAGE_VOLUME_MISSING"}}));
  EXPECT_FALSE(shell.app().get_window("work-sales"));

  const auto folder = shell.data_dir() / "webview";
  shell.work_windows->set_active_data_dir_source(
      [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; });
  shell.open("sales");
  EXPECT_EQ(shell.app().get_window("work-sales")->config().data_directory, folder);
}

TEST(StorageBusyGuard, RefusedWhileAWorkWindowExistsOrForOtherCallersAndBlocksOpening) {
  const json refusal = storage_busy_refusal();
  {
    ShellApp shell;
    // The third argument is the caller's label. A work window is refused by its label alone, since
    // no window named work-chart exists yet.
    auto from_work = acquire_storage_busy_guard(shell.app(), shell.work_windows, "work-chart");
    ASSERT_FALSE(from_work.has_value());
    EXPECT_EQ(*from_work.error().payload, refusal);

    auto guard = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(shell.work_windows->storage_busy.load());
    auto second = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(*second.error().payload, refusal);

    auto opened = shell.invoke("main", "desktop_work_window_open", json{{"page", "chart"}});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), json({{"code", "WORK_WINDOW_BUSY"}, {"nativeAvailable", true}}));
    EXPECT_FALSE(shell.app().get_window("work-chart"));

    { auto released = std::move(*guard); }
    // Moving the guard into an object of an inner block ended its life there, and its destructor
    // cleared the flag. Without that release the open below would still answer WORK_WINDOW_BUSY.
    EXPECT_FALSE(shell.work_windows->storage_busy.load());
    shell.open("chart");
  }
  {
    ShellApp shell;
    shell.open("chart");
    ASSERT_TRUE(shell.host().request_close("work-chart"));  // hidden still counts
    auto guard = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(*guard.error().payload, refusal);
    // A refused attempt must leave the flag down. No guard exists in that case to lower it, so a
    // raised flag would go on blocking openings.
    EXPECT_FALSE(shell.work_windows->storage_busy.load());
  }
}

TEST(StorageBusyGuard, AFailedLockAnswersBusy) {
  ShellApp shell;
  (*shell.work_windows->storage.lock()).mark_failed();
  // The storage lock has been marked failed, so neither call can learn from it whether storage is
  // busy. Both then answer busy and refuse the work, instead of assuming that storage is free.
  auto guard = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(*guard.error().payload,
            json({{"code", "WORK_WINDOW_BUSY"}, {"nativeAvailable", true}}));
  auto opened = shell.invoke("main", "desktop_work_window_open", json{{"page", "chart"}});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error()["code"], "WORK_WINDOW_BUSY");
}

TEST(WorkWindowContext, NamesTheCallerAndWhetherAProbeFreezesIt) {
  ShellApp shell;
  auto context = shell.invoke("main", "desktop_work_window_context");
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(*context, json({{"label", "main"}, {"available", true}, {"exitFrozen", false}}));

  auto outside = shell.invoke("settings", "desktop_work_window_context");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error()["code"], "WORK_WINDOW_INVALID");

  (**shell.work_windows->probe.lock()) = ExitProbe{};
  // A default ExitProbe is enough to freeze, since its presence and not its content is what counts
  // here. The label is accepted although no work-chart window was opened.
  auto frozen = shell.invoke("work-chart", "desktop_work_window_context");
  ASSERT_TRUE(frozen.has_value());
  EXPECT_EQ(*frozen, json({{"label", "work-chart"}, {"available", true}, {"exitFrozen", true}}));
  auto opened = shell.invoke("main", "desktop_work_window_open", json{{"page", "chart"}});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error()["code"], "WORK_WINDOW_BUSY");
  auto guard = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
  ASSERT_FALSE(guard.has_value());
  // The same probe stops both operations with different codes: opening answers WORK_WINDOW_BUSY,
  // the storage guard WORK_WINDOWS_STORAGE_BUSY.
  EXPECT_EQ((*guard.error().payload)["code"], "WORK_WINDOWS_STORAGE_BUSY");
}

}  // namespace
}  // namespace qv::shell::testing
