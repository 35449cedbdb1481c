// The shell in the real program, driven live through qv-invoke: the stand-in
// hub is launched by the program's hub runtime on free ports and answers the
// session query from a scripted scenario.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "live_program.h"
#include "support/left_processes.h"

namespace qv::shell::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class Folder {
 public:
  explicit Folder(const std::string& tag) {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() /
            ("qv-shell-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path_);
    fs::create_directories(path_);
    test::adopt_left_processes();
  }
  // The hub the program leaves while it ends writes here until it ends.
  ~Folder() {
    (void)test::end_left_processes();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Json session(std::string_view role) {
  return Json{{"authenticated", true},
              {"state", "active"},
              {"actor", {{"staffId", "s-1"}, {"role", role}, {"employmentState", "active"}}}};
}

// The program with a stand-in hub whose "app-session-status" answers are `sessions`
// (the last one repeats) and which records its life in `hub.jsonl`.
std::unique_ptr<LiveProgram> start(const Folder& folder, const std::vector<Json>& sessions) {
  Json answers = Json::array();
  for (const auto& s : sessions) answers.push_back(Json{{"result", s}});
  const fs::path scenario = folder.path() / "scenario.json";
  std::ofstream(scenario) << Json{{"answers", {{"app-session-status", answers}}}}.dump();
  return std::make_unique<LiveProgram>(
      folder.path(), std::vector<platform::EnvironmentEdit>{
                         {"QV_STANDIN_SCENARIO", scenario.string()},
                         {"QV_STANDIN_RECORD", (folder.path() / "hub.jsonl").string()}});
}

std::vector<Json> hub_records(const Folder& folder, std::string_view kind) {
  std::ifstream in(folder.path() / "hub.jsonl");
  std::vector<Json> out;
  for (std::string line; std::getline(in, line);) {
    auto entry = Json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("kind", "") == kind &&
        entry.value("service", "") == "hub") {
      out.push_back(entry);
    }
  }
  return out;
}

Json error_of(std::string_view code) { return Json{{"code", code}, {"nativeAvailable", true}}; }
Json suite_error(std::string_view code) {
  return Json{{"code", code}, {"message", code}, {"nativeAvailable", true}};
}

// Announces an exit from "main" and answers with the announced request id.
std::string announce(LiveProgram& program) {
  EXPECT_EQ(program.invoke("main", "desktop_host_exit_request"), Json({{"resolved", nullptr}}));
  auto event = program.event("desktop-host-exit-requested");
  if (!event) return "";
  EXPECT_EQ((*event)["payload"]["contractVersion"], 1);
  return (*event)["payload"]["requestId"].get<std::string>();
}

// Answers the exit request; the answer comes once the probe has ended.
void start_respond(LiveProgram& program, const std::string& id, bool confirmed) {
  program.invoke_tagged("respond", "main", "desktop_host_exit_respond",
                        {{"requestId", id}, {"confirmed", confirmed}});
}

Json respond(LiveProgram& program, const std::string& id, bool confirmed) {
  start_respond(program, id, confirmed);
  return program.tagged_answer("respond");
}

Json exit_reply(std::string_view id, bool dirty) {
  return Json{{"requestId", id}, {"dirty", dirty}, {"recording", false}};
}

TEST(ProgramWorkWindows, OpenByRoleAndPageReuseAndHideOnClose) {
  Folder folder("work-windows");
  auto program = start(folder, {session("therapist")});

  EXPECT_EQ(program->invoke("main", "desktop_work_window_open", {{"page", "sales"}}),
            Json({{"rejected", error_of("WORK_WINDOW_AUTH_REQUIRED")}}));
  EXPECT_EQ(program->invoke("main", "desktop_work_window_open",
                            {{"page", "chart"}, {"customerId", "c-1:2"}}),
            Json({{"resolved", {{"state", "created"}, {"label", "work-chart"}}}}));
  auto created =
      program->record("window_created", [](const Json& r) { return r["window"] == "work-chart"; });
  ASSERT_TRUE(created) << program->dump();
  EXPECT_EQ((*created)["url"], "index.html?mode=staff&page=chart&customer=c-1%3A2");
  EXPECT_EQ((*created)["title"], "쿼베인 · 별도 업무");
  EXPECT_EQ((*created)["width"], 1160);
  EXPECT_EQ((*created)["height"], 820);
  EXPECT_EQ((*created)["minWidth"], 840);
  EXPECT_EQ((*created)["minHeight"], 600);

  EXPECT_EQ(
      program->invoke("work-chart", "desktop_work_window_context"),
      Json({{"resolved", {{"label", "work-chart"}, {"available", true}, {"exitFrozen", false}}}}));
  // A work window may open another one; a page outside the table may not be opened.
  EXPECT_EQ(program->invoke("work-chart", "desktop_work_window_open", {{"page", "records"}}),
            Json({{"resolved", {{"state", "created"}, {"label", "work-records"}}}}));
  EXPECT_EQ(program->invoke("main", "desktop_work_window_open", {{"page", "settings"}}),
            Json({{"rejected", error_of("WORK_WINDOW_INVALID")}}));

  program->control({{"control", "close"}, {"window", "work-chart"}});
  EXPECT_EQ(program->invoke("main", "desktop_work_window_open", {{"page", "chart"}}),
            Json({{"resolved", {{"state", "existing"}, {"label", "work-chart"}}}}));
  const auto lines = program->lines();
  auto count = [&](std::string_view kind, std::string_view window) {
    return std::count_if(lines.begin(), lines.end(), [&](const Json& l) {
      return l.contains("record") && l["record"].value("kind", "") == kind &&
             l["record"].value("window", "") == window;
    });
  };
  EXPECT_EQ(count("window_hidden", "work-chart"), 1) << program->dump();
  EXPECT_EQ(count("window_destroyed", "work-chart"), 0);
  EXPECT_GE(count("window_shown", "work-chart"), 1);

  EXPECT_EQ(program->invoke("work-chart", "desktop_host_exit_request"),
            Json({{"rejected", suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID")}}));
  EXPECT_EQ(program->finish(), 0);
}

// A hub port picked free and taken by another process before the program's
// hub bound it: the harness sees it in the hub's record, ends that start and
// starts the program again on other ports, from the folder as it was.
TEST(ProgramHubPorts, AStartWhoseHubPortWasTakenStartsAgainOnOthers) {
  Folder folder("ports");
  test::take_next_pick(0);
  auto program = start(folder, {session("director")});
  ASSERT_EQ(program->taken_ports().size(), 1u) << Json(program->taken_ports()).dump();
  EXPECT_TRUE(program->taken_ports()[0].starts_with("the hub RPC port "))
      << program->taken_ports()[0];
  EXPECT_NE(program->taken_ports()[0].find("the stand-in hub found it in use"), std::string::npos)
      << program->taken_ports()[0];
  // The record holds this start only: its hub listened at once, and answers.
  EXPECT_TRUE(test::json_lines_of_kind(folder.path() / "hub.jsonl", "port-busy").empty());
  EXPECT_EQ(hub_records(folder, "launch").size(), 1u);
  EXPECT_TRUE(program->invoke("main", "desktop_addon_status").contains("resolved"))
      << program->dump();
  EXPECT_EQ(program->finish(), 0) << program->dump();
}

TEST(ProgramHostExit, ConfirmedExitEndsWithCodeZeroAndTheHubStopped) {
  Folder folder("exit");
  auto program = start(folder, {session("director")});
  // The suite tray starts the exit: a program that lost its tray fails here.
  std::string id;
  const auto tray = [&] {
    for (const auto& l : program->lines()) {
      if (l.contains("record") && l["record"].value("kind", "") == "tray_added") return true;
    }
    return false;
  };
  // The start-up has run and the hub service answers.
  ASSERT_TRUE(program->invoke("main", "desktop_addon_status").contains("resolved"))
      << program->dump();
  ASSERT_TRUE(tray()) << program->dump();
  program->control({{"control", "tray_click"}, {"tray", "quorvane-suite"}, {"item", "exit-suite"}});
  auto event = program->event("desktop-host-exit-requested");
  ASSERT_TRUE(event) << program->dump();
  id = (*event)["payload"]["requestId"].get<std::string>();
  ASSERT_EQ(id.size(), 37u) << program->dump();

  start_respond(*program, id, true);
  auto probe = program->event("desktop-work-exit-probe");
  ASSERT_TRUE(probe) << program->dump();
  EXPECT_EQ((*probe)["target"], "main");
  EXPECT_EQ((*probe)["payload"], Json({{"requestId", id}, {"reason", "full_exit"}}));
  EXPECT_EQ(program->invoke("main", "desktop_work_window_exit_reply", exit_reply(id, false)),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(program->tagged_answer("respond"),
            Json({{"resolved", {{"state", "exiting"}, {"nativeAvailable", true}}}}))
      << program->dump();
  EXPECT_EQ(program->wait_exit(), 0) << program->dump();
  auto removed = program->record("tray_removed");
  ASSERT_TRUE(removed) << program->dump();
  EXPECT_EQ((*removed)["id"], "quorvane-suite");
  // The hub service saw its input end and exited.
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    stopped = !hub_records(folder, "exit").empty();
    if (!stopped) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(stopped) << "hub launches: " << Json(hub_records(folder, "launch")).dump();
}

TEST(ProgramHostExit, CancelledAndStaleAnswersLeaveTheProgramRunning) {
  Folder folder("exit-cancel");
  auto program = start(folder, {session("director")});
  const std::string first = announce(*program);
  ASSERT_EQ(first.size(), 37u);
  EXPECT_EQ(respond(*program, first, false),
            Json({{"resolved", {{"state", "cancelled"}, {"nativeAvailable", true}}}}));
  // Used up: the same id again is refused.
  EXPECT_EQ(respond(*program, first, true),
            Json({{"rejected", suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID")}}));

  // An altered id is refused and discards the pending request; a malformed one does not.
  const std::string second = announce(*program);
  ASSERT_NE(second, first);
  std::string upper = second;
  for (std::size_t i = 5; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(respond(*program, upper, true),
            Json({{"rejected", suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID")}}));
  std::string altered = second;
  altered.back() = altered.back() == '0' ? '1' : '0';
  EXPECT_EQ(respond(*program, altered, true),
            Json({{"rejected", suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID")}}));
  EXPECT_EQ(respond(*program, second, true),
            Json({{"rejected", suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID")}}));
  EXPECT_EQ(program->finish(), 0);
  // The tray stays until the driver ends the program at the end of its input.
  for (const auto& l : program->lines()) {
    if (l.contains("record") && l["record"].value("kind", "") == "exit") break;
    EXPECT_FALSE(l.contains("record") && l["record"].value("kind", "") == "tray_removed");
  }
}

TEST(ProgramHostExit, ADirtyWorkWindowWhoseUserAnswersNoKeepsEverythingOpen) {
  Folder folder("exit-dirty");
  auto program = start(folder, {session("director")});
  ASSERT_EQ(program->invoke("main", "desktop_work_window_open", {{"page", "customers"}}),
            Json({{"resolved", {{"state", "created"}, {"label", "work-customers"}}}}));
  program->control({{"control", "dialog_answers"}, {"answers", {"no"}}});
  const std::string id = announce(*program);
  start_respond(*program, id, true);
  ASSERT_TRUE(program->event("desktop-work-exit-probe"));
  ASSERT_TRUE(program->event("desktop-work-exit-probe"));
  EXPECT_EQ(
      program->invoke("work-customers", "desktop_work_window_context")["resolved"]["exitFrozen"],
      true);
  EXPECT_EQ(
      program->invoke("work-customers", "desktop_work_window_exit_reply", exit_reply(id, true)),
      Json({{"resolved", nullptr}}));
  EXPECT_EQ(program->invoke("main", "desktop_work_window_exit_reply", exit_reply(id, false)),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(program->tagged_answer("respond"),
            Json({{"resolved", {{"state", "cancelled"}, {"nativeAvailable", true}}}}))
      << program->dump();
  auto box = program->record("message_box");
  ASSERT_TRUE(box) << program->dump();
  EXPECT_EQ((*box)["title"], "쿼베인 · 보관되지 않은 입력 확인");
  EXPECT_EQ((*box)["answer"], "no");
  EXPECT_TRUE(program->event("desktop-work-exit-release")) << program->dump();
  EXPECT_EQ(
      program->invoke("work-customers", "desktop_work_window_context")["resolved"]["exitFrozen"],
      false);
  EXPECT_EQ(program->finish(), 0);
}

}  // namespace
}  // namespace qv::shell::testing
