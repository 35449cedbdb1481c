// The demo hub's in-memory sync store and its pushes.
#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <new>

#include "common/json.h"
#include "common/json_take_apart.h"
#include "common/text.h"
#include "common/time_stamp.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "hub_runtime/synthetic_local_hub_internal.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_runtime {
namespace {

using nlohmann::json;

constexpr std::string_view kPushRealmMismatch = "허브 Realm 또는 계약 버전이 일치하지 않습니다.";
constexpr std::string_view kPushOperationsMissing =
    "push에는 deviceId와 operations 배열이 필요합니다.";
constexpr std::string_view kPushOperationsInvalid =
    "push에는 deviceId와 100개 이하의 operations 배열이 필요합니다.";

constexpr std::string_view kOperationIdReused =
    "같은 operationId에 다른 payloadHash를 사용할 수 없습니다.";
constexpr std::string_view kOperationIdMissing = "operationId가 필요합니다.";
constexpr std::string_view kOperationRealmMismatch = "연산 Realm이 허브와 일치하지 않습니다.";
constexpr std::string_view kDeviceMismatch = "요청 장치와 연산 장치가 일치하지 않습니다.";
constexpr std::string_view kStoreNotAllowed = "합성 프로그램 저장소만 동기화할 수 있습니다.";
constexpr std::string_view kTransactionGroup =
    "1차 합성 슬라이스는 단일 연산 transaction만 허용합니다.";
constexpr std::string_view kPayloadNotSynthetic = "합성 프로그램 payload만 허용합니다.";
constexpr std::string_view kPayloadNameMissing = "합성 프로그램 이름이 필요합니다.";
constexpr std::string_view kUnsignedOnly =
    "1차 localhost 슬라이스는 서명 없는 합성 연산만 허용합니다.";

constexpr std::string_view kStoreFull =
    "데모 허브의 저장 한도(연산 10,000개, 8 MiB)에 이르러 더 저장하지 않았습니다.";

constexpr std::string_view kAnswerTooLarge =
    "한 요청의 중복 응답이 데모 허브의 저장 한도(8 MiB)를 넘어 이 연산에는 답하지 않았습니다. "
    "따로 다시 보내 주세요.";

constexpr std::string_view kStatePoisonedCode = "SYNTHETIC_HUB_STATE_POISONED";

// Room taken at once for a change record's text: one with a small payload
// fits.
constexpr std::size_t kChangeTextRoom = 512;

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member that is missing or not a JSON string reads as the empty text.
std::string text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool blank(std::string_view text) { return common::is_blank(text); }

// A JSON number written without fraction or exponent, within signed 64 bits.
std::optional<std::int64_t> integer_value(const json* value) {
  if (!value) return std::nullopt;
  return common::integer_form(*value, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
}

json copy_or_null(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value ? *value : json(nullptr);
}

// RFC 3339 UTC with milliseconds; a time before 1970 gives the epoch.
std::string committed_at(std::chrono::system_clock::time_point now) {
  return common::format_rfc3339_utc(std::max(now, std::chrono::system_clock::time_point()),
                                    common::FractionDigits::milli);
}

json request_error(std::string_view code, std::string_view message) {
  return json{{"errorCode", code}, {"message", message}};
}

// Appends `"key":` (the hub's own member names need no escaping).
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Appends the member `key` with its compact value to the object text `out`
// (open, its brace not yet closed); false, with `out` as it was, when the
// value cannot be written.
bool append_member(std::string& out, std::string_view key, const json& value) {
  const std::size_t before = out.size();
  if (out.back() != '{') out += ',';
  append_key(out, key);
  if (common::append_compact(value, out)) return true;
  out.resize(before);
  return false;
}

void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Appends the value of `object`'s member `key` as a JSON string: its own text
// when it is one, else the empty text (as text_member reads it).
bool append_text_of(std::string& out, const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) {
    out += "\"\"";
    return true;
  }
  return static_cast<bool>(common::append_compact(*value, out));
}

// Appends the value of `object`'s member `key`, or null when it has none.
bool append_value_of(std::string& out, const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) {
    out += "null";
    return true;
  }
  return static_cast<bool>(common::append_compact(*value, out));
}

