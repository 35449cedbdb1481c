/*
 * Opens addresses in the default browser and answers in JSON, with an error value in place of the
 * answer when a step fails. Compiled-in addresses go straight to the opener. An address prepared
 * by the hub takes a longer path: the action and its payload decide which check applies, the hub
 * is called, the check compares the address in its answer, and only then does the opener get it.
 * Hub, browser and port come in as callables of the desk, so the checks themselves touch none of
 * them.
 */
#include "shell/desktop_external_sites.h"

#include <algorithm>
#include <array>
#include <map>

#include "common/json.h"
#include "common/url.h"
#include "framework/app.h"
#include "platform/loopback_tcp.h"

namespace qv::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kRequested = "requested";
constexpr std::size_t kAuthorizationUrlLimit = 4'096;
// The provider's name is appended, so a google sign-in must name a return path ending in
// callback/google and a naver one a path ending in callback/naver.
constexpr std::string_view kRedirectPathHead =
    "/functions/v1/headquarters-pc/hq/v1/social-login/callback/";
constexpr std::string_view kSelfRegistrationPath =
    "/desktop/v1/store-self-registration/identity?token=";

// One identity provider of the social sign-in.
struct Provider {
  std::string_view name;
  std::string_view host;
  std::string_view path;
  std::string_view scope;
  // Parameters it must carry with these values, and those it must not carry.
  std::array<std::pair<std::string_view, std::string_view>, 2> required;
  // An empty name fills an unused slot and is skipped by the check; the same holds for an empty
  // key in `required`.
  std::array<std::string_view, 2> absent;
};

constexpr std::array<Provider, 2> kProviders = {{
    {"google",
     kGoogleAuthorizationHost,
     "/o/oauth2/v2/auth",
     "openid email",
     {{{"prompt", "select_account"}, {"access_type", "online"}}},
     {"auth_type", ""}},
    {"naver",
     kNaverAuthorizationHost,
     "/oauth2/authorize",
     "openid",
     {{{"auth_type", "reauthenticate"}, {"", ""}}},
     {"prompt", "access_type"}},
}};

// The list covers both providers together, so a key on it can still be refused by a provider's
// `absent` names: `prompt` fails for naver and `auth_type` fails for google.
constexpr std::array<std::string_view, 11> kAllowedQueryKeys = {
    "response_type",  "code_challenge_method",
    "code_challenge", "state",
    "nonce",          "client_id",
    "scope",          "redirect_uri",
    "prompt",         "access_type",
    "auth_type"};

enum class HandOff { none, social, self_registration };

// The outer action names the hub operation and the payload's own `action` the step within it; only
// the pairs tested here can lead to the browser. "social-login" with "begin" gives `social`, while
// the same action with any word but the two listed gives `none`, as does a payload that is no
// object or has no text `action`.
HandOff hand_off_of(std::string_view action, const json& payload) {
  const auto inner = payload.is_object() ? payload.find("action") : payload.end();
  if (!payload.is_object() || inner == payload.end() || !inner->is_string()) return HandOff::none;
  const std::string& word = inner->get_ref<const std::string&>();
  if ((action == "social-login" || action == "social-entry") &&
      (word == "open-browser" || word == "begin")) {
    return HandOff::social;
  }
  if (action == "store-self-registration" && word == "open-identity") {
    return HandOff::self_registration;
  }
  return HandOff::none;
}

// Text before an @ can make another host look like the expected one, so user name and password
// must be empty. A fragment must be absent altogether.
bool url_has_no_extras(const common::Url& url) {
  return url.username.empty() && url.password.empty() && !url.fragment;
}

