/*
 * Fetches the pairing QR image and the pairing bootstrap record from a helper service on the
 * loopback address, and probes whether that service is ready. Requests go through
 * pairing_service_get, which returns the raw answer; the callers split it, check status, marker
 * header and content type, and then read the body. Both fetches run under with_retries, which
 * decides from the error code in the payload whether to try again, so the choice of code at a
 * failure also decides whether it is repeated. The probe makes a single attempt and turns a
 * failure into false. Nothing is kept between calls, and the retry pauses block the calling
 * thread.
 */
#include "hub_wire/desktop_pairing_qr_client.h"

#include <array>
#include <span>
#include <thread>
#include <vector>

#include "common/http_head.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_wire {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 16'384;
constexpr int kQrAttempts = 24;
constexpr int kBootstrapAttempts = 40;

constexpr PairingExchange kQrExchange{"/desktop-pairing.svg", "image/svg+xml", milliseconds(900),
                                      milliseconds(1'500), 1'048'576};
// Differs from the plain QR exchange in the query string alone; the bootstrap pair below follows
// the same pattern.
constexpr PairingExchange kQrRefreshExchange{"/desktop-pairing.svg?refresh=1", "image/svg+xml",
                                             milliseconds(900), milliseconds(1'500), 1'048'576};
constexpr PairingExchange kBootstrapExchange{"/desktop-pairing.json", "application/json",
                                             milliseconds(900), milliseconds(1'500), 1'048'576};
constexpr PairingExchange kBootstrapRefreshExchange{"/desktop-pairing.json?refresh=1",
                                                    "application/json", milliseconds(900),
                                                    milliseconds(1'500), 1'048'576};
// Shorter time-outs and a 64 KiB cap, as the probe expects a small answer and does not retry.
constexpr PairingExchange kStatusExchange{"/desktop-pairing-status.json", "application/json",
                                          milliseconds(250), milliseconds(350), 65'536};

// The QR, bootstrap and service marker headers are all compared with this one value, case
// included.
constexpr std::string_view kMarkerValue = "synthetic-v1";
constexpr std::string_view kQrMarkerHeader = "X-Quorvane-Pairing-QR";
constexpr std::string_view kBootstrapMarkerHeader = "X-Quorvane-Pairing-Bootstrap";
constexpr std::string_view kServiceMarkerHeader = "X-Quorvane-Pairing-Service";
constexpr std::string_view kExpiresHeader = "X-Quorvane-Pairing-Expires-At";
constexpr std::string_view kEndpointHeader = "X-Quorvane-Hub-Endpoint";
constexpr std::string_view kStoreNetworkHeader = "X-Quorvane-Store-Network";
constexpr std::string_view kErrorCodeHeader = "X-Quorvane-Pairing-Error-Code";

constexpr std::string_view kOfflineText = "PC 연결 도우미가 아직 준비되지 않았습니다.";
constexpr std::string_view kWriteFailedText = "PC 연결 도우미에 요청하지 못했습니다.";
constexpr std::string_view kReadFailedText = "PC 연결 도우미 응답을 읽지 못했습니다.";
constexpr std::string_view kTooLargeText = "PC 연결 도우미 응답이 허용 크기를 초과했습니다.";

constexpr std::string_view kQrNoHeadText = "PC 연결 QR 응답을 확인하지 못했습니다.";
constexpr std::string_view kQrHeadText = "PC 연결 QR 응답 헤더가 올바르지 않습니다.";
constexpr std::string_view kQrStatusText = "PC 연결 QR 응답 상태를 확인하지 못했습니다.";
constexpr std::string_view kQrUntrustedText = "쿼베인 PC 연결 QR 허브를 확인하지 못했습니다.";
constexpr std::string_view kQrExpiredText =
    "연결 QR이 만료되었습니다. PC 연결 허브를 다시 시작해 주세요.";
constexpr std::string_view kQrUnavailableText = "PC 연결 QR을 불러오지 못했습니다.";
constexpr std::string_view kQrContentTypeText = "PC 연결 QR 형식이 올바르지 않습니다.";
constexpr std::string_view kQrStoreNetworkText = "PC 연결 QR의 연결 방식 응답이 올바르지 않습니다.";
constexpr std::string_view kQrExpiryEndpointText =
    "PC 연결 QR의 만료 시각 또는 허브 주소가 올바르지 않습니다.";
constexpr std::string_view kQrBodyText = "PC 연결 QR 이미지가 올바르지 않습니다.";
constexpr std::string_view kQrSafetyText = "PC 연결 QR 이미지의 안전성을 확인하지 못했습니다.";

constexpr std::string_view kAuthRequiredText =
    "새 기기 연결은 PC에서 재직 중인 실장·원장 또는 본사 관리자로 로그인한 뒤 열 수 있습니다.";
constexpr std::string_view kRoleRequiredText =
    "새 기기 연결은 재직 중인 실장·원장 또는 본사 관리자만 열 수 있습니다.";

constexpr std::string_view kBootstrapNoHeadText = "PC 연결정보 응답을 확인하지 못했습니다.";
constexpr std::string_view kBootstrapHeadText = "PC 연결정보 응답 헤더가 올바르지 않습니다.";
constexpr std::string_view kBootstrapSourceText =
    "PC 연결정보의 출처 또는 형식이 올바르지 않습니다.";
// "PC 연결정보 JSON이 올바르지 않습니다.": PAIRING_BOOTSTRAP_INVALID_MESSAGE.
constexpr std::string_view kBootstrapBoundaryText =
    "PC 연결정보의 안전 경계를 확인하지 못했습니다.";

// Both bounds are in bytes, inclusive, and apply after the white space is trimmed.
constexpr std::size_t kBootstrapMinBytes = 11;
constexpr std::size_t kBootstrapMaxBytes = 512;
constexpr std::string_view kHttpsPrefix = "https://";

// The service's lines end at LF, with or without a CR before it.
std::vector<std::string_view> response_lines(std::string_view head) {
  return common::http::head_lines(head, common::http::LineBreak::lf_or_crlf);
}

// The status code: the second white-space-separated word of the first line
// (the head is valid UTF-8; the version is not looked at).
std::optional<std::uint16_t> status_code(std::string_view head) {
  const auto status_line = common::http::parse_status_line(response_lines(head).front());
  if (!status_line) return std::nullopt;
  return status_line->status;
}

// A missing header and an empty one look the same to the callers, which compare the text with a
// required value or refuse it when empty.
std::string header_or_empty(std::string_view head, std::string_view name) {
  return find_response_header(head, name).value_or(std::string());
}

// The header value is lowered but the type is not, so callers must pass it in lower case. As a
// prefix match it accepts "Image/SVG+XML; charset=utf-8" for "image/svg+xml".
bool content_type_is(std::string_view head, std::string_view type) {
  return common::ascii_lower(header_or_empty(head, "Content-Type")).starts_with(type);
}

// The text must open with an svg tag once leading white space is gone, so an XML declaration in
// front of it is refused. Letters are lowered first, so the forbidden pieces are found in either
// case.
bool svg_looks_safe(std::string_view body) {
  // Leading white space only: a trailing blank cannot start a forbidden token.
  const std::string_view trimmed = common::trim_white_space(body);
  // The distance between the two views is the length of the leading white space: for a body that
  // starts with a line feed and a space it is 2, and the copy begins at the third byte.
  const std::string lowered =
      common::ascii_lower(body.substr(static_cast<std::size_t>(trimmed.data() - body.data())));
  if (!lowered.starts_with("<svg")) return false;
  for (std::string_view forbidden : {"<script", "<foreignobject", " onload="}) {
    if (lowered.find(forbidden) != std::string::npos) return false;
  }
  return true;
}

// The exchange with the caller's deadline in place of its own, when one is set.
PairingExchange with_deadline(PairingExchange exchange, const PairingServiceOptions& options) {
  // The one value limits the connection and the reads and writes separately, not their sum. Path,
  // accepted type and size cap stay as they are.
  if (options.deadline) {
    exchange.connect_timeout = *options.deadline;
    exchange.io_timeout = *options.deadline;
  }
  return exchange;
}

// One attempt. Errors of pairing_service_get pass through unchanged, and they alone can carry the
// codes that fetch_pairing_qr retries; a failure found in the answer itself ends the fetch at
// once.
Result<nlohmann::json> fetch_qr_once(bool refresh, const PairingServiceOptions& options) {
  auto raw = pairing_service_get(with_deadline(refresh ? kQrRefreshExchange : kQrExchange, options),
                                 options.port);
  if (!raw) return std::unexpected(raw.error());
  const auto response = common::http::split_message(*raw);
  if (!response) return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrNoHeadText);
  const std::string_view head = response->head;
  // Header values are copied into the JSON result below, and nlohmann::json by default throws when
  // it writes out a string that is not UTF-8. The body is checked for the same reason before it
  // becomes "svg".
  if (!common::is_valid_utf8(head))
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrHeadText);
  const auto status = status_code(head);
  if (!status) return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrStatusText);
  // Error answers carry the marker too, so it is checked before the status.
  if (header_or_empty(head, kQrMarkerHeader) != kMarkerValue) {
    return pairing_failure(PAIRING_QR_UNTRUSTED_SOURCE, kQrUntrustedText);
  }
  // Tested before the error-code header, so an expired QR is reported as expired even if that
  // header names a refusal.
  if (*status == 410) return pairing_failure(PAIRING_QR_EXPIRED, kQrExpiredText);
  if (*status != 200) {
    // A refusal the service names gets its own code and text; another value, or none, falls back
    // to the general "unavailable" error.
    if (auto mapped = pairing_error_from_header(head)) {
      return fail_with_payload(std::move(*mapped));
    }
    return pairing_failure(PAIRING_QR_UNAVAILABLE, kQrUnavailableText);
  }
  if (!content_type_is(head, "image/svg+xml")) {
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrContentTypeText);
  }
  const std::string network = header_or_empty(head, kStoreNetworkHeader);
  // A missing header is refused too, so storeNetworkIncluded below is not a guess: false means the
  // service said "not-included".
  if (network != "included" && network != "not-included") {
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrStoreNetworkText);
  }
  const std::string expires = header_or_empty(head, kExpiresHeader);
  const std::string endpoint = header_or_empty(head, kEndpointHeader);
  // The expiry is required but not parsed; it reaches the caller as the service wrote it. The
  // endpoint's https prefix is compared with case.
  if (expires.empty() || !endpoint.starts_with(kHttpsPrefix)) {
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrExpiryEndpointText);
  }
  if (!common::is_valid_utf8(response->body)) {
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrBodyText);
  }
  if (!svg_looks_safe(response->body)) {
    return pairing_failure(PAIRING_QR_INVALID_RESPONSE, kQrSafetyText);
  }
  // The availability, management and data flags are constants set here; expiry, endpoint, network
  // choice and image come from the answer.
  return nlohmann::json{
      {"available", true},
      {"expiresAt", expires},
      {"hubEndpoint", endpoint},
      {"managedByDesktopApp", true},
      {"realCustomerDataAllowed", false},
      {"storeNetworkIncluded", network == "included"},
      {"svg", std::string(response->body)},
      {"syntheticDataOnly", true},
  };
}

// A missing member, one that is not a string and a body that is not an object all give empty text,
// which leaves the refusal to the caller's checks.
std::string trimmed_member(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return {};
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  return std::string(common::trim_white_space(it->get_ref<const std::string&>()));
}

// A missing or non-boolean member matches neither true nor false, so asking for false still
// requires the service to state it.
bool member_is(const nlohmann::json& body, const char* name, bool value) {
  if (!body.is_object()) return false;
  const auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>() == value;
}

// One attempt. Failures found in the answer use PAIRING_BOOTSTRAP_INVALID_RESPONSE, which
// fetch_pairing_bootstrap retries, unless the service names a refusal.
Result<PairingBootstrap> fetch_bootstrap_once(bool refresh, const PairingServiceOptions& options) {
  const PairingExchange exchange =
      with_deadline(refresh ? kBootstrapRefreshExchange : kBootstrapExchange, options);
  auto raw = pairing_service_get(exchange, options.port);
  if (!raw) return std::unexpected(raw.error());
  const auto response = common::http::split_message(*raw);
  if (!response) return pairing_failure(PAIRING_BOOTSTRAP_INVALID_RESPONSE, kBootstrapNoHeadText);
  const std::string_view head = response->head;
  if (!common::is_valid_utf8(head)) {
    return pairing_failure(PAIRING_BOOTSTRAP_INVALID_RESPONSE, kBootstrapHeadText);
  }
  const auto status = status_code(head);
  // status is optional, and an empty optional differs from 200, so an unreadable status line takes
  // this branch as well.
  if (status != 200 || header_or_empty(head, kBootstrapMarkerHeader) != kMarkerValue ||
      !content_type_is(head, "application/json")) {
    // The refusal header is read here even if the marker is missing or wrong, unlike in
    // fetch_qr_once, where the marker is checked first.
    if (auto mapped = pairing_error_from_header(head)) {
      return fail_with_payload(std::move(*mapped));
    }
    return pairing_failure(PAIRING_BOOTSTRAP_INVALID_RESPONSE, kBootstrapSourceText);
  }
  auto body = common::parse_strict(response->body, {.max_bytes = exchange.response_cap});
  if (!body) {
    return pairing_failure(PAIRING_BOOTSTRAP_INVALID_RESPONSE, PAIRING_BOOTSTRAP_INVALID_MESSAGE);
  }
  // Members are trimmed before they are measured, so surrounding blanks neither fail the prefix
  // test nor count towards the length.
  PairingBootstrap record{
      .bootstrap = trimmed_member(*body, "pairingBootstrap"),
      .expires_at = trimmed_member(*body, "expiresAt"),
      .hub_endpoint = trimmed_member(*body, "hubEndpoint"),
  };
  // A bootstrap of 10 bytes is refused, 11 and 512 pass, and 513 is refused. The size is tested
  // with the prefix, expiry, endpoint and both data flags, and a failure of one gives the same
  // error as another.
  if (record.bootstrap.size() < kBootstrapMinBytes ||
      record.bootstrap.size() > kBootstrapMaxBytes ||
      !record.bootstrap.starts_with(kPairingBootstrapPrefix) || record.expires_at.empty() ||
      !record.hub_endpoint.starts_with(kHttpsPrefix) ||
      !member_is(*body, "syntheticDataOnly", true) ||
      !member_is(*body, "realCustomerDataAllowed", false)) {
    return pairing_failure(PAIRING_BOOTSTRAP_INVALID_RESPONSE, kBootstrapBoundaryText);
  }
  return record;
}

// Runs `attempt` until it succeeds, fails with a code `retried` does not take,
// or `attempts` retried failures have passed; each retried failure is followed
// by the pause, the last one included.
template <class Attempt, class Retried>
auto with_retries(int attempts, milliseconds pause, Attempt attempt, Retried retried)
    -> decltype(attempt()) {
  // The first attempt runs before the count is looked at. attempts must be at least 1, because
  // done starts at 1 and is compared with it for equality.
  decltype(attempt()) last = attempt();
  for (int done = 1;; ++done) {
    // Retrying depends on the code inside the payload, so an error without a payload is returned
    // at once.
    if (last || !last.error().payload || !retried(*last.error().payload)) return last;
    std::this_thread::sleep_for(pause);
    // With attempts = 2, the first failure sleeps and tries again, and the second sleeps and
    // returns: two attempts and two pauses.
    if (done == attempts) return last;
    last = attempt();
  }
}

}  // namespace

// Returns head and body as received, without looking at the status, so an HTTP error answer is a
// success here. The bootstrap fetch and the probe share it, which is why their transport errors
// carry PAIRING_QR codes too.
Result<std::string> pairing_service_get(const PairingExchange& exchange, std::uint16_t port) {
  auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port,
                                             exchange.connect_timeout);
  if (!stream) return pairing_failure(PAIRING_QR_HUB_OFFLINE, kOfflineText);
  stream->set_read_timeout(exchange.io_timeout);
  stream->set_write_timeout(exchange.io_timeout);
  const std::string host = platform::loopback_host(port);
  // "Connection: close" asks the service to end the stream after its answer, which is what
  // read_to_end below waits for.
  const common::http::Field fields[] = {
      {"Host", host}, {"Accept", exchange.accept}, {"Connection", "close"}};
  const std::string request = common::http::request_head("GET", exchange.path, fields);
  // A failed write shares the offline code with a failed connection, so both are retried; the
  // message tells them apart.
  if (!stream->write_all(request)) return pairing_failure(PAIRING_QR_HUB_OFFLINE, kWriteFailedText);
  auto read = stream->read_to_end(exchange.response_cap, kReadChunk);
  if (!read) return pairing_failure(PAIRING_QR_READ_FAILED, kReadFailedText);
  // This code is not a transient one, so an oversized answer is not fetched again. The cap covers
  // the head as well as the body.
  if (read->exceeded) return pairing_failure(PAIRING_QR_TOO_LARGE, kTooLargeText);
  return std::move(read->bytes);
}

