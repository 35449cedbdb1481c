// Launches the real stand-in hub service through the hub runtime, on ports
// picked free, and checks what it was started with against the launch recipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "common/json.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/loopback_tcp.h"
#include "platform/process.h"
#include "support/json_lines.h"
#include "support/ports.h"
#include "support/recording_launcher.h"
#include "support/standin_hub_ports.h"

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One desktop RPC call; the whole answer, or "" when the exchange failed.
std::string rpc_call(const json& envelope, std::string_view token, std::uint16_t port) {
  // Each step of the exchange has its own bound: 300 ms to connect, then 2 s for reads and 1 s for
  // writes. A hub that is down gives "", which probe_status reads as not ready, so callers can
  // poll without handling errors.
  auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port, 300ms);
  if (!stream) return {};
  stream->set_read_timeout(2s);
  stream->set_write_timeout(1s);
  const std::string body = envelope.dump();
  // "Connection: close" matters because the answer is read to the end of the stream. On a
  // connection kept open, the read would end only at its timeout. Content-Length counts the bytes
  // of the dumped body, so the envelope is serialised before the header is built.
  const std::string request =
      "POST /desktop/v1/rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nX-QV-Desktop-Token: " + std::string(token) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (!stream->write_all(request)) return {};
  auto answer = stream->read_to_end(1 << 20);
  return answer ? answer->bytes : std::string();
}

// Builds the fields shared by the desktop RPC calls here. Only the action and its payload differ
// between "status" and "authenticate".
json envelope(std::string action, json payload) {
  return {{"action", std::move(action)},
          {"contractVersion", 1},
          {"payload", std::move(payload)},
          {"realCustomerDataAllowed", false},
          {"syntheticDataOnly", true}};
}

// The desktop RPC readiness question: "status" with {"readinessProbe": true}.
bool probe_status(std::optional<std::string_view> token, std::uint16_t port) {
  // Without a token there is nothing to ask with, so the answer is false and no connection is
  // opened.
  if (!token) return false;
  // Both halves must hold: a 200 status line and the compact text "ok":true in the answer. The
  // search is textual, so "ok": true with a space would not count, and an empty answer from a
  // failed exchange fails the first test.
  const std::string answer = rpc_call(envelope("status", {{"readinessProbe", true}}), *token, port);
  return answer.starts_with("HTTP/1.1 200") && answer.find("\"ok\":true") != std::string::npos;
}

using test::RecordingLauncher;

// Signal 0 delivers nothing and only asks whether the pid exists. Only ESRCH counts as gone: EPERM
// would mean a live process. A child that has exited but has not been waited for still exists, so
// true also shows that it was reaped.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// An adapter that is up, is real hardware and has a gateway, unlike the virtual Wi-Fi adapter of
// the LAN test. Tests vary only the address and, where two adapters must differ, the luid.
AdapterEntry ethernet(HubHost address, std::uint64_t luid = 0x11) {
  return {.label = "Ethernet Intel(R) Ethernet Connection",
          .luid = luid,
          .ipv4 = address,
          .if_type = kIfTypeEthernet,
          .metric = 25,
          .up = true,
          .hardware = true,
          .gateway = true};
}

