// Answer parsing, time-outs, routes, the benefit answer envelope and the text helpers of the
// desktop RPC client.
#include "hub_wire/desktop_paired_hub_rpc_client.h"

#include <gtest/gtest.h>

namespace qv::hub_wire {
namespace {

// "code" of the error object, or "" for a success.
std::string outcome_code(const BridgeResult& result) {
  if (result) return "";
  // The payload is dereferenced without a check, so this helper needs an error that carries a
  // payload whose "code" is a string. A value of another type makes get throw, which gtest reports
  // as a failure of the calling test.
  return (*result.error().payload)["code"].get<std::string>();
}

// Each row feeds one complete raw answer to the parser and expects a JSON value or an error code.
// The rows also fix which check wins: 399 without a content type is still a rejected redirect, so
// the redirect range is judged before the content type, while 404 with HTML is an invalid
// response, so the content type is judged before the error status.
TEST(ParseDesktopRpcResponse, Table) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string code;  // "" for success
    // Rows that expect an error leave this at null. It is compared only when code is empty, so a
    // success row has to state its value.
    nlohmann::json value = nullptr;
  };
  // Ends with the blank line that closes the head, so a row built from it appends just the body.
  const std::string json_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // Status numbers must fit 16 unsigned bits: 65536 and -200 are invalid, while +200 is taken as
  // 200. The text "false" under ok is no refusal, so that row yields its result, 2. The chunked
  // body begins with its size line, c for the 12 bytes of {"result":1}, and is refused, not
  // decoded. The literal with e3 80 80 (U+3000) is split before 200 because a hex escape would
  // swallow the digits after it.
  const std::vector<Case> cases = {
      {"version 1.0, lower-case name, mixed-case value",
       "HTTP/1.0 200 OK\r\ncontent-type: Application/JSON; charset=utf-8\r\n\r\n{\"result\":7}", "",
       7},
      {"ok true without result gives the whole body",
       json_head + R"({"ok":true,"x":1})",
       "",
       {{"ok", true}, {"x", 1}}},
      {"result null", json_head + R"({"result":null})", "", nullptr},
      {"white space around the body", json_head + " \r\n[1] \n", "", {1}},
      {"ok false", json_head + R"({"ok":false,"code":"SESSION_EXPIRED"})", "SESSION_EXPIRED"},
      {"ok not a boolean", json_head + R"({"ok":"false","result":2})", "", 2},
      {"no head end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"head not UTF-8", "HTTP/1.1 200 \xff\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"HTTP version 2", "HTTP/2 200\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"missing status", "HTTP/1.1\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"negative status", "HTTP/1.1 -200 OK\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"status above 65535", "HTTP/1.1 65536 OK\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"plus sign status",
       "HTTP/1.1 +200 OK\r\nContent-Type: application/json\r\n\r\n{\"result\":1}", "", 1},
      {"words split at Unicode white space",
       "HTTP/1.1\xe3\x80\x80"
       "200\r\nContent-Type: application/json\r\n\r\n{\"result\":1}",
       "", 1},
      {"302 with a JSON body", "HTTP/1.1 302 Found\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_REDIRECT_REJECTED"},
      {"399 without content type", "HTTP/1.1 399 X\r\n\r\n", "DESKTOP_BRIDGE_REDIRECT_REJECTED"},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Type : application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"no content type", "HTTP/1.1 200 OK\r\n\r\n{}", "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"first content type decides",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"value trimmed",
       "HTTP/1.1 200 OK\r\nContent-Type:\t application/json \r\n\r\n{\"result\":3}", "", 3},
      {"chunked",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "c\r\n{\"result\":1}\r\n0\r\n\r\n",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"204 with an empty body",
       "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\n\r\n",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"404 with HTML", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html/>",
       "DESKTOP_BRIDGE_INVALID_RESPONSE"},
      {"404 with an unknown code",
       "HTTP/1.1 404 X\r\nContent-Type: application/json\r\n\r\n{\"errorCode\":\"NOPE\"}",
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"100 is an error", "HTTP/1.1 100 X\r\nContent-Type: application/json\r\n\r\n{}",
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"trailing bytes after the JSON", json_head + "{} {}", "DESKTOP_BRIDGE_INVALID_RESPONSE"},
  };
  for (const auto& c : cases) {
    auto result = parse_desktop_rpc_response(c.bytes);
    EXPECT_EQ(outcome_code(result), c.code) << c.name;
    // The second condition keeps a wrongly failed result from being dereferenced; the comparison
    // above has already reported it, and the loop goes on to the next row.
    if (c.code.empty() && result) {
      EXPECT_EQ(*result, c.value) << c.name;
    }
  }
}

