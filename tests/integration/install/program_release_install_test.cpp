// The release install through the real program (qv-invoke, installed as
// C:\app\quorvane-charting-demo.exe of a simulated machine) and the stand-in
// hub, whose preparation record is canned: the command's refusals, and the
// whole chain — the program prepares, starts its helper copy, has the work
// window confirm its exit, drains the hub, commits and exits; the helper runs
// an installer signed at test time that writes the release's files, verifies
// them and restarts the program in its observe mode; the restarted program's
// web client (this test, through a FIFO) answers the install-startup probe;
// the helper ends with the journal at "startup_verified".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <fstream>
#include <thread>
#include <vector>

#include "install/install_ipc.h"
#include "platform/process.h"
#include "support/json_lines.h"
#include "support/load_scale.h"
#include "support/ports.h"
#include "support/program_driver.h"
#include "support/release_install_machine.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kInvoke = fs::path(QV_BIN_DIR) / "qv-invoke";

json client_formats() {
  std::ifstream in(fs::path(QV_SOURCE_DIR) / "web" / "dist" / "client" / "qv-client-formats.json");
  return json::parse(in)["formats"];
}

json install_request(const json& identity) {
  return json{{"confirmed", true},
              {"jobId", test::kJobId},
              {"operationId", "op-1.a:b_c"},
              {"expected", identity},
              {"expectedDirectory", json::object()},
              {"storeId", ""}};
}

// The hub's preparation record of the machine's plan.
json preparation_record(const json& plan) {
  return json{
      {"schema", "QV-HQ-WINDOWS-INSTALL-PREPARATION-1"},
      {"preparationId", plan["preparationId"]},
      {"jobId", plan["jobId"]},
      {"operationId", plan["operationId"]},
      {"evidenceHash", plan["evidenceHash"]},
      {"workDirectory", plan["workDirectory"]},
      {"installerPath", plan["installerPath"]},
      {"preparedAt", "2026-12-14T09:00:00Z"},
      {"runtimeFormats", plan["startup"]["runtimeFormats"]},
      {"evidence",
       {{"jobId", plan["jobId"]},
        {"product",
         {{"id", "quorvane-charting-demo"},
          {"edition", "store"},
          {"platform", "windows"},
          {"version", plan["version"]}}},
        {"installationProtocol",
         {{"protocol", "QV-WINDOWS-CONTROLLED-UPDATE-1"},
          {"option", "/QV-CONTROLLED-UPDATE-v1"},
          {"installerSha256", plan["expectedSha256"]}}},
        {"installerFile", {{"bytes", plan["expectedBytes"]}, {"sha256", plan["expectedSha256"]}}},
        {"expectedSignerSha256", plan["expectedSignerSha256"]},
        {"installedRelativeFiles", plan["installedFiles"]},
        {"clientFormats", client_formats()},
        {"formatDeclarations", plan["startup"]["runtimeFormats"]}}}};
}

struct ProgramChain : test::ReleaseInstallMachine {
  fs::path home = c / "Users" / "kim";
  fs::path local = home / "local";
  fs::path fifo = folder.path() / "restarted.in";
  fs::path restarted_out = folder.path() / "restarted.out";
  fs::path scenario = folder.path() / "scenario.json";
  fs::path hub_record = folder.path() / "hub-record.jsonl";

  ProgramChain() : ReleaseInstallMachine(kInvoke) {
    fs::create_directories(home);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }

  std::vector<std::string> environment() const {
    const json relaunch = {"--data-dir", local.string(), "--resource-dir", QV_BIN_DIR,
                           "--input",    fifo.string(),  "--output",       restarted_out.string()};
    return {"QV_SIMULATED_MACHINE=" + machine_file.string(),
            "QV_STANDIN_SCENARIO=" + scenario.string(),
            "QV_INVOKE_RELAUNCH_OPTIONS=" + relaunch.dump(),
            "QV_STANDIN_RECORD=" + hub_record.string()};
  }

