// The program's start-up registers the hub runtime and the bridge's access to
// it; with the test seams' variables the stand-in hub it launches serves its
// desktop RPC on the given port and the bridge dials that port, and the demo
// hub listens on the port given to it. With the listener log's variable every
// listener a page adds is written to the start's error stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "support/json_lines.h"
#include "support/left_processes.h"
#include "support/load_scale.h"
#include "support/ports.h"
#include "support/running_program.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using framework::App;
using nlohmann::json;

const ConfiguredProgram kDemo{config::kDemoApplicationIdentifier,
                              &config::generated::demo_client_files()};

class HubTestSeam : public testing::Test {
 protected:
  void SetUp() override {
    // A machine whose adapters offer no LAN address: the hub is launched for
    // the desktop alone, so no fixed pairing port is bound.
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json");
    json machine = json::parse(in);
    machine["networkAdapters"] = json::array();
    std::ofstream(folder_ / "machine.json") << machine.dump();
    environment_.set("QV_SIMULATED_MACHINE", (folder_ / "machine.json").string());
    environment_.set("QV_STANDIN_RECORD", record_file().string());
  }
  fs::path record_file() const { return folder_ / "record.jsonl"; }

  // The demo hub binds any free port unless a test leaves it to the seam.
  std::variant<int, std::shared_ptr<App>> start_program(ServicePorts ports = {.demo_hub = 0}) {
    StartOptions options;
    options.local_data_dir = folder_ / "data";
    options.resource_dir = fs::path(QV_BIN_DIR);
    options.out = &out_;
    options.err = &err_;
    options.ports = ports;
    return start(kDemo, test::headless_hosts(), options);
  }
  std::shared_ptr<App> started_program(ServicePorts ports = {.demo_hub = 0}) {
    auto started = start_program(ports);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<App>>(started)) << err_.str();
    return std::get<std::shared_ptr<App>>(started);
  }

  std::vector<json> records(std::string_view kind) const {
    return test::json_lines_of_kind(record_file(), kind);
  }

  // A program whose hub was launched (by a pairing snapshot) on a free port
  // given through the test seam's variable, and the snapshot's error. When
  // the stand-in hub finds that port in use, it starts again on another
  // (`tried`: the ports it was given).
  struct LaunchedHub {
    std::shared_ptr<App> app;
    std::unique_ptr<test::RunningProgram> running;
    json snapshot_error;
  };
  std::expected<LaunchedHub, std::string> launch_hub_on_free_port(
      std::vector<std::uint16_t>* tried = nullptr) {
    return test::on_free_ports(
        1,
        [&](const std::vector<std::uint16_t>& ports)
            -> std::expected<LaunchedHub, test::PortTaken> {
          if (tried) tried->push_back(ports[0]);
          // A start again reads only its own hub's record.
          fs::remove(record_file());
          environment_.set(std::string(kTestHubRpcPortVariable), std::to_string(ports[0]));
          LaunchedHub hub{started_program(), nullptr, nullptr};
          hub.running = std::make_unique<test::RunningProgram>(hub.app);
          auto snapshot =
              hub.running->invoke("main", "desktop_pairing_qr_snapshot", {{"forceRefresh", false}});
          if (!snapshot) hub.snapshot_error = snapshot.error();
          if (auto taken = test::standin_port_taken(record_file(), {{"hub RPC", ports[0]}})) {
            if (auto runtime = hub.app->state<hub_runtime::PairedKelnHubRuntime>()) {
              hub_runtime::stop_hub(*runtime);
            }
            return std::unexpected(*taken);
          }
          return hub;
        });
  }

  // A program whose demo hub listens on a free port given through the test
  // seam's variable; when it cannot listen there, it starts again on another.
  struct ListeningDemoHub {
    std::shared_ptr<App> app;
    std::unique_ptr<test::RunningProgram> running;
    std::uint16_t port = 0;
  };
  std::expected<ListeningDemoHub, std::string> demo_hub_on_free_port(
      std::vector<std::uint16_t>* tried = nullptr) {
    return test::on_free_ports(
        1,
        [&](const std::vector<std::uint16_t>& ports)
            -> std::expected<ListeningDemoHub, test::PortTaken> {
          if (tried) tried->push_back(ports[0]);
          environment_.set(std::string(kTestDemoHubPortVariable), std::to_string(ports[0]));
          ListeningDemoHub started{started_program(ServicePorts{}), nullptr, ports[0]};
          started.running = std::make_unique<test::RunningProgram>(started.app);
          auto demo_hub = started.app->state<hub_runtime::SyntheticHubHandle>();
          if (!demo_hub)
            return std::unexpected(test::PortTaken{"demo hub", ports[0], "no demo hub"});
          if (demo_hub->wait_listening(test::scaled_limit(std::chrono::seconds(30))) != ports[0]) {
            return std::unexpected(
                test::PortTaken{"demo hub", ports[0], "the demo hub could not listen there"});
          }
          return started;
        });
  }

  test::ScopedEnvironment environment_;  // first: outlives every program started
  test::TempFolder temp_{"hub-seam"};
  const fs::path folder_ = temp_.path();
  std::ostringstream out_, err_;
  // The hubs the programs launched write into the folder until they end.
  test::LeftProcesses left_;
};

