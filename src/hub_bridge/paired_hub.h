// The paired hub bridge.
//
// Input checks of the hub commands. Every hub command checks its input with these
// functions before it calls the bridge or answers `PLATFORM_NOT_SUPPORTED`. Each
// check is a pure function of its arguments: it reads no state, takes no lock and
// does no input or output, so a refused call can never have reached the hub. Rules
// run in their fixed order; the first failing rule decides the single error, whose
// payload is the command error value (`command_error_payload`) that the command
// rejects with unchanged; `code` and `detail` repeat its code and message. A check that passes may
// return what the command sends next: the hub action, or a normalised request object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_bridge {

// ---------------------------------------------------------------------------
// Shared rules and terms of the hub command checks (paired_hub.cpp).

// Passes when `text`, trimmed of Unicode white space, is not empty; an absent text
// is empty. Fails with INVALID_ARGUMENT "<member> is required". The caller keeps
// and sends the text as received.
Result<> require_text(std::string_view member, std::optional<std::string_view> text);

// Passes when `pin` is exactly six bytes, each an ASCII digit (not trimmed).
// Fails with INVALID_PIN "pin must be exactly 6 digits".
Result<> validate_pin(std::string_view pin);

// The trimmed copy of `text`; nothing when it is absent or trims to empty.
std::optional<std::string> trimmed_optional_text(std::optional<std::string_view> text);

// Not empty, equal to its own trim, at most 2048 UTF-16 code units.
bool is_bounded_trimmed_text(std::string_view text);

// `object` has member `member`, a string of `min_length`..`max_length` bytes, every
// byte in the unreserved alphabet (A-Z a-z 0-9 - . _ ~). False for a non-object.
bool is_unreserved_token_member(const nlohmann::json& object, std::string_view member,
                                std::size_t min_length, std::size_t max_length);

// The number written by the ASCII digits of text[begin, end) (at most four digits);
// nothing when any byte of the range is not a digit or the range leaves the text.
std::optional<unsigned> parse_decimal_digits(std::string_view text, std::size_t begin,
                                             std::size_t end);

// An RFC 3339 date-time of the restricted form: "YYYY-MM-DDTHH:MM:SS", an optional
// fraction of one to three digits, then "Z" or "+HH:MM"/"-HH:MM"; real calendar
// dates only, no leap second.
bool is_rfc3339_timestamp(std::string_view text);

// A JSON number held as a non-negative integer (written without fraction and
// exponent): 1.0, 1e3 and -1 are not.
bool is_unsigned_integer(const nlohmann::json& value);

// An unsigned integer of at most 2^53 - 1.
bool is_safe_unsigned_integer(const nlohmann::json& value);

// 36 characters "8-4-4-4-12" of hexadecimal digits (either case), "4" at index 14 and
// one of 8 9 a b A B at index 19.
bool is_uuid_v4_text(std::string_view text);

// ---------------------------------------------------------------------------
// Sign-in, pairing, LAN approval, emergency and device sync inputs
// (paired_hub_sign_in.cpp, paired_hub_device.cpp).

// `hub_authenticate` and `hub_local_authenticate`: `staffId` required, then the PIN rule.
Result<> validate_authenticate_input(std::string_view staff_id, std::string_view pin);

// `hub_authenticate_account`: `loginName` required, at most 120 bytes and equal to its
// trim (HQ_MASTER_LOGIN_INVALID), then `validate_pin`.
Result<> validate_authenticate_account_input(std::string_view login_name, std::string_view pin);

// `hub_unpair`: `staffId` required, the PIN rule, `reason` required.
Result<> validate_unpair_input(std::string_view staff_id, std::string_view pin,
                               std::optional<std::string_view> reason);

// The arguments of `hub_pair`; absent optional texts stay empty optionals, and an
// absent or null `scanQr` counts as false.
struct PairingInput {
  std::optional<std::string> pairing_offer;
  std::optional<std::string> pairing_code;
  std::optional<std::string> displayed_fingerprint;
  std::optional<std::string> qr_payload;
  std::optional<bool> scan_qr;
};

// Pass: {"scanQr": true}, {"qrPayload": the trimmed text}, or {"pairingOffer",
// "pairingCode", "displayedFingerprint"} holding the texts as received.
Result<nlohmann::json> validate_pairing_input(const PairingInput& input);

// Pass: `action`, which is also the hub action, when it is one of the five
// "lan-approval-" actions exactly.
Result<std::string> lan_approval_action(std::string_view action);

// Pass: the payload object; JSON null (absent) becomes the empty object.
Result<nlohmann::json> validate_lan_approval_payload(const nlohmann::json& payload);

// `hub_emergency`: `action` one of status/revoke/designate, at most 4096 bytes.
Result<> validate_emergency_input(const nlohmann::json& input);

