// Sync operations, request identifiers, receipts and progress.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub_bridge/paired_hub.h"
#include "paired_hub_cases.h"

namespace qv::hub_bridge {
namespace {

using nlohmann::json;
using namespace testing;

// The prefix is followed by a version 4 UUID. The 4 that opens "42d3" is the version and the a
// that opens "a456" is the variant; the rows below change exactly these digits to 5 and to c to
// get a rejection.
const std::string SYNTH_ID = "QV-SYNTH-123e4567-e89b-42d3-a456-426614174000";
// Fits the demo pattern: "QV-", six digits, a hyphen, then a tail that may itself contain hyphens.
// It does not fit the synthetic pattern, so an operation with this id needs an enrolment to pass.
const std::string DEMO_ID = "QV-123456-Kim-01";

// The smallest interesting programs operation. Its recordId is arbitrary because, for this store,
// nothing beyond payload.synthetic and storeName is judged.
json program_operation() {
  return json{{"storeName", "programs"},
              {"recordId", "anything"},
              {"payload", {{"synthetic", true}, {"name", "P"}}}};
}

// The two ids are separate parameters so that a case can make them disagree. The store accepts the
// operation when both are the same synthetic id.
json synthetic_workspace_operation(const std::string& record_id, const std::string& payload_id) {
  return json{{"storeName", "customerWorkspaces"},
              {"recordId", record_id},
              {"payload", {{"synthetic", true}, {"id", payload_id}}}};
}

// A valid enrolment has exactly these six members. The timestamp carries both a fraction and a
// zone offset, and sourceCustomerId must equal the id of the workspace operation that holds the
// record.
json enrolment() {
  return json{{"kind", "confirmed-demo"},
              {"version", 1},
              {"actorId", "staff-1"},
              {"deviceId", "pc-1"},
              {"confirmedAt", "2024-05-01T09:00:00.123+09:00"},
              {"sourceCustomerId", DEMO_ID}};
}

// Writes the id to recordId, payload.id and customer.id, but leaves sourceCustomerId in the
// enrolment as given. A case that passes another id must therefore edit the enrolment too, or it
// would fail for the mismatch and not for the reason its row names.
json demo_workspace_operation(const json& enrolment_record, const std::string& id = DEMO_ID) {
  return json{{"storeName", "customerWorkspaces"},
              {"recordId", id},
              {"payload",
               {{"synthetic", true},
                {"id", id},
                {"customer",
                 {{"id", id},
                  {"synthetic", true},
                  {"syncScope", "customerWorkspaces"},
                  {"syncEnrollment", enrolment_record}}}}}};
}

// The three outcomes are tried in a fixed order: payload.synthetic, then the store name, then the
// customerWorkspaces rules. An operation for an unknown store without a payload therefore reports
// the payload, and a workspace with synthetic false never gets as far as its ids.
TEST(PairedHubSync, OperationRules) {
  // The value has to be the JSON boolean true; the string "true" and the number 1 are refused. A
  // payload or an operation that is not an object ends here as well.
  const Outcome synthetic{"INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true"};
  // Store names are compared with case, so "Programs" is refused. A missing or non-string name
  // gives this outcome too.
  const Outcome store{"STORE_NOT_ALLOWED",
                      "sync_push only accepts synthetic programs or customerWorkspaces operations"};
  // One outcome covers both ways in, synthetic id and enrolled demo customer, so it does not tell
  // which detail was wrong. That is why the rejection rows each start from an accepted operation
  // and change a named detail.
  const Outcome workspace{
      "INVALID_PAYLOAD",
      "customerWorkspaces requires a matching synthetic ID or explicitly enrolled demo customer"};
  // Hex digits may be in either case, but recordId and payload.id must still match byte for byte.
  // The row that lowers just the first group of the payload id is refused although both ids are
  // well formed.
  const std::string synth_with_upper_hex = "QV-SYNTH-123E4567-E89B-42D3-A456-426614174000";
  // A demo id starts with ten bytes, "QV-123456-", and needs a tail of 1 to 80 more, so 11 bytes
  // pass and 91 fail. The limit of 128 on actorId and deviceId counts UTF-16 units: an astral
  // character takes two, so 64 of them make 128 and pass, while 65 make 130 and fail. The version
  // must be an integer, so 1.0 is refused although it equals 1.
  run_table(
      {
          {"program", program_operation(), PASS},
          {"program whatever its other members",
           edited(program_operation(),
                  [](json& o) {
                    // Removing recordId and adding an unknown member leaves a programs operation
                    // valid, unlike a workspace operation, which cannot do without recordId.
                    o.erase("recordId");
                    o["x"] = {1, 2};
                  }),
           PASS},
          {"synthetic a string",
           edited(program_operation(), [](json& o) { o["payload"]["synthetic"] = "true"; }),
           synthetic},
          {"synthetic the number 1",
           edited(program_operation(), [](json& o) { o["payload"]["synthetic"] = 1; }), synthetic},
          {"no payload, any store", json{{"storeName", "somethingElse"}}, synthetic},
          {"payload not an object",
           edited(program_operation(), [](json& o) { o["payload"] = json::array({true}); }),
           synthetic},
          {"operation not an object", json("programs"), synthetic},
          {"workspace with synthetic false",
           edited(synthetic_workspace_operation("x", "y"),
                  [](json& o) { o["payload"]["synthetic"] = false; }),
           synthetic},
          {"third store name",
           edited(program_operation(), [](json& o) { o["storeName"] = "visits"; }), store},
          {"store name case",
           edited(program_operation(), [](json& o) { o["storeName"] = "Programs"; }), store},
          {"no store name", edited(program_operation(), [](json& o) { o.erase("storeName"); }),
           store},
          {"store name not a string",
           edited(program_operation(), [](json& o) { o["storeName"] = 1; }), store},
          {"synthetic workspace", synthetic_workspace_operation(SYNTH_ID, SYNTH_ID), PASS},
          {"synthetic workspace with upper-case hex",
           synthetic_workspace_operation(synth_with_upper_hex, synth_with_upper_hex), PASS},
          {"synthetic workspace whose payload id differs in case",
           synthetic_workspace_operation(synth_with_upper_hex,
                                         "QV-SYNTH-123e4567-E89B-42D3-A456-426614174000"),
           workspace},
          {"synthetic workspace without payload id",
           edited(synthetic_workspace_operation(SYNTH_ID, SYNTH_ID),
                  [](json& o) { o["payload"].erase("id"); }),
           workspace},
          {"synthetic workspace identified by entityId only",
           edited(synthetic_workspace_operation(SYNTH_ID, SYNTH_ID),
                  [](json& o) {
                    // The id is moved to entityId, which does not stand in for recordId.
                    o.erase("recordId");
                    o["entityId"] = SYNTH_ID;
                  }),
           workspace},
          {"synthetic version 5",
           synthetic_workspace_operation("QV-SYNTH-123e4567-e89b-52d3-a456-426614174000",
                                         "QV-SYNTH-123e4567-e89b-52d3-a456-426614174000"),
           workspace},
          {"synthetic variant c",
           synthetic_workspace_operation("QV-SYNTH-123e4567-e89b-42d3-c456-426614174000",
                                         "QV-SYNTH-123e4567-e89b-42d3-c456-426614174000"),
           workspace},
          {"lower-case synthetic prefix",
           synthetic_workspace_operation("qv-synth-123e4567-e89b-42d3-a456-426614174000",
                                         "qv-synth-123e4567-e89b-42d3-a456-426614174000"),
           workspace},
          {"demo customer", demo_workspace_operation(enrolment()), PASS},
          {"demo id of 11 bytes",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-K"; }),
               "QV-123456-K"),
           PASS},
          {"demo id without tail",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-"; }),
               "QV-123456-"),
           workspace},
          {"demo id with five digits",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-12345-Kim"; }),
               "QV-12345-Kim"),
           workspace},
          {"demo id with a tail of 80",
           demo_workspace_operation(
               edited(enrolment(),
                      [](json& e) { e["sourceCustomerId"] = "QV-123456-" + std::string(80, 'k'); }),
               "QV-123456-" + std::string(80, 'k')),
           PASS},
          {"demo id with a tail of 81",
           demo_workspace_operation(
               edited(enrolment(),
                      [](json& e) { e["sourceCustomerId"] = "QV-123456-" + std::string(81, 'k'); }),
               "QV-123456-" + std::string(81, 'k')),
           workspace},
          {"demo id with an underscore",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-K_1"; }),
               "QV-123456-K_1"),
           workspace},
          {"enrolment with a seventh member",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["note"] = "x"; })),
           workspace},
          {"enrolment without confirmedAt",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e.erase("confirmedAt"); })),
           workspace},
          {"enrolment with another member instead",
           demo_workspace_operation(edited(enrolment(),
                                           [](json& e) {
                                             // The replacement keeps six members and holds a
                                             // well-formed timestamp, so the unexpected name is
                                             // the sole reason for the refusal.
                                             e.erase("confirmedAt");
                                             e["confirmed"] = "2024-05-01T09:00:00Z";
                                           })),
           workspace},
          {"version 2",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["version"] = 2; })),
           workspace},
          {"version 1.0",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["version"] = 1.0; })),
           workspace},
          {"another kind",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["kind"] = "confirmed"; })),
           workspace},
          {"sourceCustomerId differs",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-Lee"; })),
           workspace},
          {"actorId with a trailing blank",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = "staff-1 "; })),
           workspace},
          {"actorId empty",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["actorId"] = ""; })),
           workspace},
          {"actorId of 128 units",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = std::string(128, 'a'); })),
           PASS},
          {"actorId of 129 units",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = std::string(129, 'a'); })),
           workspace},
          {"actorId of 64 astral characters",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = repeat(EMOJI, 64); })),
           PASS},
          {"deviceId of 65 astral characters",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["deviceId"] = repeat(EMOJI, 65); })),
           workspace},
          {"deviceId not a string",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["deviceId"] = 7; })),
           workspace},
          {"confirmedAt without zone",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["confirmedAt"] = "2024-05-01T09:00:00"; })),
           workspace},
          {"customer not synthetic",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["synthetic"] = false; }),
           workspace},
          {"customer in another sync scope",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["syncScope"] = "programs"; }),
           workspace},
          {"customer id differs",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["id"] = "QV-123456-Lee"; }),
           workspace},
          {"payload id differs",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["id"] = "QV-123456-Lee"; }),
           workspace},
          {"enrolment not an object",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["syncEnrollment"] = json::array(); }),
           workspace},
          {"no customer",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"].erase("customer"); }),
           workspace},
          {"no recordId",
           edited(synthetic_workspace_operation("", ""), [](json& o) { o.erase("recordId"); }),
           workspace},
          {"recordId not a string",
           edited(synthetic_workspace_operation("", SYNTH_ID), [](json& o) { o["recordId"] = 5; }),
           workspace},
          {"any other record id", synthetic_workspace_operation("customer-1", "customer-1"),
           workspace},
      },
      validate_sync_operation);
}