// Each attempt repeats the same request, so with refresh set a retry asks for a refresh again.
Result<nlohmann::json> fetch_pairing_qr(bool refresh, const PairingServiceOptions& options) {
  return with_retries(
      kQrAttempts, options.retry_pause, [&] { return fetch_qr_once(refresh, options); },
      is_transient_pairing_error);
}

Result<PairingBootstrap> fetch_pairing_bootstrap(bool refresh,
                                                 const PairingServiceOptions& options) {
  return with_retries(
      kBootstrapAttempts, options.retry_pause,
      [&] { return fetch_bootstrap_once(refresh, options); },
      [](const ErrorPayload& payload) {
        // Besides transport failures, an invalid answer is retried here, for example one whose
        // JSON does not parse or whose marker is wrong. A named refusal or an oversized answer
        // still ends the fetch at once.
        return is_transient_pairing_error(payload) ||
               pairing_error_code(payload) == PAIRING_BOOTSTRAP_INVALID_RESPONSE;
      });
}

// The status, the marker, the content type and three boolean members must all be right; a service
// that answers but does not say "ready": true gives false. The reason for a failure is not
// reported.
bool probe_pairing_service(const PairingServiceOptions& options) {
  auto raw = pairing_service_get(with_deadline(kStatusExchange, options), options.port);
  if (!raw) return false;
  const auto response = common::http::split_message(*raw);
  if (!response || !common::is_valid_utf8(response->head)) return false;
  const std::string_view head = response->head;
  if (status_code(head) != 200 || header_or_empty(head, kServiceMarkerHeader) != kMarkerValue ||
      !content_type_is(head, "application/json")) {
    return false;
  }
  auto body = common::parse_strict(response->body, {.max_bytes = kStatusExchange.response_cap});
  return body && member_is(*body, "ready", true) && member_is(*body, "syntheticDataOnly", true) &&
         member_is(*body, "realCustomerDataAllowed", false);
}

