// The desktop RPC client against a scripted peer on an ephemeral port.
#include "hub_wire/desktop_paired_hub_rpc_client.h"

#include <gtest/gtest.h>

#include "support/scripted_http_server.h"

namespace qv::hub_wire {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// Sixty-four hex digits, the form the client accepts: RefusalsBeforeAnyConnection shows 63 or 65
// characters, or a single "g", being refused. Keep that form, or the tests that need to reach the
// peer stop at the token check.
const std::string kToken(64, 'a');

// Table seconds become 20 ms, so a 5 s read time-out passes in 100 ms.
DesktopRpcOptions fast_options() {
  DesktopRpcOptions options;
  options.read_timeout_unit = 20ms;
  // Set directly as a duration, not scaled by the read unit above.
  options.write_timeout = 200ms;
  return options;
}

// Reads the "code" of a failed result. The check inside does not abort, so a success or a missing
// payload yields a placeholder string and the caller's comparison fails legibly instead of
// dereferencing nothing. In the ASSERT_TRUE messages it runs only once the assertion has already
// failed.
std::string error_code(const BridgeResult& result) {
  EXPECT_FALSE(result.has_value());
  if (result.has_value() || !result.error().payload) return "<no error payload>";
  return (*result.error().payload)["code"].get<std::string>();
}

std::uint16_t closed_port() {
  // Port 0 lets the system choose a free port; its number is read before the listener is closed,
  // which leaves a port with no listener of this test behind it.
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  const auto port = listener->port();
  listener->close();
  return port;
}

TEST(DesktopRpcClient, SendsTheExactRequestBytesAndReturnsTheResult) {
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, R"({"ok":true,"result":7})"))});
  // Upper and lower case hex are mixed, so the comparison below also shows that the token goes out
  // with its case unchanged.
  const std::string token = "0123456789ABCDEFabcdef0123456789ABCDEFabcdef0123456789abcdef0123";
  // The keys are deliberately out of order: nlohmann::json sorts object keys, so "alpha" goes
  // before "zeta" and "a" before "b" in the bytes sent. The null member must survive, and the
  // Korean text must go out as plain UTF-8 and not as escapes.
  const nlohmann::json payload = {{"zeta", {{"b", 1}, {"a", "한글"}}}, {"alpha", nullptr}};

  auto result = post_desktop_rpc("staff-directory", payload, token, server.port());

  ASSERT_TRUE(result.has_value()) << error_code(result);
  EXPECT_EQ(*result, 7);
  // Written out by hand, not dumped from a json value, so that a change in key order, spacing or
  // escaping shows up as a difference.
  const std::string body =
      R"({"action":"staff-directory","contractVersion":1,"payload":{"alpha":null,"zeta":{"a":"한글","b":1}},)"
      R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})";
  // Content-Length counts bytes, not characters: the two Korean letters take six bytes in UTF-8,
  // and body.size() includes them all. The Host line has to be built at run time because the port
  // is ephemeral.
  const std::string expected =
      "POST /desktop/v1/rpc HTTP/1.1\r\n"
      "Host: 127.0.0.1:" +
      std::to_string(server.port()) +
      "\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Accept: application/json\r\n"
      "X-QV-Desktop-Token: " +
      token +
      "\r\n"
      "Connection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "\r\n" +
      body;
  // Stops the test here if nothing was recorded, since the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], expected);
}

TEST(DesktopRpcClient, BenefitActionsUseTheirOwnPath) {
  const nlohmann::json payload = {{"request", {{"customerId", "C-1"}, {"after", 0}, {"limit", 10}}},
                                  {"expected",
                                   {{"realmId", "R"},
                                    {"storeId", "S"},
                                    {"deviceId", "D"},
                                    {"actorId", "A"},
                                    {"authorizationId", "Z"},
                                    {"generation", 3}}}};
  // Realm, store and customer repeat the values in the payload (R, S and C-1), so the answer
  // matches the request it is given for.
  const nlohmann::json result = {{"ok", true},
                                 {"contractVersion", 1},
                                 {"realmId", "R"},
                                 {"storeId", "S"},
                                 {"customerId", "C-1"},
                                 {"syntheticDataOnly", true},
                                 {"realCustomerDataAllowed", false},
                                 {"data", {{"items", 1}}}};
  const nlohmann::json envelope = {{"action", "benefit-pull"},
                                   {"contractVersion", 1},
                                   {"ok", true},
                                   {"syntheticDataOnly", true},
                                   {"realCustomerDataAllowed", false},
                                   {"result", result}};
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, envelope.dump()))});

  auto answer = post_desktop_rpc("benefit-pull", payload, kToken, server.port());

  ASSERT_TRUE(answer.has_value()) << error_code(answer);
  // The caller gets the inner result whole, with its own "ok" and flags, but without the envelope
  // around it.
  EXPECT_EQ(*answer, result);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("POST /desktop/v1/benefits/rpc HTTP/1.1\r\n"));
}