class HubLaunch : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs running side by side apart. The removal
    // below clears what an earlier process with the same id may have left.
    folder_ =
        fs::temp_directory_path() / ("qv-hub-launch-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The hub is stopped before its processes are checked and before the folder goes, because it
    // keeps its databases, log and record there. The check covers each pid the launcher noted,
    // those of repeated attempts included.
    if (runtime_) stop_hub(*runtime_);
    for (int pid : launcher_.pids()) EXPECT_TRUE(process_gone(pid)) << pid;
    fs::remove_all(folder_);
  }

  // Runs `body` (the test) with the hub's RPC and pairing ports picked free.
  // When the stand-in hub records that one was taken before it bound it, what
  // the body found is set aside, its hub is stopped and the folder emptied,
  // and the body runs again on other ports; a failure names each taken port.
  template <class Body>
  void on_hub_ports(Body body) {
    // The three callbacks are the attempt itself, the place of the record that tells whether a
    // port was taken, and the clean-up before another attempt.
    test::on_standin_hub_ports(
        [&](std::uint16_t rpc, std::uint16_t pairing) {
          rpc_port_ = rpc;
          pairing_port_ = pairing;
          // Counted before the body runs, so an attempt that a failed ASSERT cuts short is counted
          // too.
          ++attempts_;
          body();
        },
        [this] { return record_file(); },
        [this] {
          // The hub must be stopped before its folder is emptied. rpc_answers_ goes back to true
          // because a body may have left it false, which would make the next hub look silent.
          // adapters_, hotspot_ and scenario_ are kept, so a test may also set them once outside
          // its body.
          if (runtime_) stop_hub(*runtime_);
          runtime_.reset();
          rpc_answers_ = true;
          fs::remove_all(folder_);
          fs::create_directories(folder_);
        });
  }

  fs::path resources() const { return fs::path(QV_BIN_DIR) / "paired-hub"; }
  fs::path record_file() const { return folder_ / "record.jsonl"; }

  // Starts from the system's services and replaces what a test must control. Call it inside the
  // body, after the ports are picked: the RPC port and the environment strings are copied here.
  // The callbacks hold `this`, so the runtime must not outlive the fixture.
  HubRuntimeServices services() {
    HubRuntimeServices services = HubRuntimeServices::system();
    services.launcher = &launcher_;
    services.network = {
        .list_adapters =
            [this] {
              // The list is copied under the lock, so a test can change an address between two
              // calls while the runtime is in use.
              std::lock_guard lock(adapters_mutex_);
              return std::expected<std::vector<AdapterEntry>, std::string>(adapters_);
            },
        .store_hotspot_address = [this] { return hotspot_; },
    };
    // With rpc_answers_ false the probe fails without sending a request. A healthy hub thus looks
    // silent while its process goes on undisturbed.
    services.probe_desktop_rpc = [this](std::optional<std::string_view> token, std::uint16_t port) {
      return rpc_answers_.load() && probe_status(token, port);
    };
    // Reads pairing_port_ when the probe runs, while desktop_rpc_port below is a copy taken now.
    services.probe_pairing_service = [this] {
      return hub_wire::probe_pairing_service({.port = pairing_port_});
    };
    services.desktop_rpc_port = rpc_port_;
    services.readiness = {.limit = 6s, .pause = 50ms};
    // The launch removes these, whatever the program's own environment holds.
    services.environment = {
        {"NODE_OPTIONS", "--max-old-space-size=64"},
        {"NODE_PATH", "/nowhere"},
        {"QV_PAIRING_PIN", "123456"},
        {"QV_STANDIN_RPC_PORT", std::to_string(rpc_port_)},
        {"QV_STANDIN_PAIRING_PORT", std::to_string(pairing_port_)},
        {"QV_STANDIN_RECORD", record_file().string()},
    };
    if (!scenario_.is_null()) {
      std::ofstream(folder_ / "scenario.json") << scenario_.dump();
      services.environment.push_back({"QV_STANDIN_SCENARIO", (folder_ / "scenario.json").string()});
    }
    return services;
  }

  // Keeps the runtime in runtime_, so that TearDown and the clean-up between attempts can stop its
  // hub. The returned reference is good until runtime_ is replaced or reset.
  PairedKelnHubRuntime& make_runtime(HubRuntimeServices services,
                                     std::optional<RecoveryDataSet> recovery = std::nullopt) {
    runtime_ = std::make_shared<PairedKelnHubRuntime>(
        HubRuntimeSetup{.resources_folder = resources(),
                        .hub_data_folder = folder_ / "data",
                        .recovery_data_set = std::move(recovery)},
        std::move(services));
    return *runtime_;
  }

  // Goes back to the record file at each call. The result is a snapshot, so a test asks again
  // after a step that may have added lines.
  std::vector<json> records(std::string_view kind) const {
    return test::json_lines_of_kind(record_file(), kind);
  }

  // Waits (bounded) until `done` holds.
  template <class F>
  bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final 20 ms sleep
    // still counts.
    return done();
  }

  // The options that end each expected command line, and the whole of it in a recovery trial. The
  // parent pid is this test program's own, since the runtime lives in it.
  std::vector<std::string> tail_options(const fs::path& data) const {
    return {"--db",          (data / "db" / "paired-keln-hub.sqlite").string(),
            "--security-db", (data / "db" / "paired-keln-security.sqlite").string(),
            "--pepper-file", (data / "secrets" / "security-pepper.bin").string(),
            "--parent-pid",  std::to_string(::getpid())};
  }

  fs::path folder_;
  std::uint16_t rpc_port_ = 0;
  std::uint16_t pairing_port_ = 0;
  // How many times on_hub_ports ran its body.
  int attempts_ = 0;
  RecordingLauncher launcher_;
  std::mutex adapters_mutex_;
  std::vector<AdapterEntry> adapters_;
  // Empty means the system reports no store hotspot.
  std::optional<HubHost> hotspot_;
  // Atomic because the probe that reads it may run on another thread than the test that sets it.
  std::atomic<bool> rpc_answers_{true};
  json scenario_;
  // Shared because the monitor and the bridge access take the pointer, not a reference. Declared
  // last, so the fixture drops it before the launcher, the mutex and the other members its
  // services point to.
  std::shared_ptr<PairedKelnHubRuntime> runtime_;
};