// Holds the answer against the table row of the provider it names and stops at the first mismatch.
// Host and path must be equal to the row, not merely begin like it, and an explicit port is
// refused.
bool social_url_passes(const json& answer) {
  if (!answer.is_object()) return false;
  const auto address = answer.find("nativeOpenUrl");
  const auto provider_name = answer.find("provider");
  if (address == answer.end() || !address->is_string() || provider_name == answer.end() ||
      !provider_name->is_string()) {
    return false;
  }
  const auto provider = std::find_if(kProviders.begin(), kProviders.end(), [&](const Provider& p) {
    return p.name == provider_name->get_ref<const std::string&>();
  });
  if (provider == kProviders.end()) return false;
  const std::string& text = address->get_ref<const std::string&>();
  auto url = common::parse_url(text);
  // The cap is inclusive: 4096 bytes pass, 4097 do not.
  if (!url || text.size() > kAuthorizationUrlLimit) return false;
  if (!common::text_member_is(answer, "state", "pending")) return false;
  if (url->scheme != "https" || url->host != provider->host || url->path != provider->path ||
      url->port || !url_has_no_extras(*url)) {
    return false;
  }

  std::map<std::string, std::string> query;
  for (auto& [key, value] : common::parse_form(url->query.value_or(""))) {
    if (std::find(kAllowedQueryKeys.begin(), kAllowedQueryKeys.end(), key) ==
        kAllowedQueryKeys.end()) {
      return false;
    }
    // `emplace` does not overwrite, so a repeated key shows up here. It is refused because the
    // checks below see one value while the provider might use the other.
    if (!query.emplace(key, value).second) return false;
  }
  auto is = [&](std::string_view key, std::string_view value) {
    const auto found = query.find(std::string(key));
    return found != query.end() && found->second == value;
  };
  auto present = [&](std::string_view key) { return query.contains(std::string(key)); };
  // `client_id` has no expected value here; it only has to be present and not empty.
  if (!is("response_type", "code") || !is("code_challenge_method", "S256") ||
      !is("scope", provider->scope) || !present("client_id") || query["client_id"].empty()) {
    return false;
  }
  for (const auto& [key, value] : provider->required) {
    if (!key.empty() && !is(key, value)) return false;
  }
  for (std::string_view key : provider->absent) {
    if (!key.empty() && present(key)) return false;
  }
  // With S256 the challenge is a SHA-256 digest in unpadded URL-safe Base64, which is 43
  // characters long; state and nonce must have the same form.
  for (std::string_view key : {"state", "nonce", "code_challenge"}) {
    if (!present(key) || !is_base64url_32(query[std::string(key)])) return false;
  }
  if (!present("redirect_uri")) return false;
  auto redirect = common::parse_url(query["redirect_uri"]);
  return redirect && redirect->scheme == "https" && url_has_no_extras(*redirect) &&
         !redirect->query &&
         redirect->path == std::string(kRedirectPathHead) + std::string(provider->name);
}

// Does not look at the address itself: the caller must have checked it. The null on success is
// only a marker, which the caller drops in favour of the hub's answer.
HandOffResult open_checked(const BrowserOpener& open, const std::string& url,
                           std::string_view failure) {
  if (!open(url)) return std::unexpected(code_only_payload(failure));
  return json(nullptr);
}

}  // namespace

HandOffDesk hand_off_desk(framework::App& app,
                          std::shared_ptr<hub_wire::HubRuntimeAccess> runtime) {
  HandOffDesk desk;
  // The shared pointer is captured by value and keeps the runtime alive as long as the desk. The
  // application is captured by reference below and must outlive the desk.
  desk.dispatch = [runtime](std::string_view action, json payload) {
    return hub_bridge::dispatch_bridge_action(*runtime, action, std::move(payload));
  };
  desk.open = [&app](const std::string& url) { return app.open_url(url).has_value(); };
  desk.desktop_rpc_port = [runtime] { return runtime->desktop_rpc_port(); };
  return desk;
}

framework::CommandResult desktop_open_smartplace(framework::Call& call) {
  const std::string label = call.window();
  framework::App& app = call.app();
  auto outcome = call.blocking([label, &app] {
    return open_booking_site(
        label, [&app](const std::string& url) { return app.open_url(url).has_value(); });
  });
  // Two layers can fail: the outer result says whether the work ran on the pool, the inner one is
  // the body's own answer and passes through unchanged.
  if (!outcome) return std::unexpected(code_only_payload(SMARTPLACE_BROWSER_TASK_FAILED));
  return std::move(*outcome);
}

HandOffResult open_booking_site(std::string_view label, const BrowserOpener& open) {
  if (label != "work-appointments" && label != "main") {
    return std::unexpected(code_only_payload(SMARTPLACE_WINDOW_INVALID));
  }
  if (!open(std::string(kSmartPlaceUrl))) {
    return std::unexpected(code_only_payload(SMARTPLACE_BROWSER_OPEN_FAILED));
  }
  // Says that the system took the address, not that the page was loaded.
  return json{{"state", kRequested}};
}

