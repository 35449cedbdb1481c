// The exchange checks ({"expected", "request"}: live chart, store close,
// appointments, customer data, support site) and the support site answer.
#include <algorithm>

#include "common/json.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view INVALID_CHART_LIVE_REQUEST = "INVALID_CHART_LIVE_REQUEST";
constexpr std::string_view CHART_LIVE_MESSAGE = "Invalid live chart request";
constexpr std::string_view INVALID_CLOSE_REQUEST = "INVALID_CLOSE_REQUEST";
constexpr std::string_view CLOSE_REQUEST_MESSAGE = "Invalid store close request";
constexpr std::string_view APPOINTMENT_MESSAGE = "Invalid appointment request";
constexpr std::string_view INVALID_CUSTOMER_DATA_REQUEST = "INVALID_CUSTOMER_DATA_REQUEST";
constexpr std::string_view CUSTOMER_DATA_MESSAGE = "Invalid customer data request";
constexpr std::string_view HQ_STORE_SUPPORT_SITE_INVALID = "HQ_STORE_SUPPORT_SITE_INVALID";
constexpr std::string_view SUPPORT_SITE_MESSAGE = "Invalid support site request";
constexpr std::string_view HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE =
    "HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE";
constexpr std::string_view SUPPORT_SITE_RESPONSE_MESSAGE =
    "공식 제보 사이트 주소를 확인하지 못했습니다.";

// The byte limits below cover the whole compact input, `expected` and `request` together. The
// operations limit counts array elements instead, and applies in addition to the appointment byte
// limit.
constexpr std::size_t MAX_CHART_LIVE_INPUT_BYTES = 262144;
constexpr std::size_t MAX_CLOSE_REQUEST_INPUT_BYTES = 131072;
constexpr std::size_t MAX_APPOINTMENT_INPUT_BYTES = 1048576;
constexpr std::size_t MAX_APPOINTMENT_OPERATIONS = 100;
constexpr std::size_t MAX_CUSTOMER_DATA_INPUT_BYTES = 1048576;
constexpr std::size_t MAX_SUPPORT_SITE_INPUT_BYTES = 8192;
constexpr std::size_t SUPPORT_SITE_TOKEN_LENGTH = 43;
constexpr std::string_view SUPPORT_SITE_BRIDGE_PORT = "43184";

// Exactly the two members `expected` and `request`.
bool is_exchange_pair(const json& input) {
  // With both names present, a size of two leaves no room for a further member, so no loop over
  // the names is needed.
  return input.is_object() && input.size() == 2 && input.contains("expected") &&
         input.contains("request");
}

// Covers the URL-safe alphabet without the padding sign, so a token ending in `=` fails.
bool is_url_safe_base64_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// The exchanges that allow further members and only bound `expected`, `request`
// and the size.
Result<> check_open_exchange(const json& input, std::size_t limit, std::string_view code,
                             std::string_view message) {
  // `member` yields null for an input that is not an object, so this test refuses such inputs too.
  // The size comes last because measuring it means writing the whole value out.
  if (!member(input, "expected").is_object() || !member(input, "request").is_object() ||
      !compact_size_at_most(input, limit)) {
    return reject(code, message);
  }
  return {};
}

}  // namespace

Result<> validate_chart_live_input(const json& input) {
  return check_open_exchange(input, MAX_CHART_LIVE_INPUT_BYTES, INVALID_CHART_LIVE_REQUEST,
                             CHART_LIVE_MESSAGE);
}

Result<> validate_close_request_input(const json& input) {
  return check_open_exchange(input, MAX_CLOSE_REQUEST_INPUT_BYTES, INVALID_CLOSE_REQUEST,
                             CLOSE_REQUEST_MESSAGE);
}

// The references are taken before the shape is known. That works because `member` answers null for
// a missing parent, and null then fails the type tests below.
Result<> validate_appointment_input(const json& input) {
  const json& request = member(input, "request");
  const json& operations = member(request, "operations");
  if (!is_exchange_pair(input) || !member(input, "expected").is_object() ||
      !member(request, "storeId").is_string() || !is_unsigned_integer(member(request, "cursor")) ||
      !operations.is_array() || operations.size() > MAX_APPOINTMENT_OPERATIONS ||
      !compact_size_at_most(input, MAX_APPOINTMENT_INPUT_BYTES)) {
    return reject(hub_wire::INVALID_APPOINTMENT_REQUEST, APPOINTMENT_MESSAGE);
  }
  return {};
}

