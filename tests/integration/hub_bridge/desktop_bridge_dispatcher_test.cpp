// The dispatcher with a scripted hub runtime and a scripted peer: allow-list,
// slot clearing, ordered and direct paths, the single retry, the failed lock.
#include <gtest/gtest.h>

#include <thread>

#include "hub_bridge/desktop_paired_hub.h"
#include "support/scripted_http_server.h"

namespace qv::hub_bridge {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// The two tokens differ so that a relaunched hub can be told from the first one, both by the
// dispatcher and in the recorded request headers.
const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'b');

// The code in the payload takes precedence; the error's own code is used only when there is no
// payload. Success gives a marker that equals no error code, so a comparison with an expected code
// fails readably.
std::string error_code(const hub_wire::BridgeResult& result) {
  if (result.has_value()) return "<success>";
  if (!result.error().payload) return result.error().code;
  return (*result.error().payload)["code"].get<std::string>();
}

// Port 0 lets the system pick a free port. Once the listener is closed nothing accepts there, so a
// connection is refused at once and the dispatcher sees an unavailable hub.
std::uint16_t closed_port() {
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  const auto port = listener->port();
  listener->close();
  return port;
}

// A hub runtime whose launches are scripted: each `ensure_hub_running` call
// moves to the next (token, port) launch in `launches`, and stays on the last.
struct ScriptedRuntime {
  struct Launch {
    std::string token;
    std::uint16_t port;
  };
  std::vector<Launch> launches;
  // Index into launches, which must hold at least one entry because the token and the port are
  // both read through it.
  std::size_t current = 0;
  int ensure_calls = 0;
  std::function<void()> on_ensure;  // runs first in ensure_hub_running

  // The returned functions capture this, so the runtime must outlive the access and stay where it
  // is. In return, a test can change on_ensure after access() and the change takes effect.
  hub_wire::HubRuntimeAccess access() {
    hub_wire::HubRuntimeAccess access;
    access.ensure_hub_running = [this]() -> Result<void> {
      if (on_ensure) on_ensure();
      // The first call stays on launch 0. With two launches, call 2 moves to index 1 and call 3
      // stays there. If on_ensure throws, neither the count nor the index changes.
      if (ensure_calls++ > 0 && current + 1 < launches.size()) ++current;
      return {};
    };
    access.desktop_bridge_token = [this]() -> Result<std::string> {
      return launches[current].token;
    };
    access.desktop_rpc_port = [this] { return launches[current].port; };
    return access;
  }
};

// Each test gets a new fixture, so a lock that has failed or a slot that was filled in one test
// does not carry over to the next.
struct Dispatcher : ::testing::Test {
  // The lock is given the error code that ordered actions report once a holder has failed.
  BridgeOrderLock order_lock{std::string(DESKTOP_BRIDGE_ORDER_FAILED)};
  journal::EditSessionSlot slot;
  // Each call builds a new environment, but the pointers lead to the same lock and slot, so state
  // carries over between the dispatches of one test.
  BridgeEnvironment env() {
    BridgeEnvironment env;
    env.order_lock = &order_lock;
    env.session_slot = &slot;
    // The silent peer is only given up after a read timeout, so a small unit keeps that case
    // short.
    env.rpc.read_timeout_unit = 20ms;
    return env;
  }
  void fill_slot() {
    // The slot is filled through the journal's own function, with a session action and a signed-in
    // result, rather than by setting its content directly.
    journal::apply_app_session_state("suite-activity", signed_in_result(), slot);
    ASSERT_TRUE(slot_filled());
  }
  bool slot_filled() { return journal::require_edit_session(slot, 0).has_value(); }
  // The deadline lies far in the future so that the session does not count as idle, whenever the
  // tests run.
  static nlohmann::json signed_in_result() {
    return {{"authenticated", true},
            {"state", "active"},
            {"idleDeadline", "2999-01-01T00:00:00Z"},
            {"actor",
             {{"staffId", "S"},
              {"storeId", "T"},
              {"role", "director"},
              {"employmentState", "active"}}}};
  }
};