// Both builders check the number of operations first and then the operations in order; push goes
// on to the request identifier. On success they return the request body to send on.
TEST(PairedHubSync, PushAndEnqueue) {
  // Has no payload, so it fails the operation check. Using it in the 101-item lists proves that
  // the count is checked first: otherwise INVALID_PAYLOAD would come back.
  const json invalid = json{{"storeName", "programs"}};
  {
    // With no sequence number given, the body still carries lastPulledServerSeq as 0, while an
    // absent request identifier adds no member. Comparing the dumped text is stable because
    // nlohmann's default object type keeps its keys sorted.
    const auto payload = validate_sync_push_input(json::array(), std::nullopt, std::nullopt);
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"lastPulledServerSeq":0,"operations":[]})");
  }
  expect_outcome(validate_sync_push_input(json(many(invalid, 101)), 0, std::nullopt),
                 {"TOO_MANY_OPERATIONS", "sync_push accepts at most 100 operations"}, "101 push");
  // Enqueue has the same limit but names itself in the message, unlike its operation failures.
  expect_outcome(validate_sync_enqueue_input(json(many(invalid, 101)), 0),
                 {"TOO_MANY_OPERATIONS", "sync_enqueue accepts at most 100 operations"},
                 "101 enqueue");
  // The limit is inclusive: one hundred valid operations pass where 101 do not.
  expect_outcome(validate_sync_push_input(json(many(program_operation(), 100)), 7, "req-1"), PASS,
                 "100 push");
  // The first failing operation decides; the enqueue check names sync_push too.
  json mixed = json::array({program_operation(),
                            edited(program_operation(), [](json& o) { o["storeName"] = "visits"; }),
                            invalid});
  // The first operation passes, the second fails on its store, and the third would give
  // INVALID_PAYLOAD. Getting STORE_NOT_ALLOWED shows that checking stops at the second.
  expect_outcome(validate_sync_enqueue_input(mixed, std::nullopt),
                 {"STORE_NOT_ALLOWED",
                  "sync_push only accepts synthetic programs or customerWorkspaces operations"},
                 "first failure");
  // Operations are checked before the request identifier.
  expect_outcome(validate_sync_push_input(json::array({invalid}), 0, ""),
                 {"INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true"},
                 "operation before id");

  // The identifier uses the four punctuation marks that the unreserved set allows, and it must
  // come back unchanged.
  const auto payload = validate_sync_push_input(json::array({program_operation()}), 42, "req.1~_-");
  ASSERT_TRUE(payload);
  // The comparison ignores the order of members. The extra parentheses are needed because the
  // preprocessor does not treat braces as grouping, so the commas inside would split the macro's
  // arguments.
  EXPECT_EQ(*payload, (json{{"operations", json::array({program_operation()})},
                            {"lastPulledServerSeq", 42},
                            {"syncRequestId", "req.1~_-"}}));
  // Enqueue takes no request identifier, so the body has exactly two members. An empty list is
  // valid here as well as for push.
  const auto enqueued = validate_sync_enqueue_input(json::array(), 5);
  ASSERT_TRUE(enqueued);
  EXPECT_EQ(*enqueued, (json{{"operations", json::array()}, {"lastPulledServerSeq", 5}}));
}

