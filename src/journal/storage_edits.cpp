/*
 * Keeps the last usable session state reported by the hub in a locked slot, and turns edit records
 * into checked values, canonical bytes and digests. Session data flows from a hub result through a
 * parse into the slot, and comes back out as a copy once clock, ids and role pass. An edit goes
 * from JSON to a plain record with only its shape checked, so its field rules have to be applied
 * separately, after the actor and store are matched to the session. The digest rests on the
 * serialized bytes, so member order and escaping there are part of the record's identity.
 */
#include "journal/storage_edits.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/time_stamp.h"
#include "config/app_config.h"

namespace qv::journal {

namespace {

constexpr std::array<std::string_view, 3> kEditRoles = {"hq", "therapist", "director"};

// Answers nullptr for a value that is not an object, so lookups can be chained without checking
// each level. A member that is present but null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

using common::string_member;
using common::text_member_is;

// Whole days times 86,400,000, plus the UTC seconds of the day times 1,000,
// plus the fraction cut (never rounded) to whole milliseconds. Computed in
// milliseconds so that no year of four digits overflows.
std::int64_t unix_milliseconds(const common::TimeStamp& stamp) {
  using namespace std::chrono;
  const sys_days day{year{stamp.year} / month{static_cast<unsigned>(stamp.month)} /
                     static_cast<unsigned>(stamp.day)};
  // The offset is subtracted to reach UTC, and the result may be negative: 01:00 at +09:00 gives
  // 3,600 - 32,400 = -28,800 seconds, which the sum below carries into the previous day.
  const std::int64_t seconds_of_day = std::int64_t{stamp.hour} * 3'600 +
                                      std::int64_t{stamp.minute} * 60 + stamp.second -
                                      std::int64_t{stamp.offset_minutes} * 60;
  return std::int64_t{day.time_since_epoch().count()} * 86'400'000 + seconds_of_day * 1'000 +
         stamp.nanosecond / 1'000'000;
}

// The record's members in record order; the first seven are texts.
constexpr std::array<std::string_view, 8> kEditMembers = {
    "id", "kind", "database", "actorId", "storeId", "windowId", "createdAt", "payload"};
// Only a starting capacity; a longer record makes the string grow.
constexpr std::size_t kSerializeReserve = 128;
constexpr std::string_view kDatabasePrefix = "quorvane-";
constexpr std::size_t kDatabaseMaxBytes = 150;
constexpr std::string_view kWorkWindowPrefix = "work-";
constexpr std::size_t kWindowIdMaxBytes = 80;

std::unexpected<Error> edit_invalid() { return fail(std::string(STORAGE_EDIT_INVALID)); }

// Writes the name without escaping, so it suits only names that need none, such as those in
// kEditMembers.
void append_member_name(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

// The view borrows the JSON string, so it is good only while that value lives unchanged.
std::optional<std::string_view> non_empty_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return std::string_view(text);
}
}  // namespace

bool is_edit_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Each position has one permitted form: a hyphen at the four separator places, a hexadecimal
    // digit elsewhere. A hyphen at index 9 therefore fails just as a digit at index 8 does.
    if (hyphen ? id[i] != '-' : !common::is_hex_digit(id[i])) return false;
  }
  return true;
}

EditSessionSlot& edit_session_slot() {
  static EditSessionSlot slot;
  return slot;
}

std::optional<EditSession> edit_session_from_result(const nlohmann::json& result) {
  const auto* authenticated = member(result, "authenticated");
  // The type is tested before get<bool>, which throws on other types; the text "true" does not
  // count as signed in.
  if (authenticated == nullptr || !authenticated->is_boolean() || !authenticated->get<bool>()) {
    return std::nullopt;
  }
  if (!text_member_is(result, "state", "active")) return std::nullopt;
  const auto* actor = member(result, "actor");
  if (actor == nullptr || !actor->is_object()) return std::nullopt;
  if (!text_member_is(*actor, "employmentState", "active")) return std::nullopt;
  const auto* deadline_text = string_member(result, "idleDeadline");
  if (deadline_text == nullptr) return std::nullopt;
  const auto deadline = common::parse_rfc3339(*deadline_text, common::Rfc3339Dialect::general);
  if (!deadline) return std::nullopt;
  const auto* staff_id = string_member(*actor, "staffId");
  const auto* store_id = string_member(*actor, "storeId");
  const auto* role = string_member(*actor, "role");
  // Only presence as text is required here. Empty ids, an unlisted role or a deadline already past
  // still make a session, and require_edit_session turns it down when it is used.
  if (staff_id == nullptr || store_id == nullptr || role == nullptr) return std::nullopt;
  return EditSession{*staff_id, *store_id, *role, unix_milliseconds(*deadline)};
}