// Writes the prepared operation's change record as write_compact writes the
// value (its members in order), but for the store's values (see `decided`);
// false when a value cannot be written.
bool write_change(PreparedSyntheticOperation& prepared, const json& operation, const json& payload,
                  const json* client_revision) {
  std::string& text = prepared.change;
  text.reserve(kChangeTextRoom);
  text = R"({"baseRevision":)";
  append_integer(text, prepared.base_revision);
  text += R"(,"clientRevision":)";
  if (client_revision && !common::append_compact(*client_revision, text)) return false;
  prepared.decided[0] = text.size();
  text += R"(,"committedAtHub":)";
  prepared.decided[1] = text.size();
  text += R"(,"contractVersion":1,"deviceId":)";
  if (!append_value_of(text, operation, "deviceId")) return false;
  text += R"(,"operation":)";
  if (!append_value_of(text, operation, "operation")) return false;
  text += R"(,"operationId":)";
  if (!append_text_of(text, operation, "operationId")) return false;
  text += R"(,"payload":)";
  prepared.payload_at = text.size();
  if (!common::append_compact(payload, text)) return false;
  prepared.payload_size = text.size() - prepared.payload_at;
  text += R"(,"payloadHash":)";
  if (!append_text_of(text, operation, "payloadHash")) return false;
  text += R"(,"realmId":")";
  text += kSyntheticRealmId;
  text += R"(","recordId":)";
  if (!append_text_of(text, operation, "recordId")) return false;
  text += R"(,"recordRevision":)";
  prepared.decided[2] = text.size();
  text += R"(,"serverSeq":)";
  prepared.decided[3] = text.size();
  text += R"(,"storeName":")";
  text += kSyntheticStoreName;
  text += prepared.tombstone ? R"(","tombstone":true)" : R"(","tombstone":false)";
  text += R"(,"transactionId":)";
  if (!append_value_of(text, operation, "transactionId")) return false;
  text += R"(,"transactionIndex":)";
  if (!append_value_of(text, operation, "transactionIndex")) return false;
  text += R"(,"transactionSize":)";
  if (!append_value_of(text, operation, "transactionSize")) return false;
  text += '}';
  return true;
}

// The kept text of a change record and where its payload's text is in it.
struct ChangeText {
  std::string text;
  std::size_t payload_at = 0;
  std::size_t payload_size = 0;
};
// The prepared change record with what the store decided; nothing when it
// could not be written.
std::optional<ChangeText> change_text(const PreparedSyntheticOperation& prepared,
                                      std::int64_t revision, std::int64_t server_seq,
                                      std::string_view committed) {
  if (prepared.change.empty()) return std::nullopt;
  const std::string_view fixed = prepared.change;
  const auto& at = prepared.decided;
  ChangeText written;
  std::string& text = written.text;
  text.reserve(fixed.size() + committed.size() + 2 + 3 * 20);
  text.append(fixed.substr(0, at[0]));
  if (!prepared.client_revision_given) append_integer(text, revision);
  text.append(fixed.substr(at[0], at[1] - at[0]));
  text += '"';
  text += committed;
  text += '"';
  written.payload_at = prepared.payload_at + (text.size() - at[1]);
  written.payload_size = prepared.payload_size;
  text.append(fixed.substr(at[1], at[2] - at[1]));
  append_integer(text, revision);
  text.append(fixed.substr(at[2], at[3] - at[2]));
  append_integer(text, server_seq);
  text.append(fixed.substr(at[3]));
  return written;
}

// The kept text of a conflict's acknowledgement: its members up to
// operationId (see SyntheticReceipt), the current payload copied from its
// change record's text. Nothing when a value cannot be written.
std::optional<std::string> conflict_text(const std::string& operation_id,
                                         std::string_view conflict_type,
                                         const SyntheticHubData& store,
                                         const SyntheticRecord* record) {
  std::string text = "{";
  bool written = append_member(text, "conflictId", "conflict:" + operation_id) &&
                 append_member(text, "conflictType", conflict_type);
  if (record) {
    const std::string& change =
        store.change_log.at(static_cast<std::size_t>(record->server_seq - 1));
    text += R"(,"currentPayload":)";
    text.append(change, record->payload_at, record->payload_size);
  }
  written =
      written &&
      append_member(text, "currentRecordRevision", record ? json(record->revision) : json()) &&
      append_member(text, "currentServerSeq", record ? json(record->server_seq) : json()) &&
      append_member(text, "operationId", operation_id);
  if (!written) return std::nullopt;
  return text;
}

// What follows a conflict's kept text in its acknowledgement: the hash and
// `status` (and, for a duplicate, its original status); nothing when the
// hash cannot be written.
std::optional<std::string> conflict_rest(const std::string& payload_hash, bool duplicate) {
  std::string rest =
      duplicate ? R"(,"originalStatus":"conflict","payloadHash":)" : R"(,"payloadHash":)";
  if (!common::append_compact(json(payload_hash), rest)) return std::nullopt;
  rest += duplicate ? R"(,"recordRevision":null,"serverSeq":null,"status":"duplicate"})"
                    : R"(,"recordRevision":null,"serverSeq":null,"status":"conflict"})";
  return rest;
}

