// The edit-session checks of `hub_edit_session`: members, action, record and lease.
#include "common/text.h"
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view EDIT_SESSION_OBJECT_MESSAGE = "edit session request must be an object";
constexpr std::string_view EDIT_SESSION_FIELDS_MESSAGE =
    "edit session request contains unsupported fields";
constexpr std::string_view EDIT_SESSION_ACTION_MESSAGE = "edit session action is not supported";
constexpr std::string_view EDIT_SESSION_KIND_MESSAGE =
    "edit session recordKind must be careRecord or chartSession";
constexpr std::string_view EDIT_SESSION_GENERATION_MESSAGE =
    "edit session generation must be an unsigned integer";

// Counted in UTF-8 bytes, not characters: a Hangul syllable takes three, so 85 of them (255 bytes)
// fit and 86 do not.
constexpr std::size_t MAX_SESSION_TEXT_BYTES = 256;

// A closed list: a request with a member outside it is refused as a whole, so a new member has to
// be added here before callers can send it.
constexpr std::array<std::string_view, 7> EDIT_SESSION_MEMBERS = {"action",
                                                                  "customerId",
                                                                  "recordId",
                                                                  "recordKind",
                                                                  "leaseId",
                                                                  "generation",
                                                                  "acknowledgedOperationId"};

constexpr std::array<std::string_view, 5> EDIT_SESSION_ACTIONS = {"acquire", "release", "presence",
                                                                  "heartbeat", "request-handoff"};

}  // namespace

// Callers pass the result of `member`, so a missing member arrives as null and fails the string
// test. Missing, wrongly typed, blank and overlong values share one message. The length is taken
// before trimming: 250 letters followed by 10 spaces are 260 bytes and fail.
Result<> require_session_text(std::string_view member_name, const json& value) {
  // `is_string` has to come first, because `get_ref` throws on a value of another type.
  if (!value.is_string() || value.get_ref<const std::string&>().size() > MAX_SESSION_TEXT_BYTES ||
      common::trim_white_space(value.get_ref<const std::string&>()).empty()) {
    return reject(hub_wire::INVALID_ARGUMENT, std::string(member_name) + " is required");
  }
  return {};
}

// Checks run from the general to the specific and stop at the first failure, so their order
// decides which message a request with several faults gets. The request itself is not changed.
Result<> validate_edit_session_request(const json& request) {
  if (!request.is_object()) return reject(hub_wire::INVALID_ARGUMENT, EDIT_SESSION_OBJECT_MESSAGE);
  for (const auto& [name, value] : request.items()) {
    if (!is_one_of(name, EDIT_SESSION_MEMBERS)) {
      return reject(hub_wire::INVALID_ARGUMENT, EDIT_SESSION_FIELDS_MESSAGE);
    }
  }
  const std::string* action = string_member(request, "action");
  // This null test also covers the `*action` comparisons further down.
  if (action == nullptr || !is_one_of(*action, EDIT_SESSION_ACTIONS)) {
    return reject(hub_wire::INVALID_ARGUMENT, EDIT_SESSION_ACTION_MESSAGE);
  }
  if (auto checked = require_session_text("customerId", member(request, "customerId")); !checked) {
    return checked;
  }
  if (auto checked = require_session_text("recordId", member(request, "recordId")); !checked) {
    return checked;
  }
  const std::string* kind = string_member(request, "recordKind");
  if (kind == nullptr || (*kind != "careRecord" && *kind != "chartSession")) {
    return reject(hub_wire::INVALID_ARGUMENT, EDIT_SESSION_KIND_MESSAGE);
  }
  // These three actions must name a lease. `acquire` and `presence` pass without one.
  if (*action == "release" || *action == "heartbeat" || *action == "request-handoff") {
    if (auto checked = require_session_text("leaseId", member(request, "leaseId")); !checked) {
      return checked;
    }
  }
  // The generation may be left out, but once the member is there it must be an unsigned integer.
  // Because `contains` is asked, an explicit null does not count as left out.
  if (request.contains("generation") && !is_unsigned_integer(request.at("generation"))) {
    return reject(hub_wire::INVALID_ARGUMENT, EDIT_SESSION_GENERATION_MESSAGE);
  }
  return {};
}

}  // namespace qv::hub_bridge
