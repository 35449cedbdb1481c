// The sync checks: the operations of `sync_push` and `sync_enqueue` (synthetic
// programs and customer workspaces only), request identifiers, receipts and progress.
#include <algorithm>
#include <utility>

#include "common/json.h"
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view SYNC_PUSH_COUNT_MESSAGE = "sync_push accepts at most 100 operations";
constexpr std::string_view SYNC_ENQUEUE_COUNT_MESSAGE =
    "sync_enqueue accepts at most 100 operations";
constexpr std::string_view SYNTHETIC_MESSAGE = "sync_push only accepts payload.synthetic=true";
constexpr std::string_view STORE_MESSAGE =
    "sync_push only accepts synthetic programs or customerWorkspaces operations";
constexpr std::string_view WORKSPACE_MESSAGE =
    "customerWorkspaces requires a matching synthetic ID or explicitly enrolled demo customer";
constexpr std::string_view SYNC_REQUEST_ID_MESSAGE = "Invalid sync request ID";
constexpr std::string_view INVALID_RECEIPTS = "INVALID_RECEIPTS";
constexpr std::string_view RECEIPTS_MESSAGE = "Expected at most 100 native UUIDv4 receipt IDs";
constexpr std::string_view SYNC_PROGRESS_MESSAGE = "Invalid sync request progress";

// Bounds the request identifier in both places where it occurs: the `syncRequestId` of a push and
// the `requestId` of a progress object.
constexpr std::size_t MAX_SYNC_REQUEST_ID_BYTES = 160;
constexpr std::size_t MAX_RECEIPT_IDS = 100;
constexpr std::size_t MAX_ENROLMENT_TEXT_UTF16 = 128;
constexpr std::string_view SYNTHETIC_WORKSPACE_PREFIX = "QV-SYNTH-";

// A closed set: one member outside it gets the whole progress object refused. `requestId` and
// `phase` are required, the other five may be absent.
constexpr std::array<std::string_view, 7> SYNC_PROGRESS_MEMBERS = {
    "requestId",   "phase",         "pendingCount",
    "failedCount", "receivedCount", "appliedThroughServerSeq",
    "applyStatus"};

// "QV-SYNTH-" followed by a UUID version 4 text.
bool is_synthetic_workspace_id(std::string_view id) {
  // The length test comes first, so the rest after the 9-character prefix is exactly 36
  // characters: a valid ID has 45, and trailing text is refused.
  return id.size() == SYNTHETIC_WORKSPACE_PREFIX.size() + 36 &&
         id.starts_with(SYNTHETIC_WORKSPACE_PREFIX) &&
         is_uuid_v4_text(id.substr(SYNTHETIC_WORKSPACE_PREFIX.size()));
}