// Appends a conflict's acknowledgement: its kept text, referred to (see
// SyntheticAnswerText), then what conflict_rest gave.
void append_conflict(SyntheticAnswerText& out, std::string_view kept, std::string_view rest) {
  out.append_kept(kept);
  out.append(rest);
}

// The bytes keeping `text` costs with `keys` (the other texts kept for the
// operation), or nothing when the store's bounds leave no room for them.
std::optional<std::size_t> storage_charge(const SyntheticHubData& store, std::size_t text,
                                          std::size_t keys) {
  if (store.stored_operations >= kSyntheticMaxStoredOperations) return std::nullopt;
  const std::size_t room = kSyntheticMaxStoredBytes - store.stored_bytes;
  if (keys > room || text > room - keys) return std::nullopt;
  return text + keys;
}

void append_ack(SyntheticAnswerText& out, const json& ack) {
  if (!common::append_compact(ack, out.own())) out.append("{}");
}

}  // namespace

SyntheticHubState::SyntheticHubState(SyntheticHubClock clock)
    : data_(std::string(kStatePoisonedCode)), clock_(std::move(clock)) {}

Result<SyntheticHubState::Guard> SyntheticHubState::lock() {
  auto guard = data_.lock();
  if (!guard) return fail(std::string(kStatePoisonedCode), std::string(kSyntheticStatePoisoned));
  return guard;
}

Result<SyntheticAnswerText> synthetic_push_answer(SyntheticHubState& state, const json& request) {
  const auto refused = [](std::string_view code, std::string_view message) {
    return SyntheticAnswerText(common::write_compact(request_error(code, message)).value_or("{}"));
  };
  const auto contract_version = integer_value(member(request, "contractVersion"));
  const json* realm = member(request, "realmId");
  if (contract_version != 1 || !realm || !realm->is_string() || *realm != kSyntheticRealmId) {
    return refused(hub_wire::REALM_MISMATCH, kPushRealmMismatch);
  }
  const json* operations = member(request, "operations");
  if (!operations || !operations->is_array()) {
    return refused(hub_wire::INVALID_REQUEST, kPushOperationsMissing);
  }
  const std::string device_id = text_member(request, "deviceId");
  if (blank(device_id) || operations->size() > kSyntheticMaxOperations) {
    return refused(hub_wire::INVALID_REQUEST, kPushOperationsInvalid);
  }
  // Everything an operation's own members decide is checked and built before
  // the store is taken, so that the other connections wait only for the
  // store's update.
  std::vector<PreparedSyntheticOperation> prepared;
  prepared.reserve(operations->size());
  for (const json& operation : *operations) {
    prepared.push_back(prepare_synthetic_operation(operation, device_id));
  }
  // The answer is written as its value would be, compactly with sorted keys:
  // kept texts go in as they are.
  SyntheticAcknowledgements acknowledgements;
  acknowledgements.text.append(R"({"acknowledgements":[)");
  // Each operation is applied whole or not at all, so a failed allocation
  // leaves the store as it was after the operations before it.
  const auto high_watermark = under_lock_keeping_the_store(state, [&](SyntheticHubData& store) {
    for (auto& operation : prepared) {
      if (&operation != &prepared.front()) acknowledgements.text.append(",");
      commit_synthetic_operation(store, state.clock(), operation, acknowledgements);
    }
    return store.server_seq;
  });
  if (!high_watermark) return std::unexpected(high_watermark.error());
  SyntheticAnswerText answer = std::move(acknowledgements.text);
  answer.append(R"(],"contractVersion":1,"realmId":")");
  answer.append(kSyntheticRealmId);
  answer.append(R"(","serverHighWatermark":)" + std::to_string(*high_watermark));
  answer.append(R"(,"syntheticDataOnly":true})");
  return answer;
}

Result<std::string> synthetic_push_text(SyntheticHubState& state, const json& request) {
  auto answer = synthetic_push_answer(state, request);
  if (!answer) return std::unexpected(answer.error());
  return answer->str();
}

Result<json> synthetic_push(SyntheticHubState& state, const json& request) {
  auto text = synthetic_push_text(state, request);
  if (!text) return std::unexpected(text.error());
  return json::parse(*text);
}

PreparedSyntheticOperation::~PreparedSyntheticOperation() {
  if (refusal) common::take_apart(*refusal);
}

