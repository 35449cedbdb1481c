// The demo program end to end under Xvfb: its own start-up on the desktop
// host shows "main" with the embedded web client, which reaches its ready
// state (on a loaded machine after at most one start-up recovery reload);
// closing "main" hides it into the tray of the display's notification area
// while the program keeps running; a second launch shows it again; the
// tray's icon files leave with the program. The session's end (SIGTERM)
// ends it as a full exit does, also with unsaved input.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "support/json_lines.h"
#include "support/left_processes.h"
#include "support/load_scale.h"
#include "support/ports.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The program's start address of "main".
constexpr std::string_view kStartUrl = "qvapp://app.localhost/?mode=staff";

// Whether `url` is the client's page of "main" in staff mode: the start
// address, or the client's own address of it (the client writes the page it
// shows into the query, so a reload loads that address).
bool is_staff_client_page(std::string_view url) {
  constexpr std::string_view page = "qvapp://app.localhost/?";
  if (!url.starts_with(page)) return false;
  std::string_view query = url.substr(page.size());
  if (const auto fragment = query.find('#'); fragment != std::string_view::npos) {
    query = query.substr(0, fragment);
  }
  bool staff = false;
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    if (pair.starts_with("mode=")) {
      if (pair != "mode=staff") return false;
      staff = true;
    }
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
  }
  return staff;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json read_report(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return json::object();
  auto value = json::parse(in, nullptr, false);
  return value.is_discarded() ? json::object() : value;
}