// The identifier is optional, but once given it must hold 1 to 160 bytes of ASCII letters, digits,
// "-", ".", "_" or "~". Absent and empty are thus different cases: the first passes and the second
// is refused.
TEST(PairedHubSync, RequestId) {
  const Outcome bad{"INVALID_REQUEST", "Invalid sync request ID"};
  struct Row {
    std::string row;
    std::optional<std::string> id;
    Outcome expected;
  };
  // The two length rows sit on either side of the limit, 160 and 161. The slash, blank and
  // non-ASCII rows are well within it, so they can fail for their characters alone.
  const std::vector<Row> rows = {
      {"absent", std::nullopt, PASS},
      {"160 unreserved bytes", std::string(160, '~'), PASS},
      {"empty", "", bad},
      {"161 bytes", std::string(161, 'a'), bad},
      {"slash", "a/b", bad},
      {"blank", "a b", bad},
      {"non-ASCII", "a" + HANGUL, bad},
  };
  for (const Row& r : rows) {
    // The row owns its text and the check takes a view. The view points into the row, which
    // outlives the call, and it stays empty when the row has no identifier.
    std::optional<std::string_view> id;
    if (r.id) id = *r.id;
    const auto result = validate_sync_request_id(json{{"operations", json::array()}}, id);
    expect_outcome(result, r.expected, r.row);
    if (result) {
      // Checks both directions: the member appears when an identifier was given and is left out,
      // rather than set to null, when none was.
      EXPECT_EQ(result->contains("syncRequestId"), r.id.has_value()) << r.row;
      if (r.id) {
        EXPECT_EQ(result->at("syncRequestId"), *r.id);
      }
    }
  }
}