PreparedSyntheticOperation prepare_synthetic_operation(const json& operation,
                                                       const std::string& device_id) {
  PreparedSyntheticOperation prepared;
  prepared.operation = &operation;
  prepared.operation_id = text_member(operation, "operationId");
  prepared.payload_hash = text_member(operation, "payloadHash");
  const auto refuse = [&](std::string_view error_code, std::string_view message) {
    prepared.refusal = rejected_operation_ack(operation, error_code, message);
    return std::move(prepared);
  };

  const std::string store_name = text_member(operation, "storeName");
  const std::string kind = text_member(operation, "operation");
  const std::string record_id = text_member(operation, "recordId");
  const json* payload = member(operation, "payload");
  const json* synthetic = payload ? member(*payload, "synthetic") : nullptr;
  const json* payload_id = payload ? member(*payload, "id") : nullptr;
  const json* signature = member(operation, "operationSignature");
  if (blank(prepared.operation_id)) {
    return refuse("INVALID_OPERATION_ID", kOperationIdMissing);
  }
  if (text_member(operation, "realmId") != kSyntheticRealmId) {
    return refuse(hub_wire::REALM_MISMATCH, kOperationRealmMismatch);
  }
  if (text_member(operation, "deviceId") != device_id) {
    return refuse("DEVICE_MISMATCH", kDeviceMismatch);
  }
  if (store_name != kSyntheticStoreName || (kind != "upsert" && kind != "delete")) {
    return refuse(hub_wire::STORE_NOT_ALLOWED, kStoreNotAllowed);
  }
  if (integer_value(member(operation, "transactionIndex")) != 0 ||
      integer_value(member(operation, "transactionSize")) != 1) {
    return refuse("TRANSACTION_GROUP_NOT_SUPPORTED", kTransactionGroup);
  }
  if (!synthetic || *synthetic != true || !payload_id || !payload_id->is_string() ||
      *payload_id != record_id) {
    return refuse(hub_wire::INVALID_PAYLOAD, kPayloadNotSynthetic);
  }
  if (kind == "upsert" && blank(text_member(*payload, "name"))) {
    return refuse(hub_wire::INVALID_PAYLOAD, kPayloadNameMissing);
  }
  if (!signature || !signature->is_null()) {
    return refuse("UNSIGNED_SYNTHETIC_ONLY", kUnsignedOnly);
  }

  prepared.key = store_name + ":" + record_id;
  prepared.upsert = kind == "upsert";
  prepared.base_revision = integer_value(member(operation, "baseRevision")).value_or(0);
  const json* tombstone_member = member(operation, "tombstone");
  prepared.tombstone = tombstone_member && *tombstone_member == true;
  const json* client_revision = member(operation, "clientRevision");
  prepared.client_revision_given = client_revision != nullptr;
  // What the store decides (the revisions, serverSeq and the time of
  // applying) is written in when the operation is applied.
  if (!write_change(prepared, operation, *payload, client_revision))
    std::string().swap(prepared.change);
  std::string& ack = prepared.ack_head;
  ack = R"({"operationId":)";
  bool ack_written = append_text_of(ack, operation, "operationId");
  ack += R"(,"payloadHash":)";
  ack_written = ack_written && append_text_of(ack, operation, "payloadHash");
  ack += R"(,"recordRevision":)";
  if (!ack_written) ack.clear();
  return prepared;
}