// With no adapters in the list the runtime starts the hub for the desktop alone: the command line
// has no host or port options, and the certificate is named after 127.0.0.1.
TEST_F(HubLaunch, DesktopOnlyLaunchWithoutNetworkThenStopByClosingInput) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    auto token = desktop_bridge_token(runtime);
    ASSERT_TRUE(token.has_value());
    // 64 lower-case hex digits, which is 32 bytes.
    EXPECT_TRUE(common::is_lower_hex(*token, 64));
    EXPECT_EQ(last_hub_failure(runtime), std::nullopt);

    auto launches = records("launch");
    ASSERT_EQ(launches.size(), 1u);
    const fs::path data = folder_ / "data";
    std::vector<std::string> expected = {
        "--desktop-only",
        "--realm",
        "ltfv-nyhjoz-cfcw",
        "--cert",
        (data / "certificates" / "paired-hub-stable-127.0.0.1.pem").string(),
        "--key",
        (data / "certificates" / "paired-hub-stable-key.pem").string()};
    for (auto& option : tail_options(data)) expected.push_back(option);
    // The arrays are compared whole, so the order of the options counts, as does any extra one.
    EXPECT_EQ(launches[0]["argv"], json(expected));
    EXPECT_EQ(launches[0]["edition"], "store");
    EXPECT_EQ(fs::path(launches[0]["cwd"].get<std::string>()), resources());
    // Equality of the whole object: a variable too many in the record fails as surely as a missing
    // one. This is what shows that the NODE_ variables and the PIN set in services() did not get
    // through.
    EXPECT_EQ(launches[0]["env"],
              (json{{"QV_DESKTOP_CHANNEL", "stable"}, {"QV_DESKTOP_BRIDGE_TOKEN", *token}}));
    EXPECT_TRUE(records("listening")[0]["pairingPort"].is_null());

    // A second call finds the hub alive, ready and unchanged.
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    EXPECT_EQ(records("launch").size(), 1u);
    EXPECT_EQ(desktop_bridge_token(runtime), *token);

    stop_hub(runtime);
    // The hub saw the end of its input and then left with code 0, so it was asked to stop and not
    // killed.
    EXPECT_EQ(records("stdin-end").size(), 1u);
    ASSERT_EQ(records("exit").size(), 1u);
    EXPECT_EQ(records("exit")[0]["code"], 0);
    EXPECT_FALSE(desktop_bridge_token(runtime).has_value());
    // The log file holds this launch's output only: the hub's lines, from the
    // one that names this launch's port to the one of its stop.
    std::ifstream log(data / "logs" / "paired-keln-helper.log");
    ASSERT_TRUE(log.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // The trailing space closes the number: without it, port 4318 would also be found in a line
    // that names 43181.
    const std::string serving = "desktop RPC on 127.0.0.1:" +
                                std::to_string(records("listening")[0]["rpcPort"].get<int>()) + " ";
    ASSERT_FALSE(lines.empty()) << "the log is empty";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.find("desktop RPC on ") != std::string::npos;
                            }),
              1)
        << "one launch's start in the log";
    EXPECT_TRUE(std::any_of(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(serving) != std::string::npos; }))
        << "no line names this launch's port: " << serving;
    EXPECT_NE(lines.back().find("stopped (exit code 0)"), std::string::npos) << lines.back();
    for (const auto& line : lines) {
      EXPECT_NE(line.find(" quorvane-hub-standin: "), std::string::npos)
          << "a line the hub did not write: " << line;
    }
  });
}

TEST_F(HubLaunch, ARelaunchKeepsThePreviousLaunchsLog) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    const fs::path logs = folder_ / "data" / "logs";
    // A file that cannot be opened reads as "". The comparisons below cannot pass that way,
    // because the expected text holds at least the line appended to it.
    const auto read = [](const fs::path& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto append = [](const fs::path& path, std::string_view text) {
      std::ofstream(path, std::ios::binary | std::ios::app) << text;
    };

    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    stop_hub(runtime);
    // Appended after the stop, when the hub no longer writes. The marker is a line no hub
    // produces, so finding it later tells which launch a log came from.
    append(logs / "paired-keln-helper.log", "first launch failed here\n");
    const std::string first = read(logs / "paired-keln-helper.log");

    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    stop_hub(runtime);
    // The whole text must match, so the earlier log is kept byte for byte, marker included.
    EXPECT_EQ(read(logs / "paired-keln-helper.log.1"), first);
    EXPECT_EQ(read(logs / "paired-keln-helper.log").find("first launch failed here"),
              std::string::npos);

    // Only one earlier log is kept: a third launch replaces it with the second's.
    append(logs / "paired-keln-helper.log", "second launch\n");
    const std::string second = read(logs / "paired-keln-helper.log");
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    stop_hub(runtime);
    EXPECT_EQ(read(logs / "paired-keln-helper.log.1"), second);
    // Two entries after three launches: the current log and the ".1". A ".2" would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 2);
  });
}

