// The GTK host under Xvfb: a page on the application origin reaches commands
// through the bridge, gets events, asks its questions through the window's own
// dialogs, survives a message nested far too deep, and keeps its IndexedDB and localStorage
// across a restart with the same data directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/command.h"
#include "support/load_scale.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fs::path(QV_BIN_DIR) / "qv-desktop-smoke";
    ASSERT_TRUE(fs::exists(program_)) << "the GTK host is not built";
    ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0)
        << "xvfb-run is not installed; scripts/setup installs xvfb";
    dir_ = fs::temp_directory_path() /
           ("qv-desktop-smoke-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the program once; answers its exit code and its report, and the
  // run's log beside the report when it did not end with 0. The program gives
  // up after 90 s on an idle machine (longer under load) and names the step
  // it waited for; `timeout` ends it a minute after that at the latest.
  std::pair<int, json> launch(const std::string& run) {
    const auto limit = qv::test::scaled_limit(std::chrono::seconds(90));
    const std::string command = "timeout " + std::to_string(limit.count() + 60) + " xvfb-run -a " +
                                program_.string() + " " + (dir_ / "webview").string() + " " +
                                dir_.string() + " " + run + " " + std::to_string(limit.count()) +
                                " >" + (dir_ / (run + ".log")).string() + " 2>&1";
    const int status = std::system(command.c_str());
    json report;
    std::ifstream in(dir_ / ("smoke-" + run + ".json"));
    if (in) report = json::parse(in, nullptr, false);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) {
      if (!report.is_object()) report = json{{"reportUnreadable", true}};
      std::ifstream log(dir_ / (run + ".log"));
      report["log"] = std::string(std::istreambuf_iterator<char>(log), {});
      report["limitSeconds"] = limit.count();
      report["load"] = qv::test::load_note();
    }
    return {code, report};
  }

  fs::path program_;
  fs::path dir_;
};

TEST_F(DesktopSmoke, PageCallsCommandsGetsEventsAndKeepsItsDatabase) {
  auto [code, first] = launch("first");
  ASSERT_EQ(code, 0) << first.dump(2);
  const json& r = first["report"];
  EXPECT_EQ(first["window"], "main");
  EXPECT_EQ(r["hasHost"], true);
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["label"], "main");
  EXPECT_EQ(r["platform"], "windows");
  EXPECT_NE(r["userAgent"].get<std::string>().find("Windows"), std::string::npos);
  EXPECT_EQ(r["origin"], "qvapp://app.localhost");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["broadcastChannel"], true);
  EXPECT_EQ(r["lockRan"], true);
  // The program's policy, sent with the HTML answer, refuses the page's inline
  // script while the script file of the same origin runs; the engine reports
  // the refusal to the page.
  EXPECT_EQ(r["scriptFileRan"], true);
  EXPECT_EQ(r["inlineRan"], false);
  ASSERT_EQ(r["violations"].size(), 1u) << r.dump(2);
  EXPECT_EQ(r["violations"][0]["directive"], "script-src-elem");
  EXPECT_EQ(r["violations"][0]["blocked"], "inline");
  // Messages from the page nested 100,000 and 1,000,000 levels deep are
  // refused with the argument error, and the program goes on answering.
  const json refused = {{"rejected", qv::framework::too_deep_message_text()}};
  EXPECT_EQ(r["deepMessages"], json::array({refused, refused})) << r.dump(2);
  EXPECT_EQ(r["afterDeep"], nullptr) << r.dump(2);
  EXPECT_FALSE(r.contains("afterDeepError")) << r.dump(2);
  EXPECT_EQ(r["unknown"], "Command no_such_command not found");
  EXPECT_EQ(r["invalidArgs"],
            "invalid args `needed` for command `smoke_args`: command smoke_args missing required "
            "key needed");
  EXPECT_TRUE(r["emitRefused"].is_string());
  EXPECT_EQ(r["launches"], 1) << r.dump();
  EXPECT_EQ(r["localStorage"], 1);
  // Clearing cache storage and service workers keeps the database and localStorage.
  EXPECT_EQ(first["cleared"], true);
  EXPECT_EQ(first["afterClear"]["launches"], 2) << first.dump(2);
  EXPECT_EQ(first["afterClear"]["localStorage"], 2);
  EXPECT_EQ(first["event"]["event"], "smoke-ping");
  // The event reaches whichever listener the page holds when it arrives: the
  // first load's, or the one registered again after the reload.
  EXPECT_TRUE(first["event"]["id"].is_number_integer()) << first.dump(2);
  EXPECT_EQ(first["event"]["payload"], (json{{"n", 1}}));
  EXPECT_EQ(first["eventOnMainThread"], true);

  // confirm() and alert() come as the window's own dialogs: its title, Korean
  // buttons, the message as plain text; the page gets the clicked answer.
  struct Question {
    std::string message;
    json buttons;
    std::string clicked;
    std::string answer_key;
    json answer;
  };
  const Question questions[] = {
      {"<b>저장</b>하지 않은 변경이 있습니다 & 계속할까요?",
       {"확인", "취소"},
       "확인",
       "confirmAccepted",
       true},
      {"이 창을 닫을까요?", {"확인", "취소"}, "취소", "confirmRefused", false},
      {"저장했습니다.", {"확인"}, "확인", "alertAnswer", "undefined"},
  };
  const json dialogs = first.value("dialogs", json::array());
  for (const auto& q : questions) {
    SCOPED_TRACE(q.message);
    const json* shown = nullptr;
    for (const auto& d : dialogs) {
      const auto& texts = d["texts"];
      if (std::find(texts.begin(), texts.end(), json(q.message)) != texts.end()) {
        shown = &d;
        break;
      }
    }
    ASSERT_NE(shown, nullptr) << "no dialog of the host showed it: " << first.dump(2);
    EXPECT_EQ((*shown)["title"], "스모크 창");
    EXPECT_EQ((*shown)["buttons"], q.buttons);
    EXPECT_EQ((*shown)["ownedByWebWindow"], true);
    EXPECT_EQ((*shown)["markup"], json::array({false}));
    EXPECT_EQ((*shown)["clicked"], q.clicked);
    EXPECT_EQ(r[q.answer_key], q.answer);
  }

  auto [again, second] = launch("second");
  ASSERT_EQ(again, 0) << second.dump(2);
  EXPECT_EQ(second["report"]["launches"], 3) << "IndexedDB did not survive the restart";
  EXPECT_EQ(second["report"]["localStorage"], 3);
}

}  // namespace
