/*
 * Checks a benefit request before it is sent and the hub's result after it comes back. A table of
 * six shapes drives the request side: `action` picks a row, the row names the members `request`
 * must hold, and it also supplies the full action name that is returned. The result side uses no
 * table. It compares the result with the payload that was sent, so the caller has to keep that
 * payload until the result arrives. Both sides check structure first and measure size last, and
 * neither changes its input.
 */
#include "hub_wire/desktop_paired_hub_benefits.h"

#include <array>
#include <cstdint>

#include "common/json.h"
#include "common/text.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_wire {

namespace {

constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;
constexpr std::size_t kBoundedTextUnits = 2'048;

struct BenefitRequestShape {
  std::string_view name;
  std::string_view full_action;
  std::array<std::string_view, 3> keys;  // `customerId` first; empty names unused
  std::size_t key_count;
};

// `key_count` must equal the number of non-empty names in the row, since the loops over `keys`
// stop there. A new row needs the array size raised. Its keys after `customerId` must be JSON
// objects unless `benefit_request_rules_hold` gets a branch for it, as "pull" and "sources" have.
constexpr std::array<BenefitRequestShape, 6> kBenefitShapes = {{
    {"pull", "benefit-pull", {"customerId", "after", "limit"}, 3},
    {"push", "benefit-push", {"customerId", "transaction", ""}, 2},
    {"adopt", "benefit-adopt", {"customerId", "review", ""}, 2},
    {"sources", "benefit-sources", {"customerId", "after", "limit"}, 3},
    {"resolve", "benefit-resolve", {"customerId", "transaction", "resolution"}, 3},
    {"snapshot", "benefit-snapshot", {"customerId", "source", ""}, 2},
}};

constexpr std::array<std::string_view, 5> kExpectedTexts = {"realmId", "storeId", "deviceId",
                                                            "actorId", "authorizationId"};

const BenefitRequestShape* benefit_shape(std::string_view name) {
  for (const auto& shape : kBenefitShapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

// Text with white space at either end is refused, not trimmed for the caller. The limit counts
// UTF-16 units, not bytes: a character outside the Basic Multilingual Plane takes two, so 1,024 of
// them just fit in 2,048.
bool is_bounded_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || common::trim_white_space(text) != std::string_view(text)) return false;
  const auto units = common::utf16_length(text);
  return units && *units <= kBoundedTextUnits;
}

bool is_integer_within(const nlohmann::json* value, std::int64_t min, std::int64_t max) {
  return value != nullptr && common::integral_value(*value, min, max).has_value();
}

bool is_object_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = common::find_member(object, key);
  return value != nullptr && value->is_object();
}

// JSON value equality, a missing member comparing as null.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key) {
  // Static because the function returns a reference that must outlive the call. A member that is
  // found is returned in place, so `object` has to outlive the result.
  static const nlohmann::json null_value;
  const auto* value = common::find_member(object, key);
  return value ? *value : null_value;
}

bool member_equals(const nlohmann::json& a, std::string_view a_key, const nlohmann::json& b,
                   std::string_view b_key) {
  return common::strict_equal(member_or_null(a, a_key), member_or_null(b, b_key));
}

// `shape` is null for an unknown action but can be set even when a later rule fails, so read it
// only after a true result.
bool benefit_request_rules_hold(const nlohmann::json& value, const BenefitRequestShape*& shape) {
  if (!common::has_exact_members(value, {"action", "request", "expected"})) return false;
  const auto action = common::string_member(value, "action");
  shape = action ? benefit_shape(*action) : nullptr;
  if (shape == nullptr) return false;

  // `operator[]` on a const object requires the key to exist, which the exact-member check above
  // has settled.
  const auto& expected = value["expected"];
  if (!common::has_exact_members(expected, {"realmId", "storeId", "deviceId", "actorId",
                                            "authorizationId", "generation"})) {
    return false;
  }
  for (const auto key : kExpectedTexts) {
    if (!is_bounded_text(common::find_member(expected, key))) return false;
  }
  if (!is_integer_within(common::find_member(expected, "generation"), 0, kMaxSafeInteger))
    return false;

  const auto& request = value["request"];
  // An equal count plus the presence of each listed name leaves no room for another member. "push"
  // lists two names, so `customerId`, `transaction` and a third member make three and are refused.
  if (!request.is_object() || request.size() != shape->key_count) return false;
  for (std::size_t i = 0; i < shape->key_count; ++i) {
    if (!request.contains(shape->keys[i])) return false;
  }
  if (!is_bounded_text(common::find_member(request, "customerId"))) return false;
  // These two rows carry integers after `customerId`: a `limit` of 1 or 50 passes, 0 or 51 does
  // not.
  if (shape->name == "pull" || shape->name == "sources") {
    return is_integer_within(common::find_member(request, "after"), 0, kMaxSafeInteger) &&
           is_integer_within(common::find_member(request, "limit"), 1, 50);
  }
  // Starts at 1 because `customerId`, in slot 0, was checked as text above.
  for (std::size_t i = 1; i < shape->key_count; ++i) {
    if (!is_object_member(request, shape->keys[i])) return false;
  }
  return true;
}