TEST_F(HubLaunch, LanLaunchWithAdaptersHotspotAndStoreWifi) {
  on_hub_ports([&] {
    adapters_ = {ethernet({192, 168, 0, 10}, 0x7),
                 {.label = "Local Area Connection* 2 Microsoft Wi-Fi Direct Virtual Adapter #2",
                  .luid = 0x9,
                  .ipv4 = {192, 168, 137, 1},
                  .if_type = kIfTypeWifi,
                  .up = true,
                  .hardware = false,
                  .gateway = false}};
    hotspot_ = HubHost{192, 168, 137, 1};
    auto& runtime = make_runtime(services());
    ASSERT_TRUE(apply_store_wifi_to_hub(runtime, false, {"QV-STORE", "secret-pass"}));
    auto token = desktop_bridge_token(runtime);
    ASSERT_TRUE(token.has_value());

    auto launches = records("launch");
    ASSERT_EQ(launches.size(), 1u);
    const fs::path data = folder_ / "data";
    std::vector<std::string> expected = {
        "--host",
        "192.168.0.10",
        "--hotspot-host",
        "192.168.137.1",
        "--port",
        "43181",
        "--realm",
        "ltfv-nyhjoz-cfcw",
        "--cert",
        (data / "certificates" / "paired-hub-stable-192.168.0.10_192.168.137.1.pem").string(),
        "--key",
        (data / "certificates" / "paired-hub-stable-key.pem").string()};
    for (auto& option : tail_options(data)) expected.push_back(option);
    EXPECT_EQ(launches[0]["argv"], json(expected));
    EXPECT_EQ(launches[0]["env"], (json{{"QV_DESKTOP_CHANNEL", "stable"},
                                        {"QV_DESKTOP_BRIDGE_TOKEN", *token},
                                        {"QV_STORE_WIFI_SSID", "QV-STORE"},
                                        {"QV_STORE_WIFI_PASSPHRASE", "secret-pass"}}));
    EXPECT_EQ(records("listening")[0]["pairingPort"], pairing_port_);
    EXPECT_EQ(resolve_pairing_hub_network(runtime), "https://192.168.0.10:43181");

    // The same credentials, or none, keep the hub.
    ASSERT_TRUE(apply_store_wifi_to_hub(runtime, false, {"QV-STORE", "secret-pass"}));
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    EXPECT_EQ(records("launch").size(), 1u);

    // A new address changes the listener identity: relaunch, new token, and the
    // credentials of the earlier call are forgotten.
    {
      // The lock must end before the next ensure_hub_running: list_adapters takes the same mutex,
      // which is not recursive, and would wait for it forever.
      std::lock_guard lock(adapters_mutex_);
      adapters_[0].ipv4 = {192, 168, 0, 11};
    }
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    launches = records("launch");
    ASSERT_EQ(launches.size(), 2u);
    // Element 1 is the value that follows "--host".
    EXPECT_EQ(launches[1]["argv"][1], "192.168.0.11");
    auto second = desktop_bridge_token(runtime);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *token);
    EXPECT_FALSE(launches[1]["env"].contains("QV_STORE_WIFI_SSID"));
    EXPECT_EQ(records("exit").size(), 1u);  // the first hub was stopped
  });
}

// A recovery trial passes only the common options on the command line. The data set travels in
// QV_RECOVERY_ variables instead.
TEST_F(HubLaunch, TrialRunUsesTheRecoveryScriptAndVariables) {
  on_hub_ports([&] {
    adapters_ = {ethernet({192, 168, 0, 10})};
    auto& runtime = make_runtime(
        services(),
        RecoveryDataSet{.root = folder_ / "recovery", .set = "set-1", .trial = "trial-7"});
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    auto launches = records("launch");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["argv"], json(tail_options(folder_ / "data")));
    EXPECT_EQ(launches[0]["env"]["QV_RECOVERY_ROOT"], (folder_ / "recovery").string());
    EXPECT_EQ(launches[0]["env"]["QV_RECOVERY_SET"], "set-1");
    EXPECT_EQ(launches[0]["env"]["QV_RECOVERY_TRIAL"], "trial-7");
    EXPECT_EQ(launches[0]["env"]["QV_RECOVERY_EDITION"], "store");
    // The trial hub is running, yet the install start-up check refuses it.
    EXPECT_EQ(check_hub_for_install_startup(runtime).error().code, INSTALL_STARTUP_HUB_UNAVAILABLE);
  });
}

