// The workroom checks: operation batches of `workroom_push` and the cursor and
// limit of `workroom_pull`.
#include <algorithm>

#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view WORKROOM_INVALID_INPUT = "WORKROOM_INVALID_INPUT";
constexpr std::string_view WORKROOM_BATCH_MESSAGE = "Invalid workroom operation batch";
constexpr std::string_view WORKROOM_CURSOR_MESSAGE = "Invalid workroom pull cursor";
constexpr std::string_view WORKROOM_LIMIT_MESSAGE = "Invalid workroom pull limit";

constexpr std::size_t MAX_WORKROOM_OPERATIONS = 100;
// Applies to the compact JSON of the whole array, not to a single operation.
constexpr std::size_t MAX_WORKROOM_BATCH_BYTES = 1048576;
constexpr std::uint64_t MAX_WORKROOM_PULL_LIMIT = 200;

constexpr std::array<std::string_view, 11> WORKROOM_OPERATION_MEMBERS = {
    "operationId",    "deviceId", "storeName",  "entityId",    "operation", "baseRevision",
    "clientRevision", "author",   "authoredAt", "payloadHash", "payload"};

}  // namespace

// Unlike the sync checks, this refuses an empty batch and a value that is not an array. The count
// is tested before the size, so a batch of 101 operations is refused without being measured. The
// code and message are the same for each cause.
Result<> validate_workroom_operations(const json& operations) {
  const auto valid = [&] {
    if (!operations.is_array() || operations.empty() ||
        operations.size() > MAX_WORKROOM_OPERATIONS ||
        !compact_size_at_most(operations, MAX_WORKROOM_BATCH_BYTES)) {
      return false;
    }
    return std::ranges::all_of(operations, [](const json& operation) {
      // Tests that the eleven names are present and no more: their values are not examined here,
      // and further members are allowed.
      return operation.is_object() &&
             std::ranges::all_of(WORKROOM_OPERATION_MEMBERS,
                                 [&](std::string_view name) { return operation.contains(name); });
    });
  };
  if (!valid()) return reject(WORKROOM_INVALID_INPUT, WORKROOM_BATCH_MESSAGE);
  return {};
}

Result<> validate_workroom_push_input(const json& input) {
  const json& operations = member(input, "operations");
  if (!operations.is_array()) return reject(WORKROOM_INVALID_INPUT, WORKROOM_BATCH_MESSAGE);
  return validate_workroom_operations(operations);
}

// `afterServerSeq` is required. The high watermark and the limit are tested for range when they
// are unsigned integers and are otherwise passed over, so leaving them out is fine.
Result<> validate_workroom_pull(const json& input) {
  const json& after = member(input, "afterServerSeq");
  if (!is_unsigned_integer(after)) return reject(WORKROOM_INVALID_INPUT, WORKROOM_CURSOR_MESSAGE);
  const json& high_watermark = member(input, "highWatermarkServerSeq");
  // The watermark may equal the cursor but not lie below it: with a cursor of 50, 50 passes and 49
  // is refused.
  if (is_unsigned_integer(high_watermark) &&
      high_watermark.get<std::uint64_t>() < after.get<std::uint64_t>()) {
    return reject(WORKROOM_INVALID_INPUT, WORKROOM_CURSOR_MESSAGE);
  }
  const json& limit = member(input, "limit");
  // Both ends are allowed: 1 and 200 pass, 0 and 201 are refused.
  if (is_unsigned_integer(limit) &&
      (limit.get<std::uint64_t>() < 1 || limit.get<std::uint64_t>() > MAX_WORKROOM_PULL_LIMIT)) {
    return reject(WORKROOM_INVALID_INPUT, WORKROOM_LIMIT_MESSAGE);
  }
  return {};
}

}  // namespace qv::hub_bridge