bool cleanup_receipt_matches(const nlohmann::json& receipt, const nlohmann::json& expected,
                             const nlohmann::json& request) {
  if (!receipt.is_object()) return false;
  return member_equals(receipt, "storeId", expected, "storeId") &&
         member_equals(receipt, "customerId", request, "customerId") &&
         member_equals(member_or_null(receipt, "proof"), "realmId", expected, "realmId");
}

bool benefit_result_rules_hold(const nlohmann::json& result, const nlohmann::json& sent_payload) {
  const auto& expected = member_or_null(sent_payload, "expected");
  const auto& request = member_or_null(sent_payload, "request");
  // Eight members are required, and a non-empty `cleanupReceipts` array is the one permitted
  // extra, making nine. A different extra member gives nine against an allowed eight and is
  // refused.
  std::size_t allowed = 8;
  if (const auto* receipts = common::find_member(result, "cleanupReceipts")) {
    if (!receipts->is_array() || receipts->empty()) return false;
    for (const auto& receipt : *receipts) {
      if (!cleanup_receipt_matches(receipt, expected, request)) return false;
    }
    allowed = 9;
  }
  if (!result.is_object() || result.size() != allowed) return false;
  for (const auto key : {"ok", "contractVersion", "realmId", "storeId", "customerId",
                         "syntheticDataOnly", "realCustomerDataAllowed", "data"}) {
    if (!result.contains(key)) return false;
  }
  if (!common::bool_member_is(result, "ok", true) ||
      !common::bool_member_is(result, "syntheticDataOnly", true) ||
      !common::bool_member_is(result, "realCustomerDataAllowed", false)) {
    return false;
  }
  if (!common::integral_value(result["contractVersion"], 1, 1)) return false;
  return member_equals(result, "realmId", expected, "realmId") &&
         member_equals(result, "storeId", expected, "storeId") &&
         member_equals(result, "customerId", request, "customerId") &&
         is_object_member(result, "data");
}

}  // namespace

std::optional<std::string_view> benefit_action_name(std::string_view name) {
  const auto* shape = benefit_shape(name);
  if (shape == nullptr) return std::nullopt;
  return shape->full_action;
}

Result<std::string_view> validate_benefit_request(const nlohmann::json& request) {
  const BenefitRequestShape* shape = nullptr;
  if (!benefit_request_rules_hold(request, shape)) return benefit_failure(INVALID_BENEFIT_REQUEST);
  const auto size = common::compact_size(request);
  // A request that cannot be measured is reported as invalid, not as too large, and the cause is
  // dropped.
  if (!size) return fail_with_payload(invalid_benefit_request_error(size.error()));
  if (*size > kBenefitRequestLimit) return benefit_failure(BENEFIT_REQUEST_TOO_LARGE);
  // The name is a literal from the table, so the view stays valid after `request` is gone.
  return shape->full_action;
}

// Looks at the two member names, not their contents. The refusal is a bridge object, which carries
// `managedByDesktopApp`, unlike the benefit objects used by the other two checks.
Result<void> check_benefit_payload(const nlohmann::json& payload) {
  if (!common::has_exact_members(payload, {"request", "expected"})) {
    return bridge_failure(INVALID_BENEFIT_REQUEST);
  }
  return {};
}

Result<void> validate_benefit_response(const nlohmann::json& result,
                                       const nlohmann::json& sent_payload) {
  if (!benefit_result_rules_hold(result, sent_payload)) {
    return benefit_failure(BENEFIT_RESPONSE_INVALID);
  }
  const auto size = common::compact_size(result);
  if (!size) return fail_with_payload(benefit_response_invalid_error(size.error()));
  if (*size > kBenefitResultLimit) return benefit_failure(BENEFIT_RESPONSE_TOO_LARGE);
  return {};
}

}  // namespace qv::hub_wire