TEST_F(HubLaunch, HubThatExitsAtOnceFailsWithItsExitCode) {
  on_hub_ports([&] {
    // The code given here, 3, must come back at the end of the failure text below, which ties the
    // message to this process's own exit.
    scenario_ = {{"exitAtStart", 3}};
    auto& runtime = make_runtime(services());
    auto result = ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    const std::string text = "PC 연결 도우미가 준비되기 전에 종료되었습니다: exit code: 3";
    EXPECT_EQ(*result.error().payload, hub_error_payload(HUB_READINESS_TIMEOUT, text));
    EXPECT_EQ(last_hub_failure(runtime), text);
    // A failed launch leaves no token behind, so no later call can use one that belongs to a dead
    // hub.
    EXPECT_EQ(desktop_bridge_token(runtime).error().code, HUB_BRIDGE_TOKEN_UNAVAILABLE);
    EXPECT_EQ(check_hub_for_install_startup(runtime).error().code, INSTALL_STARTUP_HUB_UNAVAILABLE);
  });
}

TEST_F(HubLaunch, HubThatNeverAnswersFailsAtTheDeadlineAndIsStopped) {
  on_hub_ports([&] {
    // 600,000 ms is ten minutes, far beyond the 600 ms limit set below. The deadline therefore
    // ends the wait, not the hub.
    scenario_ = {{"readinessDelayMs", 600'000}};
    auto services = this->services();
    services.readiness = {.limit = 600ms, .pause = 50ms};
    auto& runtime = make_runtime(std::move(services));
    auto result = ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The text says six seconds although the limit here is 600 ms: the expected wording does not
    // follow the setting.
    const std::string text = "PC 연결 도우미가 6초 안에 응답하지 않아 자동 재시작을 중단했습니다.";
    EXPECT_EQ(*result.error().payload, hub_error_payload(HUB_READINESS_TIMEOUT, text));
    EXPECT_EQ(last_hub_failure(runtime), text);
    // One pid means the runtime did not try a second launch after the deadline, and the process it
    // gave up on must be gone.
    ASSERT_EQ(launcher_.pids().size(), 1u);
    EXPECT_TRUE(process_gone(launcher_.pids()[0]));
  });
}

TEST_F(HubLaunch, LiveHubThatStopsAnsweringIsKeptRunning) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    const auto token = desktop_bridge_token(runtime);
    rpc_answers_ = false;
    // Asked twice, so that repeated failures are shown not to add up to a relaunch: the launch
    // count and the token stay as they were.
    for (int call = 0; call < 2; ++call) {
      auto result = ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, HUB_RESPONSE_UNCONFIRMED);
      EXPECT_EQ(result.error().payload->at("message"), *last_hub_failure(runtime));
    }
    EXPECT_EQ(records("launch").size(), 1u);
    EXPECT_EQ(desktop_bridge_token(runtime), *token);
    EXPECT_FALSE(process_gone(launcher_.pids()[0]));
    // Still returns the token while the RPC probe is switched off, unlike ensure_hub_running.
    EXPECT_EQ(check_hub_for_install_startup(runtime), *token);
  });
}

TEST_F(HubLaunch, MonitorRelaunchesAKilledHubWithANewToken) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    {
      // The monitor handle lives in this inner block, so it is gone before the hub is stopped at
      // the end of the test. The first launch is the monitor's too: the test never calls
      // ensure_hub_running.
      auto monitor = start_hub_monitor(runtime_, 100ms);
      ASSERT_TRUE(monitor.has_value());
      ASSERT_TRUE(eventually([&] { return desktop_bridge_token(runtime).has_value(); }));
      const std::string first = *desktop_bridge_token(runtime);
      ASSERT_EQ(launcher_.pids().size(), 1u);
      ASSERT_EQ(::kill(launcher_.pids()[0], SIGKILL), 0);
      // Waits for a different token, not just for one, because the killed hub's token may still be
      // readable until the monitor notices the death.
      ASSERT_TRUE(eventually([&] {
        auto token = desktop_bridge_token(runtime);
        return token && *token != first;
      }));
      EXPECT_EQ(records("launch").size(), 2u);
      const std::string second = *desktop_bridge_token(runtime);
      EXPECT_TRUE(probe_status(second, rpc_port_));
      // The new hub listens on the same port, so this false means the old token is refused, not
      // that nobody answers.
      EXPECT_FALSE(probe_status(first, rpc_port_));

      // The next bridge call reaches the new hub under the new token, without
      // a launch of its own.
      hub_wire::HubRuntimeAccess access = hub_runtime_access(runtime_);
      auto answer = hub_bridge::dispatch_bridge_action(access, "staff-directory", json::object());
      ASSERT_TRUE(answer.has_value()) << answer.error().code;
      EXPECT_EQ(records("launch").size(), 2u);
      auto requests = records("request");
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().value("token", ""), second);
    }
  });
}