std::optional<ErrorPayload> pairing_error_from_header(std::string_view head) {
  return pairing_manager_refusal(header_or_empty(head, kErrorCodeHeader));
}

// Translates the service's short refusal value into the caller's code and text. The match is
// exact, and an unknown value gives nothing, so the caller falls back to its own general error.
std::optional<ErrorPayload> pairing_manager_refusal(std::string_view value) {
  if (value == AUTH_REQUIRED) {
    return pairing_error_payload(PAIRING_MANAGER_AUTH_REQUIRED, kAuthRequiredText);
  }
  if (value == ROLE_NOT_ALLOWED) {
    return pairing_error_payload(PAIRING_MANAGER_ROLE_REQUIRED, kRoleRequiredText);
  }
  return std::nullopt;
}

// Skips the status line and compares names without regard to case. The value is returned as a
// copy, so it stays valid after the answer's bytes are gone.
std::optional<std::string> find_response_header(std::string_view head, std::string_view name) {
  const auto lines = response_lines(head);
  const auto value = common::http::find_header(std::span(lines).subspan(1), name,
                                               common::http::NameMatch::any_case_trimmed);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Errors carry the same two data flags as the successful QR result, so a receiver can check them
// in either case.
ErrorPayload pairing_error_payload(std::string_view code, std::string_view message) {
  return ErrorPayload{
      {"code", std::string(code)},
      {"message", std::string(message)},
      {"realCustomerDataAllowed", false},
      {"syntheticDataOnly", true},
  };
}

// Tolerates a payload that is not an object or has no string code by giving empty text instead of
// throwing.
std::string pairing_error_code(const ErrorPayload& payload) {
  if (!payload.is_object()) return {};
  const auto it = payload.find("code");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both codes stand for a failure before a complete answer was in hand, where a later attempt may
// succeed. Adding a code here affects both fetches, as each passes its errors through this test.
bool is_transient_pairing_error(const ErrorPayload& payload) {
  const std::string code = pairing_error_code(payload);
  return code == PAIRING_QR_HUB_OFFLINE || code == PAIRING_QR_READ_FAILED;
}

// The message goes into the payload and also into the error itself. Returning std::unexpected
// instead of a Result lets functions with different value types return this directly.
std::unexpected<Error> pairing_failure(std::string_view code, std::string_view message) {
  return fail_with_payload(pairing_error_payload(code, message), std::string(message));
}

}  // namespace qv::hub_wire
