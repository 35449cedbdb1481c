#include "hub_bridge/paired_hub.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "hub_bridge/desktop_paired_hub.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of the input checks. The messages are the system's own English
// texts (Korean where the hub's LAN approval and support site flows use Korean).
constexpr std::string_view INVALID_ARGUMENT = "INVALID_ARGUMENT";
constexpr std::string_view INVALID_REQUEST = "INVALID_REQUEST";
constexpr std::string_view INVALID_PIN = "INVALID_PIN";
constexpr std::string_view PIN_MESSAGE = "pin must be exactly 6 digits";
constexpr std::string_view HQ_MASTER_LOGIN_INVALID = "HQ_MASTER_LOGIN_INVALID";
constexpr std::string_view LOGIN_MESSAGE = "Check the account ID";
constexpr std::string_view PAIRING_INPUT_CONFLICT = "PAIRING_INPUT_CONFLICT";
constexpr std::string_view MANUAL_CONFLICT_MESSAGE =
    "QR pairing and manual pairing fields cannot be used together";
constexpr std::string_view SCANNER_CONFLICT_MESSAGE =
    "scanQr and qrPayload cannot be used together";
constexpr std::string_view QR_PAYLOAD_TOO_LARGE = "QR_PAYLOAD_TOO_LARGE";
constexpr std::string_view QR_PAYLOAD_MESSAGE = "qrPayload exceeds the allowed size";
constexpr std::string_view INVALID_PAIRING_CODE = "INVALID_PAIRING_CODE";
constexpr std::string_view PAIRING_CODE_MESSAGE = "pairingCode must be exactly 8 digits";
constexpr std::string_view LAN_APPROVAL_INVALID_ACTION = "LAN_APPROVAL_INVALID_ACTION";
constexpr std::string_view LAN_ACTION_MESSAGE = "지원하지 않는 LAN 승인 작업입니다.";
constexpr std::string_view LAN_APPROVAL_INVALID_REQUEST = "LAN_APPROVAL_INVALID_REQUEST";
constexpr std::string_view LAN_REQUEST_MESSAGE = "LAN 승인 요청 형식이 올바르지 않습니다.";
constexpr std::string_view EMERGENCY_MESSAGE = "invalid emergency preparation action";
constexpr std::string_view DEVICE_SYNC_MESSAGE = "Invalid device sync request";

constexpr std::string_view TOO_MANY_OPERATIONS = "TOO_MANY_OPERATIONS";
constexpr std::string_view SYNC_PUSH_COUNT_MESSAGE = "sync_push accepts at most 100 operations";
constexpr std::string_view SYNC_ENQUEUE_COUNT_MESSAGE =
    "sync_enqueue accepts at most 100 operations";
constexpr std::string_view INVALID_PAYLOAD = "INVALID_PAYLOAD";
constexpr std::string_view SYNTHETIC_MESSAGE = "sync_push only accepts payload.synthetic=true";
constexpr std::string_view STORE_NOT_ALLOWED = "STORE_NOT_ALLOWED";
constexpr std::string_view STORE_MESSAGE =
    "sync_push only accepts synthetic programs or customerWorkspaces operations";
constexpr std::string_view WORKSPACE_MESSAGE =
    "customerWorkspaces requires a matching synthetic ID or explicitly enrolled demo customer";
constexpr std::string_view SYNC_REQUEST_ID_MESSAGE = "Invalid sync request ID";
constexpr std::string_view INVALID_RECEIPTS = "INVALID_RECEIPTS";
constexpr std::string_view RECEIPTS_MESSAGE = "Expected at most 100 native UUIDv4 receipt IDs";
constexpr std::string_view SYNC_PROGRESS_MESSAGE = "Invalid sync request progress";
constexpr std::string_view WORKROOM_INVALID_INPUT = "WORKROOM_INVALID_INPUT";
constexpr std::string_view WORKROOM_BATCH_MESSAGE = "Invalid workroom operation batch";
constexpr std::string_view WORKROOM_CURSOR_MESSAGE = "Invalid workroom pull cursor";
constexpr std::string_view WORKROOM_LIMIT_MESSAGE = "Invalid workroom pull limit";

constexpr std::string_view STAFF_ACTION_REQUIRED_MESSAGE = "manage staff action is required";
constexpr std::string_view STAFF_ACTION_MESSAGE =
    "manage staff action must be create, update, or reset-pin";
constexpr std::string_view HQ_SETUP_SHAPE_MESSAGE = "HQ setup accepts action and input only";
constexpr std::string_view HQ_SETUP_INPUT_MESSAGE = "HQ setup input is required";
constexpr std::string_view HQ_SETUP_FIELDS_MESSAGE = "HQ setup contains unsupported fields";
constexpr std::string_view HQ_SETUP_NAME_MESSAGE =
    "HQ setup requires a name and explicit confirmation";
