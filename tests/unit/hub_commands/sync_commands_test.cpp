// Sync push and pull, the sync operation rules as sync_push applies them, and
// the work-room commands that the bridge refuses.
#include "hub_commands/sync_commands.h"

#include <gtest/gtest.h>

#include "bridge_cases.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::argument_error;
using testing::command_error;
using testing::padded_to;
using testing::refuses;
using testing::run_bridge_cases;
using testing::sends;
using testing::text_of;

// Nine characters of prefix and a version 4 UUID: counted within the UUID, the version digit is at
// 14 ('4') and the variant digit at 19 ('9'). The rule tests change single characters at those
// places, so the text must keep this layout.
const std::string kSyntheticId = "QV-SYNTH-0f8b6c2e-3a1d-4c5e-9b7a-1234567890ab";
const std::string kEnrolledId = "QV-240101-hong-gildong";

// A programs operation that sync_push accepts. The id goes into operationId, recordId and
// payload.id, and tests spoil one member of the result to get a refusal.
json program_operation(std::string id = "prog-1") {
  return {{"contractVersion", 1},
          {"operationId", "op-" + id},
          {"storeName", "programs"},
          {"recordId", id},
          {"operation", "update"},
          {"payload", {{"id", id}, {"synthetic", true}, {"name", "바디 케어"}}},
          {"payloadHash", "sha256:x"}};
}

// A customerWorkspaces operation with one id in both recordId and payload.id. The patch goes into
// the payload only, so patching "id" makes the two differ while recordId stays.
json workspace_operation(const std::string& record_id, json payload_patch = json::object()) {
  json payload = {{"id", record_id}, {"synthetic", true}};
  // merge_patch replaces or adds the members given and removes those given as null; a patch that
  // isn't an object would replace the whole payload.
  payload.merge_patch(payload_patch);
  return {{"storeName", "customerWorkspaces"},
          {"recordId", record_id},
          {"operationId", "op-ws"},
          {"payload", payload}};
}

// The same id is written to recordId, payload.id, customer.id and sourceCustomerId. Each patch is
// applied to one layer, enrolment or customer, so a refusal can be put down to the member patched.
json enrolled_operation(json enrollment_patch = json::object(),
                        json customer_patch = json::object(), const std::string& id = kEnrolledId) {
  // These six members are the whole enrolment: a seventh is refused, as are version 2, version 1.0
  // and the kind "demo".
  json enrollment = {{"kind", "confirmed-demo"},
                     {"version", 1},
                     {"actorId", "STAFF-DEMO-DIRECTOR"},
                     {"deviceId", "pc-1"},
                     {"confirmedAt", "2026-12-13T09:30:00Z"},
                     {"sourceCustomerId", id}};
  // An argument written {} arrives as json null, not as an empty object, and merging null would
  // turn the whole enrolment into null. The guard lets {} mean no change, which the suffix rows
  // use to reach the id argument.
  if (enrollment_patch.is_object()) enrollment.merge_patch(enrollment_patch);
  json customer = {{"id", id},
                   {"synthetic", true},
                   {"syncScope", "customerWorkspaces"},
                   {"syncEnrollment", enrollment}};
  if (customer_patch.is_object()) customer.merge_patch(customer_patch);
  return workspace_operation(id, {{"customer", customer}});
}

const json kSyntheticRefusal =
    command_error("INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true");
const json kStoreRefusal =
    command_error("STORE_NOT_ALLOWED",
                  "sync_push only accepts synthetic programs or customerWorkspaces operations");
const json kWorkspaceRefusal = command_error(
    "INVALID_PAYLOAD",
    "customerWorkspaces requires a matching synthetic ID or explicitly enrolled demo customer");
const json kIdRefusal = command_error("INVALID_REQUEST", "Invalid sync request ID");

// last defaults to 0, which is what is sent for an absent or null lastPulledServerSeq.
// syncRequestId isn't here because an absent id is left out of the payload rather than sent as
// null.
json push_payload(json operations, json last = 0) {
  return {{"lastPulledServerSeq", last}, {"operations", operations}};
}