// The queued form carries an `action` beside the pair, which the two-member rule of
// `validate_appointment_input` would refuse. The pair is therefore copied into a fresh object and
// checked there, which also means that `action` does not count toward the size limit.
Result<> validate_appointment_enqueue_input(const json& input) {
  if (!common::text_member_is(input, "action", "exchange")) {
    return reject(hub_wire::INVALID_APPOINTMENT_REQUEST, APPOINTMENT_QUEUE_MESSAGE);
  }
  // A missing `expected` or `request` is copied as null and then fails the object or member tests.
  return validate_appointment_input(
      json{{"expected", member(input, "expected")}, {"request", member(input, "request")}});
}

Result<> validate_customer_data_request_input(const json& input) {
  // The rules sit in a lambda so that each can leave early with false, while the code and message
  // are given once below.
  const auto valid = [&] {
    if (!is_exchange_pair(input)) return false;
    const json& expected = input.at("expected");
    // Six members, of which five are the texts named next and one is `generation`, make this a
    // closed set: an extra or misspelled name breaks either the count or a lookup.
    if (!expected.is_object() || expected.size() != 6) return false;
    if (!members_are_bounded_texts(expected,
                                   {"realmId", "storeId", "deviceId", "actorId", "authorizationId"},
                                   MAX_BOUNDED_TEXT_UTF16)) {
      return false;
    }
    if (!is_safe_unsigned_integer(member(expected, "generation"))) return false;
    const json& request = input.at("request");
    if (!request.is_object()) return false;
    // The request must name the same store as `expected`. Reading `expected.storeId` with `at` and
    // `get_ref` relies on the bounded-text check above having proved that it exists and is a
    // string; moved before that check, it could throw.
    const std::string* store = string_member(request, "storeId");
    if (store == nullptr || !is_bounded_trimmed_text(*store) ||
        *store != expected.at("storeId").get_ref<const std::string&>()) {
      return false;
    }
    return compact_size_at_most(input, MAX_CUSTOMER_DATA_INPUT_BYTES);
  };
  if (!valid()) return reject(INVALID_CUSTOMER_DATA_REQUEST, CUSTOMER_DATA_MESSAGE);
  return {};
}

// The request has to be exactly `{"action":"start"}`: the action is matched and the size of one
// rules out other members. The outer size of two does the same for `expected` and `request`.
Result<> validate_support_site_input(const json& input) {
  const json& request = member(input, "request");
  if (!input.is_object() || input.size() != 2 || !member(input, "expected").is_object() ||
      !compact_size_at_most(input, MAX_SUPPORT_SITE_INPUT_BYTES) ||
      !common::text_member_is(request, "action", "start") || request.size() != 1) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID, SUPPORT_SITE_MESSAGE);
  }
  return {};
}

// Accepts the address in `data.url` only if the state is `opened` and the whole address has the
// expected form, then returns it unchanged. Each failure gives the same code and message.
Result<std::string> support_site_handoff_url(const json& result) {
  const json& data = member(result, "data");
  const std::string* url = string_member(data, "url");
  // The prefix test has to precede the `substr` below, which throws when its start lies beyond the
  // end of the text.
  if (!common::text_member_is(data, "state", "opened") || url == nullptr ||
      !url->starts_with(SUPPORT_SITE_HANDOFF_PREFIX)) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE, SUPPORT_SITE_RESPONSE_MESSAGE);
  }
  // Splits what follows the prefix into a token and a port. The view avoids copying and points
  // into the string held by `result`.
  const auto parts = hub_wire::split_bridge_port(
      std::string_view(*url).substr(SUPPORT_SITE_HANDOFF_PREFIX.size()));
  // `parts` is tested before it is dereferenced. The length test is needed beside `all_of`, which
  // is true for an empty text. The port is compared as text, so `043184` does not match.
  if (!parts || parts->first.size() != SUPPORT_SITE_TOKEN_LENGTH ||
      !std::ranges::all_of(parts->first, is_url_safe_base64_byte) ||
      parts->second != SUPPORT_SITE_BRIDGE_PORT) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE, SUPPORT_SITE_RESPONSE_MESSAGE);
  }
  return *url;
}

}  // namespace qv::hub_bridge