TEST(ParseDesktopRpcResponse, ErrorObjectsCarryTheStatus) {
  auto conflict = parse_desktop_rpc_response(
      "HTTP/1.1 409 X\r\nContent-Type: application/json\r\n\r\n"
      R"({"errorCode":"REVISION_CONFLICT","message":"다른 기기에서 먼저 저장했습니다."})");
  ASSERT_FALSE(conflict.has_value());
  // The whole object is compared, so an added member fails too. The message is the code again, not
  // the Korean text of the body, and the status is the number from the HTTP status line.
  EXPECT_EQ(*conflict.error().payload, (nlohmann::json{{"code", "REVISION_CONFLICT"},
                                                       {"managedByDesktopApp", true},
                                                       {"message", "REVISION_CONFLICT"},
                                                       {"realCustomerDataAllowed", false},
                                                       {"status", 409},
                                                       {"syntheticDataOnly", true}}));
  auto ok_false = parse_desktop_rpc_response(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
      R"({"ok":false,"code":"SESSION_EXPIRED"})");
  ASSERT_FALSE(ok_false.has_value());
  // The status line said 200, yet the payload says 500: a refusal inside a successful answer does
  // not keep the line's own number.
  EXPECT_EQ((*ok_false.error().payload)["status"], 500);
  EXPECT_EQ((*ok_false.error().payload)["message"], "SESSION_EXPIRED");
}

TEST(DesktopRpcReadTimeout, FirstMatchingRowWins) {
  struct Case {
    std::string action;
    nlohmann::json payload;
    // Compared with the bare count() of the returned duration, so a change of that duration's unit
    // would break the table even if the waiting time stayed the same.
    int seconds;
  };
  // Business actions sit one level down, in payload.request.action. The rows for
  // directory.business and directory.request can carry a further request inside that one.
  const auto business = [](nlohmann::json request) { return nlohmann::json{{"request", request}}; };
  // Neighbouring rows show what moves a time-out. The boolean true in includeStores raises
  // directory.connection.status from 185 to 245 seconds, the text "true" does not; an inner
  // closes.list raises directory.business from 185 to 305. A business action that is missing, a
  // number or unknown falls back to 25, whereas email-login request and manage-staff create drop
  // to 5.
  const std::vector<Case> cases = {
      {"status", nlohmann::json::object(), 5},
      {"benefit-pull", nlohmann::json::object(), 5},
      {"social-login", {{"action", "start"}}, 180},
      {"social-login", {{"action", "finish"}}, 215},
      {"email-login", {{"action", "resume"}}, 215},
      {"email-login", {{"action", "request"}}, 5},
      {"authenticate-account", nlohmann::json::object(), 275},
      {"administrator-identity", {{"action", "protected-login"}}, 335},
      {"administrator-identity", {{"action", "begin"}}, 65},
      {"update-install-prepare", nlohmann::json::object(), 25},
      {"manage-staff", {{"action", "director-recovery-email-verify"}}, 65},
      {"manage-staff", {{"action", "create"}}, 5},
      {"archive", nlohmann::json::object(), 60},
      {"first-run-recovery", nlohmann::json::object(), 60},
      {"store-self-registration", nlohmann::json::object(), 60},
      {"social-entry", nlohmann::json::object(), 180},
      {"account-closure", nlohmann::json::object(), 180},
      {"central-email-entry", nlohmann::json::object(), 180},
      {"store-support-site", nlohmann::json::object(), 25},
      {"business-exchange", nlohmann::json::object(), 25},
      {"business-exchange", business({{"action", 5}}), 25},
      {"business-exchange", business({{"action", "directory.pc.prepare"}}), 125},
      {"business-exchange", business({{"action", "directory.pc.enrollment.issue"}}), 365},
      {"business-exchange", business({{"action", "connection.prepared.login"}}), 215},
      {"business-exchange", business({{"action", "directory.master"}}), 245},
      {"business-exchange",
       business({{"action", "directory.connection.status"}, {"includeStores", true}}), 245},
      {"business-exchange",
       business({{"action", "directory.connection.status"}, {"includeStores", "true"}}), 185},
      {"business-exchange", business({{"action", "directory.connection.status"}}), 185},
      {"business-exchange",
       business({{"action", "directory.business"}, {"request", {{"action", "closes.list"}}}}), 305},
      {"business-exchange", business({{"action", "directory.business"}}), 185},
      {"business-exchange", business({{"action", "directory.authority.preview"}}), 365},
      {"business-exchange",
       business({{"action", "directory.request"}, {"request", {{"action", "directory.accounts"}}}}),
       365},
      {"business-exchange",
       business({{"action", "directory.request"}, {"request", {{"action", "other"}}}}), 185},
      {"business-exchange", business({{"action", "directory.social.signupRequests"}}), 185},
      {"business-exchange", business({{"action", "directory.recovery.email"}}), 65},
      {"business-exchange", business({{"action", "directory.unknown"}}), 25},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the action and payload in the message identify the one that
    // failed.
    EXPECT_EQ(desktop_rpc_read_timeout(c.action, c.payload).count(), c.seconds)
        << c.action << " " << c.payload.dump();
  }
}