TEST(DesktopRpcClient, RefusalsBeforeAnyConnection) {
  // The peer is here to count connections; its one scripted reply is not meant to be used.
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, "{}"))});
  struct Case {
    std::string action;
    nlohmann::json payload;
    std::string token;
    std::string code;
  };
  // Each row breaks one thing: an unknown action, an action in the wrong case, tokens one
  // character short and one long, a token of the right length with a non-hex "g", an empty token,
  // text that is not valid UTF-8 and so cannot be dumped as JSON, and a malformed benefit payload.
  const std::vector<Case> cases = {
      {"workroom-pull", nlohmann::json::object(), kToken, "DESKTOP_BRIDGE_UNSUPPORTED_ACTION"},
      {"Status", nlohmann::json::object(), kToken, "DESKTOP_BRIDGE_UNSUPPORTED_ACTION"},
      {"status", nlohmann::json::object(), std::string(63, 'a'),
       "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE"},
      {"status", nlohmann::json::object(), std::string(65, 'a'),
       "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE"},
      {"status", nlohmann::json::object(), std::string(63, 'a') + "g",
       "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE"},
      {"status", nlohmann::json::object(), "", "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE"},
      {"status", {{"text", "\xff\xfe"}}, kToken, "DESKTOP_BRIDGE_SERIALIZATION_FAILED"},
      {"benefit-pull",
       {{"request", 1}, {"expected", 2}, {"extra", 3}},
       kToken,
       "INVALID_BENEFIT_REQUEST"},
  };
  for (const auto& c : cases) {
    auto result = post_desktop_rpc(c.action, c.payload, c.token, server.port());
    EXPECT_EQ(error_code(result), c.code) << c.action << " / " << c.token;
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(DesktopRpcClient, RequestLimitIsInclusive) {
  ScriptedHttpServer server({ScriptedReply::answer(http_answer(200, R"({"result":true})"))});
  // Size of the envelope around an empty string. Each "x" needs no escaping and adds exactly one
  // byte, so limit - overhead of them fill the envelope to the limit.
  const auto overhead = desktop_rpc_envelope("status", {{"p", ""}})->size();
  const std::size_t limit = 1'048'576;
  const nlohmann::json at_limit = {{"p", std::string(limit - overhead, 'x')}};
  const nlohmann::json over_limit = {{"p", std::string(limit - overhead + 1, 'x')}};
  // Proves the padding arithmetic before the limit itself is tested.
  ASSERT_EQ(desktop_rpc_envelope("status", at_limit)->size(), limit);

  auto sent = post_desktop_rpc("status", at_limit, kToken, server.port());
  ASSERT_TRUE(sent.has_value()) << error_code(sent);
  auto refused = post_desktop_rpc("status", over_limit, kToken, server.port());
  EXPECT_EQ(error_code(refused), "DESKTOP_BRIDGE_REQUEST_TOO_LARGE");
  // Still one after two calls: the request that is one byte too large is refused before
  // connecting.
  EXPECT_EQ(server.connections(), 1u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].ends_with(*desktop_rpc_envelope("status", at_limit)));
}

TEST(DesktopRpcClient, NothingListeningIsUnavailable) {
  auto result = post_desktop_rpc("status", nlohmann::json::object(), kToken, closed_port());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_UNAVAILABLE");
}

