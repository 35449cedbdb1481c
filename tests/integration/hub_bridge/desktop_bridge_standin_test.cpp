// The dispatcher against the stand-in hub service, started as the program
// starts it on an ephemeral desktop RPC port, and killed and relaunched by the
// test's runtime.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "hub_bridge/desktop_paired_hub.h"
#include "support/standin_hub.h"

namespace qv::hub_bridge {
namespace {

using test::StandinHub;

// Runs bridge actions through dispatch_bridge_action against a launched hub process and checks
// what happens when that hub dies, when starting it throws, and when the session changes.
// StandinRuntime supplies the launch, token and port callbacks and lets a test hook in between
// them, while the StandinBridge fixture holds the order lock and the edit session slot that
// successive actions in one test share. Tests compare the result with the hub's own record of
// requests, which is kept per launch and counted from 1. This helper prefers the code inside an
// error's payload and falls back to the plain error code.
std::string error_code(const hub_wire::BridgeResult& result) {
  if (result.has_value()) return "<success>";
  if (!result.error().payload) return result.error().code;
  return (*result.error().payload)["code"].get<std::string>();
}

// The hub runtime as the bridge sees it: (re)launches the stand-in when its
// process is gone. `between_ensure_and_send` runs after the token was handed
// out, the moment a hub can die under an exchange.
struct StandinRuntime {
  // The callbacks from access() capture this object by pointer, so it must outlive them and stay
  // where it is.
  StandinHub hub;
  int ensure_calls = 0;
  std::function<void()> between_ensure_and_send;
  std::function<void()> on_ensure;

  hub_wire::HubRuntimeAccess access() {
    hub_wire::HubRuntimeAccess access;
    access.ensure_hub_running = [this]() -> Result<void> {
      // Counted before the hook and the running check, so calls that throw or find the hub already
      // up are included.
      ++ensure_calls;
      if (on_ensure) on_ensure();
      if (hub.running()) return {};
      if (auto launched = hub.launch(); !launched) {
        return fail_with_payload(nlohmann::json{{"code", "HUB_START_FAILED"}});
      }
      return {};
    };
    access.desktop_bridge_token = [this]() -> Result<std::string> {
      // The token is copied before the hook runs. If the hook kills the hub, the dispatcher still
      // leaves with the dead process's token.
      std::string token = hub.token();
      // The exchange empties the hook before calling it, so it fires once. Without that, a retry
      // would have its relaunched hub killed as well.
      if (between_ensure_and_send) std::exchange(between_ensure_and_send, nullptr)();
      return token;
    };
    // Read at call time, because a relaunched hub may listen on another port.
    access.desktop_rpc_port = [this] { return hub.port(); };
    return access;
  }
};

struct StandinBridge : ::testing::Test {
  // One lock for the whole test: env() hands out its address each time, so a failure recorded by
  // one action is seen by the next.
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

  // Sequence for the second dispatch: ensure finds the hub running, the token is handed out, the
  // hub is killed, the send fails, then a second ensure relaunches it and the action is sent
  // again.
  runtime.between_ensure_and_send = [&] { runtime.hub.kill(); };
  auto second = dispatch_bridge_action(access, "staff-directory", nlohmann::json::object(), env());

  ASSERT_TRUE(second.has_value()) << error_code(second);
  EXPECT_EQ((*second)["staffMembers"], (*first)["staffMembers"]);
  EXPECT_EQ(runtime.hub.launches(), 2);
  EXPECT_NE(runtime.hub.token(), first_token);
  // One call for the first action and two for the second, before the kill and before the retry.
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
  // Brings the hub up first, so the kill below hits a running process.
  ASSERT_TRUE(dispatch_bridge_action(access, "status", nlohmann::json::object(), env()));

  runtime.between_ensure_and_send = [&] { runtime.hub.kill(); };
  auto result =
      dispatch_bridge_action(access, "store-support-site", nlohmann::json::object(), env());

  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_UNAVAILABLE");
  // One ensure per dispatch and still a single launch: the failed send did not lead to another
  // round.
  EXPECT_EQ(runtime.ensure_calls, 2);
  EXPECT_EQ(runtime.hub.launches(), 1);
}

TEST_F(StandinBridge, AFailedLockHolderFailsOrderedActionsOnly) {
  auto access = runtime.access();
  // Throws before the launch, so no hub process exists yet when the ordered action fails.
  runtime.on_ensure = [] { throw std::runtime_error("hub runtime failed"); };
  EXPECT_THROW((void)dispatch_bridge_action(access, "staff-directory", {}, env()),
               std::runtime_error);
  runtime.on_ensure = nullptr;

  // The hook is gone by now, so this error comes from the shared order lock and not from the
  // runtime.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "staff-directory", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "app-session-status", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  // Direct actions still reach the hub, which answers them itself.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "store-support-site", {}, env())),
            "HQ_NOT_CONFIGURED");
  auto recorded = runtime.hub.requests(1);
  // The single entry is the direct action; the refused ordered ones sent nothing.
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

  // Reading the session status is what fills the slot, and the logout below empties it again.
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
  EXPECT_TRUE(hub_wire::probe_desktop_rpc(runtime.hub.token(), runtime.hub.port()));
  EXPECT_FALSE(hub_wire::probe_desktop_rpc(std::string(64, '0'), runtime.hub.port()));
  EXPECT_FALSE(hub_wire::probe_desktop_rpc(std::nullopt, runtime.hub.port()));
  const auto recorded = runtime.hub.requests(1);
  // Three probes but two requests: one of the negative results was reached without a request
  // arriving at the hub.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["body"],
            R"({"action":"status","contractVersion":1,"payload":{"readinessProbe":true},)"
            R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
}

}  // namespace
}  // namespace qv::hub_bridge