TEST(DesktopRpcRoute, PathsAndLimits) {
  const auto benefit = desktop_rpc_route("benefit-snapshot");
  EXPECT_EQ(benefit.path, "/desktop/v1/benefits/rpc");
  // 6,295,552 is 6 MiB plus 4 KiB, and the answer limit below is 10 MiB plus 8 KiB; both exceed
  // what the other path allows.
  EXPECT_EQ(benefit.request_limit, 6'295'552u);
  EXPECT_EQ(benefit.response_limit, 10'493'952u);
  // These three keep the shared path and a request limit of 1 MiB; just their answer limit is
  // raised, to 8 MiB plus 8 KiB.
  for (const auto* action :
       {"business-exchange", "appointment-exchange", "update-install-prepare"}) {
    const auto route = desktop_rpc_route(action);
    EXPECT_EQ(route.path, "/desktop/v1/rpc");
    EXPECT_EQ(route.request_limit, 1'048'576u);
    EXPECT_EQ(route.response_limit, 8'396'800u) << action;
  }
  const auto other = desktop_rpc_route("sync-push");
  EXPECT_EQ(other.path, "/desktop/v1/rpc");
  EXPECT_EQ(other.response_limit, 1'048'576u);
}

TEST(SplitNextToken, WordsBetweenUnicodeWhiteSpace) {
  WhiteSpaceWords words{
      "\t HTTP/1.1\xc2\xa0\xc2\xa0"
      "200 \xe2\x80\x83OK  "};
  // Each call moves words past the word it returns, so the order of these calls matters. Leading
  // and doubled white space, here including U+00A0 and U+2003, yields no empty word, and the
  // trailing blanks end in nullopt.
  EXPECT_EQ(split_next_token(words), "HTTP/1.1");
  EXPECT_EQ(split_next_token(words), "200");
  EXPECT_EQ(split_next_token(words), "OK");
  EXPECT_EQ(split_next_token(words), std::nullopt);
  WhiteSpaceWords blank{" \r\n "};
  EXPECT_EQ(split_next_token(blank), std::nullopt);
}