constexpr std::string_view PIN_INVALID = "PIN_INVALID";
constexpr std::string_view HQ_SETUP_PIN_MESSAGE = "HQ setup requires six digit PINs";
constexpr std::string_view HQ_STATUS_MESSAGE = "HQ status accepts only action";
constexpr std::string_view RECOVERY_SHAPE_MESSAGE = "Recovery accepts action and input only";
constexpr std::string_view RECOVERY_INPUT_MESSAGE = "Recovery fields are required";
constexpr std::string_view RECOVERY_FIELDS_MESSAGE = "Invalid recovery fields";
constexpr std::string_view RECOVERY_PIN_MESSAGE = "PIN must be six digits";
constexpr std::string_view EDIT_SESSION_OBJECT_MESSAGE = "edit session request must be an object";
constexpr std::string_view EDIT_SESSION_FIELDS_MESSAGE =
    "edit session request contains unsupported fields";
constexpr std::string_view EDIT_SESSION_ACTION_MESSAGE = "edit session action is not supported";
constexpr std::string_view EDIT_SESSION_KIND_MESSAGE =
    "edit session recordKind must be careRecord or chartSession";
constexpr std::string_view EDIT_SESSION_GENERATION_MESSAGE =
    "edit session generation must be an unsigned integer";

constexpr std::string_view INVALID_CHART_LIVE_REQUEST = "INVALID_CHART_LIVE_REQUEST";
constexpr std::string_view CHART_LIVE_MESSAGE = "Invalid live chart request";
constexpr std::string_view INVALID_CLOSE_REQUEST = "INVALID_CLOSE_REQUEST";
constexpr std::string_view CLOSE_REQUEST_MESSAGE = "Invalid store close request";
constexpr std::string_view INVALID_APPOINTMENT_REQUEST = "INVALID_APPOINTMENT_REQUEST";
constexpr std::string_view APPOINTMENT_MESSAGE = "Invalid appointment request";
constexpr std::string_view APPOINTMENT_QUEUE_MESSAGE = "Unknown appointment queue action";
constexpr std::string_view INVALID_CUSTOMER_DATA_REQUEST = "INVALID_CUSTOMER_DATA_REQUEST";
constexpr std::string_view CUSTOMER_DATA_MESSAGE = "Invalid customer data request";
constexpr std::string_view HQ_STORE_SUPPORT_SITE_INVALID = "HQ_STORE_SUPPORT_SITE_INVALID";
constexpr std::string_view SUPPORT_SITE_MESSAGE = "Invalid support site request";
constexpr std::string_view HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE =
    "HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE";
constexpr std::string_view SUPPORT_SITE_RESPONSE_MESSAGE =
    "공식 제보 사이트 주소를 확인하지 못했습니다.";

// Limits of the checks.
constexpr std::size_t PIN_LENGTH = 6;
constexpr std::size_t PAIRING_CODE_LENGTH = 8;
constexpr std::size_t MAX_LOGIN_NAME_BYTES = 120;
constexpr std::size_t MAX_QR_PAYLOAD_BYTES = 8192;
constexpr std::size_t MAX_BOUNDED_TEXT_UTF16 = 2048;
constexpr std::size_t MAX_LAN_APPROVAL_PAYLOAD_BYTES = 16384;
constexpr std::size_t MAX_EMERGENCY_INPUT_BYTES = 4096;
constexpr std::size_t MAX_DEVICE_ID_BYTES = 160;
constexpr std::size_t MIN_IDEMPOTENCY_KEY_BYTES = 8;
constexpr std::size_t MAX_IDEMPOTENCY_KEY_BYTES = 128;
constexpr std::size_t MAX_SYNC_REQUEST_ID_BYTES = 160;
constexpr std::size_t MAX_RECEIPT_IDS = 100;
constexpr std::size_t MAX_ENROLMENT_TEXT_UTF16 = 128;
constexpr std::size_t MAX_WORKROOM_OPERATIONS = 100;
constexpr std::size_t MAX_WORKROOM_BATCH_BYTES = 1048576;
constexpr std::uint64_t MAX_WORKROOM_PULL_LIMIT = 200;
constexpr std::size_t MAX_SESSION_TEXT_BYTES = 256;
constexpr std::size_t MAX_RECOVERY_FIELD_BYTES = 256;
constexpr std::size_t MAX_HQ_DISPLAY_NAME_CHARS = 80;
constexpr std::size_t MAX_CHART_LIVE_INPUT_BYTES = 262144;
constexpr std::size_t MAX_CLOSE_REQUEST_INPUT_BYTES = 131072;
constexpr std::size_t MAX_APPOINTMENT_INPUT_BYTES = 1048576;
constexpr std::size_t MAX_APPOINTMENT_OPERATIONS = 100;
constexpr std::size_t MAX_CUSTOMER_DATA_INPUT_BYTES = 1048576;
constexpr std::size_t MAX_SUPPORT_SITE_INPUT_BYTES = 8192;
constexpr std::size_t SUPPORT_SITE_TOKEN_LENGTH = 43;
constexpr std::string_view SUPPORT_SITE_BRIDGE_PORT = "43184";
constexpr std::uint64_t MAX_SAFE_INTEGER = 9007199254740991ULL;

constexpr std::string_view SYNTHETIC_WORKSPACE_PREFIX = "QV-SYNTH-";

constexpr std::array<std::string_view, 5> LAN_APPROVAL_ACTIONS = {
    "lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
    "lan-approval-cancel"};