TEST_F(HubLaunch, UpdateDrainThenRecoveryWithTheRightRequestId) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    const std::string first = *desktop_bridge_token(runtime);
    const std::atomic<bool> cancelled{false};
    ASSERT_TRUE(request_hub_update_exit(runtime, "req-1", cancelled));
    EXPECT_EQ(records("exit").size(), 1u);
    EXPECT_EQ(records("exit")[0]["code"], 0);
    EXPECT_FALSE(desktop_bridge_token(runtime).has_value());
    // While an update exit is pending, neither an ordinary start nor a second exit request gets
    // through, and both report the same status.
    EXPECT_EQ(*ensure_hub_running(runtime, false, std::nullopt, std::nullopt).error().payload,
              hub_update_status_payload(HUB_UPDATE_EXIT_IN_PROGRESS));
    EXPECT_EQ(*request_hub_update_exit(runtime, "req-2", cancelled).error().payload,
              hub_update_status_payload(HUB_UPDATE_EXIT_IN_PROGRESS));
    EXPECT_EQ(*check_hub_for_install_startup(runtime).error().payload,
              hub_update_status_payload(INSTALL_STARTUP_HUB_UNAVAILABLE));

    // Only the request that began the exit may end it. "req-2" is turned away as stale, and the
    // unchanged launch count shows that it started nothing.
    EXPECT_EQ(*recover_hub_after_update(runtime, "req-2").error().payload,
              hub_update_status_payload(HUB_UPDATE_EXIT_STALE));
    EXPECT_EQ(records("launch").size(), 1u);
    auto restored = recover_hub_after_update(runtime, "req-1");
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(*restored);
    EXPECT_FALSE(runtime.update_exit_in_progress.load());
    EXPECT_EQ(records("launch").size(), 2u);
    // Recovery starts a fresh process with a fresh token, so holders of the first one must fetch
    // it again.
    EXPECT_NE(*desktop_bridge_token(runtime), first);
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    EXPECT_EQ(records("launch").size(), 2u);
    // Equal to false only when the call succeeded and had nothing to do. An error would not
    // compare equal.
    EXPECT_EQ(recover_hub_after_update(runtime, "req-1"), false);  // nothing pending
  });
}

TEST_F(HubLaunch, DrainOfAHubThatIgnoresItsInputTimesOut) {
  on_hub_ports([&] {
    scenario_ = {{"ignoreStdinEnd", true}};
    auto services = this->services();
    // A short limit, since this hub never reacts to its closed input and the whole wait is spent.
    services.drain_limit = 300ms;
    auto& runtime = make_runtime(std::move(services));
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    const std::atomic<bool> cancelled{false};
    EXPECT_EQ(*request_hub_update_exit(runtime, "req-1", cancelled).error().payload,
              hub_update_status_payload(HUB_UPDATE_DRAIN_TIMEOUT));
    // The timeout does not withdraw the exit: the flag stays set, so "req-1" can still be
    // recovered below.
    EXPECT_TRUE(runtime.update_exit_in_progress.load());
    // The recovery waits for the old process again before it relaunches.
    EXPECT_EQ(recover_hub_after_update(runtime, "req-1").error().code, HUB_UPDATE_DRAIN_TIMEOUT);
    // Once the old process is dead, the same request id that has just timed out succeeds.
    ASSERT_EQ(::kill(launcher_.pids()[0], SIGKILL), 0);
    auto restored = recover_hub_after_update(runtime, "req-1");
    ASSERT_TRUE(restored.has_value()) << restored.error().code;
    EXPECT_TRUE(*restored);
    // The monitor-side step has nothing left to resume.
    EXPECT_TRUE(hub_monitor_step(runtime));
  });
}

TEST_F(HubLaunch, DrainRequestOfAHubThatDoesNotAnswerLeavesItRunning) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    const std::string token = *desktop_bridge_token(runtime);
    rpc_answers_ = false;
    const std::atomic<bool> cancelled{false};
    EXPECT_EQ(*request_hub_update_exit(runtime, "req-1", cancelled).error().payload,
              hub_update_status_payload(HUB_UPDATE_NOT_READY));
    // The refusal comes without marking an exit as pending. Otherwise the ensure_hub_running below
    // would be refused as well.
    EXPECT_FALSE(runtime.update_exit_in_progress.load());
    rpc_answers_ = true;
    ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
    EXPECT_EQ(*desktop_bridge_token(runtime), token);
    // Already set when the call starts, so the request is cancelled although the hub is ready. The
    // hub must survive this too, hence no exit record at the end.
    const std::atomic<bool> cancelled_now{true};
    EXPECT_EQ(request_hub_update_exit(runtime, "req-1", cancelled_now).error().code,
              HUB_UPDATE_EXIT_CANCELLED);
    EXPECT_EQ(records("exit").size(), 0u);
  });
}

