// The local recovery mode with the stand-in recovery helper, started from a
// copy of the installation's resources in a temporary program folder: the
// page opened on a valid ready line, and the error box with exit code 1 for
// every failure (the helper is always ended). Waits are scaled down.
#include "hub_runtime/local_recovery_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/app_config.h"
#include "platform/loopback_tcp.h"
#include "support/json_lines.h"
#include "support/temp_folder.h"

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kDemo(config::kDemoApplicationIdentifier);

// Starts children as the system does, with the stand-in's test controls added,
// and keeps what was asked and the children's ids.
class StandinLauncher final : public platform::ProcessLauncherWrapper {
 public:
  StandinLauncher(fs::path scenario, fs::path record)
      : ProcessLauncherWrapper(platform::system_process_launcher()),
        scenario_(std::move(scenario)),
        record_(std::move(record)) {}
  Result<std::unique_ptr<platform::ChildProcess>> start(const platform::LaunchSpec& spec) override {
    // The additions go into a copy, so that specs keeps the request exactly as the code under test
    // made it.
    platform::LaunchSpec with = spec;
    // Put in front of the request's own entries, so whatever the request says about the same names
    // comes after these. NODE_OPTIONS and NODE_PATH are planted here for the first test to find
    // gone in the helper's launch record.
    with.environment.insert(with.environment.begin(), {{"QV_STANDIN_SCENARIO", scenario_.string()},
                                                       {"QV_STANDIN_RECORD", record_.string()},
                                                       {"NODE_OPTIONS", "--no-deprecation"},
                                                       {"NODE_PATH", "/nonexistent"}});
    // Kept before the start is tried, so a start that fails still leaves a spec but no pid. An
    // empty specs therefore means that no start was even attempted.
    specs.push_back(spec);
    auto child = target().start(with);
    if (child) pids.push_back((*child)->pid());
    return child;
  }
  std::vector<platform::LaunchSpec> specs;
  std::vector<int> pids;

 private:
  fs::path scenario_;
  fs::path record_;
};

// A program folder holding a copy of the recovery helper's resources.
struct Installation {
  // The order of these members matters: the paths are built from dir, and the launcher copies
  // scenario and record when it is made, so they must be initialised before it.
  test::TempFolder dir{"recovery-run"};
  fs::path folder = dir.path() / "program";
  fs::path executable = folder / "quorvane-charting-demo.exe";
  fs::path scenario = dir.path() / "scenario.json";
  fs::path record = dir.path() / "record.jsonl";
  StandinLauncher launcher{scenario, record};
  std::vector<std::string> opened;
  bool open_fails = false;
  bool finish_on_open = true;
  int boxes = 0;

  explicit Installation(const json& scenario_json = json::object()) {
    fs::create_directories(folder);
    // Each test gets files of its own, which the refusal cases can rename, remove or replace by
    // links without touching the build's output.
    fs::copy(fs::path(QV_BIN_DIR) / "paired-hub", folder / "paired-hub",
             fs::copy_options::recursive);
    std::ofstream(executable) << "program";
    std::ofstream(scenario) << scenario_json.dump();
  }

  // The callbacks and the launcher pointer refer to this object, so it must stay in place and
  // outlive the run that uses the options.
  LocalRecoveryOptions options() {
    LocalRecoveryOptions o;
    o.ready_wait = 3s;
    o.stop_grace = 300ms;
    o.executable_path = [this]() -> Result<fs::path> { return executable; };
    o.launcher = &launcher;
    // Returns true for failure. The URL is kept before the outcome is decided, so a page that
    // fails to open still counts as opened once. On success the finish request is sent from inside
    // this callback, before the run gets its answer.
    o.open_failed = [this](const std::string& url) {
      opened.push_back(url);
      if (!open_fails && finish_on_open) finish(url);
      return open_fails;
    };
    o.show_error_box = [this] { ++boxes; };
    return o;
  }