TEST_F(Dispatcher, RefusedActionsTouchNothing) {
  ScriptedRuntime runtime{{{kTokenA, closed_port()}}};
  auto access = runtime.access();
  fill_slot();
  // Most of these are near misses: wrong case, a space before or after, the bare "benefit-" prefix
  // and an unknown ending. They show that names are matched exactly and that the prefix alone
  // admits nothing.
  for (const auto* action : {"workroom-pull", "workroom-push", "Status", " status", "status ",
                             "benefit-", "benefit-PULL", "benefit-other", "pull"}) {
    EXPECT_EQ(error_code(dispatch_bridge_action(access, action, nlohmann::json::object(), env())),
              "DESKTOP_BRIDGE_UNSUPPORTED_ACTION")
        << action;
  }
  // No ensure call and a slot still filled show that the refusal comes before both the launch and
  // the clearing.
  EXPECT_EQ(runtime.ensure_calls, 0);
  EXPECT_TRUE(slot_filled());
}

TEST_F(Dispatcher, AllowListAcceptsEveryListedAction) {
  for (const auto* action :
       {"status", "app-session-bind-process", "central-email-entry", "voice-delete-preview",
        "emergency-manage", "archive", "update-startup-observe", "android-install-portal-status",
        "customer-data-request-native-result", "benefit-snapshot"}) {
    EXPECT_TRUE(hub_wire::check_bridge_action(action).has_value()) << action;
  }
}