  // The hub's realm and device, from a first run of the installed program.
  json hub_identity() {
    std::ofstream(scenario) << json::object().dump();
    auto run = test::run_program(home, {{{"command", "hub_status"}, {"args", json::object()}}},
                                 environment(), {}, {"--resource-dir", QV_BIN_DIR}, program);
    const auto answers = run.answers();
    EXPECT_EQ(answers.size(), 1u) << run.dump();
    if (answers.size() != 1 || !answers[0].contains("resolved") ||
        !answers[0]["resolved"]["realmId"].is_string()) {
      ADD_FAILURE() << "no hub identity: " << run.dump();
      return json::object();
    }
    return json{{"realmId", answers[0]["resolved"]["realmId"]},
                {"deviceId", answers[0]["resolved"]["deviceId"]}};
  }

  // The hub prepares the plan; `second`, when given, changes the record of
  // the second request; `scenario_json` holds the stand-in's other behaviours.
  void can_prepare(const json& identity, void (*second)(json&) = nullptr,
                   json scenario_json = json::object()) {
    plan["startup"]["realmId"] = identity["realmId"];
    plan["startup"]["deviceId"] = identity["deviceId"];
    json answers = json::array({{{"result", preparation_record(plan)}}});
    if (second != nullptr) {
      answers.push_back(answers[0]);
      second(answers[1]["result"]);
    }
    scenario_json["answers"] = {{"update-install-prepare", answers}};
    std::ofstream(scenario) << scenario_json.dump();
  }
};

// True once `done` holds; false after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + test::scaled_limit(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The installed program run by this test, its lines read as they come. The
// hub service's ports are picked here; the start is handed over once the
// stand-in hub listens on them (or the hub or the program has ended), and one
// whose port another process took first ends and starts again on others.
class Interactive {
 public:
  Interactive(const ProgramChain& chain) {
    auto started = test::on_free_ports(2, [&](const std::vector<std::uint16_t>& ports) {
      const std::size_t earlier = test::read_json_lines(chain.hub_record).size();
      launch(chain, ports);
      auto taken = hub_started(chain.hub_record, earlier,
                               {{"hub RPC", ports[0]}, {"hub pairing", ports[1]}});
      if (!taken) return std::expected<bool, test::PortTaken>(true);
      // The program's orderly end stops its hub; what it printed is dropped.
      close_input();
      (void)wait();
      (void)eventually([&] { return test::standin_hubs_ended(chain.hub_record, earlier); }, 30s);
      seen_.clear();
      early_.clear();
      return std::expected<bool, test::PortTaken>(std::unexpected(*taken));
    });
    if (!started) ADD_FAILURE() << started.error();
  }

  void send(const json& line) { EXPECT_TRUE(child_->write_stdin(line.dump() + "\n").has_value()); }

  // The next line `match` accepts, within `wait` (null: none).
  template <class Match>
  json next(Match match, std::chrono::seconds wait = 60s) {
    while (!early_.empty()) {
      auto line = json::parse(early_.front(), nullptr, false);
      early_.erase(early_.begin());
      if (line.is_object() && match(line)) return line;
    }
    const auto end = std::chrono::steady_clock::now() + test::scaled_limit(wait);
    while (std::chrono::steady_clock::now() < end) {
      auto message = lines_->receive(200ms);
      if (message.outcome == install::LineReceiver::Outcome::end) break;
      if (message.outcome != install::LineReceiver::Outcome::line) continue;
      seen_ += message.line + "\n";
      auto line = json::parse(message.line, nullptr, false);
      if (line.is_object() && match(line)) return line;
    }
    return nullptr;
  }

  void close_input() { child_->close_stdin(); }

