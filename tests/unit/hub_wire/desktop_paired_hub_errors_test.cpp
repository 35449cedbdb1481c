/*
 * Pins the error payloads shown for a paired hub, together with the list of hub codes that may
 * pass through and three small helpers for URLs, JSON and handoff text. Payloads are compared as
 * serialized text, so a change in member names, order, number form or message breaks a test. A
 * code sent by the hub survives only if the list holds it; otherwise a general request-failed code
 * replaces it. The builders for local failures take no code from the hub and produce fixed text.
 */
#include "hub_wire/desktop_paired_hub_errors.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <system_error>

namespace qv::hub_wire {
namespace {

// Text is stricter than comparing JSON values: 409 and 409.0 are equal as values but serialize
// differently.
std::string compact(const ErrorPayload& payload) { return payload.dump(); }

TEST(KnownHubErrorCodes, HoldsThe307DistinctUpperCaseCodes) {
  EXPECT_EQ(KNOWN_HUB_ERROR_CODES.size(), 307u);
  // The set drops duplicates, so an equal size proves that no code is listed twice. Adding or
  // removing a code means changing both counts.
  const std::set<std::string_view> distinct(KNOWN_HUB_ERROR_CODES.begin(),
                                            KNOWN_HUB_ERROR_CODES.end());
  EXPECT_EQ(distinct.size(), 307u);
  // regex_match must cover the whole string, so a leading, trailing or doubled underscore fails:
  // SYNC_PUSH_FAILED fits, SYNC__PUSH would not.
  const std::regex shape("[A-Z][A-Z0-9]*(_[A-Z0-9]+)*");
  for (const auto code : KNOWN_HUB_ERROR_CODES) {
    EXPECT_TRUE(std::regex_match(std::string(code), shape)) << code;
    // Looking up each entry shows that the lookup reaches the entire list, which the count can't
    // show.
    EXPECT_TRUE(is_known_hub_error_code(code)) << code;
  }
  // A few from different families, first and last of the list.
  for (const auto code :
       {"HQ_EMAIL_LOGIN_UNAVAILABLE", "SYNC_PUSH_FAILED", "REVISION_CONFLICT",
        "LAN_APPROVAL_EXPIRED", "DESKTOP_BRIDGE_AUTH_FAILED", "AUTH_REQUIRED",
        "TOSS_CONNECTION_INSTALLATION_CHANGED", "LAST_ACTIVE_HQ", "STAFF_INACTIVE"}) {
    EXPECT_TRUE(is_known_hub_error_code(code)) << code;
  }
  // Near misses: the lookup neither folds case nor trims blanks. The DESKTOP_BRIDGE_ prefix
  // decides nothing by itself, as DESKTOP_BRIDGE_AUTH_FAILED is listed and
  // DESKTOP_BRIDGE_UNAVAILABLE is not.
  for (const auto code : {"revision_conflict", "REVISION_CONFLICT ", "",
                          "DESKTOP_BRIDGE_UNAVAILABLE", "STORAGE_BUSY"}) {
    EXPECT_FALSE(is_known_hub_error_code(code)) << code;
  }
}

// Three forms: the command form carries its own message, while the bridge and benefit forms repeat
// the code as message. Only the bridge form adds managedByDesktopApp.
TEST(HubErrorPayloads, MembersInByteOrder) {
  EXPECT_EQ(compact(command_error_payload("INVALID_PIN", "pin must be exactly 6 digits")),
            R"({"code":"INVALID_PIN","message":"pin must be exactly 6 digits",)"
            R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
  EXPECT_EQ(compact(bridge_error_payload("DESKTOP_BRIDGE_UNAVAILABLE")),
            R"({"code":"DESKTOP_BRIDGE_UNAVAILABLE","managedByDesktopApp":true,)"
            R"("message":"DESKTOP_BRIDGE_UNAVAILABLE","realCustomerDataAllowed":false,)"
            R"("syntheticDataOnly":true})");
  EXPECT_EQ(compact(benefit_error_payload("INVALID_BENEFIT_REQUEST")),
            R"({"code":"INVALID_BENEFIT_REQUEST","message":"INVALID_BENEFIT_REQUEST",)"
            R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
}

TEST(HubErrorPayloads, HttpErrorFiltersTheHubCode) {
  struct Case {
    const char* name;
    const char* body;
    std::uint16_t status;
    const char* code;
  };
  // `errorCode` decides as soon as it is present, even as null or 5; `code` is read only when it
  // is absent. So {"errorCode":5,"code":"AUTH_REQUIRED"} yields the general code although
  // AUTH_REQUIRED is listed. The hub's own message is dropped in the first case, where the
  // expected message is the code.
  const Case cases[] = {
      {"errorCode passes", R"({"errorCode":"REVISION_CONFLICT","message":"다른 기기에서 변경"})",
       409, "REVISION_CONFLICT"},
      {"code when no errorCode", R"({"code":"LAN_APPROVAL_EXPIRED"})", 410, "LAN_APPROVAL_EXPIRED"},
      {"non-string errorCode does not fall back", R"({"errorCode":5,"code":"AUTH_REQUIRED"})", 400,
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"null errorCode does not fall back", R"({"errorCode":null,"code":"AUTH_REQUIRED"})", 400,
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"errorCode wins over code", R"({"errorCode":"PIN_LOCKED","code":"AUTH_REQUIRED"})", 423,
       "PIN_LOCKED"},
      {"unknown code", R"({"errorCode":"SOMETHING_NEW"})", 500, "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"listed code in lower case", R"({"errorCode":"revision_conflict"})", 409,
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"array body", R"(["REVISION_CONFLICT"])", 502, "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"string body", R"("AUTH_REQUIRED")", 401, "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"no code members", R"({"ok":false})", 500, "DESKTOP_BRIDGE_REQUEST_FAILED"},
      {"bridge codes are not hub codes", R"({"errorCode":"DESKTOP_BRIDGE_UNAVAILABLE"})", 503,
       "DESKTOP_BRIDGE_REQUEST_FAILED"},
  };
  for (const auto& c : cases) {
    const ErrorPayload payload = bridge_http_error_payload(nlohmann::json::parse(c.body), c.status);
    const std::string code = c.code;
    EXPECT_EQ(compact(payload), R"({"code":")" + code +
                                    R"(","managedByDesktopApp":true,"message":")" + code +
                                    R"(","realCustomerDataAllowed":false,"status":)" +
                                    std::to_string(c.status) + R"(,"syntheticDataOnly":true})")
        << c.name;
    // The status must remain an integer; this check also holds for the library's unsigned kind.
    EXPECT_TRUE(payload["status"].is_number_integer()) << c.name;
  }
}

TEST(HubErrorPayloads, ErrorValueBuilders) {
  const std::error_code socket_error = std::make_error_code(std::errc::connection_refused);
  // A typed null stands for the parse error, so the builders that receive it must not dereference
  // it.
  const nlohmann::json::exception* parse_error = nullptr;
  const auto bridge = [](const char* code) {
    return std::string(R"({"code":")") + code + R"(","managedByDesktopApp":true,"message":")" +
           code + R"(","realCustomerDataAllowed":false,"syntheticDataOnly":true})";
  };
  const auto benefit = [](const char* code) {
    return std::string(R"({"code":")") + code + R"(","message":")" + code +
           R"(","realCustomerDataAllowed":false,"syntheticDataOnly":true})";
  };
  // BENEFIT_RESPONSE_INVALID appears in two forms: benefit_body_invalid_error uses the bridge
  // form, benefit_response_invalid_error the benefit form. The last two payloads consist of `code`
  // alone, so readers can't count on a message member.
  const std::pair<ErrorPayload, std::string> cases[] = {
      {bridge_unavailable_error(socket_error), bridge("DESKTOP_BRIDGE_UNAVAILABLE")},
      {bridge_write_failed_error(socket_error), bridge("DESKTOP_BRIDGE_WRITE_FAILED")},
      {bridge_read_failed_error(socket_error), bridge("DESKTOP_BRIDGE_READ_FAILED")},
      {bridge_body_invalid_error(parse_error), bridge("DESKTOP_BRIDGE_INVALID_RESPONSE")},
      {benefit_body_invalid_error(parse_error), bridge("BENEFIT_RESPONSE_INVALID")},
      {invalid_benefit_request_error(parse_error), benefit("INVALID_BENEFIT_REQUEST")},
      {benefit_response_invalid_error(parse_error), benefit("BENEFIT_RESPONSE_INVALID")},
      {pairing_bootstrap_invalid_error(parse_error),
       R"({"code":"PAIRING_BOOTSTRAP_INVALID_RESPONSE","message":"PC 연결정보 JSON이 올바르지 않습니다.",)"
       R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})"},
      {policy_document_invalid_error(), R"({"code":"PC_POLICY_DOCUMENT_INVALID"})"},
      {social_browser_invalid_error(), R"({"code":"HQ_CENTRAL_SOCIAL_BROWSER_INVALID"})"},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(compact(payload), expected);
  }
}