// `hub_device_sync`. Pass: "device-sync-status" or "device-sync-request"; the command
// then sends the input without its member `action`.
Result<std::string> validate_device_sync_input(const nlohmann::json& input);

// ---------------------------------------------------------------------------
// Sync and workroom inputs (paired_hub_sync.cpp, paired_hub_workroom.cpp).

inline constexpr std::size_t MAX_SYNC_OPERATIONS = 100;

// One sync operation of `sync_push` or `sync_enqueue`: a synthetic payload of the
// store "programs" or "customerWorkspaces".
Result<> validate_sync_operation(const nlohmann::json& operation);

// The identity rules of a "customerWorkspaces" operation whose payload is `payload`.
Result<> validate_customer_workspace_operation(const nlohmann::json& operation,
                                               const nlohmann::json& payload);

// {"operations": the operations unchanged, "lastPulledServerSeq": the value or 0}.
nlohmann::json build_sync_operations_payload(const nlohmann::json& operations,
                                             std::optional<std::uint64_t> last_pulled_server_seq);

// Pass: `payload`, with `syncRequestId` set when one is given (1..160 unreserved bytes).
Result<nlohmann::json> validate_sync_request_id(nlohmann::json payload,
                                                std::optional<std::string_view> sync_request_id);

// `sync_queue_acknowledge`: at most 100 UUID version 4 texts.
Result<> validate_receipt_ids(std::span<const std::string> receipt_ids);

// Pass: `payload`, with `syncRequestProgress` set to `progress` unless it is null.
Result<nlohmann::json> validate_sync_request_progress(nlohmann::json payload,
                                                      const nlohmann::json& progress);

// The whole check of `sync_push`: count, every operation, the payload and the
// request identifier. Pass: the payload for the hub action "sync-push".
Result<nlohmann::json> validate_sync_push_input(const nlohmann::json& operations,
                                                std::optional<std::uint64_t> last_pulled_server_seq,
                                                std::optional<std::string_view> sync_request_id);

// The check of `sync_enqueue`: as `sync_push` without the request identifier.
Result<nlohmann::json> validate_sync_enqueue_input(
    const nlohmann::json& operations, std::optional<std::uint64_t> last_pulled_server_seq);

// 1 to 100 objects, each holding the eleven members of a workroom operation, at most
// 1048576 bytes in all.
Result<> validate_workroom_operations(const nlohmann::json& operations);

// `workroom_push`: the input's `operations` is an array passing
// `validate_workroom_operations`.
Result<> validate_workroom_push_input(const nlohmann::json& input);

// `workroom_pull`: the cursor (`afterServerSeq`, `highWatermarkServerSeq`) and `limit`.
Result<> validate_workroom_pull(const nlohmann::json& input);

// ---------------------------------------------------------------------------
// Staff management and edit-session inputs (paired_hub_staff.cpp,
// paired_hub_edit_session.cpp).

// Passes when `value` is a string of at most 256 bytes whose trim is not empty (null
// stands for an absent member). Fails with INVALID_ARGUMENT "<member> is required".
Result<> require_session_text(std::string_view member, const nlohmann::json& value);

// `hub_manage_staff`: the rules of the input's `action`.
Result<> validate_manage_staff_input(const nlohmann::json& input);

// `hub_edit_session`: the request's members and values.
Result<> validate_edit_session_request(const nlohmann::json& request);

// ---------------------------------------------------------------------------
// Exchange inputs ({"expected", "request"}) and the support site answer
// (paired_hub_exchange.cpp).

// The text of INVALID_APPOINTMENT_REQUEST for a queue action other than
// "exchange" (the tablet's own queue actions answer it too).
inline constexpr std::string_view APPOINTMENT_QUEUE_MESSAGE = "Unknown appointment queue action";

Result<> validate_chart_live_input(const nlohmann::json& input);
Result<> validate_close_request_input(const nlohmann::json& input);
Result<> validate_appointment_input(const nlohmann::json& input);

// `hub_appointment_enqueue`: the queue action "exchange", then the appointment check
// of {"expected", "request"} taken from the input.
Result<> validate_appointment_enqueue_input(const nlohmann::json& input);

Result<> validate_customer_data_request_input(const nlohmann::json& input);
Result<> validate_support_site_input(const nlohmann::json& input);

// Everything of the support site hand-off address before its token.
inline constexpr std::string_view SUPPORT_SITE_HANDOFF_PREFIX =
    "https://www.quorvane.example/roradeve/support/send#handoff=";

// The hand-off address in the hub's answer to "store-support-site", unchanged, when
// `data.state` is "opened" and `data.url` is the prefix, a 43-character URL-safe
// Base64 token, "&bridgePort=" and exactly "43184".
Result<std::string> support_site_handoff_url(const nlohmann::json& result);

}  // namespace qv::hub_bridge