TEST_F(HubTestSeam, HubIsLaunchedOnTheGivenPortAndTheBridgeDialsIt) {
  auto launched = launch_hub_on_free_port();
  ASSERT_TRUE(launched) << launched.error();
  auto& app = launched->app;
  auto runtime = app->state<hub_runtime::PairedKelnHubRuntime>();
  ASSERT_TRUE(runtime);
  const std::uint16_t port = runtime->desktop_rpc_port();
  EXPECT_EQ(std::getenv(std::string(kTestHubRpcPortVariable).c_str()), std::to_string(port));
  EXPECT_EQ(runtime->setup().hub_data_folder, folder_ / "data" / "paired-keln-helper");
  EXPECT_EQ(launched->snapshot_error.value("code", ""), "HUB_NETWORK_UNAVAILABLE")
      << launched->snapshot_error;
  auto listening = records("listening");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0]["rpcPort"], port);
  EXPECT_EQ(listening[0]["pairingPort"], nullptr);

  // The bridge's access is registered and dials the same port.
  auto access = app->state<hub_wire::HubRuntimeAccess>();
  ASSERT_TRUE(access);
  auto directory = hub_bridge::dispatch_bridge_action(*access, "staff-directory", json::object());
  ASSERT_TRUE(directory.has_value()) << directory.error().code;
  auto requests = records("request");
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().value("head", "").find("Host: 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(records("launch").size(), 1u);

  // Wrong argument kinds are refused before the body runs.
  auto refused =
      launched->running->invoke("main", "desktop_pairing_qr_snapshot", {{"forceRefresh", "yes"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_string()) << refused.error();
  hub_runtime::stop_hub(*runtime);
}

TEST_F(HubTestSeam, APortTheOptionsNameWinsOverTheVariable) {
  const std::uint16_t port = test::free_port();
  environment_.set(std::string(kTestHubRpcPortVariable), "1");
  auto app = started_program(ServicePorts{.demo_hub = 0, .hub_rpc = port});
  test::RunningProgram running(app);
  auto runtime = app->state<hub_runtime::PairedKelnHubRuntime>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->desktop_rpc_port(), port);
  hub_runtime::stop_hub(*runtime);
}

TEST_F(HubTestSeam, TheDemoHubListensOnTheGivenPort) {
  auto started = demo_hub_on_free_port();
  ASSERT_TRUE(started) << started.error();
  auto demo_hub = started->app->state<hub_runtime::SyntheticHubHandle>();
  ASSERT_TRUE(demo_hub);
  EXPECT_EQ(demo_hub->wait_listening(std::chrono::seconds(30)), started->port);
}

// A port the test picked is taken by another process before the program's
// hub or demo hub binds it: the program starts again on another port.
TEST_F(HubTestSeam, APortTakenBeforeTheHubsBoundItIsLeftForAnother) {
  std::vector<std::uint16_t> tried;
  test::take_next_pick(0);
  {
    auto launched = launch_hub_on_free_port(&tried);
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_EQ(tried.size(), 2u);
    auto listening = records("listening");
    ASSERT_EQ(listening.size(), 1u);
    EXPECT_EQ(listening[0]["rpcPort"], tried[1]);
    hub_runtime::stop_hub(*launched->app->state<hub_runtime::PairedKelnHubRuntime>());
  }
  tried.clear();
  test::take_next_pick(0);
  testing::internal::CaptureStderr();
  auto demo = demo_hub_on_free_port(&tried);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(demo) << demo.error();
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(demo->port, tried[1]);
  // The demo hub says why it serves nothing.
  EXPECT_NE(said.find("the demo hub could not listen on port " + std::to_string(tried[0]) + ": "),
            std::string::npos)
      << said;
}

TEST_F(HubTestSeam, AValueThatIsNotAPortStopsTheStart) {
  for (const std::string_view variable : {kTestHubRpcPortVariable, kTestDemoHubPortVariable}) {
    for (const char* value : {"", "0", "65536", "43184x", "-1", " 43184"}) {
      test::ScopedEnvironment environment;
      environment.set(std::string(variable), value);
      err_.str("");
      auto started = start_program(ServicePorts{});
      ASSERT_TRUE(std::holds_alternative<int>(started)) << variable << "=" << value;
      EXPECT_EQ(std::get<int>(started), 101) << variable << "=" << value;
      EXPECT_EQ(err_.str(), std::string(variable) + " is not a port: " + value + "\n");
    }
  }
}

// The lines of `text` the listener log wrote.
std::vector<std::string> listener_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kListenerLine)) lines.push_back(line);
  }
  return lines;
}

TEST_F(HubTestSeam, TheListenerLogWritesEveryListenerAPageAdds) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      // A window's second listener of an event is written too.
      {"1",
       {"listening: main desktop-host-exit-requested", "listening: main desktop-work-exit-probe",
        "listening: main desktop-host-exit-requested"}},
  };
  for (const auto& c : cases) {
    test::ScopedEnvironment environment;
    if (c.value) environment.set(std::string(kTestListenerLogVariable), *c.value);
    err_.str("");
    auto app = started_program();
    {
      test::RunningProgram running(app);
      for (const auto& [event, handler] :
           {std::pair{"desktop-host-exit-requested", 1}, std::pair{"desktop-work-exit-probe", 2},
            std::pair{"desktop-host-exit-requested", 3}}) {
        auto listened = running.invoke("main", "plugin:event|listen",
                                       json{{"event", event}, {"handler", handler}});
        ASSERT_TRUE(listened.has_value()) << listened.error();
      }
    }
    EXPECT_EQ(listener_lines(err_.str()), c.lines) << c.value.value_or("unset");
  }
}

TEST_F(HubTestSeam, AListenerLogValueOtherThanOneStopsTheStart) {
  for (const char* value : {"", "0", "yes", "1 ", "11"}) {
    test::ScopedEnvironment environment;
    environment.set(std::string(kTestListenerLogVariable), value);
    err_.str("");
    auto started = start_program();
    ASSERT_TRUE(std::holds_alternative<int>(started)) << value;
    EXPECT_EQ(std::get<int>(started), 101) << value;
    EXPECT_EQ(err_.str(), std::string(kTestListenerLogVariable) + " is not 1: " + value + "\n");
  }
}

}  // namespace
}  // namespace qv::app