TEST(SyncPush, CountOperationsAndRequestIdInThatOrder) {
  const json hundred = json(std::vector<json>(100, program_operation()));
  // Each of the 101 entries breaks the operation rules as well, and the row adds an empty id, so
  // the count error shows that the count is looked at first.
  json bad_hundred_one = json(std::vector<json>(101, json{{"storeName", "nope"}}));
  // The bad entry comes second, so a check of the first operation alone would let the batch
  // through. Paired with the id "a b", it also shows operations checked before the id.
  json second_bad = json::array({program_operation(), {{"storeName", "programs"}}});
  json with_id = push_payload(json::array());
  with_id["syncRequestId"] = "sync-req_1.2~x";
  json id_160 = push_payload(json::array());
  id_160["syncRequestId"] = text_of(160);
  // A request id may be left out, but when given it needs 1 to 160 characters; "" and 161 are
  // refused, as are a space and é. A sequence that is negative, fractional or text, and operations
  // that aren't an array, fail as framework argument errors instead.
  run_bridge_cases(
      sync_push, "sync_push",
      {
          sends("100 operations", {{"operations", hundred}}, "sync-push", push_payload(hundred)),
          sends("empty, no sequence, an id",
                {{"operations", json::array()}, {"syncRequestId", "sync-req_1.2~x"}}, "sync-push",
                with_id),
          sends("sequence given", {{"operations", json::array()}, {"lastPulledServerSeq", 42}},
                "sync-push", push_payload(json::array(), 42)),
          sends("sequence null", {{"operations", json::array()}, {"lastPulledServerSeq", nullptr}},
                "sync-push", push_payload(json::array())),
          sends("id of 160", {{"operations", json::array()}, {"syncRequestId", text_of(160)}},
                "sync-push", id_160),
          refuses("101 invalid operations and a bad id",
                  {{"operations", bad_hundred_one}, {"syncRequestId", ""}},
                  command_error("TOO_MANY_OPERATIONS", "sync_push accepts at most 100 operations")),
          refuses("second operation bad and a bad id",
                  {{"operations", second_bad}, {"syncRequestId", "a b"}}, kSyntheticRefusal),
          refuses("id of 161", {{"operations", json::array()}, {"syncRequestId", text_of(161)}},
                  kIdRefusal),
          refuses("empty id", {{"operations", json::array()}, {"syncRequestId", ""}}, kIdRefusal),
          refuses("id with a space", {{"operations", json::array()}, {"syncRequestId", "a b"}},
                  kIdRefusal),
          refuses("id with a non-ASCII letter",
                  {{"operations", json::array()}, {"syncRequestId", "sync-é"}}, kIdRefusal),
          argument_error("no operations", json::object()),
          argument_error("operations null", {{"operations", nullptr}}),
          argument_error("operations an object", {{"operations", json::object()}}),
          argument_error("negative sequence",
                         {{"operations", json::array()}, {"lastPulledServerSeq", -1}}),
          argument_error("fractional sequence",
                         {{"operations", json::array()}, {"lastPulledServerSeq", 1.5}}),
          argument_error("sequence a text",
                         {{"operations", json::array()}, {"lastPulledServerSeq", "3"}}),
          argument_error("id a number", {{"operations", json::array()}, {"syncRequestId", 7}}),
      });
}