  int wait() {
    auto ended = child_->wait_for(test::scaled_limit(60s));
    return ended && *ended ? (*ended)->code_or_signal() : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  void launch(const ProgramChain& chain, const std::vector<std::uint16_t>& ports) {
    platform::LaunchSpec spec;
    spec.program = chain.program;
    // The hub and the other resources are the build's.
    spec.arguments = {"--data-dir", chain.local.string(), "--resource-dir", QV_BIN_DIR};
    spec.stdin_source = platform::InputSource::pipe;
    spec.stdout_target = platform::OutputTarget::pipe();
    spec.stderr_target = platform::OutputTarget::inherit();
    spec.new_session = false;
    spec.environment = {{"HOME", chain.home.string()},
                        {"XDG_DATA_HOME", (chain.home / "xdg").string()},
                        {"QV_STANDIN_RPC_PORT", std::to_string(ports[0])},
                        {"QV_STANDIN_PAIRING_PORT", std::to_string(ports[1])}};
    for (const auto& e : chain.environment()) {
      const auto at = e.find('=');
      spec.environment.push_back({e.substr(0, at), e.substr(at + 1)});
    }
    auto child = platform::system_process_launcher().start(spec);
    EXPECT_TRUE(child.has_value());
    child_ = std::move(*child);
    lines_.emplace(install::spawn_stdout_line_reader(child_->take_stdout(), 1 << 20));
  }

  // Waits until the stand-in hub's `record` (after its first `earlier`
  // entries) shows the hub listening on `ports`, or the hub or the program
  // ended; PortTaken when the hub found one of them in use first. The
  // program's lines meanwhile are kept for next().
  std::optional<test::PortTaken> hub_started(
      const fs::path& record, std::size_t earlier,
      const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
    const auto limit = test::scaled_limit(60s);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool program_ended = false;
    for (;;) {
      auto seen = test::standin_hub_start(record, earlier, ports);
      if (!seen) return seen.error();
      if (*seen || program_ended) return std::nullopt;
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "waited " << limit.count() << " s (" << test::load_note()
                      << ") for the program's hub on 127.0.0.1:" << ports[0].second
                      << ", or the end of the hub or of the program; output: " << seen_;
        return std::nullopt;
      }
      auto message = lines_->receive(50ms);
      if (message.outcome == install::LineReceiver::Outcome::end) program_ended = true;
      if (message.outcome != install::LineReceiver::Outcome::line) continue;
      seen_ += message.line + "\n";
      early_.push_back(std::move(message.line));
    }
  }

  std::unique_ptr<platform::ChildProcess> child_;
  std::optional<install::LineReceiver> lines_;
  std::string seen_;
  std::vector<std::string> early_;  // lines read while the start waited for its hub
};