TEST(DesktopRpcClient, APeerThatNeverReadsFailsTheWrite) {
  // A benefit request near its 6 MiB limit overfills the socket buffers of a
  // peer that reads nothing; each write then runs into the write time-out.
  const nlohmann::json payload = {
      {"request",
       {{"customerId", "C-1"}, {"transaction", {{"blob", std::string(6'200'000, 'x')}}}}},
      {"expected",
       {{"realmId", "R"},
        {"storeId", "S"},
        {"deviceId", "D"},
        {"actorId", "A"},
        {"authorizationId", "Z"},
        {"generation", 0}}}};
  ScriptedHttpServer server({ScriptedReply::never_read()});
  // The 6,200,000 byte blob leaves 91,456 bytes below 6 MiB (6,291,456) for the rest of the
  // envelope, so the size limit does not end the call first. The short write time-out keeps the
  // test quick.
  auto result = post_desktop_rpc("benefit-push", payload, kToken, server.port(), fast_options());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_WRITE_FAILED");
}

TEST(DesktopRpcClient, APeerThatKeepsTheConnectionOpenEndsInAReadFailure) {
  // The answer is a good one, yet the call fails: the client takes the peer's close as the end of
  // the response and keeps reading until the time-out.
  ScriptedHttpServer server({ScriptedReply::keep_open(http_answer(200, R"({"result":1})"))});
  auto result =
      post_desktop_rpc("status", nlohmann::json::object(), kToken, server.port(), fast_options());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_READ_FAILED");
}

TEST(DesktopRpcClient, ASilentPeerEndsInAReadFailure) {
  ScriptedHttpServer server({ScriptedReply::silence()});
  auto result = post_desktop_rpc("staff-directory", nlohmann::json::object(), kToken, server.port(),
                                 fast_options());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_READ_FAILED");
}

TEST(DesktopRpcClient, APeerThatClosesWithoutAnAnswerIsAnInvalidResponse) {
  // A close with no bytes ends the read normally, so the empty response is judged as a response;
  // silence, in the test above, is a read failure instead.
  ScriptedHttpServer server({ScriptedReply::close()});
  auto result = post_desktop_rpc("status", nlohmann::json::object(), kToken, server.port());
  EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_INVALID_RESPONSE");
}

TEST(DesktopRpcClient, ResponseLimitCountsHeadAndBody) {
  // No Content-Length, so only the close marks the end. The head is 51 bytes and the empty JSON
  // frame 13, which makes the padding for 1,048,576 bytes 1,048,512.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const auto answer_of_size = [&](std::size_t total) {
    // {"result":"xxx..."} padded so that head plus body is exactly `total` bytes.
    const std::size_t padding = total - head.size() - std::string(R"({"result":""})").size();
    return head + R"({"result":")" + std::string(padding, 'x') + R"("})";
  };
  {
    ScriptedHttpServer server({ScriptedReply::answer(answer_of_size(1'048'576))});
    auto result = post_desktop_rpc("status", nlohmann::json::object(), kToken, server.port());
    ASSERT_TRUE(result.has_value()) << error_code(result);
    // The 13 is the length of {"result":""}; the whole padding must come back, not a cut-off part.
    EXPECT_EQ(result->get_ref<const std::string&>().size(), 1'048'576 - head.size() - 13);
  }
  {
    ScriptedHttpServer server({ScriptedReply::answer(answer_of_size(1'048'577))});
    auto result = post_desktop_rpc("status", nlohmann::json::object(), kToken, server.port());
    EXPECT_EQ(error_code(result), "DESKTOP_BRIDGE_RESPONSE_TOO_LARGE");
  }
  {
    // The larger exchanges may answer up to 8,396,800 bytes.
    ScriptedHttpServer server({ScriptedReply::answer(answer_of_size(8'396'800)),
                               ScriptedReply::answer(answer_of_size(8'396'801))});
    // This limit is 8 MiB plus 8,192 bytes. The two replies are used in order, so the call at the
    // limit must come before the one a byte over.
    const nlohmann::json payload = {{"request", {{"action", "directory.master"}}}};
    EXPECT_TRUE(post_desktop_rpc("business-exchange", payload, kToken, server.port()).has_value());
    EXPECT_EQ(error_code(post_desktop_rpc("business-exchange", payload, kToken, server.port())),
              "DESKTOP_BRIDGE_RESPONSE_TOO_LARGE");
  }
}

