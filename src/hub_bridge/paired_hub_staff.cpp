// The staff management checks of `hub_manage_staff`: staff actions, the
// headquarters setup and the recovery actions.
#include <vector>

#include "common/text.h"
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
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

// Recovery fields are limited in bytes, the display name in characters, so a Korean name is not
// cut short by its longer UTF-8 form.
constexpr std::size_t MAX_RECOVERY_FIELD_BYTES = 256;
constexpr std::size_t MAX_HQ_DISPLAY_NAME_CHARS = 80;

// One recovery action and the members its `input` must have. The views point at string literals,
// which live as long as the program.
struct RecoveryAction {
  std::string_view action;
  std::vector<std::string_view> fields;
};

// The table is built on the first call and shared by reference afterwards; C++ makes that
// initialization thread-safe. A new recovery action needs a row here, and its fields then are both
// required and the only ones allowed.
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

// The PIN must be a JSON string: `"012345"` passes, while the number 123456 fails. The type test
// comes first because `get_ref` throws on other types.
bool is_six_digit_pin(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() == PIN_LENGTH &&
         all_digits(value.get_ref<const std::string&>());
}

// Does not look for `action` itself. `validate_manage_staff_input` has already found it, so with
// two members and `input` present nothing else can be there.
bool has_two_members_with_input(const json& input) {
  return input.is_object() && input.size() == 2 && input.contains("input");
}

bool has_unsupported_hq_setup_field(const json& object) {
  for (const auto& [name, value] : object.items()) {
    if (name != "pin" && name != "confirmed" && name != "managerPin" && name != "displayName") {
      return true;
    }
  }
  return false;
}

Result<> check_hq_setup(const json& input) {
  if (!has_two_members_with_input(input))
    return reject(hub_wire::INVALID_ARGUMENT, HQ_SETUP_SHAPE_MESSAGE);
  const json& setup = input.at("input");
  if (!setup.is_object()) return reject(hub_wire::INVALID_ARGUMENT, HQ_SETUP_INPUT_MESSAGE);
  // Object names are unique, so four members that all have allowed names must be exactly the four
  // allowed ones. Neither half of the test proves this alone.
  if (setup.size() != 4 || has_unsupported_hq_setup_field(setup)) {
    return reject(hub_wire::INVALID_ARGUMENT, HQ_SETUP_FIELDS_MESSAGE);
  }
  const std::string* display_name = string_member(setup, "displayName");
  // A missing or non-string name becomes an empty view and fails below like a blank one. The view
  // points into `setup`, and the trimmed form is used for checking alone.
  const std::string_view name =
      display_name ? common::trim_white_space(*display_name) : std::string_view{};
  // The 80 characters are counted after trimming. `confirmed` has to be the JSON boolean: the
  // string `"true"` and the number 1 both differ from it.
  if (name.empty() || common::count_text_chars(name) > MAX_HQ_DISPLAY_NAME_CHARS ||
      member(setup, "confirmed") != true) {
    return reject(hub_wire::INVALID_ARGUMENT, HQ_SETUP_NAME_MESSAGE);
  }
  if (!is_six_digit_pin(member(setup, "managerPin")) || !is_six_digit_pin(member(setup, "pin"))) {
    return reject(PIN_INVALID, HQ_SETUP_PIN_MESSAGE);
  }
  return {};
}

Result<> check_recovery(const json& input, const RecoveryAction& action) {
  if (!has_two_members_with_input(input))
    return reject(hub_wire::INVALID_ARGUMENT, RECOVERY_SHAPE_MESSAGE);
  const json& fields = input.at("input");
  if (!fields.is_object()) return reject(hub_wire::INVALID_ARGUMENT, RECOVERY_INPUT_MESSAGE);
  // The count together with the lookups below makes the field set exact. For `recovery-cancel` the
  // table lists two fields, so adding `newPin` gives three and is refused here.
  if (fields.size() != action.fields.size()) {
    return reject(hub_wire::INVALID_ARGUMENT, RECOVERY_FIELDS_MESSAGE);
  }
  for (const std::string_view name : action.fields) {
    const std::string* text = string_member(fields, name);
    // Length is taken without trimming, and 256 bytes still pass.
    if (text == nullptr || text->empty() || text->size() > MAX_RECOVERY_FIELD_BYTES) {
      return reject(hub_wire::INVALID_ARGUMENT, RECOVERY_FIELDS_MESSAGE);
    }
  }
  // The loop above accepted these as ordinary texts; here they must also be six digits. A `code`
  // of `"12345"` passes there and fails here. `contains` skips the names that the current action
  // does not use.
  for (const std::string_view name : {"managerPin", "newPin", "code"}) {
    if (fields.contains(name) && !is_six_digit_pin(fields.at(name))) {
      return reject(hub_wire::INVALID_ARGUMENT, RECOVERY_PIN_MESSAGE);
    }
  }
  return {};
}

}  // namespace

// Routes by action: the headquarters setup and recovery actions have their own closed shapes and
// return from their own checks. What is left is treated as a plain staff action.
Result<> validate_manage_staff_input(const json& input) {
  const std::string* action = string_member(input, "action");
  if (action != nullptr) {
    if (*action == "bootstrap-hq") return check_hq_setup(input);
    if (*action == "bootstrap-hq-status") {
      // `action` has been found already, so a size of one means that it stands alone.
      if (input.size() != 1) return reject(hub_wire::INVALID_ARGUMENT, HQ_STATUS_MESSAGE);
      return {};
    }
    // A recovery name that is not in the table matches nothing here and ends with the general
    // staff action message.
    for (const RecoveryAction& recovery : recovery_actions()) {
      if (*action == recovery.action) return check_recovery(input, recovery);
    }
  }
  // A missing action gets its own message, and the dereferences below depend on this return.
  if (action == nullptr) return reject(hub_wire::INVALID_ARGUMENT, STAFF_ACTION_REQUIRED_MESSAGE);
  if (*action != "create" && *action != "update" && *action != "reset-pin") {
    return reject(hub_wire::INVALID_ARGUMENT, STAFF_ACTION_MESSAGE);
  }
  // `update` and `reset-pin` act on an existing staff member and must name one; `create` passes
  // without a `staffId`.
  if (*action != "create") {
    const std::string* staff_id = string_member(input, "staffId");
    // A `staffId` of another type than string is handed on as absent, so it is reported in the
    // same way as a missing one.
    return require_text("staffId",
                        staff_id ? std::optional<std::string_view>(*staff_id) : std::nullopt);
  }
  return {};
}

}  // namespace qv::hub_bridge