// Adds what pairing needs to the hub fixture: a wired LAN adapter, so the hub is launched with its
// pairing service and not for the desktop alone, and a way to sign in a manager.
class PairingPreparation : public HubLaunch {
 protected:
  void SetUp() override {
    HubLaunch::SetUp();
    adapters_ = {ethernet({192, 168, 0, 10})};
  }
  hub_wire::PairingServiceOptions pairing() const {
    // A 1 ms pause keeps the probe's retries from slowing the tests. The port is read at each
    // call, so it is the one picked for the current attempt.
    return {.port = pairing_port_, .retry_pause = 1ms};
  }
  // Needs a hub that is already running, because it uses that hub's token. A failed ASSERT here
  // leaves only this helper; the calling test goes on with the failure noted.
  void sign_in_director() {
    const std::string answer =
        rpc_call(envelope("authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}),
                 *desktop_bridge_token(*runtime_), rpc_port_);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  }
  hub_bridge::PairingSessionLock lock_{"CONNECTION_SESSION_BUSY"};
};

TEST_F(PairingPreparation, QrSnapshotNeedsASignedInManagerThenNamesThePreferredEndpoint) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    // Refused for want of a sign-in, but only after the hub was launched: the sign-in below relies
    // on that hub, and the count of one at the end shows the second call reused it.
    auto refused = hub_bridge::pairing_qr_snapshot(runtime, false, pairing(), lock_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, hub_wire::PAIRING_MANAGER_AUTH_REQUIRED);
    EXPECT_EQ(refused.error().payload->at("message"),
              "새 기기 연결은 PC에서 재직 중인 실장·원장 또는 본사 관리자로 로그인한 뒤 열 수 "
              "있습니다.");
    sign_in_director();
    auto qr = hub_bridge::pairing_qr_snapshot(runtime, true, pairing(), lock_);
    ASSERT_TRUE(qr.has_value()) << qr.error().code;
    EXPECT_EQ((*qr)["hubEndpoint"], "https://192.168.0.10:43181");
    EXPECT_TRUE((*qr)["svg"].get<std::string>().starts_with("<svg"));
    EXPECT_EQ(records("launch").size(), 1u);
  });
}

TEST_F(PairingPreparation, SecondConcurrentCallerIsBusyAndHeadquartersIsRefusedFirst) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    // Held until the body ends, so both calls below meet a taken lock. The headquarters call still
    // gets its own message, which shows that the edition is checked before the lock.
    auto held = hub_bridge::lock_pairing_session(lock_);
    ASSERT_TRUE(held.has_value());
    auto busy = hub_bridge::pairing_qr_snapshot(runtime, false, pairing(), lock_);
    EXPECT_EQ(*busy.error().payload,
              hub_wire::pairing_error_payload(
                  hub_bridge::CONNECTION_SESSION_BUSY,
                  "PC가 이미 새 기기 연결을 준비하고 있습니다. 잠시만 기다려 주세요."));
    // The busy caller is turned away before any hub is launched.
    EXPECT_TRUE(records("launch").empty());

    PairedKelnHubRuntime headquarters({.resources_folder = resources(),
                                       .hub_data_folder = folder_ / "hq",
                                       .headquarters_edition = true},
                                      services());
    auto refused = hub_bridge::pairing_qr_snapshot(headquarters, false, pairing(), lock_);
    EXPECT_EQ(refused.error().payload->at("message"),
              "본사판은 새 휴대폰 연결을 제공하지 않습니다.");
  });
}

TEST_F(PairingPreparation, BleBootstrapCombinesTheStoreWifiAndTheHubToken) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    const hub_runtime::StoreWifi wifi{"A", "pw"};
    auto hotspot = [&] { return hub_bridge::StoreHotspotAnswer{.credentials = wifi}; };
    auto refused = hub_bridge::build_ble_pairing_bootstrap(runtime, true, hotspot, pairing());
    EXPECT_EQ(refused.error().code, hub_wire::PAIRING_MANAGER_AUTH_REQUIRED);
    // The Wi-Fi credentials reached the hub at its launch, before the sign-in was asked for. The
    // second call brings the same ones and so keeps this hub.
    EXPECT_EQ(records("launch").back()["env"]["QV_STORE_WIFI_SSID"], "A");
    sign_in_director();
    auto built = hub_bridge::build_ble_pairing_bootstrap(runtime, true, hotspot, pairing());
    ASSERT_TRUE(built.has_value()) << built.error().code;
    // The name and passphrase are in Base64 without padding: "A" is QQ== and becomes QQ, "pw" is
    // cHc= and becomes cHc. The next line checks that no '=' is left anywhere in the text.
    EXPECT_TRUE(built->compact.starts_with("qv-edge-v1.QQ.cHc."));
    EXPECT_EQ(built->compact.find('='), std::string::npos);
    EXPECT_FALSE(built->expires_at.empty());
    EXPECT_EQ(records("launch").size(), 1u);

    // 400 characters take 534 in unpadded Base64, enough for the passphrase alone to push the text
    // over the allowed size.
    const hub_runtime::StoreWifi long_wifi{"A", std::string(400, 'p')};
    auto too_large = hub_bridge::build_ble_pairing_bootstrap(
        runtime, true, [&] { return hub_bridge::StoreHotspotAnswer{.credentials = long_wifi}; },
        pairing());
    // The new passphrase relaunched the hub (the sign-in is kept in its files).
    EXPECT_EQ(records("launch").size(), 2u);
    EXPECT_EQ(*too_large.error().payload,
              hub_wire::pairing_error_payload(hub_bridge::PAIRING_BOOTSTRAP_TOO_LARGE,
                                              "Bluetooth 연결정보가 허용 크기를 초과했습니다."));
  });
}