// The result is inverted: false means the opener succeeded, true that it failed. The recorded list
// also shows one call with the URL unchanged, query included.
TEST(ShellOpenUrl, ReportsFailureAsTrue) {
  std::vector<std::string> opened;
  const UrlOpener succeeding = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  const UrlOpener failing = [](const std::string&) { return false; };
  EXPECT_FALSE(shell_open_url("https://example.invalid/a?b=c", succeeding));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/a?b=c"});
  EXPECT_TRUE(shell_open_url("https://example.invalid/", failing));
}

// The arguments are not interchangeable. Members of the record are looked up in the value, and
// extra top-level members of the value are ignored, so swapping the first case would make it
// false. An empty record asks for nothing and therefore matches even an array or a string.
TEST(JsonMapsEqual, RecordMembersMustMatchExactly) {
  struct Case {
    const char* value;
    const char* record;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":"x","extra":true})", R"({"a":1,"b":"x"})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},  // a missing member is not null here
      {R"({"a":1.0})", R"({"a":1})", false},         // numbers of another form
      {R"({"a":"1"})", R"({"a":1})", false},
      {R"({"a":{"x":[1,2]}})", R"({"a":{"x":[1,2]}})", true},
      {R"({"a":{"x":[1,2],"y":0}})", R"({"a":{"x":[1,2]}})", false},  // nested values compare whole
      {R"([1,2])", R"({})", true},
      {R"("text")", R"({})", true},
      {R"([1,2])", R"({"a":1})", false},
      {R"({})", R"({})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_maps_equal(nlohmann::json::parse(c.value), nlohmann::json::parse(c.record)),
              c.equal)
        << c.value << " / " << c.record;
  }
}

// Everything after the first separator is returned as it is, so a repeated bridgePort stays in the
// second part. A separator alone gives two empty strings, which differs from nullopt, the answer
// when no separator is found. The match is case-sensitive.
TEST(SplitBridgePort, SplitsAtTheFirstOccurrence) {
  const auto two = split_bridge_port("handoff=abc&bridgePort=43184&bridgePort=1");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->first, "handoff=abc");
  EXPECT_EQ(two->second, "43184&bridgePort=1");
  const auto edge = split_bridge_port("&bridgePort=");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->first, "");
  EXPECT_EQ(edge->second, "");
  EXPECT_EQ(split_bridge_port("handoff=abc&bridgeport=43184"), std::nullopt);
  EXPECT_EQ(split_bridge_port(""), std::nullopt);
}

}  // namespace
}  // namespace qv::hub_wire
