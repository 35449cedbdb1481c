// The rules of the benefit bridge actions: the six benefit names and their
// desktop actions ("benefit-" + name), the shape and size of a benefit request
// and of the result the hub gives for it. A refused request is a benefit error
// object (`benefit_error_payload`), a refused payload or result a bridge or
// benefit error as each function says. All functions are pure and safe from
// any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace qv::hub_wire {

inline constexpr std::string_view BENEFIT_REQUEST_TOO_LARGE = "BENEFIT_REQUEST_TOO_LARGE";
inline constexpr std::string_view BENEFIT_RESPONSE_TOO_LARGE = "BENEFIT_RESPONSE_TOO_LARGE";
inline constexpr std::size_t kBenefitRequestLimit = 6'291'456;
inline constexpr std::size_t kBenefitResultLimit = 10'485'760;

// A desktop benefit action is this prefix followed by a benefit name.
inline constexpr std::string_view kBenefitPrefix = "benefit-";

// "pull" -> "benefit-pull", ... for the six benefit names; else nothing.
std::optional<std::string_view> benefit_action_name(std::string_view name);

// Checks a benefit request {action, expected, request}; the full action name,
// or a benefit error (INVALID_BENEFIT_REQUEST, BENEFIT_REQUEST_TOO_LARGE).
Result<std::string_view> validate_benefit_request(const nlohmann::json& request);

// The desktop payload of a benefit action is exactly {request, expected};
// else the bridge error INVALID_BENEFIT_REQUEST.
Result<void> check_benefit_payload(const nlohmann::json& payload);

// Checks a benefit result against the desktop payload that was sent.
Result<void> validate_benefit_response(const nlohmann::json& result,
                                       const nlohmann::json& sent_payload);

}  // namespace qv::hub_wire
