/*
 * Builds the push and pull operations for sync and for the workroom. The workroom bodies check one
 * input value and pass it on, whereas the sync bodies gather several separate arguments, fill in
 * defaults and send the payload that a hub_bridge rule returns. Arguments of the wrong kind are
 * refused before those rules run, in the order in which they are read.
 */
#include "hub_commands/sync_commands.h"

#include <algorithm>
#include <utility>

#include "hub_bridge/paired_hub.h"
#include "hub_commands/argument_kinds.h"

namespace qv::hub_commands {
namespace {

using framework::Call;
using nlohmann::json;

constexpr std::string_view kSyncPushAction = "sync-push";
constexpr std::string_view kSyncPullAction = "sync-pull";
constexpr std::string_view kWorkroomPullAction = "workroom-pull";
constexpr std::string_view kWorkroomPushAction = "workroom-push";

// An optional JSON value; absent or null give `fallback`.
json optional_or(const Call& call, std::string_view key, json fallback) {
  auto value = call.optional_value(key);
  if (!value || value->is_null()) return fallback;
  return std::move(*value);
}

}  // namespace

BodyResult sync_push(const Call& call) {
  auto operations = array_argument(call, "operations");
  if (!operations) return std::unexpected(std::move(operations.error()));
  // A missing sequence number is not an error here; the empty optional goes on to the rule, which
  // receives all three arguments together.
  auto last_pulled = call.optional_u64("lastPulledServerSeq");
  if (!last_pulled) return std::unexpected(std::move(last_pulled.error()));
  auto request_id = call.optional_text("syncRequestId");
  if (!request_id) return std::unexpected(std::move(request_id.error()));
  // The rule takes an optional view, so the optional string is converted by hand. The view borrows
  // from request_id, which must stay alive and unchanged until the rule has returned.
  std::optional<std::string_view> id;
  if (*request_id) id = **request_id;
  auto payload = hub_bridge::validate_sync_push_input(*operations, *last_pulled, id);
  if (!payload) return reject(payload.error());
  // The payload comes from the rule, so its layout is decided there and not in this body.
  return HubOperation{kSyncPushAction, std::move(*payload)};
}

BodyResult sync_pull(const Call& call) {
  json cursor = optional_or(call, "cursor", json());
  // Numbers outside 32 bits are refused here as argument errors, while those that fit but are out
  // of range are adjusted further down.
  auto limit = optional_u32_argument(call, "limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Read for its argument kind only: the hub call never switches the store
  // network on this platform.
  if (auto allow = call.optional_boolean("allowStoreNetworkSwitch"); !allow) {
    return std::unexpected(std::move(allow.error()));
  }
  json progress = optional_or(call, "syncRequestProgress", json());
  // The two lists default to an empty array, while cursor and progress default to null, so all of
  // these keep a defined value when omitted.
  json device_results = optional_or(call, "customerDeviceResults", json::array());
  json use_control_acks = optional_or(call, "customerUseControlAcks", json::array());

  // An out-of-range limit is corrected rather than refused: 0 becomes 1, 4294967295 becomes
  // kMaxPullLimit, and no limit gives kDefaultPullLimit. std::clamp needs all three arguments of
  // one type, hence the 1u. Its result is a reference to one of them, possibly a temporary, so it
  // is stored by value.
  const std::uint32_t clamped = std::clamp(limit->value_or(kDefaultPullLimit), 1u, kMaxPullLimit);
  json payload{{"cursor", std::move(cursor)},
               {"customerDeviceResults", std::move(device_results)},
               {"customerUseControlAcks", std::move(use_control_acks)},
               {"limit", clamped}};
  // Progress is not put into the payload above but handed over beside it; what gets sent is the
  // payload this call returns.
  auto checked = hub_bridge::validate_sync_request_progress(std::move(payload), progress);
  if (!checked) return reject(checked.error());
  return HubOperation{kSyncPullAction, std::move(*checked)};
}

BodyResult workroom_pull(const Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // The input is only inspected here, then moved on whole, with no defaults filled in as sync_pull
  // does.
  if (auto valid = hub_bridge::validate_workroom_pull(*input); !valid) {
    return reject(valid.error());
  }
  return HubOperation{kWorkroomPullAction, std::move(*input)};
}

BodyResult workroom_push(const Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // Follows the same steps as workroom_pull with a rule of its own, so the limits of one direction
  // can change without touching the other.
  if (auto valid = hub_bridge::validate_workroom_push_input(*input); !valid) {
    return reject(valid.error());
  }
  return HubOperation{kWorkroomPushAction, std::move(*input)};
}

}  // namespace qv::hub_commands