constexpr std::array<std::string_view, 11> WORKROOM_OPERATION_MEMBERS = {
    "operationId",    "deviceId", "storeName",  "entityId",    "operation", "baseRevision",
    "clientRevision", "author",   "authoredAt", "payloadHash", "payload"};

constexpr std::array<std::string_view, 7> SYNC_PROGRESS_MEMBERS = {
    "requestId",   "phase",         "pendingCount",
    "failedCount", "receivedCount", "appliedThroughServerSeq",
    "applyStatus"};

constexpr std::array<std::string_view, 7> EDIT_SESSION_MEMBERS = {"action",
                                                                  "customerId",
                                                                  "recordId",
                                                                  "recordKind",
                                                                  "leaseId",
                                                                  "generation",
                                                                  "acknowledgedOperationId"};

constexpr std::array<std::string_view, 5> EDIT_SESSION_ACTIONS = {"acquire", "release", "presence",
                                                                  "heartbeat", "request-handoff"};

struct RecoveryAction {
  std::string_view action;
  std::vector<std::string_view> fields;
};

const std::vector<RecoveryAction>& recovery_actions() {
  static const std::vector<RecoveryAction> actions = {
      {"recovery-approve", {"actorStaffId", "targetStaffId", "managerPin"}},
      {"recovery-cancel", {"approvalId", "token"}},
      {"recovery-complete", {"approvalId", "token", "newPin"}},
      {"director-recovery-status", {"staffId"}},
      {"director-recovery-request", {"staffId"}},
      {"director-recovery-cancel", {"staffId", "requestId"}},
      {"director-recovery-complete", {"staffId", "requestId", "newPin"}},
      {"director-recovery-email-send", {"staffId", "requestId"}},
      {"director-recovery-email-preview", {"staffId", "requestId"}},
      {"director-recovery-email-verify", {"staffId", "requestId", "challengeId", "code"}},
  };
  return actions;
}

