/*
 * Turns two web client calls into hub operations along one path: take the JSON argument, run its
 * hub_bridge rule, move the value into a HubOperation. An argument error passes on as it came,
 * while a failed rule goes through reject.
 */
#include "hub_commands/charting_commands.h"

#include <utility>

#include "hub_bridge/paired_hub.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;

constexpr std::string_view kChartLiveExchangeAction = "chart-live-exchange";
constexpr std::string_view kEditSessionAction = "edit-session";

}  // namespace

BodyResult hub_chart_live_exchange(const framework::Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto valid = hub_bridge::validate_chart_live_input(*input); !valid) {
    return reject(valid.error());
  }
  return HubOperation{kChartLiveExchangeAction, std::move(*input)};
}

BodyResult hub_edit_session(const framework::Call& call) {
  auto request = call.value("request");
  if (!request) return std::unexpected(std::move(request.error()));
  if (auto valid = hub_bridge::validate_edit_session_request(*request); !valid) {
    return reject(valid.error());
  }
  // Unlike the exchange above, the value is wrapped under its key again: a request R leaves as
  // {"request": R}.
  return HubOperation{kEditSessionAction, json{{"request", std::move(*request)}}};
}

}  // namespace qv::hub_commands