void apply_app_session_state(std::string_view action, const nlohmann::json& result,
                             EditSessionSlot& slot) {
  if (action != kAppSessionStatusAction && action != kSuiteActivityAction) return;
  // Parsed before the lock is taken, so the lock covers just the move. A result that does not
  // qualify gives an empty optional, which replaces and so ends any earlier session.
  auto contents = edit_session_from_result(result);
  auto guard = slot.state().lock();
  if (!guard) return;
  **guard = std::move(contents);
}

void clear_edit_session(EditSessionSlot& slot) {
  auto guard = slot.state().lock();
  if (!guard) return;
  (*guard)->reset();
}

Result<EditSession> require_edit_session(EditSessionSlot& slot, std::int64_t now_ms) {
  auto guard = slot.state().lock();
  if (!guard) return fail(std::string(STORAGE_BUSY), "edit session slot failed");
  const std::optional<EditSession>& session = **guard;
  // has_value comes first because the later tests dereference the optional. The deadline itself is
  // already too late: with a deadline of 1,000, 999 passes and 1,000 does not. An expired session
  // is refused but stays in the slot.
  const bool usable =
      session.has_value() && now_ms < session->idleDeadline && !session->actorId.empty() &&
      !session->storeId.empty() &&
      std::find(kEditRoles.begin(), kEditRoles.end(), session->role) != kEditRoles.end();
  if (!usable) return fail(std::string(STORAGE_EDIT_AUTH_REQUIRED));
  // The copy is made while the guard is still held, so a concurrent update cannot change it
  // halfway.
  return *session;
}

Result<EditSession> require_edit_session() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return require_edit_session(edit_session_slot(), now.time_since_epoch().count());
}

// ---------------------------------------------------------------------------
// Edit record, validation and digest
// ---------------------------------------------------------------------------

const std::array<EditKind, 31> kEditKinds = {{
    {"care", CustomerAt::first_argument},
    {"chart", CustomerAt::first_argument},
    {"care-complete", CustomerAt::first_argument},
    {"intake", CustomerAt::payload_customer_id},
    {"voice-summary", CustomerAt::first_argument_scope_customer_id},
    {"customer-basic", CustomerAt::first_argument_customer_id_or_id},
    {"bundle", CustomerAt::first_argument_customer_id},
    {"program", CustomerAt::first_argument_customer_id},
    {"edit-draft", CustomerAt::first_argument_customer_id},
    {"benefit-use", CustomerAt::first_argument_customer_id},
    {"chart-draft", CustomerAt::first_argument_customer_id},
    {"shared-note", CustomerAt::first_argument_customer_id},
    {"sale-record", CustomerAt::first_argument_customer_id},
    {"appointment", CustomerAt::first_argument_customer_id},
    {"cash-ledger", CustomerAt::first_argument_customer_id},
    {"return-cycle", CustomerAt::first_argument_customer_id},
    {"sale-reverse", CustomerAt::first_argument_customer_id},
    {"sale-correct", CustomerAt::first_argument_customer_id},
    {"sale-proposal", CustomerAt::first_argument_customer_id},
    {"benefit-adjust", CustomerAt::first_argument_customer_id},
    {"return-checkin", CustomerAt::first_argument_customer_id},
    {"program-delete", CustomerAt::first_argument_customer_id},
    {"benefit-reverse", CustomerAt::first_argument_customer_id},
    {"benefit-correct", CustomerAt::first_argument_customer_id},
    {"bundle-purchase", CustomerAt::first_argument_customer_id},
    {"bundle-exchange", CustomerAt::first_argument_customer_id},
    {"customer-regions", CustomerAt::first_argument_customer_id},
    {"benefit-register", CustomerAt::first_argument_customer_id},
    {"episode-complete", CustomerAt::first_argument_customer_id},
    {"customer-settlement", CustomerAt::first_argument_customer_id},
    {"appointment-settings", CustomerAt::first_argument_customer_id},
}};

Result<Edit> edit_from_value(const nlohmann::json& value) {
  // Exactly eight members, together with finding each of the eight names below, rules out unknown
  // extra members.
  if (!value.is_object() || value.size() != kEditMembers.size()) return edit_invalid();
  std::array<const std::string*, 7> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = string_member(value, kEditMembers[i]);
    if (texts[i] == nullptr) return edit_invalid();
  }
  const auto* payload = member(value, kEditMembers[7]);
  // Only an absent payload fails here; a null one is accepted and left for validate_edit to
  // reject.
  if (payload == nullptr) return edit_invalid();
  return Edit{*texts[0], *texts[1], *texts[2], *texts[3],
              *texts[4], *texts[5], *texts[6], *payload};
}

