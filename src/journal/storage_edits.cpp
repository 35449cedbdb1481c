#include "journal/storage_edits.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/time_stamp.h"

namespace qv::journal {

namespace {

constexpr std::array<std::string_view, 3> kEditRoles = {"hq", "therapist", "director"};

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_string_equal(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Whole days times 86,400,000, plus the UTC seconds of the day times 1,000,
// plus the fraction cut (never rounded) to whole milliseconds. Computed in
// milliseconds so that no year of four digits overflows.
std::int64_t unix_milliseconds(const common::TimeStamp& stamp) {
  using namespace std::chrono;
  const sys_days day{year{stamp.year} / month{static_cast<unsigned>(stamp.month)} /
                     static_cast<unsigned>(stamp.day)};
  const std::int64_t seconds_of_day = std::int64_t{stamp.hour} * 3'600 +
                                      std::int64_t{stamp.minute} * 60 + stamp.second -
                                      std::int64_t{stamp.offset_minutes} * 60;
  return std::int64_t{day.time_since_epoch().count()} * 86'400'000 + seconds_of_day * 1'000 +
         stamp.nanosecond / 1'000'000;
}

}  // namespace

EditSessionSlot& edit_session_slot() {
  static EditSessionSlot slot;
  return slot;
}

std::optional<EditSession> edit_session_from_result(const nlohmann::json& result) {
  const auto* authenticated = member(result, "authenticated");
  if (authenticated == nullptr || !authenticated->is_boolean() || !authenticated->get<bool>()) {
    return std::nullopt;
  }
  if (!is_string_equal(member(result, "state"), "active")) return std::nullopt;
  const auto* actor = member(result, "actor");
  if (actor == nullptr || !actor->is_object()) return std::nullopt;
  if (!is_string_equal(member(*actor, "employmentState"), "active")) return std::nullopt;
  const auto* deadline_text = string_member(result, "idleDeadline");
  if (deadline_text == nullptr) return std::nullopt;
  const auto deadline = common::parse_rfc3339(*deadline_text, common::Rfc3339Dialect::general);
  if (!deadline) return std::nullopt;
  const auto* staff_id = string_member(*actor, "staffId");
  const auto* store_id = string_member(*actor, "storeId");
  const auto* role = string_member(*actor, "role");
  if (staff_id == nullptr || store_id == nullptr || role == nullptr) return std::nullopt;
  return EditSession{*staff_id, *store_id, *role, unix_milliseconds(*deadline)};
}

void apply_app_session_state(std::string_view action, const nlohmann::json& result,
                             EditSessionSlot& slot) {
  if (action != kAppSessionStatusAction && action != kSuiteActivityAction) return;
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
  const bool usable =
      session.has_value() && now_ms < session->idleDeadline && !session->actorId.empty() &&
      !session->storeId.empty() &&
      std::find(kEditRoles.begin(), kEditRoles.end(), session->role) != kEditRoles.end();
  if (!usable) return fail(std::string(STORAGE_EDIT_AUTH_REQUIRED));
  return *session;
}

Result<EditSession> require_edit_session() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return require_edit_session(edit_session_slot(), now.time_since_epoch().count());
}

}  // namespace qv::journal