TEST_F(PairingPreparation, StoreWifiNotReadyReport) {
  on_hub_ports([&] {
    auto& runtime = make_runtime(services());
    auto not_ready = hub_bridge::build_ble_pairing_bootstrap(
        runtime, true,
        [] {
          return hub_bridge::StoreHotspotAnswer{
              .not_ready = hub_bridge::StoreHotspotNotReady{
                  .operational_state = "off", .message = "매장 Wi-Fi가 꺼져 있습니다."}};
        },
        pairing());
    json expected = hub_wire::pairing_error_payload(hub_bridge::STORE_WIFI_NOT_READY,
                                                    "매장 Wi-Fi가 꺼져 있습니다.");
    // The report is the usual pairing error with the hotspot's state added beside the message.
    expected["operationalState"] = "off";
    EXPECT_EQ(*not_ready.error().payload, expected);
    // The hotspot is asked before the hub is started, so a store Wi-Fi that is off costs no
    // launch.
    EXPECT_TRUE(records("launch").empty());
  });
}

// The hub dies between two ordered calls: the next call finds it not answering
// the moment its sockets close (while the system still tears it down) and
// relaunches it.
TEST_F(HubLaunch, BridgeCallRelaunchesAKilledHubAndSucceeds) {
  on_hub_ports([&] {
    make_runtime(services());
    hub_wire::HubRuntimeAccess access = hub_runtime_access(runtime_);
    auto first = hub_bridge::dispatch_bridge_action(access, "status", json::object());
    ASSERT_TRUE(first.has_value()) << first.error().code;
    const std::string token = *desktop_bridge_token(*runtime_);
    const int killed = launcher_.pids()[0];
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // The kill takes effect a moment after the call returns. Without this wait the second action
    // could still reach the dying hub, and the test would not exercise the relaunch.
    ASSERT_TRUE(eventually([&] { return !probe_status(token, rpc_port_); }));
    auto second = hub_bridge::dispatch_bridge_action(access, "status", json::object());
    ASSERT_TRUE(second.has_value()) << second.error().code << ": " << second.error().detail;
    EXPECT_EQ(records("launch").size(), 2u);
    EXPECT_NE(*desktop_bridge_token(*runtime_), token);
  });
}

// A port picked for the hub is taken by another process before the hub binds
// it: the test runs again on other ports, where its hub answers.
TEST_F(HubLaunch, APortTakenBeforeTheHubBoundItIsLeftForAnother) {
  // A LAN adapter, so the hub binds its pairing port too.
  adapters_ = {ethernet({192, 168, 0, 10})};
  // Place 0 is the RPC port and place 1 the pairing port, in the order on_hub_ports hands them
  // out. Each gets a round of its own.
  for (const std::size_t place : {0u, 1u}) {
    std::vector<std::uint16_t> tried;
    // Reset for each round, since attempts_ otherwise keeps counting over both.
    attempts_ = 0;
    test::take_next_pick(place);
    on_hub_ports([&] {
      // Noted before anything can fail, so the attempt that lost its port leaves its number behind
      // for the comparison below.
      tried.push_back(place == 0 ? rpc_port_ : pairing_port_);
      auto& runtime = make_runtime(services());
      ASSERT_TRUE(ensure_hub_running(runtime, false, std::nullopt, std::nullopt));
      auto listening = records("listening");
      ASSERT_EQ(listening.size(), 1u);
      EXPECT_EQ(listening[0]["rpcPort"], rpc_port_);
      EXPECT_EQ(listening[0]["pairingPort"], pairing_port_);
      const auto token = desktop_bridge_token(runtime);
      ASSERT_TRUE(token.has_value());
      EXPECT_TRUE(probe_status(*token, rpc_port_));
      stop_hub(runtime);
    });
    // Two attempts: the one whose port was taken and the one that succeeded. More would mean that
    // a good attempt was thrown away.
    EXPECT_EQ(attempts_, 2) << "place " << place;
    ASSERT_EQ(tried.size(), 2u) << "place " << place;
    EXPECT_NE(tried[0], tried[1]) << "place " << place;
  }
}

}  // namespace
}  // namespace qv::hub_runtime
