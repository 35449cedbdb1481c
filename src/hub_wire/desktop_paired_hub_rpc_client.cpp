/*
 * Sends a named action with its JSON payload to the hub on the loopback address as an HTTP POST
 * and turns the raw answer into a result or an error object. post_desktop_rpc drives the path: the
 * action, the token and a benefit payload are checked first, then the route, time-out and envelope
 * are worked out, and the connection is opened after that. parse_desktop_rpc_response takes the
 * answer apart, and a benefit answer passes a second, stricter check of the same bytes. Nothing is
 * kept between calls; observe_update_startup wraps the call in two token reads.
 */
#include "hub_wire/desktop_paired_hub_rpc_client.h"

#include <algorithm>
#include <span>
#include <vector>

#include "common/http_head.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_wire {

namespace {

constexpr std::size_t kDesktopRequestLimit = 1'048'576;
constexpr std::size_t kDesktopResponseLimit = 1'048'576;
// 8 MiB plus 8,192 bytes: 8,388,608 + 8,192 = 8,396,800.
constexpr std::size_t kLargeDesktopResponseLimit = 8'396'800;
constexpr std::size_t kBenefitEnvelopeLimit = 6'295'552;
constexpr std::size_t kBenefitResponseLimit = 10'493'952;
constexpr std::size_t kReadChunk = 8'192;
constexpr std::size_t kTokenLength = 64;
constexpr std::size_t kJsonDepthLimit = 512;
constexpr std::string_view kContentTypeName = "content-type";
constexpr std::string_view kJsonMediaType = "application/json";

// An unknown name behind the benefit prefix gives false, so desktop_rpc_route would treat such an
// action as an ordinary one.
bool is_benefit_action(std::string_view action) {
  return action.starts_with(kBenefitPrefix) &&
         benefit_action_name(action.substr(kBenefitPrefix.size())).has_value();
}

// Hexadecimal digits of either case pass. Since no other character does, the token cannot bring a
// line break into the request head it is written to.
bool is_bridge_token(std::string_view token) {
  return token.size() == kTokenLength && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The read time-out of "business-exchange", by its inner action.
std::chrono::seconds business_exchange_read_timeout(const nlohmann::json& payload) {
  using std::chrono::seconds;
  // The inner action sits at payload.request.action and the second level at
  // payload.request.request.action. A missing or non-string inner action gets the same 25 seconds
  // as an unknown one.
  const auto* request = common::find_member(payload, "request");
  if (request == nullptr) return seconds(25);
  const auto inner = common::string_member(*request, "action");
  if (!inner) return seconds(25);
  const auto* nested = common::find_member(*request, "request");
  const auto second_level = nested ? common::string_member(*nested, "action") : nullptr;
  // False when there is no second-level action, so the rules that use it fall through to the
  // general ones below.
  const auto second_is = [&](std::string_view a, std::string_view b) {
    return second_level && (*second_level == a || *second_level == b);
  };
  const std::string_view action = *inner;
  if (action == "directory.pc.prepare") return seconds(125);
  if (action == "directory.pc.enrollment.issue") return seconds(365);
  if (action == "directory.login" || action == "connection.prepared.login") return seconds(215);
  if (action == "directory.master") return seconds(245);
  // A status request whose includeStores is missing, false or not a boolean leaves this block and
  // gets 185 seconds further down instead of 245.
  if (action == "directory.connection.status") {
    const auto* include_stores = common::find_member(*request, "includeStores");
    if (include_stores && include_stores->is_boolean() && include_stores->get<bool>()) {
      return seconds(245);
    }
  }
  // Must stay above the general directory.business rule: with second level "closes.list" the
  // answer is 305 seconds, with another one 185.
  if (action == "directory.business" &&
      second_is("closes.list", "employeeData.dailyCopies.proof")) {
    return seconds(305);
  }
  if (action == "directory.authority.apply" || action == "directory.authority.preview") {
    return seconds(365);
  }
  // Same order rule for directory.request: the two account actions get 365 seconds here, the rest
  // reach the 185 below.
  if (action == "directory.request" &&
      second_is("directory.account.update", "directory.accounts")) {
    return seconds(365);
  }
  if (action == "directory.request" || action == "directory.business" ||
      action == "directory.password" || action == "directory.connection.status" ||
      action == "directory.store.verification" || action == "directory.social.signupRequests") {
    return seconds(185);
  }
  if (action == "directory.recovery.email") return seconds(65);
  return seconds(25);
}

// The byte limit equals the body's own size, so the depth limit is the one that can refuse a body
// here; the size was already capped while reading. The parser's error is dropped, and each caller
// makes its own.
std::optional<nlohmann::json> parse_body(std::string_view body) {
  auto parsed = common::parse_strict(
      body, common::ReadLimits{.max_bytes = body.size(), .max_depth = kJsonDepthLimit});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// Benefit actions get their own path and larger limits both ways. The three actions named below
// raise the response limit but keep the ordinary request limit.
DesktopRpcRoute desktop_rpc_route(std::string_view action) {
  if (is_benefit_action(action)) {
    return {kBenefitRpcPath, kBenefitEnvelopeLimit, kBenefitResponseLimit};
  }
  if (action == "business-exchange" || action == "appointment-exchange" ||
      action == "update-install-prepare") {
    return {kDesktopRpcPath, kDesktopRequestLimit, kLargeDesktopResponseLimit};
  }
  return {kDesktopRpcPath, kDesktopRequestLimit, kDesktopResponseLimit};
}

// The order of the rules matters: a sign-in completion is recognised from action and payload
// together and gets 215 seconds, even if a later rule would also match. An action that no rule
// names gets 5 seconds.
std::chrono::seconds desktop_rpc_read_timeout(std::string_view action,
                                              const nlohmann::json& payload) {
  using std::chrono::seconds;
  if (is_sign_in_completion(action, payload)) return seconds(215);
  if (action == "business-exchange") return business_exchange_read_timeout(payload);
  if (action == "authenticate-account") return seconds(275);
  if (action == "administrator-identity") {
    const auto inner = common::string_member(payload, "action");
    // A missing inner action counts as not "protected-login" and gets 65 seconds.
    return inner && *inner == "protected-login" ? seconds(335) : seconds(65);
  }
  if (action == "update-install-prepare") return seconds(25);
  if (is_unordered_recovery_action(action, payload)) return seconds(65);
  if (action == "archive" || action == "first-run-recovery" ||
      action == "store-self-registration") {
    return seconds(60);
  }
  if (action == "social-login" || action == "social-entry" || action == "account-closure" ||
      action == "central-email-entry") {
    return seconds(180);
  }
  if (action == "store-support-site") return seconds(25);
  return seconds(5);
}

// The version and the two data flags are fixed here, not taken from the caller;
// check_benefit_envelope expects the same three values back in a benefit answer.
Result<std::string> desktop_rpc_envelope(std::string_view action, const nlohmann::json& payload) {
  // nlohmann::json keeps object keys in byte order, inside the payload too.
  const nlohmann::json envelope = {{"action", std::string(action)},
                                   {"contractVersion", 1},
                                   {"payload", payload},
                                   {"realCustomerDataAllowed", false},
                                   {"syntheticDataOnly", true}};
  return common::write_compact(envelope);
}

// "Connection: close" is needed because post_desktop_rpc reads until the hub closes; on a
// connection kept open that read would go on waiting. body_length must be the byte count of the
// body sent after this head.
std::string desktop_rpc_request_head(std::string_view path, std::uint16_t port,
                                     std::string_view token, std::size_t body_length) {
  const std::string host = platform::loopback_host(port);
  const std::string length = std::to_string(body_length);
  const common::http::Field fields[] = {{"Host", host},
                                        {"Content-Type", "application/json; charset=utf-8"},
                                        {"Accept", "application/json"},
                                        {"X-QV-Desktop-Token", token},
                                        {"Connection", "close"},
                                        {"Content-Length", length}};
  return common::http::request_head("POST", path, fields);
}

BridgeResult post_desktop_rpc(std::string_view action, nlohmann::json payload,
                              std::string_view token, std::uint16_t port,
                              const DesktopRpcOptions& options) {
  // The checks run before connecting, so a refused call never reaches the hub. The action is
  // checked before the token, which decides the error given when both are bad.
  if (auto accepted = check_bridge_action(action); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  if (!is_bridge_token(token)) return bridge_failure(DESKTOP_BRIDGE_TOKEN_UNAVAILABLE);
  const bool benefit = is_benefit_action(action);
  if (benefit) {
    // Must come before the payload is indexed below: on a non-const JSON value, operator[] adds a
    // null under a missing key and throws on an array or a string.
    if (auto checked = check_benefit_payload(payload); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // The validator gets the action name without the benefit prefix, while the envelope below
    // carries the full name.
    const nlohmann::json request = {{"action", std::string(action.substr(kBenefitPrefix.size()))},
                                    {"request", payload["request"]},
                                    {"expected", payload["expected"]}};
    if (auto valid = validate_benefit_request(request); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
  }

  const DesktopRpcRoute route = desktop_rpc_route(action);
  const std::chrono::seconds read_timeout = desktop_rpc_read_timeout(action, payload);
  auto body = desktop_rpc_envelope(action, payload);
  if (!body) return bridge_failure(DESKTOP_BRIDGE_SERIALIZATION_FAILED);
  // Measured on the finished envelope, without the HTTP head. For an ordinary action 1,048,576
  // bytes still go out and 1,048,577 are refused.
  if (body->size() > route.request_limit) return bridge_failure(DESKTOP_BRIDGE_REQUEST_TOO_LARGE);

  auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port,
                                             options.connect_timeout);
  if (!stream) return fail_with_payload(bridge_unavailable_error(stream.error()));
  // 25 seconds from the table times the default unit of 1,000 ms gives 25,000 ms; with a unit of 1
  // ms it would be 25 ms.
  stream->set_read_timeout(read_timeout.count() * options.read_timeout_unit);
  stream->set_write_timeout(options.write_timeout);

  const std::string head = desktop_rpc_request_head(route.path, port, token, body->size());
  if (auto written = stream->write_all(head); !written) {
    return fail_with_payload(bridge_write_failed_error(written.error()));
  }
  if (auto written = stream->write_all(*body); !written) {
    return fail_with_payload(bridge_write_failed_error(written.error()));
  }
  auto answer = stream->read_to_end(route.response_limit, kReadChunk);
  // Closed before the outcome is looked at, so no return below leaves the connection open.
  stream->close();
  if (!answer) return fail_with_payload(bridge_read_failed_error(answer.error()));
  if (answer->exceeded) return bridge_failure(DESKTOP_BRIDGE_RESPONSE_TOO_LARGE);

  auto result = parse_desktop_rpc_response(answer->bytes);
  // An HTTP or hub error is returned before the benefit checks, so the caller sees the hub's own
  // error and not a complaint about the envelope.
  if (!result || !benefit) return result;
  // The parse above has already dropped the envelope, so the same bytes are parsed again. Both
  // paths take the "result" member or else the whole body, so the value validated here equals the
  // one returned.
  auto benefit_result = check_benefit_envelope(answer->bytes, action);
  if (!benefit_result) return benefit_result;
  if (auto valid = validate_benefit_response(*benefit_result, payload); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return result;
}

BridgeResult parse_desktop_rpc_response(std::string_view bytes) {
  const auto message = common::http::split_message(bytes);
  if (!message || !common::is_valid_utf8(message->head)) {
    return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  }
  const std::string_view body = message->body;

  // Lines end at CR LF only; a lone LF stays inside its line.
  const auto lines = common::http::head_lines(message->head, common::http::LineBreak::crlf);
  const auto status_line = common::http::parse_status_line(lines.front());
  if (!status_line || !status_line->version.starts_with("HTTP/1.")) {
    return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  }
  const std::uint16_t status = status_line->status;
  // Refused before the content type and body are looked at, so a redirect gets its own error
  // whatever it carries.
  if (status >= 300 && status <= 399) return bridge_failure(DESKTOP_BRIDGE_REDIRECT_REJECTED);

  // The first line is the status line and is left out of the header search.
  const auto content_type = common::http::find_header(std::span(lines).subspan(1), kContentTypeName,
                                                      common::http::NameMatch::any_case);
  // Compared as a prefix, so "application/json; charset=utf-8" passes.
  if (!content_type || !common::ascii_lower(*content_type).starts_with(kJsonMediaType)) {
    return bridge_failure(DESKTOP_BRIDGE_INVALID_RESPONSE);
  }

  // No transfer coding is decoded and no length header read: the body is
  // every byte after the head, so a chunked answer fails here.
  auto parsed = parse_body(body);
  if (!parsed) return fail_with_payload(bridge_body_invalid_error(body));
  if (status >= 200 && status <= 299) return read_bridge_success(std::move(*parsed));
  // Statuses outside 200 to 299 land here with their JSON body. An error page that is not JSON has
  // already failed above and does not report its status this way.
  return fail_with_payload(bridge_http_error_payload(std::move(*parsed), status));
}

// A body with "ok": false is an error despite the 2xx status and is reported as status 500. A
// missing or non-boolean "ok" counts as success. A "result" of null is returned as null; without
// that member, or for an array or scalar, the whole body is the result.
BridgeResult read_bridge_success(nlohmann::json body) {
  if (body.is_object()) {
    const auto ok = body.find("ok");
    if (ok != body.end() && ok->is_boolean() && !ok->get<bool>()) {
      return fail_with_payload(bridge_http_error_payload(std::move(body), 500));
    }
    const auto result = body.find("result");
    if (result != body.end()) return std::move(*result);
  }
  return body;
}

bool probe_desktop_rpc(std::optional<std::string_view> token, std::uint16_t port,
                       const DesktopRpcOptions& options) {
  // A malformed token also gives false without a connection, through the token check in
  // post_desktop_rpc.
  if (!token) return false;
  return post_desktop_rpc("status", nlohmann::json{{"readinessProbe", true}}, *token, port, options)
      .has_value();
}

BridgeResult observe_update_startup(HubRuntimeAccess& runtime, const DesktopRpcOptions& options) {
  auto token = runtime.check_hub_for_install_startup();
  if (!token) return std::unexpected(std::move(token.error()));
  auto result = post_desktop_rpc("update-startup-observe", nlohmann::json::object(), *token,
                                 runtime.desktop_rpc_port(), options);
  if (!result) return result;
  // The token is read again because a relaunched hub has a new one: equal tokens before and after
  // tie the answer to one launch. A failed call returns earlier and skips this second check.
  auto after = runtime.check_hub_for_install_startup();
  if (!after) return std::unexpected(std::move(after.error()));
  if (*after != *token) return bridge_failure(INSTALL_STARTUP_HUB_CHANGED);
  return result;
}

// The cursor holds a view, so the text behind it must outlive it.
std::optional<std::string_view> split_next_token(WhiteSpaceWords& words) {
  return common::http::next_word(words.rest);
}

std::optional<std::size_t> find_header_terminator(std::string_view bytes) {
  return common::http::find_head_end(bytes);
}

BridgeResult check_benefit_envelope(std::string_view bytes, std::string_view action) {
  const auto message = common::http::split_message(bytes);
  if (!message) return bridge_failure(BENEFIT_RESPONSE_INVALID);
  auto body = parse_body(message->body);
  if (!body) return fail_with_payload(benefit_body_invalid_error(bytes));
  const auto sent = common::string_member(*body, "action");
  const auto* version = common::find_member(*body, "contractVersion");
  // Stricter than read_bridge_success: "ok" must be present and true, the full action name must be
  // echoed, and the version must be the integer 1. A missing member fails like a wrong one.
  const bool valid = sent && *sent == action && version &&
                     common::integer_form(*version, 1, 1).has_value() &&
                     common::bool_member_is(*body, "ok", true) &&
                     common::bool_member_is(*body, "syntheticDataOnly", true) &&
                     common::bool_member_is(*body, "realCustomerDataAllowed", false);
  if (!valid) return bridge_failure(BENEFIT_RESPONSE_INVALID);
  const auto result = body->find("result");
  if (result != body->end()) return std::move(*result);
  return std::move(*body);
}

}  // namespace qv::hub_wire