  std::optional<int> run() {
    return run_local_recovery_helper({"--qv-local-recovery"}, kDemo, options());
  }

  // The page's close button: POST /finish with the page key.
  static void finish(const std::string& url) {
    const std::string rest = url.substr(std::string("http://127.0.0.1:").size());
    const auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
    const std::string key = rest.substr(rest.find('#') + 1);
    auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port, 2s);
    // A failed assertion leaves only this function, not the test that called the run; the failure
    // is still reported, and the run goes on with a helper that was not told to finish.
    ASSERT_TRUE(stream);
    const std::string request = "POST /finish HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-QV-Recovery-Key: " + key +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(stream->write_all(request));
    auto answer = stream->read_to_end(1 << 16);
    ASSERT_TRUE(answer);
  }

  std::vector<json> records() const { return qv::test::read_json_lines(record); }
  bool recorded(std::string_view kind) const {
    for (const auto& r : records()) {
      if (r.value("kind", "") == kind) return true;
    }
    return false;
  }
  // Every helper this run started is gone (killed ones are reaped in the background).
  bool helpers_ended() const {
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that is
    // not yet reaped still exists, hence the polling, with up to 5 s for each pid.
    for (int pid : launcher.pids) {
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      // The loop ends either because the process is gone or because time ran out; asking once more
      // tells the two apart.
      if (::kill(pid, 0) == 0) return false;
    }
    return true;
  }
};

TEST(LocalRecoveryRun, AValidReadyLineOpensThePageAndTheHelpersCleanEndGives0) {
  Installation install;
  EXPECT_EQ(install.run(), 0);
  EXPECT_EQ(install.boxes, 0);
  ASSERT_EQ(install.opened.size(), 1u);
  EXPECT_TRUE(install.opened[0].starts_with("http://127.0.0.1:"));
  ASSERT_EQ(install.launcher.specs.size(), 1u);
  const auto& spec = install.launcher.specs[0];
  // The launch is expected to use resolved paths for the hub's files and the working folder, while
  // the --app argument keeps the executable's path as it was given.
  const fs::path hub = fs::canonical(install.folder) / "paired-hub";
  EXPECT_EQ(spec.program, hub / "quorvane-paired-hub.exe");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{
                                (hub / "scripts" / "start-local-recovery-helper.mjs").string(),
                                "--app", install.executable.string()}));
  EXPECT_EQ(spec.working_folder, fs::canonical(install.folder));
  EXPECT_EQ(spec.stdin_source, platform::InputSource::pipe);
  EXPECT_EQ(spec.stderr_target.kind, platform::OutputTarget::Kind::null);
  EXPECT_TRUE(spec.new_session);
  // What the helper was given: the channel, and no NODE_OPTIONS or NODE_PATH.
  json launch;
  for (const auto& r : install.records()) {
    // Without a launch record the value stays JSON null, and the is_object assertion stops the
    // test before any member is looked up.
    if (r["kind"] == "launch") launch = r;
  }
  ASSERT_TRUE(launch.is_object());
  EXPECT_EQ(launch["argv"], json::array({"--app", install.executable.string()}));
  EXPECT_EQ(launch["env"]["QV_DESKTOP_CHANNEL"], "stable");
  EXPECT_EQ(launch["env"]["NODE_OPTIONS"], nullptr);
  EXPECT_EQ(launch["env"]["NODE_PATH"], nullptr);
  EXPECT_TRUE(install.helpers_ended());
}