TEST_F(Dispatcher, PathAndClearingRules) {
  // A direct action bypasses the order lock; a clearing one empties the edit session slot before
  // the hub is asked. The two are independent: "authenticate" clears but is ordered,
  // "store-self-registration" is direct but does not clear.
  struct Case {
    std::string action;
    nlohmann::json payload;
    bool direct;
    bool clears;
  };
  // For several actions the payload decides: "email-login" is direct and clearing with "resume" or
  // "login", but neither with "request-code". An array payload has no "action" to read and must
  // give the plain ordered case, not an error. "business-exchange" is judged by the action nested
  // under "request".
  const std::vector<Case> cases = {
      {"status", nlohmann::json::object(), false, false},
      {"authenticate", nlohmann::json::object(), false, true},
      {"logout", nlohmann::json::object(), false, true},
      {"authenticate-account", nlohmann::json::object(), true, true},
      {"account-closure", {{"action", "close"}}, true, true},
      {"account-closure", {{"action", "retry"}}, true, true},
      {"account-closure", {{"action", "status"}}, true, false},
      {"email-login", {{"action", "resume"}}, true, true},
      {"email-login", {{"action", "login"}}, true, true},
      {"email-login", {{"action", "request-code"}}, false, false},
      {"email-login", nlohmann::json::array(), false, false},
      {"social-login", {{"action", "finish"}}, true, true},
      {"social-login", {{"action", "start"}}, true, false},
      {"manage-staff", {{"action", "director-recovery-email-verify"}}, true, false},
      {"manage-staff", {{"action", "create"}}, false, false},
      {"business-exchange", {{"request", {{"action", "directory.recovery.email"}}}}, true, false},
      {"store-self-registration", nlohmann::json::object(), true, false},
      {"update-install-prepare", nlohmann::json::object(), true, false},
      {"update-startup-observe", nlohmann::json::object(), false, false},
      {"benefit-pull", nlohmann::json::object(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub_wire::is_direct_bridge_action(c.action, c.payload), c.direct)
        << c.action << c.payload;
    EXPECT_EQ(hub_wire::clears_edit_session_before(c.action, c.payload), c.clears)
        << c.action << c.payload;
  }
}

TEST_F(Dispatcher, OrderedRetryGoesToTheRelaunchedHubOnce) {
  ScriptedHttpServer relaunched(
      {ScriptedReply::answer(http_answer(200, R"({"ok":true,"result":{"staff":[]}})"))});
  // The first launch's process is gone; the retry's ensure relaunches it.
  ScriptedRuntime runtime{{{kTokenA, closed_port()}, {kTokenB, relaunched.port()}}};
  auto access = runtime.access();
  auto result = dispatch_bridge_action(access, "staff-directory", nlohmann::json::object(), env());

  ASSERT_TRUE(result.has_value()) << error_code(result);
  EXPECT_EQ(*result, (nlohmann::json{{"staff", nlohmann::json::array()}}));
  // The first ensure yields token A and a closed port, the second yields token B and the live
  // server. The changed token is what lets the request go out again.
  EXPECT_EQ(runtime.ensure_calls, 2);
  ASSERT_EQ(relaunched.requests().size(), 1u);
  // The retry must read the token again; sending token A to the relaunched hub would fail here.
  EXPECT_NE(relaunched.requests()[0].find("X-QV-Desktop-Token: " + kTokenB + "\r\n"),
            std::string::npos);
}

TEST_F(Dispatcher, OrderedUnavailableWithTheSameTokenReturnsTheFirstError) {
  // With a single launch the second ensure returns the same token, so there is no new hub to try
  // and the first error stands. The two ensure calls show that the token is compared only after
  // the second one.
  ScriptedRuntime runtime{{{kTokenA, closed_port()}}};
  auto access = runtime.access();
  auto result = dispatch_bridge_action(access, "staff-directory", nlohmann::json::object(), env());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_UNAVAILABLE");
  EXPECT_EQ(runtime.ensure_calls, 2);
}

TEST_F(Dispatcher, OrderedFailuresOtherThanUnavailableAreNotRetried) {
  for (auto reply :
       {ScriptedReply::silence(),
        ScriptedReply::answer(http_answer(401, R"({"errorCode":"DESKTOP_BRIDGE_AUTH_FAILED"})"))}) {
    ScriptedHttpServer server({reply});
    // A second launch with another token is on offer, so a wrong retry would have somewhere to go.
    // Both launches share the port, so it would also show up as a second connection.
    ScriptedRuntime runtime{{{kTokenA, server.port()}, {kTokenB, server.port()}}};
    auto access = runtime.access();
    auto result = dispatch_bridge_action(access, "sync-pull", nlohmann::json::object(), env());
    EXPECT_NE(error_code(result), "<success>");
    EXPECT_EQ(runtime.ensure_calls, 1);
    EXPECT_EQ(server.connections(), 1u);
  }
}

TEST_F(Dispatcher, RuntimeErrorsPassUnchanged) {
  const nlohmann::json hub_error = {{"code", "HUB_BRIDGE_TOKEN_UNAVAILABLE"}, {"message", "x"}};
  hub_wire::HubRuntimeAccess access;
  access.ensure_hub_running = []() -> Result<void> { return {}; };
  access.desktop_bridge_token = [&]() -> Result<std::string> {
    return fail_with_payload(hub_error);
  };
  access.desktop_rpc_port = [] { return std::uint16_t{1}; };
  // One ordered and one direct action, since both paths have to hand the runtime's payload on
  // untouched.
  for (const auto* action : {"status", "archive"}) {
    auto result = dispatch_bridge_action(access, action, nlohmann::json::object(), env());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(*result.error().payload, hub_error) << action;
  }
}

TEST_F(Dispatcher, DirectUnavailableIsNotRetried) {
  // This server would answer with success, so a retry would show both in the result and in the
  // connection count.
  ScriptedHttpServer relaunched({ScriptedReply::answer(http_answer(200, R"({"result":1})"))});
  ScriptedRuntime runtime{{{kTokenA, closed_port()}, {kTokenB, relaunched.port()}}};
  auto access = runtime.access();
  auto result =
      dispatch_bridge_action(access, "store-support-site", nlohmann::json::object(), env());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_UNAVAILABLE");
  EXPECT_EQ(runtime.ensure_calls, 1);
  EXPECT_EQ(relaunched.connections(), 0u);
}

TEST_F(Dispatcher, DirectActionsDoNotWaitForTheOrderLock) {
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, R"({"result":"direct"})"))});
  ScriptedRuntime runtime{{{kTokenA, server.port()}}};
  auto access = runtime.access();
  // The lock stays held by this same thread until the test ends, so an action that waited for it
  // would never return.
  auto held = order_lock.lock();  // an ordered exchange in progress
  ASSERT_TRUE(held.has_value());
  auto result = dispatch_bridge_action(access, "email-login", {{"action", "resume"}}, env());
  // On failure value_or gives a JSON null, so the comparison fails without reading a missing
  // value.
  EXPECT_EQ(result.value_or(nullptr), "direct");
}