TEST(FindHeaderTerminator, FirstOccurrence) {
  // The result is the offset of the first carriage return, not of the body: 2 here, so the body
  // would start at 2 + 4 = 6. The second terminator, at offset 8, is ignored.
  EXPECT_EQ(find_header_terminator("ab\r\n\r\ncd\r\n\r\n"), 2u);
  EXPECT_EQ(find_header_terminator("\r\n\r"), std::nullopt);
  EXPECT_EQ(find_header_terminator(""), std::nullopt);
}

// The inner benefit result has its own ok, contractVersion and data flags besides those of the
// envelope, so a test that changes the envelope leaves these valid.
nlohmann::json good_result() {
  return {{"ok", true},
          {"contractVersion", 1},
          {"realmId", "REALM-1"},
          {"storeId", "STORE-1"},
          {"customerId", "CUST-1"},
          {"syntheticDataOnly", true},
          {"realCustomerDataAllowed", false},
          {"data", {{"items", nlohmann::json::array()}}}};
}

std::string answer_bytes(const nlohmann::json& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body.dump();
}

// The action is fixed to benefit-pull, so a caller must name that same action to
// check_benefit_envelope for the body to be accepted.
nlohmann::json envelope(nlohmann::json result) {
  return {{"action", "benefit-pull"},
          {"contractVersion", 1},
          {"ok", true},
          {"syntheticDataOnly", true},
          {"realCustomerDataAllowed", false},
          {"result", std::move(result)}};
}

TEST(CheckBenefitEnvelope, Rules) {
  // Starts from a fresh good body for each row and applies one change, so a refused row has just
  // one reason.
  const auto with = [](auto change) {
    auto body = envelope(good_result());
    change(body);
    return body;
  };
  struct Case {
    std::string name;
    nlohmann::json body;
    bool accepted;
  };
  // nlohmann compares 1.0 and 1 as equal, and dump writes 1.0 with its fraction, so that refusal
  // shows the check looks at the number's type too. A missing realCustomerDataAllowed is refused
  // as well: absence does not count as false.
  const std::vector<Case> cases = {
      {"good", envelope(good_result()), true},
      {"action of another request", with([](auto& b) { b["action"] = "benefit-push"; }), false},
      {"contractVersion 1.0", with([](auto& b) { b["contractVersion"] = 1.0; }), false},
      {"contractVersion 2", with([](auto& b) { b["contractVersion"] = 2; }), false},
      {"ok missing", with([](auto& b) { b.erase("ok"); }), false},
      {"synthetic false", with([](auto& b) { b["syntheticDataOnly"] = false; }), false},
      {"real data allowed", with([](auto& b) { b["realCustomerDataAllowed"] = true; }), false},
      {"real data missing", with([](auto& b) { b.erase("realCustomerDataAllowed"); }), false},
  };
  for (const auto& c : cases) {
    auto result = check_benefit_envelope(answer_bytes(c.body), "benefit-pull");
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!c.accepted && !result) {
      // The payload is the same whichever rule fails, so it does not tell the caller which one it
      // was.
      EXPECT_EQ(*result.error().payload, bridge_error_payload("BENEFIT_RESPONSE_INVALID"))
          << c.name;
    }
  }
  // Without `result` the whole body is the benefit result.
  auto whole = envelope(good_result());
  whole.erase("result");
  // value_or turns a refusal into JSON null, which differs from whole, so the check fails without
  // touching an absent value.
  EXPECT_EQ(check_benefit_envelope(answer_bytes(whole), "benefit-pull").value_or(nullptr), whole);
  // This answer has neither a content type nor JSON. The parser's own code for that,
  // DESKTOP_BRIDGE_INVALID_RESPONSE, does not come through; the envelope check puts its own in
  // place.
  EXPECT_EQ(outcome_code(check_benefit_envelope("HTTP/1.1 200 OK\r\n\r\nnot json", "benefit-pull")),
            "BENEFIT_RESPONSE_INVALID");
}

}  // namespace
}  // namespace qv::hub_wire