// The failure of a check: the command error value, with the message as detail.
std::unexpected<Error> reject(std::string_view code, std::string_view message) {
  return fail_with_payload(command_error_payload(code, message), std::string(message));
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// ---- text rules -------------------------------------------------------------

// At most `limit` UTF-16 code units; a text that is not UTF-8 is not bounded.
bool utf16_length_at_most(std::string_view text, std::size_t limit) {
  const auto units = common::utf16_length(text);
  return units && *units <= limit;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_unreserved_byte(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool all_digits(std::string_view text) { return common::is_ascii_digits(text); }

bool is_six_digit_pin(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() == PIN_LENGTH &&
         all_digits(value.get_ref<const std::string&>());
}

bool is_unreserved_token(std::string_view text, std::size_t min_length, std::size_t max_length) {
  return text.size() >= min_length && text.size() <= max_length &&
         std::ranges::all_of(text, is_unreserved_byte);
}

// ---- JSON access ----------------------------------------------------------

const json& null_value() {
  static const json value;
  return value;
}

// The member `name` of `value`, or JSON null when `value` is not an object or has
// no such member; rules that tell absent from null ask `contains`.
const json& member(const json& value, std::string_view name) {
  if (!value.is_object()) return null_value();
  const auto found = value.find(name);
  return found == value.end() ? null_value() : *found;
}

const std::string* string_member(const json& value, std::string_view name) {
  const json& found = member(value, name);
  return found.is_string() ? &found.get_ref<const std::string&>() : nullptr;
}

bool string_member_equals(const json& value, std::string_view name, std::string_view expected) {
  const std::string* text = string_member(value, name);
  return text != nullptr && *text == expected;
}

// Exactly the two members `expected` and `request`.
bool is_exchange_pair(const json& input) {
  return input.is_object() && input.size() == 2 && input.contains("expected") &&
         input.contains("request");
}

bool has_two_members_with_input(const json& input) {
  return input.is_object() && input.size() == 2 && input.contains("input");
}

// The input written as compact JSON is at most `limit` bytes. A value that cannot be
// written (a string that is not UTF-8) does not pass.
bool compact_size_at_most(const json& value, std::size_t limit) {
  const auto size = common::compact_size(value);
  return size && *size <= limit;
}

// ---- identifier forms ------------------------------------------------------

// "QV-SYNTH-" followed by a UUID version 4 text.
bool is_synthetic_workspace_id(std::string_view id) {
  return id.size() == SYNTHETIC_WORKSPACE_PREFIX.size() + 36 &&
         id.starts_with(SYNTHETIC_WORKSPACE_PREFIX) &&
         is_uuid_v4_text(id.substr(SYNTHETIC_WORKSPACE_PREFIX.size()));
}

// "QV-", six ASCII digits, "-", then 1 to 80 of A-Z a-z 0-9 "-".
bool is_demo_customer_id(std::string_view id) {
  if (id.size() < 11 || id.size() > 90 || !id.starts_with("QV-")) return false;
  if (!all_digits(id.substr(3, 6)) || id[9] != '-') return false;
  return std::ranges::all_of(id.substr(10), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Every listed member is a non-empty string equal to its trim and at most 128 UTF-16
// code units; a missing member fails.
bool members_are_bounded_texts(const json& object, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    const std::string* text = string_member(object, name);
    if (text == nullptr || text->empty() ||
        common::trim_white_space(*text).size() != text->size() ||
        !utf16_length_at_most(*text, MAX_ENROLMENT_TEXT_UTF16)) {
      return false;
    }
  }
  return true;
}

bool has_unsupported_hq_setup_field(const json& object) {
  for (const auto& [name, value] : object.items()) {
    if (name != "pin" && name != "confirmed" && name != "managerPin" && name != "displayName") {
      return true;
    }
  }
  return false;
}

bool is_url_safe_base64_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

bool is_demo_enrolment_valid(std::string_view record_id, const json& payload,
                             const std::string* payload_id) {
  const json& customer = member(payload, "customer");
  const json& enrolment = member(customer, "syncEnrollment");
  if (!enrolment.is_object()) return false;
  if (!string_member_equals(customer, "id", record_id)) return false;
  if (member(customer, "synthetic") != true) return false;
  if (!string_member_equals(customer, "syncScope", "customerWorkspaces")) return false;
  if (enrolment.size() != 6) return false;
  for (const std::string_view name :
       {"kind", "version", "actorId", "deviceId", "confirmedAt", "sourceCustomerId"}) {
    if (!enrolment.contains(name)) return false;
  }
  if (!string_member_equals(enrolment, "kind", "confirmed-demo")) return false;
  const json& version = member(enrolment, "version");
  if (!is_unsigned_integer(version) || version.get<std::uint64_t>() != 1) return false;
  if (!string_member_equals(enrolment, "sourceCustomerId", record_id)) return false;
  if (!members_are_bounded_texts(enrolment, {"actorId", "deviceId"})) return false;
  const std::string* confirmed_at = string_member(enrolment, "confirmedAt");
  if (confirmed_at == nullptr || !is_rfc3339_timestamp(*confirmed_at)) return false;
  return payload_id != nullptr && *payload_id == record_id;
}

Result<json> check_sync_operations(const json& operations,
                                   std::optional<std::uint64_t> last_pulled_server_seq,
                                   std::string_view count_message) {
  if (operations.is_array() && operations.size() > MAX_SYNC_OPERATIONS) {
    return reject(TOO_MANY_OPERATIONS, count_message);
  }
  if (operations.is_array()) {
    for (const json& operation : operations) {
      if (auto checked = validate_sync_operation(operation); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  }
  return build_sync_operations_payload(operations, last_pulled_server_seq);
}

Result<> check_hq_setup(const json& input) {
  if (!has_two_members_with_input(input)) return reject(INVALID_ARGUMENT, HQ_SETUP_SHAPE_MESSAGE);
  const json& setup = input.at("input");
  if (!setup.is_object()) return reject(INVALID_ARGUMENT, HQ_SETUP_INPUT_MESSAGE);
  if (setup.size() != 4 || has_unsupported_hq_setup_field(setup)) {
    return reject(INVALID_ARGUMENT, HQ_SETUP_FIELDS_MESSAGE);
  }
  const std::string* display_name = string_member(setup, "displayName");
  const std::string_view name =
      display_name ? common::trim_white_space(*display_name) : std::string_view{};
  if (name.empty() || common::count_text_chars(name) > MAX_HQ_DISPLAY_NAME_CHARS ||
      member(setup, "confirmed") != true) {
    return reject(INVALID_ARGUMENT, HQ_SETUP_NAME_MESSAGE);
  }
  if (!is_six_digit_pin(member(setup, "managerPin")) || !is_six_digit_pin(member(setup, "pin"))) {
    return reject(PIN_INVALID, HQ_SETUP_PIN_MESSAGE);
  }
  return {};
}

Result<> check_recovery(const json& input, const RecoveryAction& action) {
  if (!has_two_members_with_input(input)) return reject(INVALID_ARGUMENT, RECOVERY_SHAPE_MESSAGE);
  const json& fields = input.at("input");
  if (!fields.is_object()) return reject(INVALID_ARGUMENT, RECOVERY_INPUT_MESSAGE);
  if (fields.size() != action.fields.size()) {
    return reject(INVALID_ARGUMENT, RECOVERY_FIELDS_MESSAGE);
  }
  for (const std::string_view name : action.fields) {
    const std::string* text = string_member(fields, name);
    if (text == nullptr || text->empty() || text->size() > MAX_RECOVERY_FIELD_BYTES) {
      return reject(INVALID_ARGUMENT, RECOVERY_FIELDS_MESSAGE);
    }
  }
  for (const std::string_view name : {"managerPin", "newPin", "code"}) {
    if (fields.contains(name) && !is_six_digit_pin(fields.at(name))) {
      return reject(INVALID_ARGUMENT, RECOVERY_PIN_MESSAGE);
    }
  }
  return {};
}

// The exchanges that allow further members and only bound `expected`, `request`
// and the size.
Result<> check_open_exchange(const json& input, std::size_t limit, std::string_view code,
                             std::string_view message) {
  if (!member(input, "expected").is_object() || !member(input, "request").is_object() ||
      !compact_size_at_most(input, limit)) {
    return reject(code, message);
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared rules

Result<> require_text(std::string_view member_name, std::optional<std::string_view> text) {
  if (!text || common::trim_white_space(*text).empty()) {
    return reject(INVALID_ARGUMENT, std::string(member_name) + " is required");
  }
  return {};
}

Result<> validate_pin(std::string_view pin) {
  if (pin.size() != PIN_LENGTH || !all_digits(pin)) return reject(INVALID_PIN, PIN_MESSAGE);
  return {};
}

std::optional<std::string> trimmed_optional_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_bounded_trimmed_text(std::string_view text) {
  return !text.empty() && common::trim_white_space(text).size() == text.size() &&
         utf16_length_at_most(text, MAX_BOUNDED_TEXT_UTF16);
}

bool is_unreserved_token_member(const json& object, std::string_view member_name,
                                std::size_t min_length, std::size_t max_length) {
  const std::string* text = string_member(object, member_name);
  return text != nullptr && is_unreserved_token(*text, min_length, max_length);
}

std::optional<unsigned> parse_decimal_digits(std::string_view text, std::size_t begin,
                                             std::size_t end) {
  if (begin > end || end > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool is_rfc3339_timestamp(std::string_view text) {
  if (text.size() < 20 || text.size() > 29) return false;
  if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  const auto year = parse_decimal_digits(text, 0, 4);
  const auto month = parse_decimal_digits(text, 5, 7);
  const auto day = parse_decimal_digits(text, 8, 10);
  const auto hour = parse_decimal_digits(text, 11, 13);
  const auto minute = parse_decimal_digits(text, 14, 16);
  const auto second = parse_decimal_digits(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return false;
  if (*month < 1 || *month > 12) return false;
  unsigned month_length = 31;
  if (*month == 4 || *month == 6 || *month == 9 || *month == 11) {
    month_length = 30;
  } else if (*month == 2) {
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    month_length = leap ? 29 : 28;
  }
  if (*day < 1 || *day > month_length || *hour > 23 || *minute > 59 || *second > 59) return false;

  std::size_t zone = 19;
  if (text[19] == '.') {
    std::size_t digits = 0;
    while (20 + digits < text.size() && is_ascii_digit(text[20 + digits])) ++digits;
    if (digits < 1 || digits > 3) return false;
    zone = 20 + digits;
  }
  if (zone >= text.size()) return false;
  if (text[zone] == 'Z') return zone + 1 == text.size();
  if (text[zone] != '+' && text[zone] != '-') return false;
  if (text.size() - zone != 6 || text[zone + 3] != ':') return false;
  const auto zone_hours = parse_decimal_digits(text, zone + 1, zone + 3);
  const auto zone_minutes = parse_decimal_digits(text, zone + 4, zone + 6);
  return zone_hours && zone_minutes && *zone_hours <= 23 && *zone_minutes <= 59;
}

bool is_unsigned_integer(const json& value) {
  return common::unsigned_integer_form(value).has_value();
}

bool is_safe_unsigned_integer(const json& value) {
  return is_unsigned_integer(value) && value.get<std::uint64_t>() <= MAX_SAFE_INTEGER;
}

bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (std::string_view("89abAB").find(c) == std::string_view::npos) return false;
    } else if (!common::is_hex_digit(c)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sign-in, pairing, LAN approval, emergency and device sync

Result<> validate_authenticate_input(std::string_view staff_id, std::string_view pin) {
  if (auto checked = require_text("staffId", staff_id); !checked) return checked;
  return validate_pin(pin);
}

Result<> validate_authenticate_account_input(std::string_view login_name, std::string_view pin) {
  if (auto checked = require_text("loginName", login_name); !checked) return checked;
  if (login_name.size() > MAX_LOGIN_NAME_BYTES ||
      common::trim_white_space(login_name).size() != login_name.size()) {
    return reject(HQ_MASTER_LOGIN_INVALID, LOGIN_MESSAGE);
  }
  return validate_pin(pin);
}

Result<> validate_unpair_input(std::string_view staff_id, std::string_view pin,
                               std::optional<std::string_view> reason) {
  if (auto checked = require_text("staffId", staff_id); !checked) return checked;
  if (auto checked = validate_pin(pin); !checked) return checked;
  return require_text("reason", reason);
}

Result<json> validate_pairing_input(const PairingInput& input) {
  const auto given = [](const std::optional<std::string>& text) {
    return text && !common::trim_white_space(*text).empty();
  };
  const std::optional<std::string> qr = trimmed_optional_text(input.qr_payload);
  const bool manual =
      given(input.pairing_offer) || given(input.pairing_code) || given(input.displayed_fingerprint);

  if (input.scan_qr.value_or(false)) {
    if (manual) return reject(PAIRING_INPUT_CONFLICT, MANUAL_CONFLICT_MESSAGE);
    if (qr) return reject(PAIRING_INPUT_CONFLICT, SCANNER_CONFLICT_MESSAGE);
    return json{{"scanQr", true}};
  }
  if (manual && qr) return reject(PAIRING_INPUT_CONFLICT, MANUAL_CONFLICT_MESSAGE);
  if (qr) {
    if (qr->size() > MAX_QR_PAYLOAD_BYTES) return reject(QR_PAYLOAD_TOO_LARGE, QR_PAYLOAD_MESSAGE);
    return json{{"qrPayload", *qr}};
  }

  if (auto checked = require_text("pairingOffer", input.pairing_offer); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = require_text("pairingCode", input.pairing_code); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = require_text("displayedFingerprint", input.displayed_fingerprint); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (input.pairing_code->size() != PAIRING_CODE_LENGTH || !all_digits(*input.pairing_code)) {
    return reject(INVALID_PAIRING_CODE, PAIRING_CODE_MESSAGE);
  }
  return json{{"pairingOffer", *input.pairing_offer},
              {"pairingCode", *input.pairing_code},
              {"displayedFingerprint", *input.displayed_fingerprint}};
}

Result<std::string> lan_approval_action(std::string_view action) {
  if (!is_one_of(action, LAN_APPROVAL_ACTIONS)) {
    return reject(LAN_APPROVAL_INVALID_ACTION, LAN_ACTION_MESSAGE);
  }
  return std::string(action);
}

Result<json> validate_lan_approval_payload(const json& payload) {
  if (payload.is_null()) return json::object();
  if (!payload.is_object() || !compact_size_at_most(payload, MAX_LAN_APPROVAL_PAYLOAD_BYTES)) {
    return reject(LAN_APPROVAL_INVALID_REQUEST, LAN_REQUEST_MESSAGE);
  }
  return payload;
}

Result<> validate_emergency_input(const json& input) {
  const std::string* action = string_member(input, "action");
  if (action == nullptr || (*action != "status" && *action != "revoke" && *action != "designate") ||
      !compact_size_at_most(input, MAX_EMERGENCY_INPUT_BYTES)) {
    return reject(INVALID_ARGUMENT, EMERGENCY_MESSAGE);
  }
  return {};
}

Result<std::string> validate_device_sync_input(const json& input) {
  if (!input.is_object()) return reject(INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
  for (const auto& [name, value] : input.items()) {
    if (name != "action" && name != "deviceId" && name != "idempotencyKey") {
      return reject(INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
    }
  }
  const std::string* action = string_member(input, "action");
  if (action != nullptr && *action == "request") {
    if (is_unreserved_token_member(input, "deviceId", 1, MAX_DEVICE_ID_BYTES) &&
        is_unreserved_token_member(input, "idempotencyKey", MIN_IDEMPOTENCY_KEY_BYTES,
                                   MAX_IDEMPOTENCY_KEY_BYTES)) {
      return std::string("device-sync-request");
    }
  } else if (action != nullptr && *action == "status") {
    if (!input.contains("idempotencyKey") &&
        (!input.contains("deviceId") ||
         is_unreserved_token_member(input, "deviceId", 1, MAX_DEVICE_ID_BYTES))) {
      return std::string("device-sync-status");
    }
  }
  return reject(INVALID_REQUEST, DEVICE_SYNC_MESSAGE);
}

// ---------------------------------------------------------------------------
// Sync and workroom

Result<> validate_sync_operation(const json& operation) {
  const json& payload = member(operation, "payload");
  if (member(payload, "synthetic") != true) return reject(INVALID_PAYLOAD, SYNTHETIC_MESSAGE);
  const std::string* store = string_member(operation, "storeName");
  if (store != nullptr && *store == "programs") return {};
  if (store != nullptr && *store == "customerWorkspaces") {
    return validate_customer_workspace_operation(operation, payload);
  }
  return reject(STORE_NOT_ALLOWED, STORE_MESSAGE);
}

// The web client names the workspace's record by `recordId` (equal to `payload.id`);
// `entityId` belongs to workroom operations.
Result<> validate_customer_workspace_operation(const json& operation, const json& payload) {
  const std::string* record = string_member(operation, "recordId");
  const std::string_view record_id = record ? std::string_view(*record) : std::string_view{};
  const std::string* payload_id = string_member(payload, "id");

  if (is_synthetic_workspace_id(record_id)) {
    if (payload_id != nullptr && *payload_id == record_id) return {};
  } else if (is_demo_customer_id(record_id) &&
             is_demo_enrolment_valid(record_id, payload, payload_id)) {
    return {};
  }
  return reject(INVALID_PAYLOAD, WORKSPACE_MESSAGE);
}

json build_sync_operations_payload(const json& operations,
                                   std::optional<std::uint64_t> last_pulled_server_seq) {
  return json{{"operations", operations},
              {"lastPulledServerSeq", last_pulled_server_seq.value_or(0)}};
}

Result<json> validate_sync_request_id(json payload,
                                      std::optional<std::string_view> sync_request_id) {
  if (!sync_request_id) return payload;
  if (!is_unreserved_token(*sync_request_id, 1, MAX_SYNC_REQUEST_ID_BYTES)) {
    return reject(INVALID_REQUEST, SYNC_REQUEST_ID_MESSAGE);
  }
  payload["syncRequestId"] = std::string(*sync_request_id);
  return payload;
}

Result<> validate_receipt_ids(std::span<const std::string> receipt_ids) {
  if (receipt_ids.size() > MAX_RECEIPT_IDS ||
      !std::ranges::all_of(receipt_ids,
                           [](const std::string& id) { return is_uuid_v4_text(id); })) {
    return reject(INVALID_RECEIPTS, RECEIPTS_MESSAGE);
  }
  return {};
}

Result<json> validate_sync_request_progress(json payload, const json& progress) {
  if (progress.is_null()) return payload;
  const auto valid = [&] {
    if (!progress.is_object()) return false;
    for (const auto& [name, value] : progress.items()) {
      if (!is_one_of(name, SYNC_PROGRESS_MEMBERS)) return false;
    }
    const std::string* request_id = string_member(progress, "requestId");
    if (request_id == nullptr || !is_unreserved_token(*request_id, 1, MAX_SYNC_REQUEST_ID_BYTES)) {
      return false;
    }
    const std::string* phase = string_member(progress, "phase");
    if (phase == nullptr || (*phase != "completed" && *phase != "received")) return false;
    for (const std::string_view name :
         {"pendingCount", "failedCount", "receivedCount", "appliedThroughServerSeq"}) {
      if (progress.contains(name) && !is_safe_unsigned_integer(progress.at(name))) return false;
    }
    if (progress.contains("applyStatus")) {
      const std::string* status = string_member(progress, "applyStatus");
      if (status == nullptr || (*status != "failed" && *status != "success")) return false;
    }
    return true;
  };
  if (!valid()) return reject(INVALID_REQUEST, SYNC_PROGRESS_MESSAGE);
  payload["syncRequestProgress"] = progress;
  return payload;
}

Result<json> validate_sync_push_input(const json& operations,
                                      std::optional<std::uint64_t> last_pulled_server_seq,
                                      std::optional<std::string_view> sync_request_id) {
  auto payload = check_sync_operations(operations, last_pulled_server_seq, SYNC_PUSH_COUNT_MESSAGE);
  if (!payload) return payload;
  return validate_sync_request_id(std::move(*payload), sync_request_id);
}

Result<json> validate_sync_enqueue_input(const json& operations,
                                         std::optional<std::uint64_t> last_pulled_server_seq) {
  return check_sync_operations(operations, last_pulled_server_seq, SYNC_ENQUEUE_COUNT_MESSAGE);
}

Result<> validate_workroom_operations(const json& operations) {
  const auto valid = [&] {
    if (!operations.is_array() || operations.empty() ||
        operations.size() > MAX_WORKROOM_OPERATIONS ||
        !compact_size_at_most(operations, MAX_WORKROOM_BATCH_BYTES)) {
      return false;
    }
    return std::ranges::all_of(operations, [](const json& operation) {
      return operation.is_object() &&
             std::ranges::all_of(WORKROOM_OPERATION_MEMBERS,
                                 [&](std::string_view name) { return operation.contains(name); });
    });
  };
  if (!valid()) return reject(WORKROOM_INVALID_INPUT, WORKROOM_BATCH_MESSAGE);
  return {};
}

Result<> validate_workroom_push_input(const json& input) {
  const json& operations = member(input, "operations");
  if (!operations.is_array()) return reject(WORKROOM_INVALID_INPUT, WORKROOM_BATCH_MESSAGE);
  return validate_workroom_operations(operations);
}

Result<> validate_workroom_pull(const json& input) {
  const json& after = member(input, "afterServerSeq");
  if (!is_unsigned_integer(after)) return reject(WORKROOM_INVALID_INPUT, WORKROOM_CURSOR_MESSAGE);
  const json& high_watermark = member(input, "highWatermarkServerSeq");
  if (is_unsigned_integer(high_watermark) &&
      high_watermark.get<std::uint64_t>() < after.get<std::uint64_t>()) {
    return reject(WORKROOM_INVALID_INPUT, WORKROOM_CURSOR_MESSAGE);
  }
  const json& limit = member(input, "limit");
  if (is_unsigned_integer(limit) &&
      (limit.get<std::uint64_t>() < 1 || limit.get<std::uint64_t>() > MAX_WORKROOM_PULL_LIMIT)) {
    return reject(WORKROOM_INVALID_INPUT, WORKROOM_LIMIT_MESSAGE);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Staff management and edit sessions

Result<> require_session_text(std::string_view member_name, const json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() > MAX_SESSION_TEXT_BYTES ||
      common::trim_white_space(value.get_ref<const std::string&>()).empty()) {
    return reject(INVALID_ARGUMENT, std::string(member_name) + " is required");
  }
  return {};
}

Result<> validate_manage_staff_input(const json& input) {
  const std::string* action = string_member(input, "action");
  if (action != nullptr) {
    if (*action == "bootstrap-hq") return check_hq_setup(input);
    if (*action == "bootstrap-hq-status") {
      if (input.size() != 1) return reject(INVALID_ARGUMENT, HQ_STATUS_MESSAGE);
      return {};
    }
    for (const RecoveryAction& recovery : recovery_actions()) {
      if (*action == recovery.action) return check_recovery(input, recovery);
    }
  }
  if (action == nullptr) return reject(INVALID_ARGUMENT, STAFF_ACTION_REQUIRED_MESSAGE);
  if (*action != "create" && *action != "update" && *action != "reset-pin") {
    return reject(INVALID_ARGUMENT, STAFF_ACTION_MESSAGE);
  }
  if (*action != "create") {
    const std::string* staff_id = string_member(input, "staffId");
    return require_text("staffId",
                        staff_id ? std::optional<std::string_view>(*staff_id) : std::nullopt);
  }
  return {};
}

Result<> validate_edit_session_request(const json& request) {
  if (!request.is_object()) return reject(INVALID_ARGUMENT, EDIT_SESSION_OBJECT_MESSAGE);
  for (const auto& [name, value] : request.items()) {
    if (!is_one_of(name, EDIT_SESSION_MEMBERS)) {
      return reject(INVALID_ARGUMENT, EDIT_SESSION_FIELDS_MESSAGE);
    }
  }
  const std::string* action = string_member(request, "action");
  if (action == nullptr || !is_one_of(*action, EDIT_SESSION_ACTIONS)) {
    return reject(INVALID_ARGUMENT, EDIT_SESSION_ACTION_MESSAGE);
  }
  if (auto checked = require_session_text("customerId", member(request, "customerId")); !checked) {
    return checked;
  }
  if (auto checked = require_session_text("recordId", member(request, "recordId")); !checked) {
    return checked;
  }
  const std::string* kind = string_member(request, "recordKind");
  if (kind == nullptr || (*kind != "careRecord" && *kind != "chartSession")) {
    return reject(INVALID_ARGUMENT, EDIT_SESSION_KIND_MESSAGE);
  }
  if (*action == "release" || *action == "heartbeat" || *action == "request-handoff") {
    if (auto checked = require_session_text("leaseId", member(request, "leaseId")); !checked) {
      return checked;
    }
  }
  if (request.contains("generation") && !is_unsigned_integer(request.at("generation"))) {
    return reject(INVALID_ARGUMENT, EDIT_SESSION_GENERATION_MESSAGE);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Exchanges and the support site answer

Result<> validate_chart_live_input(const json& input) {
  return check_open_exchange(input, MAX_CHART_LIVE_INPUT_BYTES, INVALID_CHART_LIVE_REQUEST,
                             CHART_LIVE_MESSAGE);
}

Result<> validate_close_request_input(const json& input) {
  return check_open_exchange(input, MAX_CLOSE_REQUEST_INPUT_BYTES, INVALID_CLOSE_REQUEST,
                             CLOSE_REQUEST_MESSAGE);
}

Result<> validate_appointment_input(const json& input) {
  const json& request = member(input, "request");
  const json& operations = member(request, "operations");
  if (!is_exchange_pair(input) || !member(input, "expected").is_object() ||
      !member(request, "storeId").is_string() || !is_unsigned_integer(member(request, "cursor")) ||
      !operations.is_array() || operations.size() > MAX_APPOINTMENT_OPERATIONS ||
      !compact_size_at_most(input, MAX_APPOINTMENT_INPUT_BYTES)) {
    return reject(INVALID_APPOINTMENT_REQUEST, APPOINTMENT_MESSAGE);
  }
  return {};
}

Result<> validate_appointment_enqueue_input(const json& input) {
  if (!string_member_equals(input, "action", "exchange")) {
    return reject(INVALID_APPOINTMENT_REQUEST, APPOINTMENT_QUEUE_MESSAGE);
  }
  return validate_appointment_input(
      json{{"expected", member(input, "expected")}, {"request", member(input, "request")}});
}

Result<> validate_customer_data_request_input(const json& input) {
  const auto valid = [&] {
    if (!is_exchange_pair(input)) return false;
    const json& expected = input.at("expected");
    if (!expected.is_object() || expected.size() != 6) return false;
    for (const std::string_view name :
         {"realmId", "storeId", "deviceId", "actorId", "authorizationId"}) {
      const std::string* text = string_member(expected, name);
      if (text == nullptr || !is_bounded_trimmed_text(*text)) return false;
    }
    if (!is_safe_unsigned_integer(member(expected, "generation"))) return false;
    const json& request = input.at("request");
    if (!request.is_object()) return false;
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

Result<> validate_support_site_input(const json& input) {
  const json& request = member(input, "request");
  if (!input.is_object() || input.size() != 2 || !member(input, "expected").is_object() ||
      !compact_size_at_most(input, MAX_SUPPORT_SITE_INPUT_BYTES) ||
      !string_member_equals(request, "action", "start") || request.size() != 1) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID, SUPPORT_SITE_MESSAGE);
  }
  return {};
}

Result<std::string> support_site_handoff_url(const json& result) {
  const json& data = member(result, "data");
  const std::string* url = string_member(data, "url");
  if (!string_member_equals(data, "state", "opened") || url == nullptr ||
      !url->starts_with(SUPPORT_SITE_HANDOFF_PREFIX)) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE, SUPPORT_SITE_RESPONSE_MESSAGE);
  }
  const auto parts =
      split_bridge_port(std::string_view(*url).substr(SUPPORT_SITE_HANDOFF_PREFIX.size()));
  if (!parts || parts->first.size() != SUPPORT_SITE_TOKEN_LENGTH ||
      !std::ranges::all_of(parts->first, is_url_safe_base64_byte) ||
      parts->second != SUPPORT_SITE_BRIDGE_PORT) {
    return reject(HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE, SUPPORT_SITE_RESPONSE_MESSAGE);
  }
  return *url;
}

}  // namespace qv::hub_bridge
