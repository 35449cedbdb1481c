// The command-facing entry: the blocking-pool hand-off and the task failure.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "support/scripted_http_server.h"

namespace qv::hub_bridge {
namespace {

using testing::http_answer;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// The pid keeps parallel test processes apart; the tests within one process share the identifier.
std::shared_ptr<framework::App> headless_app() {
  framework::AppConfig config;
  config.identifier = "org.example.qv-bridge-test-" + std::to_string(::getpid());
  config.product_name = "Test";
  config.version = "0.0.1";
  return framework::App::create(std::make_unique<framework::HeadlessHost>(), std::move(config));
}

TEST(CallDesktopBridge, RunsTheDispatcherOnTheBlockingPool) {
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, R"({"result":"done"})"))});
  auto app = headless_app();
  bool on_blocking_thread = false;
  auto access = std::make_shared<hub_wire::HubRuntimeAccess>();
  // The dispatcher calls this hook itself, so the thread seen here is the one the dispatcher runs
  // on. The flag and the server are captured by reference and must outlive the call.
  access->ensure_hub_running = [&]() -> Result<void> {
    on_blocking_thread = framework::TaskRuntime::on_blocking_thread();
    return {};
  };
  access->desktop_bridge_token = []() -> Result<std::string> { return std::string(64, 'c'); };
  access->desktop_rpc_port = [&] { return server.port(); };
  // The bridge call finds the hub runtime through this registration; the next test leaves it out
  // to provoke the failure.
  ASSERT_TRUE(app->manage(access));

  auto result = call_desktop_bridge(*app, "sync-pull", nlohmann::json::object());

  ASSERT_TRUE(result.has_value());
  // The caller gets the content of the reply's "result" member, not the whole body.
  EXPECT_EQ(*result, "done");
  EXPECT_TRUE(on_blocking_thread);
}

// The exception does not reach the caller; it comes back as an error with a fixed payload,
// compared here as a whole, so an added or missing key fails too.
TEST(CallDesktopBridge, ATaskWithoutAResultAnswersTheTaskFailure) {
  auto app = headless_app();  // no hub runtime registered: the task ends by an exception
  auto result = call_desktop_bridge(*app, "staff-directory", nlohmann::json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(*result.error().payload,
            (nlohmann::json{{"code", "DESKTOP_BRIDGE_TASK_FAILED"},
                            {"message", "PC 브리지 작업이 중단되었습니다."},
                            {"realCustomerDataAllowed", false},
                            {"syntheticDataOnly", true}}));
}

}  // namespace
}  // namespace qv::hub_bridge
