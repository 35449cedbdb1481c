// Browser hand-offs: the booking site, the policy pages, the social sign-in
// and self-registration addresses the hub hands over, and the administrator
// identity page. The hub and the browser are fakes that record what they get.
#include "shell/desktop_external_sites.h"

#include <gtest/gtest.h>

#include "common/url.h"
#include "shell/administrator_identity.h"
#include "shell/desktop_first_run.h"

namespace qv::shell {
namespace {

using nlohmann::json;

const std::string kToken43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJK-_0123";  // 43 characters

// A hub that answers every call with `answer` and a browser that records.
struct FakeDesk {
  // Either a JSON answer or a failure payload; each call returns a copy, so one fake can answer
  // repeatedly.
  hub_wire::BridgeResult answer = json::object();
  bool open_succeeds = true;
  std::uint16_t port = 43184;
  std::vector<std::pair<std::string, json>> calls;
  std::vector<std::string> opened;

  // The three callbacks hold a pointer to this object, so the FakeDesk must outlive the desk. The
  // browser callback records the address before it reports its result, so opened also lists
  // attempts that were told to fail.
  HandOffDesk desk() {
    return HandOffDesk{[this](std::string_view action, json payload) {
                         calls.emplace_back(std::string(action), std::move(payload));
                         return answer;
                       },
                       [this](const std::string& url) {
                         opened.push_back(url);
                         return open_succeeds;
                       },
                       [this] { return port; }};
  }
};

// The plain failure payload, with a single member. The tests compare whole objects, so any extra
// member in an error would fail them.
json code(std::string_view c) { return json{{"code", c}}; }

// The callback address is already percent-encoded because it is pasted in as a query value: %3A is
// a colon and %2F a slash. Its last path segment names the provider, which has to match the
// provider in the answer.
std::string redirect(std::string_view provider, std::string_view host = "proj.example.co") {
  return "https%3A%2F%2F" + std::string(host) +
         "%2Ffunctions%2Fv1%2Fheadquarters-pc%2Fhq%2Fv1%2Fsocial-login%2Fcallback%2F" +
         std::string(provider);
}

// A valid address from which the refused rows are made by one change each. State, nonce and
// challenge share one token, so a replacement has to include the key, such as "state=", to hit the
// intended value.
std::string google_url() {
  return "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=abc.apps&"
         "redirect_uri=" +
         redirect("google") + "&scope=openid+email&state=" + kToken43 + "&nonce=" + kToken43 +
         "&code_challenge=" + kToken43 +
         "&code_challenge_method=S256&prompt=select_account&access_type=online";
}

// Differs from the Google address in more than host and path: the scope is openid alone, and
// auth_type takes the place of prompt and access_type. Each provider's extra keys are refused for
// the other.
std::string naver_url() {
  return "https://nid.naver.com/oauth2/authorize?response_type=code&client_id=n1&redirect_uri=" +
         redirect("naver") + "&scope=openid&state=" + kToken43 + "&nonce=" + kToken43 +
         "&code_challenge=" + kToken43 + "&code_challenge_method=S256&auth_type=reauthenticate";
}

// Changes the first match only. A missing match fails the test, because a row whose text no longer
// fits would otherwise run with the valid address and prove nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

json social_answer(std::string url, std::string provider = "google") {
  return json{{"nativeOpenUrl", std::move(url)},
              {"provider", std::move(provider)},
              {"state", "pending"},
              {"flow", "f1"}};
}

TEST(SocialAuthorizationUrl, AcceptsOnlyTheProvidersExactShape) {
  // 42 characters. Adding "%3D" or "%2B" brings the decoded value back to 43, so those rows are
  // refused for the character and not for the length.
  const std::string state42 = kToken43.substr(1);
  struct Case {
    std::string name;
    json answer;
    bool accepted;
  };
  // The accepted rows show what may vary: an explicit default port, the letter case of the host,
  // the host of the redirect, and an escaped key, since "n%6Fnce" decodes to "nonce". The rest
  // must match the provider's form: a repeated, unknown or absent key is refused, and so is an
  // empty fragment, a bare "#" with nothing after it. The host is compared whole, so a longer name
  // that starts with the right one fails.
  const std::vector<Case> cases = {
      {"google", social_answer(google_url()), true},
      {"naver", social_answer(naver_url(), "naver"), true},
      {"explicit :443", social_answer(replaced(google_url(), ".com/", ".com:443/")), true},
      {"upper-case host",
       social_answer(replaced(google_url(), "accounts.google", "ACCOUNTS.google")), true},
      {"redirect on any https host",
       social_answer(replaced(google_url(), "proj.example.co", "other.example.org")), true},
      {"escaped key", social_answer(replaced(google_url(), "&nonce=", "&n%6Fnce=")), true},
      {"google prompt consent", social_answer(replaced(google_url(), "select_account", "consent")),
       false},
      {"google without access_type",
       social_answer(replaced(google_url(), "&access_type=online", "")), false},
      {"google with auth_type", social_answer(google_url() + "&auth_type=reauthenticate"), false},
      {"naver with prompt", social_answer(naver_url() + "&prompt=login", "naver"), false},
      {"naver without auth_type",
       social_answer(replaced(naver_url(), "&auth_type=reauthenticate", ""), "naver"), false},
      {"google address for naver", social_answer(google_url(), "naver"), false},
      {"unknown provider", social_answer(google_url(), "github"), false},
      {"state of 42",
       social_answer(replaced(google_url(), "state=" + kToken43, "state=" + state42)), false},
      {"state of 44",
       social_answer(replaced(google_url(), "state=" + kToken43, "state=" + kToken43 + "A")),
       false},
      {"state with =",
       social_answer(replaced(google_url(), "state=" + kToken43, "state=" + state42 + "%3D")),
       false},
      {"state with +",
       social_answer(replaced(google_url(), "state=" + kToken43, "state=" + state42 + "%2B")),
       false},
      {"short nonce", social_answer(replaced(google_url(), "nonce=" + kToken43, "nonce=abc")),
       false},
      {"short challenge",
       social_answer(replaced(google_url(), "code_challenge=" + kToken43, "code_challenge=x")),
       false},
      {"two scopes", social_answer(google_url() + "&scope=openid+email"), false},
      {"unknown key", social_answer(google_url() + "&login_hint=a"), false},
      {"other port", social_answer(replaced(google_url(), ".com/", ".com:8443/")), false},
      {"user information", social_answer(replaced(google_url(), "https://", "https://u@")), false},
      {"fragment", social_answer(google_url() + "#x"), false},
      {"empty fragment", social_answer(google_url() + "#"), false},
      {"http", social_answer(replaced(google_url(), "https://", "http://")), false},
      {"other host",
       social_answer(
           replaced(google_url(), "accounts.google.com", "accounts.google.com.evil.test")),
       false},
      {"other path", social_answer(replaced(google_url(), "/v2/auth", "/v3/auth")), false},
      {"response_type token",
       social_answer(replaced(google_url(), "response_type=code", "response_type=token")), false},
      {"plain challenge method", social_answer(replaced(google_url(), "=S256", "=plain")), false},
      {"empty client", social_answer(replaced(google_url(), "client_id=abc.apps", "client_id=")),
       false},
      {"no client", social_answer(replaced(google_url(), "client_id=abc.apps&", "")), false},
      {"redirect with query",
       social_answer(replaced(google_url(), redirect("google"), redirect("google") + "%3Fa%3D1")),
       false},
      {"redirect over http",
       social_answer(replaced(google_url(), "redirect_uri=https", "redirect_uri=http")), false},
      {"redirect of the other provider",
       social_answer(replaced(google_url(), redirect("google"), redirect("naver"))), false},
      {"redirect with user",
       social_answer(replaced(google_url(), "https%3A%2F%2Fproj", "https%3A%2F%2Fu%40proj")),
       false},
      {"no redirect",
       social_answer(replaced(google_url(), "redirect_uri=" + redirect("google") + "&", "")),
       false},
      {"longer than 4096 bytes",
       social_answer(
           replaced(google_url(), "client_id=abc.apps", "client_id=" + std::string(4100, 'a'))),
       false},
      {"answer not pending",
       [] {
         // The lambda runs on the spot, so the row can change one member of an otherwise valid
         // answer.
         json a = social_answer(google_url());
         a["state"] = "done";
         return a;
       }(),
       false},
      {"address not text",
       [] {
         json a = social_answer(google_url());
         a["nativeOpenUrl"] = 1;
         return a;
       }(),
       false},
  };
  for (const auto& c : cases) {
    auto checked = check_social_authorization_url(c.answer);
    if (c.accepted) {
      ASSERT_TRUE(checked) << c.name;
      // The address comes back exactly as sent: ":443" and the upper-case host are accepted but
      // not normalised.
      EXPECT_EQ(*checked, c.answer["nativeOpenUrl"]) << c.name << ": the text as the hub sent it";
    } else {
      // Every refusal gives the same code, so the caller does not learn which rule failed; the
      // row's name tells it here.
      EXPECT_EQ(checked, std::unexpected(code("HQ_CENTRAL_SOCIAL_BROWSER_INVALID"))) << c.name;
    }
  }
}

TEST(SelfRegistrationIdentityUrl, ExactLoopbackAddressOfTheHubsPort) {
  // The token is the last part of the address, so cutting one character from the end leaves a
  // token of 42.
  const std::string good =
      "http://127.0.0.1:43194/desktop/v1/store-self-registration/identity?token=" + kToken43;
  // The opened flag is taken as JSON rather than bool so that a row can pass the text "true",
  // which must not count as true.
  auto answer = [](std::string url, json opened = true, std::string state = "pending") {
    return json{{"nativeOpenUrl", std::move(url)}, {"identityOpened", opened}, {"state", state}};
  };
  EXPECT_EQ(check_self_registration_identity_url(answer(good), 43194), good);
  const std::vector<std::pair<std::string, json>> refused = {
      {"store port in the headquarters edition", answer(replaced(good, "43194", "43184"))},
      {"a further parameter", answer(good + "&x=1")},
      {"42 token characters", answer(good.substr(0, good.size() - 1))},
      {"token with =", answer(good.substr(0, good.size() - 1) + "=")},
      {"localhost", answer(replaced(good, "127.0.0.1", "localhost"))},
      {"identity not opened", answer(good, false)},
      {"identityOpened as text", answer(good, "true")},
      {"state not pending", answer(good, true, "done")},
      {"no address", json{{"identityOpened", true}, {"state", "pending"}}},
  };
  for (const auto& [name, a] : refused) {
    EXPECT_EQ(check_self_registration_identity_url(a, 43194),
              std::unexpected(code("HQ_SELF_REGISTRATION_BROWSER_INVALID")))
        << name;
  }
}

// The hub's answer is checked, its address goes to the browser, and the caller gets the answer
// without that address. An address that fails its check is not opened.
TEST(FirstRunHubAction, HandsOffCheckedAddressesAndNeverReturnsThem) {
  const std::string identity =
      "http://127.0.0.1:43184/desktop/v1/store-self-registration/identity?token=" + kToken43;
  struct Case {
    std::string name;
    std::string action;
    json input;
    json answer;
    std::vector<std::string> opened;
    std::expected<json, json> result;
    // Last and defaulted, so only the rows with a failing browser have to name it.
    bool open_succeeds = true;
  };
  json social = social_answer(google_url());
  json social_out = social;
  // The expected result is the hub's answer minus the address; the other members must survive.
  social_out.erase("nativeOpenUrl");
  const json self_reg = {
      {"nativeOpenUrl", identity}, {"identityOpened", true}, {"state", "pending"}};
  const json self_reg_out = {{"identityOpened", true}, {"state", "pending"}};
  // The action, and for some its input, decide which check applies: "begin" hands an address over
  // while "finish" does not, yet the address is removed in both. A social address under the
  // self-registration action, or the reverse, fails with the code of the action that was asked
  // for. An answer without an address, or one that is no object, passes through as it is.
  const std::vector<Case> cases = {
      {"social begin", "social-login", {{"action", "begin"}}, social, {google_url()}, social_out},
      {"social entry open-browser",
       "social-entry",
       {{"action", "open-browser"}},
       social,
       {google_url()},
       social_out},
      {"social refused",
       "social-login",
       {{"action", "begin"}},
       social_answer(google_url() + "#x"),
       {},
       std::unexpected(code("HQ_CENTRAL_SOCIAL_BROWSER_INVALID"))},
      {"social browser fails",
       "social-login",
       {{"action", "begin"}},
       social,
       {google_url()},
       std::unexpected(code("HQ_CENTRAL_SOCIAL_BROWSER_OPEN_FAILED")),
       false},
      {"finish makes no hand-off", "social-login", {{"action", "finish"}}, social, {}, social_out},
      {"self-registration",
       "store-self-registration",
       {{"action", "open-identity"}},
       self_reg,
       {identity},
       self_reg_out},
      {"self-registration browser fails",
       "store-self-registration",
       {{"action", "open-identity"}},
       self_reg,
       {identity},
       std::unexpected(code("HQ_SELF_REGISTRATION_BROWSER_OPEN_FAILED")),
       false},
      {"self-registration address of the social kind",
       "store-self-registration",
       {{"action", "open-identity"}},
       social,
       {},
       std::unexpected(code("HQ_SELF_REGISTRATION_BROWSER_INVALID"))},
      {"identity page on a social action",
       "social-login",
       {{"action", "begin"}},
       self_reg,
       {},
       std::unexpected(code("HQ_CENTRAL_SOCIAL_BROWSER_INVALID"))},
      {"other action keeps nothing", "first-owner-status", json(), self_reg, {}, self_reg_out},
      {"hand-off answer without address",
       "social-login",
       {{"action", "begin"}},
       json{{"state", "pending"}},
       {},
       json{{"state", "pending"}}},
      {"answer that is no object",
       "social-login",
       {{"action", "begin"}},
       json::array({1}),
       {},
       json::array({1})},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so the counts below cover this row alone. Its default port, 43184,
    // is the one in the identity address.
    FakeDesk fake;
    fake.answer = c.answer;
    fake.open_succeeds = c.open_succeeds;
    EXPECT_EQ(run_first_run_hub_action(fake.desk(), c.action, c.input), c.result) << c.name;
    // When the browser fails, the address still appears here, because it was tried; when the check
    // refuses it, the list stays empty.
    EXPECT_EQ(fake.opened, c.opened) << c.name;
    // One call even in refused rows: the check works on the hub's answer, so it comes after the
    // call, and a failure is not retried.
    ASSERT_EQ(fake.calls.size(), 1u) << c.name;
    EXPECT_EQ(fake.calls[0].first, c.action) << c.name;
    // A null input reaches the hub as an empty object; any other input goes unchanged.
    EXPECT_EQ(fake.calls[0].second, c.input.is_null() ? json::object() : c.input) << c.name;
  }
}

TEST(FirstRunHubAction, BridgeFailuresPassUnchanged) {
  FakeDesk fake;
  // Carries more than a code, so a handler that rebuilt the error from the code alone would fail
  // the comparison.
  const json bridge = {{"code", "FIRST_OWNER_INVALID_PIN"},
                       {"managedByDesktopApp", true},
                       {"message", "FIRST_OWNER_INVALID_PIN"},
                       {"realCustomerDataAllowed", false},
                       {"status", 400},
                       {"syntheticDataOnly", true}};
  fake.answer = fail_with_payload(bridge);
  EXPECT_EQ(run_first_run_hub_action(fake.desk(), "create-first-owner", json()),
            std::unexpected(bridge));
  EXPECT_TRUE(fake.opened.empty());
}

TEST(PolicyDocument, OnlyTermsOrPrivacyAlone) {
  EXPECT_EQ(policy_document_url(json{{"document", "terms"}}), std::string(kTermsUrl));
  EXPECT_EQ(policy_document_url(json{{"document", "privacy"}}), std::string(kPrivacyUrl));
  // The input must be an object with the single member "document" holding one of the two exact
  // words. An added member, another letter case, a number, plain text and null all get the same
  // error.
  for (const json& input :
       {json::object(), json{{"document", "terms"}, {"lang", "ko"}}, json{{"document", "Terms"}},
        json{{"document", 1}}, json("terms"), json()}) {
    EXPECT_EQ(policy_document_url(input), std::unexpected(code("PC_POLICY_DOCUMENT_INVALID")))
        << input;
  }
  std::vector<std::string> opened;
  auto open = [&](bool ok) {
    // ok is a parameter of the outer lambda and is gone once that returns, so it is captured by
    // value; opened outlives the callback and is captured by reference.
    return [&, ok](const std::string& url) {
      opened.push_back(url);
      return ok;
    };
  };
  // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(open_policy_document("https://a/", open(true)), (json{{"opened", true}}));
  EXPECT_EQ(open_policy_document("https://a/", open(false)),
            std::unexpected(code("PC_POLICY_BROWSER_OPEN_FAILED")));
  // The failed attempt counts too, since the callback records before it answers.
  EXPECT_EQ(opened.size(), 2u);
}

TEST(BookingSite, OpensFromTheAppointmentsWindowAndMainOnly) {
  std::vector<std::string> opened;
  bool ok = true;
  // ok is captured by reference, so setting it to false further down makes this same callback
  // fail.
  auto open = [&](const std::string& url) {
    opened.push_back(url);
    return ok;
  };
  EXPECT_EQ(open_booking_site("work-appointments", open), (json{{"state", "requested"}}));
  EXPECT_EQ(open_booking_site("main", open), (json{{"state", "requested"}}));
  // Labels are compared exactly: a capital letter, a trailing space or an empty label is refused
  // before the browser is called.
  for (std::string_view label : {"work-chart", "Main", "work-appointments ", ""}) {
    EXPECT_EQ(open_booking_site(label, open), std::unexpected(code("SMARTPLACE_WINDOW_INVALID")))
        << label;
  }
  ok = false;
  EXPECT_EQ(open_booking_site("main", open),
            std::unexpected(code("SMARTPLACE_BROWSER_OPEN_FAILED")));
  // Two successful opens and one failed attempt make three; the four refused labels add none.
  EXPECT_EQ(opened, std::vector<std::string>(3, std::string(kSmartPlaceUrl)));
  // Parses the constant itself, so an edit that adds a query or drops https fails here.
  auto site = common::parse_url(kSmartPlaceUrl);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->scheme, "https");
  EXPECT_EQ(site->path, "/");
  EXPECT_FALSE(site->query);
}

TEST(AdministratorIdentity, InputRulesPerAction) {
  // Each action has its own set of permitted members: "email" is fine for email-enroll but not for
  // status, and approved-credential-complete takes requestId but not staffId. resumeExpiredOnly
  // may be left out or be true, while an explicit false is refused. A newPin is text of exactly
  // six ASCII digits, so the full-width digit fails although it makes the sixth character, and the
  // number 123456 fails for its type.
  const std::vector<std::pair<json, bool>> cases = {
      {{{"action", "status"}}, true},
      {{{"action", "begin"},
        {"purpose", "x"},
        {"staffId", "s"},
        {"requestId", "r"},
        {"confirmed", true},
        {"newPin", "012345"}},
       true},
      {{{"action", "email-enroll"}, {"staffId", "s"}, {"email", "a@b"}}, true},
      {{{"action", "protected-login"}, {"resumeExpiredOnly", true}}, true},
      {{{"action", "protected-login"}}, true},
      {{{"action", "approved-credential-complete"}, {"requestId", "r"}}, true},
      {{{"action", "status"}, {"email", "a@b"}}, false},
      {{{"action", "protected-login"}, {"resumeExpiredOnly", false}}, false},
      {{{"action", "protected-login"}, {"resumeExpiredOnly", 1}}, false},
      {{{"action", "verify"}, {"newPin", "01234"}}, false},
      {{{"action", "verify"}, {"newPin", "0123456"}}, false},
      {{{"action", "verify"}, {"newPin", "01234\xef\xbc\x95"}}, false},  // full-width 5
      {{{"action", "verify"}, {"newPin", 123456}}, false},
      {{{"action", "approved-credential-complete"}, {"staffId", "s"}}, false},
      {{{"action", "Status"}}, false},
      {{{"action", 1}}, false},
      {json::object(), false},
      {json("status"), false},
      {json(), false},
  };
  for (const auto& [input, ok] : cases) {
    auto valid = validate_admin_identity_input(input);
    EXPECT_EQ(valid.has_value(), ok) << input;
    // error() may be read only when there is an error; if a bad input was accepted, the line above
    // has already reported it.
    if (!ok && !valid) {
      EXPECT_EQ(valid.error(), code("HQ_ADMIN_IDENTITY_INPUT_INVALID"));
    }
  }
}

TEST(AdministratorIdentity, OpensOnlyTheHubsOwnVerificationPage) {
  const std::string page =
      "http://127.0.0.1:43194/desktop/v1/administrator-identity/verify?token=" + kToken43;
  auto result = [](std::string url, std::string state = "identity_pending", json opened = true) {
    return json{{"nativeOpenUrl", std::move(url)},
                {"state", std::move(state)},
                {"identityOpened", opened},
                {"requestId", "r1"}};
  };
  // What the caller should receive: the hub's answer without the address. It also serves as an
  // answer that never had one, for the last row.
  const json stripped = {
      {"state", "identity_pending"}, {"identityOpened", true}, {"requestId", "r1"}};
  struct Case {
    std::string name;
    std::string action;
    json answer;
    std::vector<std::string> opened;
    std::expected<json, json> expected;
    bool open_succeeds = true;
  };
  const json invalid = code("HQ_ADMIN_IDENTITY_BROWSER_INVALID");
  // Tokens one character short and one too long fix the length at exactly 43. The state must be
  // identity_pending, and identityOpened must be true. Any action but open-identity opens nothing,
  // yet its answer still loses the address.
  const std::vector<Case> cases = {
      {"opened", "open-identity", result(page), {page}, stripped},
      {"browser fails",
       "open-identity",
       result(page),
       {page},
       std::unexpected(code("HQ_ADMIN_IDENTITY_BROWSER_OPEN_FAILED")),
       false},
      {"42 token characters",
       "open-identity",
       result(page.substr(0, page.size() - 1)),
       {},
       std::unexpected(invalid)},
      {"44 token characters", "open-identity", result(page + "A"), {}, std::unexpected(invalid)},
      {"store port",
       "open-identity",
       result(replaced(page, "43194", "43184")),
       {},
       std::unexpected(invalid)},
      {"other host",
       "open-identity",
       result(replaced(page, "127.0.0.1", "127.0.0.2")),
       {},
       std::unexpected(invalid)},
      {"other path",
       "open-identity",
       result(replaced(page, "/verify", "/begin")),
       {},
       std::unexpected(invalid)},
      {"state not pending",
       "open-identity",
       result(page, "verified"),
       {},
       std::unexpected(invalid)},
      {"identity not opened",
       "open-identity",
       result(page, "identity_pending", false),
       {},
       std::unexpected(invalid)},
      {"other action never opens", "status", result(page), {}, stripped},
      {"no address opens nothing", "open-identity", stripped, {}, stripped},
  };
  for (const auto& c : cases) {
    FakeDesk fake;
    // The page address uses 43194; with the fake's default of 43184 even the valid rows would be
    // refused.
    fake.port = 43194;
    fake.answer = c.answer;
    fake.open_succeeds = c.open_succeeds;
    const json input = {{"action", c.action}};
    EXPECT_EQ(run_admin_identity_action(fake.desk(), input), c.expected) << c.name;
    EXPECT_EQ(fake.opened, c.opened) << c.name;
    ASSERT_EQ(fake.calls.size(), 1u);
    // The whole input, including its action, goes to the hub under one fixed name, so the hub
    // tells the actions apart from the payload.
    EXPECT_EQ(fake.calls[0], (std::pair<std::string, json>{"administrator-identity", input}));
  }
}

TEST(FirstRun, ActionWordsMapToHubActions) {
  // Some words are the same on both sides, such as social-login; others are translated. A hub name
  // that is not itself a word, such as first-owner-status, is refused, so callers cannot use it
  // directly. pc-policy has no hub action either.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"status", "first-owner-status"},
      {"create", "create-first-owner"},
      {"recovery", "first-run-recovery"},
      {"email-entry", "central-email-entry"},
      {"social-login", "social-login"},
      {"social-entry", "social-entry"},
      {"account-closure", "account-closure"},
      {"self-registration", "store-self-registration"},
      {"pc-policy", std::nullopt},
      {"Status", std::nullopt},
      {"first-owner-status", std::nullopt},
      {"central-email-entry", std::nullopt},
  };
  for (const auto& [word, hub] : cases) EXPECT_EQ(first_run_hub_action(word), hub) << word;
}

}  // namespace
}  // namespace qv::shell