TEST(SyncOperationRules, AsSyncPushAppliesThem) {
  const auto one = [](json operation) { return json{{"operations", json::array({operation})}}; };
  // The expected payload holds the operation exactly as given, so acceptance also proves that
  // nothing was normalised, such as upper-case hex in an id.
  const auto accepted = [&](std::string name, json operation) {
    return sends(std::move(name), one(operation), "sync-push",
                 push_payload(json::array({operation})));
  };
  const auto refused = [&](std::string name, json operation, json error) {
    return refuses(std::move(name), one(operation), error);
  };
  json programs_text_true = program_operation();
  programs_text_true["payload"]["synthetic"] = "true";
  json programs_no_payload = program_operation();
  programs_no_payload.erase("payload");
  // A number as record id passes for programs; the id rules belong to customerWorkspaces.
  json programs_any_record = program_operation();
  programs_any_record["recordId"] = 17;
  json capital_store = program_operation();
  capital_store["storeName"] = "Programs";
  json no_store = program_operation();
  no_store.erase("storeName");
  std::string upper_hex = kSyntheticId;
  for (auto& c : upper_hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  upper_hex.replace(0, 9, "QV-SYNTH-");
  std::string version_5 = kSyntheticId;
  // Index 23 of the whole text: 9 for the prefix plus 14 within the UUID. '4' becomes '5' and the
  // rest stays valid.
  version_5[9 + 14] = '5';
  std::string variant_c = kSyntheticId;
  // Index 28, where '9' becomes 'c'. The UUID standard gives 8, 9, a or b as the variant digit for
  // this layout, so c falls outside.
  variant_c[9 + 19] = 'c';
  std::string lower_prefix = kSyntheticId;
  lower_prefix.replace(0, 9, "qv-synth-");
  // recordId keeps lower-case hex while payload.id has the upper-case form. Both pass on their own
  // in other rows, so the refusal comes from comparing them exactly.
  json id_case_differs = workspace_operation(kSyntheticId, {{"id", upper_hex}});
  json entity_only = workspace_operation(kSyntheticId);
  entity_only.erase("recordId");
  entity_only["entityId"] = kSyntheticId;
  const std::string suffix_80 = "QV-240101-" + text_of(80, 'k');
  const std::string suffix_81 = "QV-240101-" + text_of(81, 'k');
  std::string astral_64;
  // Each emoji is one code point, 4 UTF-8 bytes and 2 UTF-16 units, so the text is 256 bytes but
  // 128 units. It passes where 129 plain characters fail, which rules out a limit of 128 counted
  // in bytes.
  for (int i = 0; i < 64; ++i) astral_64 += "😀";
  json enrollment_seventh = enrolled_operation();
  enrollment_seventh["payload"]["customer"]["syncEnrollment"]["note"] = "x";
  // json's == holds 1 and 1.0 equal, so the rule has to look at the number's type as well; a plain
  // comparison would let this one through.
  json version_float = enrolled_operation();
  version_float["payload"]["customer"]["syncEnrollment"]["version"] = 1.0;

  // confirmedAt must be a real date and time with a zone. 2000 is a leap year because 400 divides
  // it, 1900 isn't because 100 divides it and 400 doesn't, and 2023 isn't divisible by 4. Three
  // fraction digits pass and four fail; hour 24 and an offset of +24:00 are out of range; the zone
  // is a capital Z or a numeric offset such as +09:00.
  run_bridge_cases(
      sync_push, "sync_push",
      {
          accepted("programs, any record id", programs_any_record),
          refused("synthetic a text", programs_text_true, kSyntheticRefusal),
          refused("no payload", programs_no_payload, kSyntheticRefusal),
          refused("not an object", "op", kSyntheticRefusal),
          refused("workspace not synthetic",
                  workspace_operation(kSyntheticId, {{"synthetic", false}}), kSyntheticRefusal),
          refused("store name case", capital_store, kStoreRefusal),
          refused("no store name", no_store, kStoreRefusal),
          accepted("synthetic id", workspace_operation(kSyntheticId)),
          accepted("synthetic id in upper-case hex", workspace_operation(upper_hex)),
          refused("synthetic id of version 5", workspace_operation(version_5), kWorkspaceRefusal),
          refused("synthetic id of variant c", workspace_operation(variant_c), kWorkspaceRefusal),
          refused("lower-case prefix", workspace_operation(lower_prefix), kWorkspaceRefusal),
          refused("payload id differs in case", id_case_differs, kWorkspaceRefusal),
          refused("record id only as entityId", entity_only, kWorkspaceRefusal),
          accepted("enrolled demo customer", enrolled_operation()),
          accepted("enrolled suffix of 80", enrolled_operation({}, {}, suffix_80)),
          refused("enrolled suffix of 81", enrolled_operation({}, {}, suffix_81),
                  kWorkspaceRefusal),
          refused("five digits", enrolled_operation({}, {}, "QV-24010-hong"), kWorkspaceRefusal),
          refused("enrolment with a seventh member", enrollment_seventh, kWorkspaceRefusal),
          refused("version 2", enrolled_operation({{"version", 2}}), kWorkspaceRefusal),
          refused("version 1.0", version_float, kWorkspaceRefusal),
          refused("another kind", enrolled_operation({{"kind", "demo"}}), kWorkspaceRefusal),
          refused("source differs", enrolled_operation({{"sourceCustomerId", "QV-240101-x"}}),
                  kWorkspaceRefusal),
          refused("customer not synthetic", enrolled_operation({}, {{"synthetic", false}}),
                  kWorkspaceRefusal),
          refused("another sync scope", enrolled_operation({}, {{"syncScope", "programs"}}),
                  kWorkspaceRefusal),
          accepted("actorId of 128", enrolled_operation({{"actorId", text_of(128)}})),
          accepted("actorId of 64 astral characters", enrolled_operation({{"actorId", astral_64}})),
          refused("actorId of 129", enrolled_operation({{"actorId", text_of(129)}}),
                  kWorkspaceRefusal),
          refused("deviceId with a trailing blank", enrolled_operation({{"deviceId", "pc-1 "}}),
                  kWorkspaceRefusal),
          accepted("fraction and +09:00",
                   enrolled_operation({{"confirmedAt", "2026-12-13T18:30:00.123+09:00"}})),
          accepted("29 February 2024",
                   enrolled_operation({{"confirmedAt", "2024-02-29T00:00:00Z"}})),
          accepted("29 February 2000",
                   enrolled_operation({{"confirmedAt", "2000-02-29T00:00:00Z"}})),
          refused("29 February 2023", enrolled_operation({{"confirmedAt", "2023-02-29T00:00:00Z"}}),
                  kWorkspaceRefusal),
          refused("29 February 1900", enrolled_operation({{"confirmedAt", "1900-02-29T00:00:00Z"}}),
                  kWorkspaceRefusal),
          refused("four fraction digits",
                  enrolled_operation({{"confirmedAt", "2026-12-13T09:30:00.1234Z"}}),
                  kWorkspaceRefusal),
          refused("hour 24", enrolled_operation({{"confirmedAt", "2026-12-13T24:00:00Z"}}),
                  kWorkspaceRefusal),
          refused("offset of 24 hours",
                  enrolled_operation({{"confirmedAt", "2026-12-13T09:30:00+24:00"}}),
                  kWorkspaceRefusal),
          refused("no zone", enrolled_operation({{"confirmedAt", "2026-12-13T09:30:00"}}),
                  kWorkspaceRefusal),
          refused("lower-case z", enrolled_operation({{"confirmedAt", "2026-12-13T09:30:00z"}}),
                  kWorkspaceRefusal),
      });
}

TEST(SyncPull, PayloadDefaultsClampAndProgress) {
  const json cursor = {{"afterServerSeq", 10}, {"highWatermarkServerSeq", nullptr}};
  // The payload for a call that gives the cursor alone: limit 200 and two empty lists are filled
  // in, while syncRequestProgress is left out. update() overwrites top-level members, so a null
  // cursor stays in the payload, where merge_patch would drop it.
  const auto pull = [&](json members = json::object()) {
    json payload = {{"cursor", cursor},
                    {"customerDeviceResults", json::array()},
                    {"customerUseControlAcks", json::array()},
                    {"limit", 200}};
    payload.update(members);  // null members stay null
    return payload;
  };
  const json progress = {{"requestId", "req-1"}, {"phase", "received"}};
  // All seven permitted members. receivedCount is 2^53 - 1, the highest accepted; 2^53 is refused.
  // Zero is accepted for a count.
  const json full_progress = {{"requestId", "req-1"},
                              {"phase", "completed"},
                              {"pendingCount", 0},
                              {"failedCount", 1},
                              {"receivedCount", 9007199254740991},
                              {"appliedThroughServerSeq", 3},
                              {"applyStatus", "failed"}};
  const json progress_refusal = command_error("INVALID_REQUEST", "Invalid sync request progress");
  const auto with_progress = [&](json value) {
    return json{{"cursor", cursor}, {"syncRequestProgress", value}};
  };
  // update rather than merge_patch matters for the failedCount row: merge_patch would delete the
  // null and leave a valid minimal progress, and the refusal would not be tested.
  const auto progress_with = [&](json patch) {
    json value = progress;
    value.update(patch);
    return value;
  };
  // Each optional argument given as null counts as absent, so this has to send the same payload as
  // no arguments at all.
  json null_everything = {{"cursor", nullptr},
                          {"limit", nullptr},
                          {"allowStoreNetworkSwitch", nullptr},
                          {"syncRequestProgress", nullptr},
                          {"customerDeviceResults", nullptr},
                          {"customerUseControlAcks", nullptr}};
  const json results = json::array({{{"deviceId", "tab-1"}, {"status", "applied"}}});
  // The limit is taken as an unsigned 32-bit number and then held to 1..500: 0 becomes 1, 501 and
  // 4294967295 become 500, while -1 and 4294967296 don't fit and are argument errors. Null
  // progress counts as absent, but an empty object is progress without its requestId and phase and
  // is refused. allowStoreNetworkSwitch is checked for type and not sent.
  run_bridge_cases(
      sync_pull, "sync_pull",
      {
          sends("nothing given", json::object(), "sync-pull", pull({{"cursor", nullptr}})),
          sends("all null", null_everything, "sync-pull", pull({{"cursor", nullptr}})),
          sends("cursor unchanged", {{"cursor", cursor}}, "sync-pull", pull()),
          sends("limit 0 becomes 1", {{"cursor", cursor}, {"limit", 0}}, "sync-pull",
                pull({{"limit", 1}})),
          sends("limit 500", {{"cursor", cursor}, {"limit", 500}}, "sync-pull",
                pull({{"limit", 500}})),
          sends("limit 501 becomes 500", {{"cursor", cursor}, {"limit", 501}}, "sync-pull",
                pull({{"limit", 500}})),
          sends("limit 2^32-1", {{"cursor", cursor}, {"limit", 4294967295u}}, "sync-pull",
                pull({{"limit", 500}})),
          sends("store network switch changes nothing",
                {{"cursor", cursor}, {"allowStoreNetworkSwitch", true}}, "sync-pull", pull()),
          sends("result lists unchanged",
                {{"cursor", cursor},
                 {"customerDeviceResults", results},
                 {"customerUseControlAcks", json::array({"ack-1"})}},
                "sync-pull",
                pull({{"customerDeviceResults", results},
                      {"customerUseControlAcks", json::array({"ack-1"})}})),
          sends("minimal progress", with_progress(progress), "sync-pull",
                pull({{"syncRequestProgress", progress}})),
          sends("every progress member", with_progress(full_progress), "sync-pull",
                pull({{"syncRequestProgress", full_progress}})),
          refuses("empty progress", with_progress(json::object()), progress_refusal),
          refuses("progress an array", with_progress(json::array()), progress_refusal),
          refuses("an eighth member", with_progress(progress_with({{"note", "x"}})),
                  progress_refusal),
          refuses("pendingCount 1.5", with_progress(progress_with({{"pendingCount", 1.5}})),
                  progress_refusal),
          refuses("pendingCount -1", with_progress(progress_with({{"pendingCount", -1}})),
                  progress_refusal),
          refuses("receivedCount 2^53",
                  with_progress(progress_with({{"receivedCount", 9007199254740992}})),
                  progress_refusal),
          refuses("failedCount null", with_progress(progress_with({{"failedCount", nullptr}})),
                  progress_refusal),
          refuses("another applyStatus", with_progress(progress_with({{"applyStatus", "ok"}})),
                  progress_refusal),
          refuses("another phase", with_progress(progress_with({{"phase", "done"}})),
                  progress_refusal),
          refuses("requestId with a space", with_progress(progress_with({{"requestId", "a b"}})),
                  progress_refusal),
          argument_error("negative limit", {{"limit", -1}}),
          argument_error("limit above 2^32-1", {{"limit", 4294967296u}}),
          argument_error("limit a text", {{"limit", "5"}}),
          argument_error("fractional limit", {{"limit", 2.5}}),
          argument_error("switch a text", {{"allowStoreNetworkSwitch", "yes"}}),
      });
}

TEST(Workroom, ChecksThenTheBridgeOperation) {
  const json cursor_refusal =
      command_error("WORKROOM_INVALID_INPUT", "Invalid workroom pull cursor");
  const json limit_refusal = command_error("WORKROOM_INVALID_INPUT", "Invalid workroom pull limit");
  const json batch_refusal =
      command_error("WORKROOM_INVALID_INPUT", "Invalid workroom operation batch");
  const auto pull = [](json after, json high, json limit) {
    return json{{"afterServerSeq", after}, {"highWatermarkServerSeq", high}, {"limit", limit}};
  };
  // The cursor is checked before the limit: afterServerSeq -1 with limit 0 gets the cursor error.
  // A watermark may equal the cursor but not lie below it, as 10 with 10 passes and 10 with 9
  // fails. A null input isn't an argument error here; it fails as a bad cursor.
  run_bridge_cases(
      workroom_pull, "workroom_pull",
      {
          sends("first page", {{"input", pull(0, nullptr, 100)}}, "workroom-pull",
                pull(0, nullptr, 100)),
          sends("watermark equal", {{"input", pull(10, 10, 200)}}, "workroom-pull",
                pull(10, 10, 200)),
          sends("negative limit passes", {{"input", pull(1, nullptr, -3)}}, "workroom-pull",
                pull(1, nullptr, -3)),
          sends("fractional limit passes", {{"input", pull(1, nullptr, 2.5)}}, "workroom-pull",
                pull(1, nullptr, 2.5)),
          refuses("watermark below", {{"input", pull(10, 9, 100)}}, cursor_refusal),
          refuses("limit 201", {{"input", pull(0, nullptr, 201)}}, limit_refusal),
          refuses("limit 0", {{"input", pull(0, nullptr, 0)}}, limit_refusal),
          refuses("bad cursor and bad limit", {{"input", pull(-1, nullptr, 0)}}, cursor_refusal),
          refuses("cursor a text", {{"input", pull("0", nullptr, 10)}}, cursor_refusal),
          refuses("not an object", {{"input", nullptr}}, cursor_refusal),
      });

  // One operation with its eleven members, as workroom_push takes it. The row without authoredAt
  // shows that this member can't be left out, though a text such as "t" is enough for it here.
  const json operation = {
      {"operationId", "o"},    {"deviceId", "d"},    {"storeName", "s"},         {"entityId", "e"},
      {"operation", "update"}, {"baseRevision", 1},  {"clientRevision", 2},      {"author", "a"},
      {"authoredAt", "t"},     {"payloadHash", "h"}, {"payload", json::object()}};
  const json hundred = {{"operations", json(std::vector<json>(100, operation))}};
  json lacking = operation;
  lacking.erase("authoredAt");
  // The limit applies to the serialised operations array, not the whole input. {"operations":
  // takes 14 bytes and the closing brace 1, so an input of 1048592 bytes holds an array of
  // 1048577, one over. The operation is complete otherwise, leaving size as the only ground for
  // refusal.
  json big = {{"operations", json::array({operation})}};
  // {"operations": + the array + }: the array alone is 1048577 bytes.
  big = padded_to(big, 1048577 + 15, "/operations/0/payload/pad");
  run_bridge_cases(
      workroom_push, "workroom_push",
      {
          sends("100 complete operations", {{"input", hundred}}, "workroom-push", hundred),
          refuses("no operations", {{"input", {{"operations", json::array()}}}}, batch_refusal),
          refuses("101 operations",
                  {{"input", {{"operations", json(std::vector<json>(101, operation))}}}},
                  batch_refusal),
          refuses("an operation lacking authoredAt",
                  {{"input", {{"operations", json::array({operation, lacking})}}}}, batch_refusal),
          refuses("operations an object", {{"input", {{"operations", operation}}}}, batch_refusal),
          refuses("array over 1048576 bytes", {{"input", big}}, batch_refusal),
      });
}

}  // namespace
}  // namespace qv::hub_commands