HandOffResult run_first_run_hub_action(const HandOffDesk& desk, std::string_view action,
                                       json input) {
  json payload = input.is_null() ? json::object() : std::move(input);
  // Must be decided before the dispatch, which takes the payload away by move.
  const HandOff hand_off = hand_off_of(action, payload);
  auto answer = desk.dispatch(action, std::move(payload));
  if (!answer) return std::unexpected(bridge_failure_payload(answer.error()));
  json result = std::move(*answer);
  // A hand-off step whose answer carries no address is no error; the answer goes back and no
  // browser starts.
  if (hand_off != HandOff::none && result.is_object() && result.contains("nativeOpenUrl")) {
    if (hand_off == HandOff::social) {
      auto url = check_social_authorization_url(result);
      if (!url) return std::unexpected(url.error());
      // The hub has already acted at this point. A browser that does not start replaces the hub's
      // answer with an error, but nothing here undoes the action.
      if (auto opened = open_checked(desk.open, *url, HQ_CENTRAL_SOCIAL_BROWSER_OPEN_FAILED);
          !opened) {
        return opened;
      }
    } else {
      auto url = check_self_registration_identity_url(result, desk.desktop_rpc_port());
      if (!url) return std::unexpected(url.error());
      if (auto opened = open_checked(desk.open, *url, HQ_SELF_REGISTRATION_BROWSER_OPEN_FAILED);
          !opened) {
        return opened;
      }
    }
  }
  // Runs for every action, so an address in an answer without a hand-off is removed as well,
  // without having been opened.
  if (result.is_object()) result.erase("nativeOpenUrl");
  return result;
}

std::expected<std::string, json> policy_document_url(const json& input) {
  // The input only picks between compiled-in addresses and never supplies one.
  // {"document":"terms"} gives the terms page; an empty object or one with a second member is
  // refused.
  if (input.is_object() && input.size() == 1) {
    if (common::text_member_is(input, "document", "terms")) return std::string(kTermsUrl);
    if (common::text_member_is(input, "document", "privacy")) return std::string(kPrivacyUrl);
  }
  return std::unexpected(hub_wire::policy_document_invalid_error());
}

HandOffResult open_policy_document(const std::string& url, const BrowserOpener& open) {
  if (!open(url)) return std::unexpected(code_only_payload(PC_POLICY_BROWSER_OPEN_FAILED));
  return json{{"opened", true}};
}

std::expected<std::string, json> check_social_authorization_url(const json& answer) {
  if (!social_url_passes(answer)) return std::unexpected(hub_wire::social_browser_invalid_error());
  // The check has shown that the member exists, which the lookup on a constant object requires.
  return answer["nativeOpenUrl"].get<std::string>();
}

std::expected<std::string, json> check_self_registration_identity_url(const json& answer,
                                                                      std::uint16_t port) {
  // The head ends with "token=", so what follows it must be the token alone; a further parameter
  // would break the length of 43. An address with another port than the given one does not match
  // the head.
  const std::string head =
      platform::loopback_http_origin(port) + std::string(kSelfRegistrationPath);
  const auto address = answer.is_object() ? answer.find("nativeOpenUrl") : answer.end();
  // The order of the tests matters: the iterator may be read only after the object and the member
  // are established, and the cut at the head's length only after the text is known to begin with
  // the head.
  const bool valid =
      answer.is_object() && address != answer.end() && address->is_string() &&
      address->get_ref<const std::string&>().starts_with(head) &&
      is_base64url_32(
          std::string_view(address->get_ref<const std::string&>()).substr(head.size())) &&
      answer.contains("identityOpened") && answer["identityOpened"] == true &&
      common::text_member_is(answer, "state", "pending");
  if (!valid) return std::unexpected(code_only_payload(HQ_SELF_REGISTRATION_BROWSER_INVALID));
  return address->get<std::string>();
}

// 32 bytes are 256 bits; at 6 bits a character, 42 characters hold only 252, so a 43rd is needed.
// Padding with = is refused.
bool is_base64url_32(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

json bridge_failure_payload(const Error& error) {
  // The function passed along builds the object from the error's code alone and leaves its detail
  // out.
  return to_payload(error, [](const Error& e) { return hub_wire::bridge_error_payload(e.code); });
}

}  // namespace qv::shell