// The restarted program's web client: lines into the FIFO, answers from its
// output file.
class RestartedClient {
 public:
  explicit RestartedClient(const ProgramChain& chain) : out_(chain.restarted_out) {
    const auto end = std::chrono::steady_clock::now() + test::scaled_limit(120s);
    while (fd_ < 0 && std::chrono::steady_clock::now() < end) {
      fd_ = ::open(chain.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~RestartedClient() { close(); }
  bool started() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Invokes `command` from "main" and waits for its answer.
  json invoke(const std::string& command, const json& args) {
    const std::string line = json{{"command", command}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const auto end = std::chrono::steady_clock::now() + test::scaled_limit(60s);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(out_);
      std::size_t index = 0;
      for (std::string text; std::getline(in, text);) {
        auto parsed = json::parse(text, nullptr, false);
        if (!parsed.is_object() || !(parsed.contains("resolved") || parsed.contains("rejected"))) {
          continue;
        }
        if (index++ == answered_) {
          ++answered_;
          return parsed;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

 private:
  fs::path out_;
  int fd_ = -1;
  std::size_t answered_ = 0;
};

// What the restarted program answered the client's last report, after how
// many "pending" answers.
struct StartupReport {
  json answer;
  int pending = 0;
};

// Reports the start-up as the web client does: probe, then respond; while the
// program answers "pending" (its hub is still starting, or did not answer
// within the bounded request), again every 2 s, within the client's 120 s
// window, which is the helper's wait for the Ready too.
StartupReport report_startup(RestartedClient& client) {
  const json pending{{"resolved", {{"state", "pending"}}}};
  const auto end = std::chrono::steady_clock::now() + 120s;
  StartupReport report;
  for (;;) {
    const json probed = client.invoke("windows_install_startup_probe", json::object());
    if (!probed.contains("resolved") || probed["resolved"]["active"] != true) {
      report.answer = probed;
      return report;
    }
    report.answer =
        client.invoke("windows_install_startup_respond",
                      {{"payload",
                        {{"requestId", probed["resolved"]["requestId"]},
                         {"clinicDatabaseVersion", client_formats()["clinicDatabase"]}}}});
    if (report.answer != pending || std::chrono::steady_clock::now() >= end) return report;
    ++report.pending;
    std::this_thread::sleep_for(2s);
  }
}

using ProgramReleaseInstall = test::ReleaseSigningSuite;

// Asks the running program to install the prepared release and has its work
// window (here "main") answer the exit probe with the embedded database
// version plus `version_change`: the command's answer (null when none came).
json install_through_exit_probe(Interactive& program, const json& identity,
                                int version_change = 0) {
  program.send({{"command", "windows_install_received_release"},
                {"args", {{"payload", install_request(identity)}}},
                {"tag", "install"}});
  const json probe = program.next([](const json& l) {
    return l.value("tag", "") == "install" ||
           (l.contains("record") && l["record"].value("event", "") == "desktop-work-exit-probe");
  });
  if (probe.is_null() || probe.contains("tag")) return probe;
  program.send({{"window", probe["record"]["target"]},
                {"command", "desktop_work_window_exit_reply"},
                {"args",
                 {{"requestId", probe["record"]["payload"]["requestId"]},
                  {"recording", false},
                  {"dirty", false},
                  {"clinicDatabaseVersion",
                   client_formats()["clinicDatabase"].get<int>() + version_change}}},
                {"tag", "probe"}});
  return program.next([](const json& l) { return l.value("tag", "") == "install"; });
}

// The install helper this process adopted (0: none runs).
int adopted_install_helper() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string name;
    int parent = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = std::stoi(line.substr(5));
    }
    if (parent == ::getpid() && name.starts_with("qv-update-helpe")) return std::stoi(pid);
  }
  return 0;
}

json call(std::string_view command, json args, std::string_view window = "main") {
  return json{{"window", window}, {"command", command}, {"args", std::move(args)}};
}

TEST_F(ProgramReleaseInstall, RefusedBeforeTheHubIsAsked) {
  ProgramChain chain;
  chain.sign_installer(signing());
  const json identity = chain.hub_identity();
  chain.can_prepare(identity);
  json unconfirmed = install_request(identity);
  unconfirmed["confirmed"] = false;
  const fs::path record = chain.hub_record;
  auto env = chain.environment();
  auto run =
      test::run_program(chain.home,
                        {call("windows_install_received_release",
                              {{"payload", install_request(identity)}}, "work-chart"),
                         call("windows_install_received_release", {{"payload", unconfirmed}})},
                        env, {}, {"--resource-dir", QV_BIN_DIR}, chain.program);
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 2u) << run.dump();
  EXPECT_EQ(answers[0],
            (json{{"rejected",
                   {{"code", "WINDOWS_INSTALL_UNAVAILABLE"}, {"installation", "not_started"}}}}));
  EXPECT_EQ(
      answers[1],
      (json{{"rejected",
             {{"code", "WINDOWS_INSTALL_REQUEST_INVALID"}, {"installation", "not_started"}}}}));
  // Nothing was asked of the hub and nothing was written.
  EXPECT_EQ(test::file_bytes(record).find("update-install-prepare"), std::string::npos);
  EXPECT_EQ(chain.journal(), "none");
  EXPECT_FALSE(fs::exists(chain.work / "qv-update-helper.exe"));
}

TEST_F(ProgramReleaseInstall, TheWholeChainEndsVerified) {
  ProgramChain chain;
  chain.sign_installer(signing());
  const json identity = chain.hub_identity();
  chain.can_prepare(identity);
  const std::string program_before = test::file_bytes(chain.program);

  Interactive program(chain);
  // The work windows (here "main") confirm the update exit.
  const json answer = install_through_exit_probe(program, identity);
  EXPECT_EQ(answer, (json{{"tag", "install"},
                          {"resolved", {{"installation", "not_confirmed"}, {"state", "exiting"}}}}))
      << program.seen();
  EXPECT_EQ(program.wait(), 0) << program.seen();
  // The helper copy is the program byte for byte.
  EXPECT_EQ(test::file_bytes(chain.work / "qv-update-helper.exe"), program_before);

  // The restarted program's web client confirms the start-up.
  RestartedClient client(chain);
  ASSERT_TRUE(client.started()) << chain.journal();
  const StartupReport report = report_startup(client);
  RecordProperty("pendingAnswers", report.pending);
  EXPECT_EQ(report.answer, (json{{"resolved", {{"state", "reported"}}}}))
      << report.pending << " answers \"pending\" before; " << chain.journal();
  // The restarted program runs on while the helper judges its Ready (one that
  // ended right after answering would not count); then it ends at the end of
  // its input.
  (void)eventually([&] { return chain.journal() != "restart_requested/RESTART_REQUESTED"; }, 60s);
  client.close();

  EXPECT_EQ(chain.reap_all(), 0);
  EXPECT_EQ(chain.journal(), "startup_verified/INSTALL_STARTUP_VERIFIED");
  EXPECT_EQ(test::file_bytes(chain.program),
            test::file_bytes(chain.release / "quorvane-charting-demo.exe"));
  EXPECT_EQ(chain.installer_runs().size(), 1u);
  // The hub was asked twice for the preparation, with the request without `confirmed`.
  json accepted = install_request(identity);
  accepted.erase("confirmed");
  std::ifstream record(chain.hub_record);
  int asked = 0;
  for (std::string line; std::getline(record, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("kind", "") != "request") continue;
    auto body = json::parse(entry.value("body", ""), nullptr, false);
    if (!body.is_object() || body["action"] != "update-install-prepare") continue;
    ++asked;
    EXPECT_EQ(body["payload"], accepted);
  }
  EXPECT_EQ(asked, 2);
}

TEST_F(ProgramReleaseInstall, AFailedUpdateExitIsRolledBackAndTheHelperCancelled) {
  const json restored = {{"installation", "not_started"},
                         {"reason", "update_install"},
                         {"recoveryState", "not_needed"},
                         {"resultSaved", true},
                         {"servicesRestored", false}};
  const struct {
    const char* name;
    void (*second_record)(json&);
    int version_change;  // the work window's answer against the embedded version
    json answer;
    json scenario = json::object();
    void (*prepare)(ProgramChain&) = nullptr;
  } cases[] = {
      {"a work window with another database version",
       nullptr,
       -1,
       {{"code", "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"}, {"nativeAvailable", true}}},
      {"a second record prepared at another time",
       [](json& r) { r["preparedAt"] = "2026-12-14T09:00:01Z"; },
       0,
       {{"code", "WINDOWS_INSTALL_PREPARATION_CHANGED"}}},
      {"a hub that ends with 3 when drained",
       nullptr,
       0,
       {{"code", "HUB_UPDATE_DRAIN_FAILED"},
        {"nativeAvailable", true},
        {"recoveryState", "restored"},
        {"servicesRestored", true}},
       {{"exitCodeAfterStdinEnd", 3}}},
      {"an attempt that cannot be noted for the next start",
       nullptr,
       0,
       {{"code", "INSTALL_JOURNAL_FAILED"},
        {"recoveryState", "restored"},
        {"servicesRestored", true}},
       json::object(),
       [](ProgramChain& chain) { std::ofstream(chain.local / "install-attempts") << "a file"; }},
  };
  for (const auto& c : cases) {
    ProgramChain chain;
    chain.sign_installer(signing());
    const json identity = chain.hub_identity();
    chain.can_prepare(identity, c.second_record, c.scenario);
    if (c.prepare != nullptr) c.prepare(chain);
    const std::string program_before = test::file_bytes(chain.program);

    Interactive program(chain);
    program.send({{"command", "windows_install_received_release"},
                  {"args", {{"payload", install_request(identity)}}},
                  {"tag", "install"}});
    const json probe = program.next([](const json& l) {
      return l.contains("record") && l["record"].value("event", "") == "desktop-work-exit-probe";
    });
    ASSERT_FALSE(probe.is_null()) << c.name << program.seen();
    // One install at a time: a second call meanwhile is refused at once.
    program.send({{"command", "windows_install_received_release"},
                  {"args", {{"payload", install_request(identity)}}},
                  {"tag", "second"}});
    EXPECT_EQ(program.next([](const json& l) { return l.value("tag", "") == "second"; }),
              (json{{"tag", "second"},
                    {"rejected",
                     {{"code", "WINDOWS_INSTALL_IN_PROGRESS"}, {"installation", "not_started"}}}}))
        << c.name;
    program.send({{"command", "desktop_work_window_exit_reply"},
                  {"args",
                   {{"requestId", probe["record"]["payload"]["requestId"]},
                    {"recording", false},
                    {"dirty", false},
                    {"clinicDatabaseVersion",
                     client_formats()["clinicDatabase"].get<int>() + c.version_change}}},
                  {"tag", "probe"}});
    json expected = restored;
    expected.update(c.answer);
    EXPECT_EQ(program.next([](const json& l) { return l.value("tag", "") == "install"; }),
              (json{{"tag", "install"}, {"rejected", expected}}))
        << c.name << program.seen();
    // The work windows were released before the answer.
    EXPECT_NE(program.seen().find("\"desktop-work-exit-release\""), std::string::npos) << c.name;
    program.close_input();
    EXPECT_EQ(program.wait(), 0) << c.name;
    // The cancelled helper ends with 1, under the program or after it (-1: not seen here).
    const int helper = chain.reap_all();
    EXPECT_TRUE(helper == -1 || helper == 1) << c.name << ": " << helper;
    EXPECT_EQ(chain.journal(), "not_started/INSTALL_PRECOMMIT_FAILED") << c.name;
    EXPECT_TRUE(fs::exists(chain.work / "qv-update-helper.exe")) << c.name;
    EXPECT_FALSE(fs::exists(chain.work / "installation-started.json")) << c.name;
    EXPECT_EQ(test::file_bytes(chain.program), program_before) << c.name;
    EXPECT_TRUE(chain.installer_runs().empty()) << c.name;
  }
}

// A helper that cannot take the commit (another attempt's marker appeared in
// its folder after READY) ends without ACK: the program answers the commit
// failure, starts the drained hub again and goes on.
TEST_F(ProgramReleaseInstall, AHelperThatDoesNotAcknowledgeLeavesTheInstallUnconfirmed) {
  ProgramChain chain;
  chain.sign_installer(signing());
  const json identity = chain.hub_identity();
  chain.can_prepare(identity);
  const std::string program_before = test::file_bytes(chain.program);

  Interactive program(chain);
  program.send({{"command", "windows_install_received_release"},
                {"args", {{"payload", install_request(identity)}}},
                {"tag", "install"}});
  const json probe = program.next([](const json& l) {
    return l.contains("record") && l["record"].value("event", "") == "desktop-work-exit-probe";
  });
  ASSERT_FALSE(probe.is_null()) << program.seen();
  std::ofstream(chain.work / "installation-started.json") << "{}";
  program.send({{"command", "desktop_work_window_exit_reply"},
                {"args",
                 {{"requestId", probe["record"]["payload"]["requestId"]},
                  {"recording", false},
                  {"dirty", false},
                  {"clinicDatabaseVersion", client_formats()["clinicDatabase"]}}},
                {"tag", "probe"}});
  EXPECT_EQ(program.next([](const json& l) { return l.value("tag", "") == "install"; }),
            (json{{"tag", "install"},
                  {"rejected",
                   {{"code", "INSTALL_IPC_LOST"},
                    {"installation", "unconfirmed"},
                    {"recoveryState", "restored"}}}}))
      << program.seen();
  // The hub answers again and the program goes on.
  program.send({{"command", "hub_status"}, {"args", json::object()}, {"tag", "status"}});
  const json status = program.next([](const json& l) { return l.value("tag", "") == "status"; });
  EXPECT_TRUE(status.contains("resolved")) << status.dump();
  program.close_input();
  EXPECT_EQ(program.wait(), 0);
  const int helper = chain.reap_all();
  EXPECT_TRUE(helper == -1 || helper == 1) << helper;
  // After the commit request the program writes nothing more to the journal.
  EXPECT_EQ(chain.journal(), "unknown/INSTALL_COMMIT_REQUESTED");
  EXPECT_EQ(test::file_bytes(chain.program), program_before);
  EXPECT_TRUE(chain.installer_runs().empty());
}

// The helper is killed while its installer runs. A start while the installer
// still runs leaves the attempt as it is, though nothing holds its journal.
// The installer ends on its own, leaving the journal at "installing". The
// installed program's next start judges the attempt by the installed files,
// keeps its files in a settled folder, and the same preparation is tried
// again.
TEST_F(ProgramReleaseInstall, AnInstallWhoseHelperDiedIsSettledAtTheNextStart) {
  const struct {
    const char* name;
    bool release_data_changed;  // the installer writes another data file than the plan's
    const char* settled;
  } cases[] = {
      {"the release's files", false, "installed_verified/INSTALLED_FILES_VERIFIED"},
      {"a data file of other bytes", true, "unknown/INSTALLER_START_UNKNOWN"},
  };
  for (const auto& c : cases) {
    ProgramChain chain;
    const fs::path started = chain.folder.path() / "installer.started";
    const fs::path until = chain.folder.path() / "installer.until";
    chain.installer_payload["hold"] = {{"started", started.string()}, {"until", until.string()}};
    chain.sign_installer(signing());
    const json identity = chain.hub_identity();
    chain.can_prepare(identity);
    {
      Interactive program(chain);
      EXPECT_EQ(install_through_exit_probe(program, identity),
                (json{{"tag", "install"},
                      {"resolved", {{"installation", "not_confirmed"}, {"state", "exiting"}}}}))
          << c.name << program.seen();
      EXPECT_EQ(program.wait(), 0) << c.name;
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(started); }))
        << c.name << ": the installer did not start; journal " << chain.journal();
    const int helper = adopted_install_helper();
    ASSERT_GT(helper, 0) << c.name;
    ASSERT_EQ(::kill(helper, SIGKILL), 0) << c.name;
    {
      Interactive early(chain);
      // The work window would refuse the update: a retry that got past the
      // attempt's files would end there.
      const json refused = install_through_exit_probe(early, identity, -1);
      ASSERT_TRUE(refused.is_object()) << c.name << ": no answer; " << early.seen();
      EXPECT_EQ(refused.value("rejected", json::object()).value("code", ""),
                "INSTALL_ATTEMPT_EXISTS")
          << c.name << early.seen();
      EXPECT_EQ(chain.journal(), "installing/INSTALLER_STARTING") << c.name;
      EXPECT_TRUE(fs::exists(chain.work / "installation-started.json")) << c.name;
      EXPECT_FALSE(fs::exists(chain.work / "settled-1")) << c.name;
      EXPECT_FALSE(fs::is_empty(chain.local / "install-attempts")) << c.name;
      early.close_input();
      EXPECT_EQ(early.wait(), 0) << c.name;
    }
    if (c.release_data_changed) {
      std::ofstream(chain.release / "resources" / "app.dat") << "other data";
    }
    std::ofstream(until) << "go";
    EXPECT_EQ(chain.reap_all(), -1) << c.name;
    ASSERT_EQ(chain.installer_runs().size(), 1u) << c.name;
    ASSERT_EQ(chain.journal(), "installing/INSTALLER_STARTING") << c.name;
    EXPECT_EQ(test::file_bytes(chain.program),
              test::file_bytes(chain.release / "quorvane-charting-demo.exe"))
        << c.name;

    Interactive restarted(chain);
    // Settled before the first command: the attempt's files, its record
    // included, are kept aside and the work folder is free again.
    const json retried = install_through_exit_probe(restarted, identity, -1);
    const fs::path settled = chain.work / "settled-1";
    EXPECT_EQ(chain.journal(settled), c.settled) << c.name << restarted.seen();
    EXPECT_TRUE(fs::exists(settled / "installation-started.json")) << c.name;
    EXPECT_TRUE(fs::exists(settled / "qv-update-helper.exe")) << c.name;
    // The retry began an attempt, started its helper and failed only at the
    // work window's answer.
    EXPECT_EQ(retried, (json{{"tag", "install"},
                             {"rejected",
                              {{"code", "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
                               {"nativeAvailable", true},
                               {"installation", "not_started"},
                               {"reason", "update_install"},
                               {"recoveryState", "not_needed"},
                               {"resultSaved", true},
                               {"servicesRestored", false}}}}))
        << c.name << restarted.seen();
    EXPECT_EQ(chain.journal(), "not_started/INSTALL_PRECOMMIT_FAILED") << c.name;
    EXPECT_TRUE(fs::exists(chain.work / "qv-update-helper.exe")) << c.name;
    EXPECT_TRUE(fs::is_empty(chain.local / "install-attempts")) << c.name;
    restarted.close_input();
    EXPECT_EQ(restarted.wait(), 0) << c.name;
    const int cancelled = chain.reap_all();
    EXPECT_TRUE(cancelled == -1 || cancelled == 1) << c.name << ": " << cancelled;
    EXPECT_EQ(chain.installer_runs().size(), 1u) << c.name;
  }
}

TEST_F(ProgramReleaseInstall, RefusedWhileAnAddOnRunsOnceTheHelperIsReady) {
  ProgramChain chain;
  chain.sign_installer(signing());
  const json identity = chain.hub_identity();
  chain.can_prepare(identity);
  auto run = test::run_program(
      chain.home,
      {{{"control", "addon_start"}, {"id", "quorvane-addon"}},
       call("windows_install_received_release", {{"payload", install_request(identity)}})},
      chain.environment(), {}, {"--resource-dir", QV_BIN_DIR}, chain.program);
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 1u) << run.dump();
  EXPECT_EQ(answers[0], (json{{"rejected",
                               {{"code", "DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN"},
                                {"message", "DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN"},
                                {"nativeAvailable", true},
                                {"installation", "not_started"},
                                {"resultSaved", true}}}}));
  const int helper = chain.reap_all();
  EXPECT_TRUE(helper == -1 || helper == 1) << helper;
  // The helper was started and cancelled; nothing was installed.
  EXPECT_TRUE(fs::exists(chain.work / "qv-update-helper.exe"));
  EXPECT_EQ(chain.journal(), "not_started/INSTALL_PRECOMMIT_FAILED");
  EXPECT_TRUE(chain.installer_runs().empty());
}

}  // namespace
}  // namespace qv