TEST(DesktopRpcClient, AnswersOverTheWire) {
  struct Case {
    std::string name;
    std::string answer;
    std::string code;  // empty: success
  };
  // The redirect carries a usable JSON body, so its status alone must cause the refusal. The
  // chunked answer is correctly framed (hex c is the 12 bytes of {"result":1}) and is still not
  // accepted. The last two rows show the peer's own code passed on, from "errorCode" with a 409
  // and from "code" with a 200 whose "ok" is false.
  const std::vector<Case> cases = {
      {"redirect with a JSON body",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Type: application/json\r\n"
       "\r\n{\"result\":1}",
       "DESKTOP_BRIDGE_REDIRECT_REJECTED"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "c\r\n{\"result\":1}\r\n0\r\n\r\n",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"html error page", http_answer(404, "<html></html>", "text/html"),
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"json error", http_answer(409, R"({"errorCode":"REVISION_CONFLICT","message":"x"})"),
       "REVISION_CONFLICT"},
      {"ok false", http_answer(200, R"({"ok":false,"code":"SESSION_EXPIRED"})"), "SESSION_EXPIRED"},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server({ScriptedReply::answer(c.answer)});
    auto result = post_desktop_rpc("status", nlohmann::json::object(), kToken, server.port());
    EXPECT_EQ(error_code(result), c.code) << c.name;
  }
}

TEST(DesktopRpcClient, ReadinessProbe) {
  ScriptedHttpServer server(
      {ScriptedReply::answer(http_answer(200, R"({"ok":true,"result":{"ready":true}})")),
       ScriptedReply::answer(http_answer(401, R"({"errorCode":"DESKTOP_BRIDGE_AUTH_FAILED"})"))});
  // Without a token the probe answers false and does not connect, so both scripted replies remain
  // for the next two probes: the 200 gives true, the 401 false.
  EXPECT_FALSE(probe_desktop_rpc(std::nullopt, server.port()));
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(probe_desktop_rpc(kToken, server.port()));
  EXPECT_FALSE(probe_desktop_rpc(kToken, server.port()));
  EXPECT_FALSE(probe_desktop_rpc(kToken, closed_port()));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(server.requests()[0].ends_with(
      R"({"action":"status","contractVersion":1,"payload":{"readinessProbe":true},)"
      R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})"));
}

TEST(DesktopRpcClient, UpdateStartupObservation) {
  ScriptedHttpServer server(
      {ScriptedReply::answer(http_answer(200, R"({"result":{"seen":true}})"))});
  std::vector<std::string> tokens;
  HubRuntimeAccess runtime;
  runtime.desktop_rpc_port = [&] { return server.port(); };
  // Hands out the tokens in order and repeats the last one: {a} gives a, a, a and {a, b} gives a,
  // b, b. The token is copied before the erase, and the list must not be empty when this is
  // called, because front() needs an element. The list is captured by reference, so assigning it
  // later scripts the next observation.
  runtime.check_hub_for_install_startup = [&]() -> Result<std::string> {
    std::string token = tokens.front();
    if (tokens.size() > 1) tokens.erase(tokens.begin());
    return token;
  };

  tokens = {kToken};
  auto same = observe_update_startup(runtime);
  ASSERT_TRUE(same.has_value()) << error_code(same);
  EXPECT_EQ((*same)["seen"], true);
  EXPECT_TRUE(server.requests().back().ends_with(
      R"({"action":"update-startup-observe","contractVersion":1,"payload":{},)"
      R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})"));

  // The hub's token differs between two checks within one observation, which must be reported as a
  // changed hub.
  tokens = {kToken, std::string(64, 'b')};
  EXPECT_EQ(error_code(observe_update_startup(runtime)), "INSTALL_STARTUP_HUB_CHANGED");

  runtime.check_hub_for_install_startup = []() -> Result<std::string> {
    return fail_with_payload(nlohmann::json{{"code", "HUB_STATE_UNAVAILABLE"}});
  };
  // Compared with a count taken here, since the observations above have already used the same
  // server. A failed hub check must pass its own code on and add no connection.
  const auto before = server.connections();
  EXPECT_EQ(error_code(observe_update_startup(runtime)), "HUB_STATE_UNAVAILABLE");
  EXPECT_EQ(server.connections(), before);
}

}  // namespace
}  // namespace qv::hub_wire