// "QV-", six ASCII digits, "-", then 1 to 80 of A-Z a-z 0-9 "-".
bool is_demo_customer_id(std::string_view id) {
  // The bounds follow from the form: 3 + 6 + 1 characters and then 1 to 80 more give 11 to 90.
  // They must be tested before the fixed positions below are read, since a shorter ID has no
  // `id[9]`. "QV-123456-a" is the shortest form that passes.
  if (id.size() < 11 || id.size() > 90 || !id.starts_with("QV-")) return false;
  if (!all_digits(id.substr(3, 6)) || id[9] != '-') return false;
  return std::ranges::all_of(id.substr(10), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Ties the enrolment to one record: `customer.id`, `syncEnrollment.sourceCustomerId` and
// `payload.id` must each equal `record_id`, so an enrolment copied from another customer fails.
// `payload_id` may be null, which refuses the operation at the last step.
bool is_demo_enrolment_valid(std::string_view record_id, const json& payload,
                             const std::string* payload_id) {
  const json& customer = member(payload, "customer");
  const json& enrolment = member(customer, "syncEnrollment");
  if (!enrolment.is_object()) return false;
  if (!common::text_member_is(customer, "id", record_id)) return false;
  // Compared as JSON, so a missing member, the string "true" or the number 1 does not count as
  // true.
  if (member(customer, "synthetic") != true) return false;
  if (!common::text_member_is(customer, "syncScope", "customerWorkspaces")) return false;
  // Six members in all, together with the six names found below, means exactly these names: an
  // extra member makes the size 7, and an unknown name in place of a known one fails the lookup.
  if (enrolment.size() != 6) return false;
  for (const std::string_view name :
       {"kind", "version", "actorId", "deviceId", "confirmedAt", "sourceCustomerId"}) {
    if (!enrolment.contains(name)) return false;
  }
  if (!common::text_member_is(enrolment, "kind", "confirmed-demo")) return false;
  const json& version = member(enrolment, "version");
  // The kind is tested before the conversion, because `get` alone would turn 1.5 into 1.
  if (!is_unsigned_integer(version) || version.get<std::uint64_t>() != 1) return false;
  if (!common::text_member_is(enrolment, "sourceCustomerId", record_id)) return false;
  if (!members_are_bounded_texts(enrolment, {"actorId", "deviceId"}, MAX_ENROLMENT_TEXT_UTF16)) {
    return false;
  }
  const std::string* confirmed_at = string_member(enrolment, "confirmedAt");
  if (confirmed_at == nullptr || !is_rfc3339_timestamp(*confirmed_at)) return false;
  return payload_id != nullptr && *payload_id == record_id;
}

// The common path of push and enqueue, which differ here only in the message for too many
// operations. The result is the payload for the hub, built once the checks have passed. A value
// that is not an array skips the count and the per-operation checks and goes into the payload as
// it is.
Result<json> check_sync_operations(const json& operations,
                                   std::optional<std::uint64_t> last_pulled_server_seq,
                                   std::string_view count_message) {
  // The count is tested before any operation is looked at, so an oversized batch costs no
  // per-operation work and gets the count message even when its operations are bad too.
  if (operations.is_array() && operations.size() > MAX_SYNC_OPERATIONS) {
    return reject(hub_wire::TOO_MANY_OPERATIONS, count_message);
  }
  if (operations.is_array()) {
    for (const json& operation : operations) {
      // The first refused operation decides the error for the whole batch; nothing of a partly
      // valid batch is passed on.
      if (auto checked = validate_sync_operation(operation); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  }
  return build_sync_operations_payload(operations, last_pulled_server_seq);
}

}  // namespace

// The synthetic flag is tested before the store, so an operation that fails both answers
// INVALID_PAYLOAD, not STORE_NOT_ALLOWED. For "programs" the flag is enough; "customerWorkspaces"
// must also pass the identity rules.
Result<> validate_sync_operation(const json& operation) {
  const json& payload = member(operation, "payload");
  if (member(payload, "synthetic") != true)
    return reject(hub_wire::INVALID_PAYLOAD, SYNTHETIC_MESSAGE);
  const std::string* store = string_member(operation, "storeName");
  if (store != nullptr && *store == "programs") return {};
  if (store != nullptr && *store == "customerWorkspaces") {
    return validate_customer_workspace_operation(operation, payload);
  }
  return reject(hub_wire::STORE_NOT_ALLOWED, STORE_MESSAGE);
}

// The web client names the workspace's record by `recordId` (equal to `payload.id`);
// `entityId` belongs to workroom operations.
Result<> validate_customer_workspace_operation(const json& operation, const json& payload) {
  const std::string* record = string_member(operation, "recordId");
  // A missing `recordId` becomes an empty view, which is too short for either ID form and so ends
  // in the rejection below.
  const std::string_view record_id = record ? std::string_view(*record) : std::string_view{};
  const std::string* payload_id = string_member(payload, "id");

  // The two forms cannot overlap, as a demo ID needs digits where a synthetic one has "SYNTH". A
  // synthetic ID needs just an equal `payload.id`; if that differs, the enrolment is not tried as
  // a second chance.
  if (is_synthetic_workspace_id(record_id)) {
    if (payload_id != nullptr && *payload_id == record_id) return {};
  } else if (is_demo_customer_id(record_id) &&
             is_demo_enrolment_valid(record_id, payload, payload_id)) {
    return {};
  }
  return reject(hub_wire::INVALID_PAYLOAD, WORKSPACE_MESSAGE);
}

json build_sync_operations_payload(const json& operations,
                                   std::optional<std::uint64_t> last_pulled_server_seq) {
  // An absent cursor is sent as 0, so the hub sees the same payload for "not given" and for 0.
  return json{{"operations", operations},
              {"lastPulledServerSeq", last_pulled_server_seq.value_or(0)}};
}

// Takes the payload by value and hands it back, extended or unchanged. Without an identifier the
// member is left out, not set to null; a given identifier must have 1 to 160 bytes.
Result<json> validate_sync_request_id(json payload,
                                      std::optional<std::string_view> sync_request_id) {
  if (!sync_request_id) return payload;
  if (!is_unreserved_token(*sync_request_id, 1, MAX_SYNC_REQUEST_ID_BYTES)) {
    return reject(hub_wire::INVALID_REQUEST, SYNC_REQUEST_ID_MESSAGE);
  }
  // Needs `payload` to be a JSON object, as `build_sync_operations_payload` returns; a member
  // already there under this name would be replaced.
  payload["syncRequestId"] = std::string(*sync_request_id);
  return payload;
}

// An empty list passes, and so do repeated IDs: the rules cover the count and the form of each ID.
Result<> validate_receipt_ids(std::span<const std::string> receipt_ids) {
  if (receipt_ids.size() > MAX_RECEIPT_IDS ||
      !std::ranges::all_of(receipt_ids,
                           [](const std::string& id) { return is_uuid_v4_text(id); })) {
    return reject(INVALID_RECEIPTS, RECEIPTS_MESSAGE);
  }
  return {};
}

Result<json> validate_sync_request_progress(json payload, const json& progress) {
  // Null stands for "no progress given": the payload goes back without the member, and that is no
  // error.
  if (progress.is_null()) return payload;
  // Gathers the checks in one lambda so that each failure ends in the same code and message, and
  // `payload` is not touched until all have passed.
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
      // An absent count is accepted, but one that is present must be a valid number; `contains`
      // has to come first because `at` throws on a missing name.
      if (progress.contains(name) && !is_safe_unsigned_integer(progress.at(name))) return false;
    }
    if (progress.contains("applyStatus")) {
      const std::string* status = string_member(progress, "applyStatus");
      if (status == nullptr || (*status != "failed" && *status != "success")) return false;
    }
    return true;
  };
  if (!valid()) return reject(hub_wire::INVALID_REQUEST, SYNC_PROGRESS_MESSAGE);
  payload["syncRequestProgress"] = progress;
  return payload;
}

Result<json> validate_sync_push_input(const json& operations,
                                      std::optional<std::uint64_t> last_pulled_server_seq,
                                      std::optional<std::string_view> sync_request_id) {
  // The operations are checked before the request identifier, so when both are bad the caller
  // hears about the operations.
  auto payload = check_sync_operations(operations, last_pulled_server_seq, SYNC_PUSH_COUNT_MESSAGE);
  if (!payload) return payload;
  return validate_sync_request_id(std::move(*payload), sync_request_id);
}

Result<json> validate_sync_enqueue_input(const json& operations,
                                         std::optional<std::uint64_t> last_pulled_server_seq) {
  // Enqueue takes no request identifier, so its payload has just the two members from
  // `build_sync_operations_payload`.
  return check_sync_operations(operations, last_pulled_server_seq, SYNC_ENQUEUE_COUNT_MESSAGE);
}

}  // namespace qv::hub_bridge