class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = fs::path(QV_BIN_DIR) / "qv-demo-e2e";
    ASSERT_TRUE(fs::exists(driver_)) << "the desktop host is not built (no qv-demo-e2e)";
    tray_ = fs::path(QV_BIN_DIR) / "qv-x-tray";
    ASSERT_TRUE(fs::exists(tray_)) << "the notification area of the display is not built";
    ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0)
        << "xvfb-run is not installed; scripts/setup installs xvfb";
    dir_ = fs::temp_directory_path() / ("qv-demo-e2e-" + std::to_string(::getpid()));
    fresh_folder();
    qv::test::adopt_left_processes();
  }
  void fresh_folder() {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms(0700));
  }
  void TearDown() override {
    if (first_ > 0) {
      ::kill(-first_, SIGKILL);
      ::waitpid(first_, nullptr, 0);
    }
    // The hub and the display the program leaves write to the folder until
    // they end.
    (void)qv::test::end_left_processes();
    if (dir_.empty()) return;
    if (HasFailure()) {
      for (const char* log : {"first.log", "second.log"}) {
        if (fs::exists(dir_ / log)) {
          std::cerr << "--- " << log << " ---\n" << file_text(dir_ / log) << "\n";
        }
      }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The driver under a display of its own, as a process group of its own.
  pid_t launch(const std::string& log, const char* scenario = "close") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::setenv("QV_DEMO_E2E_SCENARIO", scenario, 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      ::setenv("QV_STANDIN_RPC_PORT", ports_[1].c_str(), 1);
      ::setenv("QV_STANDIN_PAIRING_PORT", ports_[2].c_str(), 1);
      ::setenv("QV_STANDIN_RECORD", hub_record().c_str(), 1);
      // The driver's own watchdog gives the test's limits time to run out first.
      const std::string watchdog = std::to_string(limit_.count() + end_limit_.count() + 30);
      // A notification area on the display, as a desktop has one, takes the tray's icon.
      const std::string command = "exec timeout " + watchdog +
                                  " xvfb-run -a sh -c '\"$0\" & exec \"$@\"' '" + tray_.string() +
                                  "' '" + driver_.string() + "' '" + dir_.string() + "' " +
                                  ports_[0] + " " + ports_[1] + " " + ports_[2] + " " + watchdog +
                                  " >'" + (dir_ / log).string() + "' 2>&1";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    return pid;
  }

  fs::path hub_record() const { return dir_ / "hub-record.jsonl"; }

  // The port of the first launch (see start_first) that another process took
  // before the program bound it: the demo hub said that it could not listen
  // there, or the stand-in hub found its port in use.
  std::optional<qv::test::PortTaken> taken_port(const std::string& log) const {
    const auto port = [&](std::size_t at) {
      return static_cast<std::uint16_t>(std::stoul(ports_[at]));
    };
    return qv::test::program_port_taken(file_text(dir_ / log), port(0), hub_record(), port(1),
                                        port(2));
  }

  // Whether the stand-in hub the program launched listens on its RPC port.
  bool hub_listens() const {
    for (const auto& entry : qv::test::json_lines_of_kind(hub_record(), "listening")) {
      if (entry.value("service", "") == "hub" &&
          std::to_string(entry.value("rpcPort", 0)) == ports_[1]) {
        return true;
      }
    }
    return false;
  }

  // The first launch of `scenario` (output in `log`) on ports picked free, up
  // to the report's `state` with its hub listening: the report then. When a
  // port was taken before the program bound it, that launch is ended and the
  // scenario starts again in a fresh folder on other ports; a failure names
  // each taken port. Nothing when the launch failed (the test has failed).
  std::optional<json> start_first(const char* scenario, const std::string& log,
                                  std::string_view state) {
    attempts_ = 0;
    auto started = qv::test::on_free_ports(
        3,
        [&](const std::vector<std::uint16_t>& ports)
            -> std::expected<std::optional<json>, qv::test::PortTaken> {
          if (attempts_++ > 0) fresh_folder();
          ports_ = {std::to_string(ports[0]), std::to_string(ports[1]), std::to_string(ports[2])};
          first_ = launch(log, scenario);
          const fs::path report_file = dir_ / "report.json";
          json report;
          const auto deadline = std::chrono::steady_clock::now() + limit_;
          while (std::chrono::steady_clock::now() < deadline) {
            if (auto taken = taken_port(log)) {
              ::kill(-first_, SIGKILL);
              ::waitpid(first_, nullptr, 0);
              first_ = -1;
              (void)qv::test::end_left_processes();
              return std::unexpected(*taken);
            }
            report = read_report(report_file);
            if (report.value(state, false) && hub_listens()) return report;
            int status = 0;
            if (::waitpid(first_, &status, WNOHANG) == first_) {
              first_ = -1;
              ADD_FAILURE() << "the program ended early: " << report.dump(2);
              return std::nullopt;
            }
            std::this_thread::sleep_for(250ms);
          }
          ADD_FAILURE() << "no " << state << " state with its hub listening on " << ports_[1]
                        << " within " << limit_.count() << " s (" << qv::test::load_note()
                        << "): " << report.dump(2);
          return std::nullopt;
        });
    if (!started) {
      ADD_FAILURE() << started.error();
      return std::nullopt;
    }
    return *started;
  }

  // The tray's icon files in the runtime folder.
  std::vector<fs::path> tray_files() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir_ / "run", error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().string().find("qv-tray-") != std::string::npos) found.push_back(it->path());
    }
    return found;
  }

  // Runs `scenario` of the driver up to its ready state, ends it with
  // SIGTERM as a desktop session's log-out does, and checks that it ended as
  // a full exit ends: code 0, no hub child left, no tray files left.
  void ends_in_order_on_sigterm(const char* scenario) {
    const auto started = start_first(scenario, "terminate.log", "ready");
    ASSERT_TRUE(started);
    const json& report = *started;
    const fs::path report_file = dir_ / "report.json";
    ASSERT_FALSE(tray_files().empty()) << "the tray has no icon files to remove";
    const int hub = report["hubPid"].get<int>();

    ASSERT_EQ(::kill(report["pid"].get<int>(), SIGTERM), 0);
    const auto code = end_within(first_, "the program's end after SIGTERM");
    first_ = -1;
    ASSERT_TRUE(code) << read_report(report_file).dump(2);
    EXPECT_EQ(*code, 0) << read_report(report_file).dump(2);
    // The hub child was ended before the program's own end: at most a zombie
    // that its new parent has not reaped yet.
    std::ifstream stat("/proc/" + std::to_string(hub) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      EXPECT_EQ(line.substr(line.rfind(')') + 2, 1), "Z") << "the hub child still runs: " << line;
    }
    for (const auto& file : tray_files()) ADD_FAILURE() << file << " outlived the program";
  }

  // The exit code of the driver `pid` (-1: ended by a signal) once it ends.
  // When it has not ended within `end_limit_`, the test fails naming
  // `what` it waited for, the driver's process group is killed, and nothing is
  // answered.
  std::optional<int> end_within(pid_t pid, std::string_view what) const {
    const auto deadline = std::chrono::steady_clock::now() + end_limit_;
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (ended < 0) {
        ADD_FAILURE() << "waiting for " << what << ": " << std::strerror(errno);
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "gave up waiting for " << what << " after " << end_limit_.count() << " s ("
                      << qv::test::load_note() << ")";
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  fs::path driver_;
  fs::path tray_;
  fs::path dir_;
  // The demo hub's, the hub's RPC and pairing ports of the first launch.
  std::vector<std::string> ports_;
  // How many first launches start_first made.
  int attempts_ = 0;
  pid_t first_ = -1;
  // How long the scenario may take on this machine now.
  const std::chrono::seconds limit_ = qv::test::scaled_limit(120s);
  // How long a driver may take to end once asked to, on this machine now.
  const std::chrono::seconds end_limit_ = qv::test::scaled_limit(60s);
};

TEST_F(DemoProgram, ShowsTheClientHidesOnCloseAndASecondLaunchShowsItAgain) {
  const auto started = start_first("close", "first.log", "hidden");
  ASSERT_TRUE(started) << "\"main\" was not closed";
  json report = *started;
  const fs::path report_file = dir_ / "report.json";

  // The client's page, loaded twice (the one-time cache recovery reloads it),
  // then left alone: it announced its ready state within the recovery limit.
  // The first load is the start address; the reload loads the address the
  // client has made its own by then.
  ASSERT_TRUE(report.contains("loads")) << report.dump(2);
  ASSERT_FALSE(report["loads"].empty()) << report.dump(2);
  EXPECT_EQ(report["loads"][0]["url"], kStartUrl) << report.dump(2);
  for (const auto& load : report["loads"]) {
    EXPECT_EQ(load["window"], "main");
    EXPECT_TRUE(is_staff_client_page(load.value("url", ""))) << load.dump();
  }
  // On a slow machine the start-up's own recovery may reload once more before the client is up.
  EXPECT_GE(report["settledLoads"].get<int>(), 2) << report.dump(2);
  EXPECT_LE(report["settledLoads"].get<int>(), 3) << report.dump(2);
  EXPECT_TRUE(fs::exists(dir_ / "local" / "packaged-shell-cache-recovery-v2.complete"));
  EXPECT_NE(report["commands"].dump().find(
                R"({"command":"desktop_work_window_context","window":"main"})"),
            std::string::npos)
      << report.dump(2);

  EXPECT_EQ(report["visibleBeforeClose"], true);
  EXPECT_EQ(report["visibleAfterClose"], false);
  EXPECT_EQ(report["closedAfterClose"], false);

  // A second launch hands over and ends; the first shows "main" and ends.
  const pid_t second = launch("second.log");
  EXPECT_EQ(end_within(second, "the second launch's end after its hand-over"), 0);
  const auto first_code = end_within(first_, "the first launch's end after it showed \"main\"");
  first_ = -1;
  EXPECT_EQ(first_code, 0);
  report = read_report(report_file);
  EXPECT_EQ(report["shownAgain"], true) << report.dump(2);

  // The tray's icons lived in the runtime folder, not TMPDIR, and left with
  // the program.
  for (const char* place : {"tmp", "run"}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / place)) {
      EXPECT_EQ(entry.path().filename().string().find("qv-tray-"), std::string::npos)
          << entry.path() << " outlived the program";
    }
  }
}