TEST_F(Dispatcher, SessionSlotFollowsTheSessionActions) {
  // This result is served to "status". Had that action written the slot, the signed-out session
  // would have emptied it and the check after it would fail.
  const nlohmann::json signed_out = {{"authenticated", false}, {"state", "closed"}};
  // Three replies serve four requests: the test relies on the last one being repeated, so
  // "authenticate" gets SESSION_EXPIRED as well.
  ScriptedHttpServer server(
      {ScriptedReply::answer(
           http_answer(200, nlohmann::json{{"result", signed_in_result()}}.dump())),
       ScriptedReply::answer(http_answer(200, nlohmann::json{{"result", signed_out}}.dump())),
       ScriptedReply::answer(http_answer(500, R"({"errorCode":"SESSION_EXPIRED"})"))});
  ScriptedRuntime runtime{{{kTokenA, server.port()}}};
  auto access = runtime.access();

  ASSERT_TRUE(dispatch_bridge_action(access, "app-session-status", {}, env()).has_value());
  EXPECT_TRUE(slot_filled());
  // "status" reports the session too, but does not write the slot.
  ASSERT_TRUE(dispatch_bridge_action(access, "status", {}, env()).has_value());
  EXPECT_TRUE(slot_filled());
  // A failed session action leaves it as it was.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "suite-activity", {}, env())),
            "SESSION_EXPIRED");
  EXPECT_TRUE(slot_filled());
  // Sign-in actions clear it before the hub answers, whatever the answer.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "authenticate", {}, env())),
            "SESSION_EXPIRED");
  EXPECT_FALSE(slot_filled());
}

TEST_F(Dispatcher, AFailedLockHolderFailsOrderedActionsOnly) {
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, R"({"result":"ok"})"))});
  ScriptedRuntime runtime{{{kTokenA, server.port()}}};
  // The throw happens while the ordered action holds the lock. The exception reaches the caller,
  // and the lock remembers that its holder failed.
  runtime.on_ensure = [] { throw std::runtime_error("launch failed unexpectedly"); };
  auto access = runtime.access();
  EXPECT_THROW((void)dispatch_bridge_action(access, "staff-directory", {}, env()),
               std::runtime_error);
  // The runtime works again from here on, so the errors below can only come from the lock.
  runtime.on_ensure = nullptr;

  EXPECT_EQ(error_code(dispatch_bridge_action(access, "staff-directory", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  // A second ordered action fails too: the first refusal does not reset the lock.
  EXPECT_EQ(error_code(dispatch_bridge_action(access, "benefit-pull", {}, env())),
            "DESKTOP_BRIDGE_ORDER_FAILED");
  EXPECT_EQ(dispatch_bridge_action(access, "archive", {}, env()).value_or(nullptr), "ok");
  // Only "archive", which is direct and skips the lock, reached the hub; the refused actions never
  // connected.
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace qv::hub_bridge
