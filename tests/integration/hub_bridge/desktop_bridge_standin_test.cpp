// The dispatcher against the stand-in hub service, started here as the program
// starts it (runtime executable, start script, data files, bridge token) on an
// ephemeral desktop RPC port, and killed and relaunched by the test's runtime.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/random.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/process.h"

namespace qv::hub_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string error_code(const BridgeResult& result) {
  if (result.has_value()) return "<success>";
  if (!result.error().payload) return result.error().code;
  return (*result.error().payload)["code"].get<std::string>();
}

std::vector<nlohmann::json> read_json_lines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// One stand-in hub with its data folder; every launch gets a new token, a new
// ephemeral port and its own record file.
class StandinHub {
 public:
  StandinHub() {
    std::string pattern = (fs::temp_directory_path() / "qv-bridge-hub-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "db");
    fs::create_directories(dir_ / "secrets");
    std::ofstream(dir_ / "secrets" / "security-pepper.bin", std::ios::binary)
        << *common::random_hex(16);  // 32 bytes
  }
  ~StandinHub() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Result<void> launch() {
    stop();
    ++launches_;
    token_ = *common::random_hex(32);
    record_ = dir_ / ("record-" + std::to_string(launches_) + ".jsonl");
    const fs::path resources = fs::path(QV_SOURCE_DIR) / "resources" / "paired-hub";
    platform::LaunchSpec spec;
    spec.program = resources / "quorvane-paired-hub.exe";
    spec.arguments = {(resources / "scripts" / "start-paired-synthetic-hub.mjs").string(),
                      "--db",
                      (dir_ / "db" / "paired-keln-hub.sqlite").string(),
                      "--security-db",
                      (dir_ / "db" / "paired-keln-security.sqlite").string(),
                      "--pepper-file",
                      (dir_ / "secrets" / "security-pepper.bin").string()};
    spec.working_folder = resources;
    spec.environment = {{"QV_DESKTOP_BRIDGE_TOKEN", token_},
                        {"QV_DESKTOP_CHANNEL", "stable"},
                        {"QV_STANDIN_RPC_PORT", "0"},
                        {"QV_STANDIN_PAIRING_PORT", "0"},
                        {"QV_STANDIN_RECORD", record_.string()},
                        {"NODE_OPTIONS", std::nullopt}};
    spec.stdin_source = platform::InputSource::pipe;
    auto child = platform::system_process_launcher().start(spec);
    if (!child) return std::unexpected(child.error());
    child_ = std::move(*child);
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      for (const auto& entry : read_json_lines(record_)) {
        if (entry.value("kind", "") == "listening") {
          port_ = entry["rpcPort"].get<std::uint16_t>();
          return {};
        }
      }
      if (auto ended = child_->try_wait(); ended && *ended) return fail("HUB_EXITED");
    }
    return fail("HUB_NOT_LISTENING");
  }

  bool running() {
    if (!child_) return false;
    auto ended = child_->try_wait();
    return ended && !*ended;
  }

  void kill() {
    if (!child_) return;
    (void)child_->kill();
    (void)child_->wait();
  }

  void stop() {
    if (!child_) return;
    child_->close_stdin();
    if (auto ended = child_->wait_for(5s); !ended || !*ended) kill();
    child_.reset();
  }