TEST(LocalRecoveryRun, EveryFailureShowsTheBoxAndGives1) {
  struct Case {
    std::string name;
    json scenario;
    // How often the open callback is called, not how often it succeeds: the last case expects 1
    // although its page cannot be opened.
    std::size_t opened;
    bool open_fails = false;
  };
  // An exit code of 0 is no success by itself: a helper that ends with 0 before its ready line is
  // a failure like the others.
  const std::vector<Case> cases = {
      {"malformed ready line", {{"recoveryHelper", {{"mode", "malformed-ready"}}}}, 0},
      {"ready line with a third member",
       {{"recoveryHelper",
         {{"mode", "malformed-ready"},
          {"readyLine",
           "{\"schema\":\"QV-LOCAL-RECOVERY-READY-1\",\"url\":\"http://127.0.0.1:8080/"
           "#abcdefghijklmnopqrstuvwxyzABCDEFGHIJK-_0123\",\"x\":1}"}}}},
       0},
      {"silent helper", {{"recoveryHelper", {{"mode", "silence"}}}}, 0},
      {"silent helper that ignores its input",
       {{"recoveryHelper", {{"mode", "silence"}}}, {"ignoreStdinEnd", true}},
       0},
      {"helper that ends before its line", {{"exitAtStart", 0}}, 0},
      {"helper failing after the page opened",
       {{"recoveryHelper", {{"mode", "exit-failure"}, {"exitCode", 3}}}},
       1},
      {"page that cannot be opened", json::object(), 1, true},
  };
  for (const auto& c : cases) {
    Installation install(c.scenario);
    // With finishing left on, the callback would ask the helper to end cleanly, and the case with
    // exit code 3 would no longer be decided by the helper's own failure.
    install.finish_on_open = false;
    install.open_fails = c.open_fails;
    auto options = install.options();
    // Half the usual 3 s, because the silent helpers make the run wait for a line that does not
    // come.
    options.ready_wait = 1500ms;
    EXPECT_EQ(run_local_recovery_helper({"--qv-local-recovery"}, kDemo, options), 1) << c.name;
    EXPECT_EQ(install.boxes, 1) << c.name;
    EXPECT_EQ(install.opened.size(), c.opened) << c.name;
    // One pid shows that the helper did start and was not started again after the failure.
    EXPECT_EQ(install.launcher.pids.size(), 1u) << c.name;
    EXPECT_TRUE(install.helpers_ended()) << c.name;
  }
}

TEST(LocalRecoveryRun, LinkedOrMissingLaunchPathsAreRefusedBeforeAnyStart) {
  struct Case {
    std::string name;
    std::function<void(Installation&)> change;
  };
  const std::vector<Case> cases = {
      {"linked runtime",
       [](Installation& i) {
         const fs::path runtime = i.folder / "paired-hub" / "quorvane-paired-hub.exe";
         // The runtime's content stays intact and reachable under its old name, so the link is the
         // only thing left to refuse.
         fs::rename(runtime, i.dir.path() / "runtime-elsewhere");
         fs::create_symlink(i.dir.path() / "runtime-elsewhere", runtime);
       }},
      {"program folder reached through a link",
       [](Installation& i) {
         // The files themselves are unchanged here; only the path to the executable now passes
         // through a linked folder.
         fs::create_directory_symlink(i.folder, i.dir.path() / "junction");
         i.executable = i.dir.path() / "junction" / i.executable.filename();
       }},
      {"missing script",
       [](Installation& i) {
         fs::remove(i.folder / "paired-hub" / "scripts" / "start-local-recovery-helper.mjs");
       }},
      {"runtime that is a folder",
       [](Installation& i) {
         // The path still exists, so a check for existence alone would let this case through.
         const fs::path runtime = i.folder / "paired-hub" / "quorvane-paired-hub.exe";
         fs::remove(runtime);
         fs::create_directory(runtime);
       }},
  };
  for (const auto& c : cases) {
    Installation install;
    // Must come before the run, which asks for the executable's path through the options and so
    // gets the changed one.
    c.change(install);
    EXPECT_EQ(install.run(), 1) << c.name;
    EXPECT_EQ(install.boxes, 1) << c.name;
    EXPECT_TRUE(install.launcher.specs.empty()) << c.name;
  }
}

}  // namespace
}  // namespace qv::hub_runtime
