// The program's start-up registers the hub runtime and the bridge's access to
// it; with the test seam's variable the stand-in hub it launches serves its
// desktop RPC on the given port and the bridge dials that port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "framework/headless/headless_host.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/loopback_tcp.h"
#include "support/scoped_environment.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using framework::App;
using framework::CommandResult;
using framework::HeadlessHost;
using nlohmann::json;

const ConfiguredProgram kDemo{config::kDemoApplicationIdentifier,
                              &config::generated::demo_client_files()};

std::uint16_t free_port() {
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  return listener->port();
}

// Runs a started application's loop on a thread of its own.
class Running {
 public:
  explicit Running(std::shared_ptr<App> app) : app_(std::move(app)) {
    auto& host = static_cast<HeadlessHost&>(app_->host());
    host.post([this] { ready_.set_value(); });
    thread_ = std::thread([this] { code_ = app_->run(); });
    ready_.get_future().wait();
  }
  ~Running() {
    app_->exit(0);
    thread_.join();
  }
  App& app() { return *app_; }
  CommandResult invoke(const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    app_->invoke("main", command, std::move(args),
                 [answer](CommandResult r) { answer->set_value(std::move(r)); });
    return future.get();
  }

 private:
  std::shared_ptr<App> app_;
  std::promise<void> ready_;
  std::thread thread_;
  int code_ = -1;
};

class HubTestSeam : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-hub-seam-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    // A machine whose adapters offer no LAN address: the hub is launched for
    // the desktop alone, so no fixed pairing port is bound.
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json");
    json machine = json::parse(in);
    machine["networkAdapters"] = json::array();
    std::ofstream(folder_ / "machine.json") << machine.dump();
    environment_.set("QV_SIMULATED_MACHINE", (folder_ / "machine.json").string());
    environment_.set("QV_STANDIN_RECORD", record_file().string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path record_file() const { return folder_ / "record.jsonl"; }

  std::variant<int, std::shared_ptr<App>> start_program(ServicePorts ports = {}) {
    StartOptions options;
    options.local_data_dir = folder_ / "data";
    options.resource_dir = fs::path(QV_BIN_DIR);
    options.out = &out_;
    options.err = &err_;
    ports.demo_hub = 0;
    options.ports = ports;
    return start(
        kDemo, [] { return std::make_unique<HeadlessHost>(); }, options);
  }
  std::shared_ptr<App> started_program(ServicePorts ports = {}) {
    auto started = start_program(ports);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<App>>(started)) << err_.str();
    return std::get<std::shared_ptr<App>>(started);
  }

  std::vector<json> records(std::string_view kind) const {
    std::vector<json> found;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("kind", "") == kind) found.push_back(entry);
    }
    return found;
  }

  test::ScopedEnvironment environment_;  // first: outlives every program started
  fs::path folder_;
  std::ostringstream out_, err_;
};

TEST_F(HubTestSeam, HubIsLaunchedOnTheGivenPortAndTheBridgeDialsIt) {
  const std::uint16_t port = free_port();
  environment_.set(std::string(kTestHubRpcPortVariable), std::to_string(port));
  auto app = started_program();
  Running running(app);
  auto runtime = app->state<hub_runtime::PairedKelnHubRuntime>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->desktop_rpc_port(), port);
  EXPECT_EQ(runtime->setup().hub_data_folder, folder_ / "data" / "paired-keln-helper");

  // The snapshot launches the hub, then finds no LAN address to pair on.
  auto snapshot = running.invoke("desktop_pairing_qr_snapshot", {{"forceRefresh", false}});
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().value("code", ""), "HUB_NETWORK_UNAVAILABLE") << snapshot.error();
  auto listening = records("listening");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0]["rpcPort"], port);
  EXPECT_EQ(listening[0]["pairingPort"], nullptr);

  // The bridge's access is registered and dials the same port.
  auto access = app->state<hub_bridge::HubRuntimeAccess>();
  ASSERT_TRUE(access);
  auto directory = hub_bridge::dispatch_bridge_action(*access, "staff-directory", json::object());
  ASSERT_TRUE(directory.has_value()) << directory.error().code;
  auto requests = records("request");
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().value("head", "").find("Host: 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(records("launch").size(), 1u);

  // Wrong argument kinds are refused before the body runs.
  auto refused = running.invoke("desktop_pairing_qr_snapshot", {{"forceRefresh", "yes"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_string()) << refused.error();
  hub_runtime::stop_hub(*runtime);
}

TEST_F(HubTestSeam, APortTheOptionsNameWinsOverTheVariable) {
  const std::uint16_t port = free_port();
  environment_.set(std::string(kTestHubRpcPortVariable), "1");
  auto app = started_program(ServicePorts{.hub_rpc = port});
  Running running(app);
  auto runtime = app->state<hub_runtime::PairedKelnHubRuntime>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->desktop_rpc_port(), port);
  hub_runtime::stop_hub(*runtime);
}

TEST_F(HubTestSeam, AValueThatIsNotAPortStopsTheStart) {
  for (const char* value : {"", "0", "65536", "43184x", "-1", " 43184"}) {
    environment_.set(std::string(kTestHubRpcPortVariable), value);
    err_.str("");
    auto started = start_program();
    ASSERT_TRUE(std::holds_alternative<int>(started)) << value;
    EXPECT_EQ(std::get<int>(started), 101) << value;
    EXPECT_EQ(err_.str(), "QV_TEST_HUB_RPC_PORT is not a port: " + std::string(value) + "\n");
  }
}

}  // namespace
}  // namespace qv::app