TEST_F(DemoProgram, SigtermEndsTheProgramAsAFullExit) { ends_in_order_on_sigterm("terminate"); }

// A port picked for the program (the demo hub's, the hub's RPC port) is taken
// by another process before the program binds it: the first launch starts
// again on other ports and reaches its ready state with its hub.
TEST_F(DemoProgram, APortTakenBeforeTheProgramBoundItIsLeftForAnother) {
  for (const std::size_t place : {0u, 1u}) {
    qv::test::take_next_pick(place);
    const auto started = start_first("terminate", "taken.log", "ready");
    ASSERT_TRUE(started) << "place " << place;
    EXPECT_EQ(attempts_, 2) << "place " << place;
    ASSERT_EQ(::kill((*started)["pid"].get<int>(), SIGTERM), 0);
    EXPECT_EQ(end_within(first_, "the program's end after SIGTERM"), 0) << "place " << place;
    first_ = -1;
    (void)qv::test::end_left_processes();
    fresh_folder();
  }
}

// Unsaved input would make a full exit ask the user; the session's end asks
// nobody (the windows keep their drafts as they are typed) and ends the same.
TEST_F(DemoProgram, SigtermEndsTheProgramWithUnsavedInput) {
  ends_in_order_on_sigterm("terminate-unsaved");
  const json report = read_report(dir_ / "report.json");
  EXPECT_NE(report["commands"].dump().find(
                R"({"command":"desktop_work_window_exit_reply","window":"main"})"),
            std::string::npos)
      << "\"main\" was not asked before the end: " << report.dump(2);
}

}  // namespace
