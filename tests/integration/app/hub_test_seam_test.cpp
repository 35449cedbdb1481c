// The program's start-up registers the hub runtime and the bridge's access to
// it; with the test seams' variables the stand-in hub it launches serves its
// desktop RPC on the given port and the bridge dials that port, and the demo
// hub listens on the port given to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "support/json_lines.h"
#include "support/left_processes.h"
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

  test::ScopedEnvironment environment_;  // first: outlives every program started
  test::TempFolder temp_{"hub-seam"};
  const fs::path folder_ = temp_.path();
  std::ostringstream out_, err_;
  // The hubs the programs launched write into the folder until they end.
  test::LeftProcesses left_;
};

TEST_F(HubTestSeam, HubIsLaunchedOnTheGivenPortAndTheBridgeDialsIt) {
  const std::uint16_t port = test::free_port();
  environment_.set(std::string(kTestHubRpcPortVariable), std::to_string(port));
  auto app = started_program();
  test::RunningProgram running(app);
  auto runtime = app->state<hub_runtime::PairedKelnHubRuntime>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->desktop_rpc_port(), port);
  EXPECT_EQ(runtime->setup().hub_data_folder, folder_ / "data" / "paired-keln-helper");

  // The snapshot launches the hub, then finds no LAN address to pair on.
  auto snapshot = running.invoke("main", "desktop_pairing_qr_snapshot", {{"forceRefresh", false}});
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().value("code", ""), "HUB_NETWORK_UNAVAILABLE") << snapshot.error();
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
  auto refused = running.invoke("main", "desktop_pairing_qr_snapshot", {{"forceRefresh", "yes"}});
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
  const std::uint16_t port = test::free_port();
  environment_.set(std::string(kTestDemoHubPortVariable), std::to_string(port));
  auto app = started_program(ServicePorts{});
  test::RunningProgram running(app);
  auto demo_hub = app->state<hub_runtime::SyntheticHubHandle>();
  ASSERT_TRUE(demo_hub);
  EXPECT_EQ(demo_hub->wait_listening(std::chrono::seconds(30)), port);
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

}  // namespace
}  // namespace qv::app