  // The desktop RPC requests the given launch (1, 2, ...) recorded.
  std::vector<nlohmann::json> requests(int launch) const {
    std::vector<nlohmann::json> out;
    for (auto& entry : read_json_lines(dir_ / ("record-" + std::to_string(launch) + ".jsonl"))) {
      if (entry.value("kind", "") == "request" && entry.value("service", "") == "rpc") {
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  int launches() const { return launches_; }

 private:
  fs::path dir_;
  fs::path record_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::string token_;
  std::uint16_t port_ = 0;
  int launches_ = 0;
};

// The hub runtime as the bridge sees it: (re)launches the stand-in when its
// process is gone. `between_ensure_and_send` runs after the token was handed
// out, the moment a hub can die under an exchange.
struct StandinRuntime {
  StandinHub hub;
  int ensure_calls = 0;
  std::function<void()> between_ensure_and_send;
  std::function<void()> on_ensure;

  HubRuntimeAccess access() {
    HubRuntimeAccess access;
    access.ensure_hub_running = [this]() -> Result<void> {
      ++ensure_calls;
      if (on_ensure) on_ensure();
      if (hub.running()) return {};
      if (auto launched = hub.launch(); !launched) {
        return fail_with_payload(nlohmann::json{{"code", "HUB_START_FAILED"}});
      }
      return {};
    };
    access.desktop_bridge_token = [this]() -> Result<std::string> {
      std::string token = hub.token();
      if (between_ensure_and_send) std::exchange(between_ensure_and_send, nullptr)();
      return token;
    };
    access.desktop_rpc_port = [this] { return hub.port(); };
    return access;
  }
};

struct StandinBridge : ::testing::Test {
  BridgeOrderLock order_lock{std::string(DESKTOP_BRIDGE_ORDER_FAILED)};
  journal::EditSessionSlot slot;
  StandinRuntime runtime;
  BridgeEnvironment env() {
    BridgeEnvironment env;
    env.order_lock = &order_lock;
    env.session_slot = &slot;
    return env;
  }
};

TEST_F(StandinBridge, OrderedActionSurvivesAHubKilledUnderIt) {
  auto access = runtime.access();
  auto first = dispatch_bridge_action(access, "staff-directory", nlohmann::json::object(), env());
  ASSERT_TRUE(first.has_value()) << error_code(first);
  const std::string first_token = runtime.hub.token();

  runtime.between_ensure_and_send = [&] { runtime.hub.kill(); };
  auto second = dispatch_bridge_action(access, "staff-directory", nlohmann::json::object(), env());

  ASSERT_TRUE(second.has_value()) << error_code(second);
  EXPECT_EQ((*second)["staffMembers"], (*first)["staffMembers"]);
  EXPECT_EQ(runtime.hub.launches(), 2);
  EXPECT_NE(runtime.hub.token(), first_token);
  EXPECT_EQ(runtime.ensure_calls, 3);
  EXPECT_EQ(runtime.hub.requests(1).size(), 1u);
  const auto retried = runtime.hub.requests(2);
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0]["token"], runtime.hub.token());
  EXPECT_EQ(retried[0]["path"], "/desktop/v1/rpc");
  EXPECT_EQ(retried[0]["body"], R"({"action":"staff-directory","contractVersion":1,"payload":{},)"
                                R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
}

TEST_F(StandinBridge, DirectActionIsNotRetried) {
  auto access = runtime.access();
  ASSERT_TRUE(dispatch_bridge_action(access, "status", nlohmann::json::object(), env()));

  runtime.between_ensure_and_send = [&] { runtime.hub.kill(); };
  auto result =
      dispatch_bridge_action(access, "store-support-site", nlohmann::json::object(), env());

  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_UNAVAILABLE");
  EXPECT_EQ(runtime.ensure_calls, 2);
  EXPECT_EQ(runtime.hub.launches(), 1);
}

TEST_F(StandinBridge, AFailedLockHolderFailsOrderedActionsOnly) {
  auto access = runtime.access();
  runtime.on_ensure = [] { throw std::runtime_error("hub runtime failed"); };
  EXPECT_THROW((void)dispatch_bridge_action(access, "staff-directory", {}, env()),
               std::runtime_error);
  runtime.on_ensure = nullptr;

  EXPECT_EQ(error_code(dispatch_bridge_action(access, "staff-directory", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "app-session-status", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  // Direct actions still reach the hub, which answers them itself.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "store-support-site", {}, env())),
            "HQ_NOT_CONFIGURED");
  auto recorded = runtime.hub.requests(1);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0]["body"].get<std::string>().find("\"store-support-site\""),
            std::string::npos);
}

TEST_F(StandinBridge, SignInAndSessionStatusDriveTheEditSessionSlot) {
  auto access = runtime.access();
  auto signed_in = dispatch_bridge_action(
      access, "authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}, env());
  ASSERT_TRUE(signed_in.has_value()) << error_code(signed_in);
  // "authenticate" reports the session but does not fill the slot.
  EXPECT_FALSE(journal::require_edit_session(slot, 0).has_value());

  ASSERT_TRUE(dispatch_bridge_action(access, "app-session-status", {}, env()).has_value());
  auto session = journal::require_edit_session(slot, 0);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->actorId, "STAFF-DEMO-DIRECTOR");
  EXPECT_EQ(session->storeId, "STORE-DEFAULT");
  EXPECT_EQ(session->role, "director");

  ASSERT_TRUE(dispatch_bridge_action(access, "logout", {}, env()).has_value());
  EXPECT_FALSE(journal::require_edit_session(slot, 0).has_value());
}

TEST_F(StandinBridge, ReadinessProbeAgainstTheStandin) {
  ASSERT_TRUE(runtime.hub.launch().has_value());
  EXPECT_TRUE(probe_desktop_rpc(runtime.hub.token(), runtime.hub.port()));
  EXPECT_FALSE(probe_desktop_rpc(std::string(64, '0'), runtime.hub.port()));
  EXPECT_FALSE(probe_desktop_rpc(std::nullopt, runtime.hub.port()));
  const auto recorded = runtime.hub.requests(1);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["body"],
            R"({"action":"status","contractVersion":1,"payload":{"readinessProbe":true},)"
            R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
}

}  // namespace
}  // namespace qv::hub_bridge