// An empty list passes and one bad entry rejects the whole list. Too many ids and a malformed id
// share one outcome.
TEST(PairedHubSync, ReceiptIds) {
  const Outcome bad{"INVALID_RECEIPTS", "Expected at most 100 native UUIDv4 receipt IDs"};
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  struct Row {
    std::string row;
    std::vector<std::string> ids;
    Outcome expected;
  };
  // The list of one hundred repeats a single id, so duplicates are accepted and count towards the
  // limit. The braces and the "receipt:" prefix surround an otherwise valid id, which shows that
  // the whole string must be the UUID and not just contain one.
  const std::vector<Row> rows = {
      {"none", {}, PASS},
      {"100 valid", std::vector<std::string>(100, id), PASS},
      {"101 valid", std::vector<std::string>(101, id), bad},
      {"upper-case hex", {"123E4567-E89B-42D3-A456-426614174000"}, PASS},
      {"version 1", {"123e4567-e89b-12d3-a456-426614174000"}, bad},
      {"variant c", {"123e4567-e89b-42d3-c456-426614174000"}, bad},
      {"braces", {"{" + id + "}"}, bad},
      {"prefixed id", {"receipt:" + id}, bad},
      {"one bad among good", {id, id, "x"}, bad},
  };
  for (const Row& r : rows) expect_outcome(validate_receipt_ids(r.ids), r.expected, r.row);
}