// Builds the outer object by hand because nlohmann::json sorts object keys, which would put
// actorId first instead of id. The output starts like {"id":"...","kind":"care", and ends with the
// payload. Changing the order or spacing changes every digest.
Result<std::string> serialize_edit(const Edit& edit) {
  std::string out;
  out.reserve(kSerializeReserve);
  out.push_back('{');
  const std::array<const std::string*, 7> texts = {&edit.id,       &edit.kind,    &edit.database,
                                                   &edit.actorId,  &edit.storeId, &edit.windowId,
                                                   &edit.createdAt};
  try {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      append_member_name(out, kEditMembers[i]);
      // Going through a JSON value adds the quotes and escapes; dump throws on text that is not
      // UTF-8, and the catch below drops the partial output.
      out += nlohmann::json(*texts[i]).dump();
      out.push_back(',');
    }
    append_member_name(out, kEditMembers[7]);
    out += edit.payload.dump();
  } catch (const nlohmann::json::exception&) {
    return edit_invalid();
  }
  out.push_back('}');
  return out;
}

// Holds the same data as serialize_edit but dumps with sorted keys, so its text must not stand in
// for the digested bytes.
nlohmann::json edit_to_value(const Edit& edit) {
  return {{"id", edit.id},
          {"kind", edit.kind},
          {"database", edit.database},
          {"actorId", edit.actorId},
          {"storeId", edit.storeId},
          {"windowId", edit.windowId},
          {"createdAt", edit.createdAt},
          {"payload", edit.payload}};
}

Result<void> validate_edit(const Edit& edit) {
  if (!is_edit_id(edit.id)) return edit_invalid();
  if (find_edit_kind(edit.kind) == nullptr) return edit_invalid();
  // The limit counts bytes with the prefix included: 150 pass, 151 fail.
  if (!edit.database.starts_with(kDatabasePrefix) || edit.database.size() > kDatabaseMaxBytes) {
    return edit_invalid();
  }
  const bool window_ok =
      edit.windowId == config::kMainWindowLabel ||
      (edit.windowId.starts_with(kWorkWindowPrefix) && edit.windowId.size() <= kWindowIdMaxBytes);
  if (!window_ok) return edit_invalid();
  if (!common::is_rfc3339(edit.createdAt, common::Rfc3339Dialect::general)) return edit_invalid();
  if (!edit.payload.is_object()) return edit_invalid();
  return {};
}

// Texts count as written, so the same instant spelled with "Z" and with "+00:00" gives two
// different digests.
Result<std::string> edit_digest(const Edit& edit) {
  auto bytes = serialize_edit(edit);
  if (!bytes) return std::unexpected(bytes.error());
  return common::sha256_hex(*bytes);
}

// An exact, case-sensitive match; the pointer leads into the constant table and stays valid.
const EditKind* find_edit_kind(std::string_view name) {
  const auto found = std::find_if(kEditKinds.begin(), kEditKinds.end(),
                                  [name](const EditKind& kind) { return kind.name == name; });
  return found == kEditKinds.end() ? nullptr : &*found;
}

std::optional<std::string_view> edit_customer_id(const Edit& edit) {
  const EditKind* kind = find_edit_kind(edit.kind);
  if (kind == nullptr) return std::nullopt;
  const nlohmann::json& payload = edit.payload;
  // Answered before args is looked at, because this kind needs no args array.
  if (kind->customer == CustomerAt::payload_customer_id) {
    return non_empty_text(member(payload, "customerId"));
  }
  const auto* args = member(payload, "args");
  // The empty check must precede front(), which is undefined on an empty array.
  if (args == nullptr || !args->is_array() || args->empty()) return std::nullopt;
  const nlohmann::json& first = args->front();
  switch (kind->customer) {
    case CustomerAt::payload_customer_id:
      break;
    case CustomerAt::first_argument:
      return non_empty_text(&first);
    case CustomerAt::first_argument_scope_customer_id: {
      const auto* scope = member(first, "scope");
      return scope == nullptr ? std::nullopt : non_empty_text(member(*scope, "customerId"));
    }
    case CustomerAt::first_argument_customer_id_or_id: {
      const auto* customer = member(first, "customerId");
      // A text customerId decides even when empty: {"customerId":"","id":"c1"} gives nothing,
      // while a null or numeric customerId falls through to id and gives "c1".
      if (customer != nullptr && customer->is_string()) return non_empty_text(customer);
      return non_empty_text(member(first, "id"));
    }
    case CustomerAt::first_argument_customer_id:
      return non_empty_text(member(first, "customerId"));
  }
  return std::nullopt;
}

Result<void> check_edit_actor(const Edit& edit, const EditSession& session) {
  // Compared before validation, so a malformed edit of another person answers with the
  // authorization code, not the invalid one. Role and deadline are not looked at here;
  // require_edit_session covers them.
  if (edit.actorId != session.actorId || edit.storeId != session.storeId) {
    return fail(std::string(STORAGE_EDIT_AUTH_REQUIRED));
  }
  return validate_edit(edit);
}

}  // namespace qv::journal