void commit_synthetic_operation(SyntheticHubData& store, const SyntheticHubClock& clock,
                                PreparedSyntheticOperation& prepared,
                                SyntheticAcknowledgements& answer) {
  const json& operation = *prepared.operation;
  SyntheticAnswerText& out = answer.text;
  if (const auto it = store.operation_receipts.find(prepared.operation_id);
      it != store.operation_receipts.end()) {
    const SyntheticReceipt& receipt = it->second;
    if (receipt.payload_hash != prepared.payload_hash) {
      append_ack(out, rejected_operation_ack(operation, hub_wire::OPERATION_ID_REUSED,
                                             kOperationIdReused));
      return;
    }
    if (receipt.conflict.empty()) {
      json ack = json::object();
      ack["status"] = "duplicate";
      ack["originalStatus"] = "applied";
      ack["operationId"] = prepared.operation_id;
      ack["payloadHash"] = receipt.payload_hash;
      ack["serverSeq"] = receipt.server_seq;
      ack["recordRevision"] = receipt.record_revision;
      append_ack(out, ack);
      return;
    }
    // A conflict's answer is its kept text; one answer repeats at most as
    // much as the store holds.
    const auto rest = receipt.conflict.size() > kSyntheticMaxStoredBytes - answer.repeated
                          ? std::nullopt
                          : conflict_rest(receipt.payload_hash, true);
    if (!rest) {
      append_ack(out,
                 rejected_operation_ack(operation, hub_wire::REQUEST_TOO_LARGE, kAnswerTooLarge));
      return;
    }
    append_conflict(out, receipt.conflict, *rest);
    answer.repeated += receipt.conflict.size();
    return;
  }
  if (prepared.refusal) {
    append_ack(out, *prepared.refusal);
    return;
  }

  const auto record_it = store.record_states.find(prepared.key);
  std::optional<std::string_view> conflict_type;
  if (record_it != store.record_states.end()) {
    const SyntheticRecord& record = record_it->second;
    if (record.revision != prepared.base_revision) {
      conflict_type = record.tombstone ? "TOMBSTONE_STALE_UPDATE" : "SAME_BASE_REVISION";
    } else if (record.tombstone && prepared.upsert) {
      conflict_type = "TOMBSTONE_STALE_UPDATE";
    }
  } else if (prepared.base_revision != 0) {
    conflict_type = "MISSING_BASE_REVISION";
  }
  const std::size_t ids = prepared.operation_id.size() + prepared.payload_hash.size();
  if (conflict_type) {
    const SyntheticRecord* record =
        record_it != store.record_states.end() ? &record_it->second : nullptr;
    // The charge is counted before the current payload is copied.
    const std::size_t payload = record ? record->payload_size : 0;
    const auto charge = storage_charge(store, payload, ids);
    auto kept =
        charge ? conflict_text(prepared.operation_id, *conflict_type, store, record) : std::nullopt;
    const auto full_charge = kept ? storage_charge(store, kept->size(), ids) : std::nullopt;
    const auto rest = full_charge ? conflict_rest(prepared.payload_hash, false) : std::nullopt;
    if (!rest) {
      append_ack(out, rejected_operation_ack(operation, kSyntheticStoreFull, kStoreFull));
      return;
    }
    // Kept first: the answer refers to the receipt's text.
    const auto receipt = store.operation_receipts.try_emplace(
        prepared.operation_id, SyntheticReceipt{prepared.payload_hash, 0, 0, std::move(*kept)});
    ++store.stored_operations;
    store.stored_bytes += *full_charge;
    append_conflict(out, receipt.first->second.conflict, *rest);
    return;
  }

  const std::int64_t revision =
      record_it != store.record_states.end() ? record_it->second.revision + 1 : 1;
  const std::int64_t server_seq = store.server_seq + 1;
  const bool new_record = record_it == store.record_states.end();
  auto kept = change_text(prepared, revision, server_seq,
                          committed_at(clock ? clock() : std::chrono::system_clock::now()));
  const auto charge =
      kept ? storage_charge(store, kept->text.size(), ids + (new_record ? prepared.key.size() : 0))
           : std::nullopt;
  if (!charge) {
    append_ack(out, rejected_operation_ack(operation, kSyntheticStoreFull, kStoreFull));
    return;
  }
  // The places that take memory are made first, each given back when a later
  // one cannot be had; then the change is committed in one go.
  const auto record = store.record_states.try_emplace(prepared.key).first;
  try {
    const auto receipt = store.operation_receipts.try_emplace(prepared.operation_id).first;
    try {
      store.change_log.push_back(std::move(kept->text));
    } catch (...) {
      store.operation_receipts.erase(receipt);
      throw;
    }
    receipt->second = SyntheticReceipt{std::move(prepared.payload_hash), server_seq, revision, {}};
  } catch (...) {
    if (new_record) store.record_states.erase(record);
    throw;
  }
  ++store.stored_operations;
  store.stored_bytes += *charge;
  store.server_seq = server_seq;
  record->second = SyntheticRecord{revision, server_seq, prepared.tombstone, kept->payload_at,
                                   kept->payload_size};
  if (prepared.ack_head.empty()) {
    out.append("{}");
    return;
  }
  std::string& text = out.own();
  text += prepared.ack_head;
  append_integer(text, revision);
  text += R"(,"serverSeq":)";
  append_integer(text, server_seq);
  text += R"(,"status":"applied"})";
}

json rejected_operation_ack(const json& operation, std::string_view error_code,
                            std::string_view message) {
  json ack = json::object();
  ack["status"] = "rejected";
  ack["operationId"] = copy_or_null(operation, "operationId");
  ack["payloadHash"] = copy_or_null(operation, "payloadHash");
  ack["serverSeq"] = nullptr;
  ack["recordRevision"] = nullptr;
  ack["errorCode"] = error_code;
  ack["message"] = message;
  return ack;
}

}  // namespace qv::hub_runtime