// Progress is optional, and null means there is none. An object needs requestId and phase, may add
// the other members listed in the "every member" row, and is refused when it has an unknown one.
TEST(PairedHubSync, RequestProgress) {
  const Outcome bad{"INVALID_REQUEST", "Invalid sync request progress"};
  const json base{{"requestId", "req-1"}, {"phase", "received"}};
  // Works on a copy of the base, so rows cannot affect each other. It replaces requestId or phase
  // and adds the optional members.
  const auto with = [&](const char* name, json value) {
    json progress = base;
    progress[name] = std::move(value);
    return progress;
  };
  // Counts run from 0 to 9007199254740991, which is 2^53 - 1, the largest integer a double holds
  // without ambiguity; one more is refused. Small literals such as 0 and 3 are stored by nlohmann
  // as signed integers, so the check has to accept non-negative signed values too. The value 1.0
  // is stored as floating point and fails. An optional member may be left out, but null in its
  // place is an error.
  run_table(
      {
          {"null", json(), PASS},
          {"requestId and phase", base, PASS},
          {"every member",
           json{{"requestId", "r"},
                {"phase", "completed"},
                {"pendingCount", 0},
                {"failedCount", 9007199254740991ULL},
                {"receivedCount", 3},
                {"appliedThroughServerSeq", 10},
                {"applyStatus", "success"}},
           PASS},
          {"not an object", json::array(), bad},
          {"another member", with("note", "x"), bad},
          {"no requestId", json{{"phase", "received"}}, bad},
          {"empty requestId", with("requestId", ""), bad},
          {"requestId of 161 bytes", with("requestId", std::string(161, 'r')), bad},
          {"requestId with a slash", with("requestId", "a/b"), bad},
          {"no phase", json{{"requestId", "r"}}, bad},
          {"another phase", with("phase", "applied"), bad},
          {"pendingCount -1", with("pendingCount", -1), bad},
          {"pendingCount 1.5", with("pendingCount", 1.5), bad},
          {"pendingCount 2^53", with("pendingCount", 9007199254740992ULL), bad},
          {"failedCount null", with("failedCount", nullptr), bad},
          {"receivedCount a string", with("receivedCount", "3"), bad},
          {"appliedThroughServerSeq 1.0", with("appliedThroughServerSeq", json::parse("1.0")), bad},
          {"applyStatus other", with("applyStatus", "partial"), bad},
          {"applyStatus failed", with("applyStatus", "failed"), PASS},
      },
      [](const json& progress) {
        // run_table passes one value per row, while this check takes the pull input as well. An
        // empty object fills that place, so the outcome depends on the progress alone.
        return validate_sync_request_progress(json::object(), progress);
      });

  const json pull{{"limit", 50}};
  // Null progress gives the pull input back without a new member, not with a null one.
  EXPECT_EQ(*validate_sync_request_progress(pull, json()), pull);
  // Valid progress is nested whole under syncRequestProgress, next to the members already in the
  // pull input.
  EXPECT_EQ(*validate_sync_request_progress(pull, base),
            (json{{"limit", 50}, {"syncRequestProgress", base}}));
}

}  // namespace
}  // namespace qv::hub_bridge
