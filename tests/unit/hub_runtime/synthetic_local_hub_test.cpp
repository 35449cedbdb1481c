// The demo hub's sync store, pull and health, without sockets.
#include "hub_runtime/synthetic_local_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/json.h"
#include "config/app_config.h"
#include "hub_runtime/synthetic_local_hub_internal.h"

namespace qv::hub_runtime {
namespace {

using nlohmann::json;

// Used for the request and for its operations alike, because an operation from another device than
// the request's is rejected.
constexpr const char* kDevice = "tablet-1";

// Builds an operation that passes all the checks, for tests to spoil in one place. `base` is a
// json value so that a test can pass 0.0 or 1.0 and not just an integer. The payload hash is text
// made from the id, so two calls with one id give the same hash even when their records differ.
json operation(const std::string& id, const std::string& record, json base = 0,
               const std::string& kind = "upsert") {
  json op{{"operationId", id},
          {"payloadHash", "hash-" + id},
          {"realmId", "demo-localhost"},
          {"deviceId", kDevice},
          {"storeName", "programs"},
          {"operation", kind},
          {"recordId", record},
          {"transactionId", "tx-" + id},
          {"transactionIndex", 0},
          {"transactionSize", 1},
          {"operationSignature", nullptr},
          {"payload", {{"synthetic", true}, {"id", record}, {"name", "피부 관리 10회"}}}};
  // A null base leaves the member out altogether, which is how a test sends an operation without a
  // base revision.
  if (!base.is_null()) op["baseRevision"] = base;
  return op;
}

json push_request(json operations) {
  return json{{"contractVersion", 1},
              {"realmId", "demo-localhost"},
              {"deviceId", kDevice},
              {"operations", std::move(operations)}};
}

// Drives the store through its push and pull functions with a clock the test controls. Every test
// gets a new fixture object, so sequence numbers start again at 1.
class SyncStoreTest : public ::testing::Test {
 protected:
  // The clock reads `now` at each call, so a test can move time by assigning to it.
  SyncStoreTest() : state([this] { return now; }) {}

  // A failed push is recorded as a test failure and returned as null, so a caller that then reads
  // a member with `at` throws and does not go on with invented data.
  json push(const json& request) {
    auto answer = synthetic_push(state, request);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(json());
  }
  // Expects a request that is accepted as a whole: a request-level refusal has no
  // `acknowledgements`, and `at` would throw.
  json push_one(const json& op) {
    const json answer = push(push_request(json::array({op})));
    return answer.at("acknowledgements").at(0);
  }
  json pull(std::string_view query) {
    auto answer = synthetic_pull(state, query);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(json());
  }
  // Applies `count` new records, 100 per request.
  void fill(int count) {
    // `done` counts over all requests and `i` within one, so fill(250) sends 100, 100 and 50. Ids
    // and records are numbered from 0 while sequence numbers start at 1: in an empty store
    // "fill-0" gets sequence 1.
    for (int done = 0; done < count;) {
      json ops = json::array();
      for (int i = 0; i < 100 && done < count; ++i, ++done) {
        ops.push_back(operation("fill-" + std::to_string(done), "r" + std::to_string(done)));
      }
      push(push_request(ops));
    }
  }
  std::int64_t server_seq() { return (*state.lock())->server_seq; }

  // This is 2026-03-01T09:05:07.042Z, the commit time expected further down. It is declared ahead
  // of `state`, so it is initialised by the time the state is constructed with the clock.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1772355907042));
  SyntheticHubState state;
};

// A request-level error answers with a code and a message and no acknowledgements, and none of its
// operations is looked at: the valid operation in each request leaves the sequence at 0.
TEST_F(SyncStoreTest, RequestLevelErrorsLeaveTheStoreUntouched) {
  const std::string realm = "허브 Realm 또는 계약 버전이 일치하지 않습니다.";
  const std::string missing = "push에는 deviceId와 operations 배열이 필요합니다.";
  const std::string invalid = "push에는 deviceId와 100개 이하의 operations 배열이 필요합니다.";
  // One operation more than a request may carry.
  json hundred_and_one = json::array();
  for (int i = 0; i < 101; ++i) hundred_and_one.push_back(operation("o" + std::to_string(i), "r"));
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string code, message;
  };
  // The contract version must be the integer 1, so 1.0 and "1" are both refused. Two messages
  // share INVALID_REQUEST: one for operations that are absent or not an array, the other for a bad
  // device or too many operations. The blank device includes U+3000, the ideographic space, so
  // trimming has to know more than ASCII blanks.
  const std::vector<Case> cases{
      {"contract 1.0", [](json& r) { r["contractVersion"] = 1.0; }, "REALM_MISMATCH", realm},
      {"contract text", [](json& r) { r["contractVersion"] = "1"; }, "REALM_MISMATCH", realm},
      {"no contract", [](json& r) { r.erase("contractVersion"); }, "REALM_MISMATCH", realm},
      {"other realm", [](json& r) { r["realmId"] = "demo-lan"; }, "REALM_MISMATCH", realm},
      {"no operations", [](json& r) { r.erase("operations"); }, "INVALID_REQUEST", missing},
      {"operations object", [](json& r) { r["operations"] = json::object(); }, "INVALID_REQUEST",
       missing},
      {"blank device", [](json& r) { r["deviceId"] = " \t\u3000"; }, "INVALID_REQUEST", invalid},
      {"device number", [](json& r) { r["deviceId"] = 7; }, "INVALID_REQUEST", invalid},
      {"101 operations", [&](json& r) { r["operations"] = hundred_and_one; }, "INVALID_REQUEST",
       invalid},
  };
  for (const auto& c : cases) {
    json request = push_request(json::array({operation("a", "r1")}));
    c.change(request);
    EXPECT_EQ(push(request), (json{{"errorCode", c.code}, {"message", c.message}})) << c.name;
  }
  // A body that is not an object is answered like one without a contract version, not as a failure
  // of the call.
  EXPECT_EQ(push(json::array()), (json{{"errorCode", "REALM_MISMATCH"}, {"message", realm}}));
  EXPECT_EQ(server_seq(), 0);

  // Dropping one operation leaves exactly 100, the largest request accepted. All have base
  // revision 0, so the first creates "r" at revision 1 and the other 99 conflict with it.
  // Conflicts take no sequence number, hence a watermark of 1 next to 100 acknowledgements.
  hundred_and_one.erase(hundred_and_one.begin());
  const json answer = push(push_request(hundred_and_one));
  EXPECT_EQ(answer.at("acknowledgements").size(), 100u);
  EXPECT_EQ(answer.at("serverHighWatermark"), 1);  // all 100 upsert the same record "r"
}

// An operation is rejected by itself, inside an answer that otherwise succeeds. The case with
// realm and device both wrong reports the realm, which shows that the realm is looked at first.
TEST_F(SyncStoreTest, RejectionsFollowTheCheckOrder) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string code, message;
  };
  const std::string not_synthetic = "합성 프로그램 payload만 허용합니다.";
  const std::string unsigned_only = "1차 localhost 슬라이스는 서명 없는 합성 연산만 허용합니다.";
  const std::string group = "1차 합성 슬라이스는 단일 연산 transaction만 허용합니다.";
  // Comparisons are exact: a device with a trailing blank, "Upsert" with a capital, an index of
  // 0.0 and a `synthetic` of "true" are all refused. The signature has to be present and null;
  // leaving it out is refused just like sending a text.
  const std::vector<Case> cases{
      {"blank id", [](json& o) { o["operationId"] = "  "; }, "INVALID_OPERATION_ID",
       "operationId가 필요합니다."},
      {"id number", [](json& o) { o["operationId"] = 5; }, "INVALID_OPERATION_ID",
       "operationId가 필요합니다."},
      {"realm and device wrong",
       [](json& o) {
         o["realmId"] = "x";
         o["deviceId"] = "y";
       },
       "REALM_MISMATCH", "연산 Realm이 허브와 일치하지 않습니다."},
      {"device padded", [](json& o) { o["deviceId"] = std::string(kDevice) + " "; },
       "DEVICE_MISMATCH", "요청 장치와 연산 장치가 일치하지 않습니다."},
      {"store", [](json& o) { o["storeName"] = "customers"; }, "STORE_NOT_ALLOWED",
       "합성 프로그램 저장소만 동기화할 수 있습니다."},
      {"kind", [](json& o) { o["operation"] = "Upsert"; }, "STORE_NOT_ALLOWED",
       "합성 프로그램 저장소만 동기화할 수 있습니다."},
      {"index 0.0", [](json& o) { o["transactionIndex"] = 0.0; }, "TRANSACTION_GROUP_NOT_SUPPORTED",
       group},
      {"size 2", [](json& o) { o["transactionSize"] = 2; }, "TRANSACTION_GROUP_NOT_SUPPORTED",
       group},
      {"size missing", [](json& o) { o.erase("transactionSize"); },
       "TRANSACTION_GROUP_NOT_SUPPORTED", group},
      {"synthetic text", [](json& o) { o["payload"]["synthetic"] = "true"; }, "INVALID_PAYLOAD",
       not_synthetic},
      {"payload missing", [](json& o) { o.erase("payload"); }, "INVALID_PAYLOAD", not_synthetic},
      {"payload id differs", [](json& o) { o["payload"]["id"] = "r2"; }, "INVALID_PAYLOAD",
       not_synthetic},
      {"blank name", [](json& o) { o["payload"]["name"] = " "; }, "INVALID_PAYLOAD",
       "합성 프로그램 이름이 필요합니다."},
      {"signature missing", [](json& o) { o.erase("operationSignature"); },
       "UNSIGNED_SYNTHETIC_ONLY", unsigned_only},
      {"signature text", [](json& o) { o["operationSignature"] = "sig"; },
       "UNSIGNED_SYNTHETIC_ONLY", unsigned_only},
  };
  for (const auto& c : cases) {
    // The case name goes into the id so that no case meets the id of another one.
    json op = operation("op-" + c.name, "r1");
    c.change(op);
    const json ack = push_one(op);
    // The id and the hash are echoed as they were sent, even where the id is the number 5, so the
    // sender can match the answer to its operation.
    EXPECT_EQ(ack, (json{{"status", "rejected"},
                         {"operationId", op["operationId"]},
                         {"payloadHash", op["payloadHash"]},
                         {"serverSeq", nullptr},
                         {"recordRevision", nullptr},
                         {"errorCode", c.code},
                         {"message", c.message}}))
        << c.name;
  }
  // A delete needs no name.
  json remove = operation("delete-unnamed", "r9", 0, "delete");
  remove["payload"].erase("name");
  // Record "r9" does not exist yet; with base revision 0 a delete is applied to it all the same.
  EXPECT_EQ(push_one(remove).at("status"), "applied");

  // A malformed element costs just its own operation, not the request. There is nothing to echo,
  // so the id and the hash come back as null.
  const json ack = push_one(json("not an object"));
  EXPECT_EQ(ack.at("errorCode"), "INVALID_OPERATION_ID");
  EXPECT_TRUE(ack.at("operationId").is_null());
  EXPECT_TRUE(ack.at("payloadHash").is_null());
}

TEST_F(SyncStoreTest, RevisionsAndConflicts) {
  // A record's first operation has base 0 and makes revision 1. The sequence number counts changes
  // over the whole store, the revision counts them within one record.
  EXPECT_EQ(push_one(operation("a", "r1", 0)), (json{{"status", "applied"},
                                                     {"operationId", "a"},
                                                     {"payloadHash", "hash-a"},
                                                     {"serverSeq", 1},
                                                     {"recordRevision", 1}}));
  // Base 1 equals the current revision of "r1", so the change is applied and the revision becomes
  // 2.
  json second = operation("b", "r1", 1);
  second["payload"]["name"] = "두 번째";
  EXPECT_EQ(push_one(second).at("recordRevision"), 2);
  // Base 1 is now behind revision 2. The conflict carries the current revision, sequence and
  // payload, so the sender can merge without another pull.
  EXPECT_EQ(push_one(operation("c", "r1", 1)), (json{{"status", "conflict"},
                                                     {"operationId", "c"},
                                                     {"payloadHash", "hash-c"},
                                                     {"conflictId", "conflict:c"},
                                                     {"conflictType", "SAME_BASE_REVISION"},
                                                     {"serverSeq", nullptr},
                                                     {"recordRevision", nullptr},
                                                     {"currentRecordRevision", 2},
                                                     {"currentServerSeq", 2},
                                                     {"currentPayload", second["payload"]}}));
  // Base 3 names a revision of a record the store has never seen. There is no current state to
  // report: the revision and sequence are null, and `currentPayload` is absent, not null.
  EXPECT_EQ(push_one(operation("d", "new", 3)), (json{{"status", "conflict"},
                                                      {"operationId", "d"},
                                                      {"payloadHash", "hash-d"},
                                                      {"conflictId", "conflict:d"},
                                                      {"conflictType", "MISSING_BASE_REVISION"},
                                                      {"serverSeq", nullptr},
                                                      {"recordRevision", nullptr},
                                                      {"currentRecordRevision", nullptr},
                                                      {"currentServerSeq", nullptr}}));
  // A missing base revision, or one written as 0.0 or 1e0, counts as 0.
  EXPECT_EQ(push_one(operation("e", "r2", nullptr)).at("status"), "applied");
  EXPECT_EQ(push_one(operation("f", "r3", 0.0)).at("status"), "applied");
  // "r3" is at revision 1, so a base of 1.0 read as a number would match and be applied. It counts
  // as 0 and therefore conflicts.
  EXPECT_EQ(push_one(operation("g", "r3", 1.0)).at("conflictType"), "SAME_BASE_REVISION");
  // The applied operations are a, b, e and f; the conflicts c, d and g used no number.
  EXPECT_EQ(server_seq(), 4);
}

// A tombstone closes a record to upserts but not to further deletes.
TEST_F(SyncStoreTest, Tombstones) {
  push_one(operation("a", "r1", 0));
  json remove = operation("del", "r1", 1, "delete");
  remove["tombstone"] = true;
  EXPECT_EQ(push_one(remove).at("recordRevision"), 2);
  // Base 2 is the record's current revision, so it is the tombstone that stops this upsert and not
  // a stale base. The older base below gets the same conflict type, which shows that the tombstone
  // is considered ahead of the base.
  const json stale = push_one(operation("up", "r1", 2));
  EXPECT_EQ(stale.at("conflictType"), "TOMBSTONE_STALE_UPDATE");
  EXPECT_EQ(stale.at("currentRecordRevision"), 2);
  EXPECT_EQ(push_one(operation("up-old", "r1", 1)).at("conflictType"), "TOMBSTONE_STALE_UPDATE");
  // A delete on the right base still goes through on a tombstoned record and raises its revision
  // from 2 to 3.
  json again = operation("del-2", "r1", 2, "delete");
  again["tombstone"] = true;
  EXPECT_EQ(push_one(again).at("recordRevision"), 3);

  // A delete without `tombstone` true leaves a live record.
  push_one(operation("b", "r2", 0));
  json soft = operation("soft", "r2", 1, "delete");
  // The text "true" is not the boolean, so the delete is applied and raises the revision to 2
  // without closing the record. The upsert on base 2 then succeeds with revision 3.
  soft["tombstone"] = "true";
  EXPECT_EQ(push_one(soft).at("status"), "applied");
  EXPECT_EQ(push_one(operation("b2", "r2", 2)).at("recordRevision"), 3);
}

// An operation is recognised by its id together with its payload hash. What was answered the first
// time is repeated, and the store does not change.
TEST_F(SyncStoreTest, DuplicatesAndReusedIds) {
  const json applied = push(push_request(json::array({operation("a", "r1")})));
  const json again = push(push_request(json::array({operation("a", "r1")})));
  // The duplicate answer is the first acknowledgement with its status replaced and the old status
  // kept in `originalStatus`; the sequence and revision are still those of the first time.
  json expected = applied["acknowledgements"][0];
  expected["status"] = "duplicate";
  expected["originalStatus"] = "applied";
  EXPECT_EQ(again["acknowledgements"][0], expected);
  EXPECT_EQ(again["serverHighWatermark"], 1);

  // "r1" is at revision 1, so base 5 conflicts, and this outcome is remembered just as an applied
  // one is.
  const json conflict = push_one(operation("c", "r1", 5));
  json conflict_again = conflict;
  conflict_again["status"] = "duplicate";
  conflict_again["originalStatus"] = "conflict";
  // The base is now 1, which would match the record if the operation were judged afresh. The id
  // and hash are unchanged, so the remembered conflict is returned; a sender that has resolved a
  // conflict needs a new id.
  EXPECT_EQ(push_one(operation("c", "r1", 1)), conflict_again);

  // The reuse check comes before every other check.
  json reused = operation("a", "r1", 1);
  reused["payloadHash"] = "other";
  // The realm is wrong as well, so that the answer shows which of the two checks comes first.
  reused["realmId"] = "elsewhere";
  const json refused = push_one(reused);
  EXPECT_EQ(refused.at("errorCode"), "OPERATION_ID_REUSED");
  EXPECT_EQ(refused.at("message"), "같은 operationId에 다른 payloadHash를 사용할 수 없습니다.");

  // A rejection is not remembered: the corrected operation is applied.
  json unsigned_op = operation("s", "r2");
  unsigned_op["operationSignature"] = "x";
  EXPECT_EQ(push_one(unsigned_op).at("status"), "rejected");
  unsigned_op["operationSignature"] = nullptr;
  // The id and the hash are those of the rejected attempt. Had that attempt left a receipt, the
  // answer here would be "duplicate".
  EXPECT_EQ(push_one(unsigned_op).at("status"), "applied");
}

// A request naming a kept conflict again and again: its answer repeats the
// conflict's text (with the current payload) as long as the copies stay
// within what the store may hold; the copies after that are refused, and none
// of them changes the store.
TEST_F(SyncStoreTest, OneAnswerRepeatsAKeptConflictAtMostAsMuchAsTheStoreHolds) {
  // Large enough that copies of one conflict use up the allowance before the request runs out of
  // operations; with a short name no copy would be refused.
  constexpr std::size_t kName = 900 * 1024;
  json big = operation("big", "r1");
  big["payload"]["name"] = std::string(kName, 'n');
  ASSERT_EQ(push_one(big).at("status"), "applied");
  // Base 0 against revision 1 makes a conflict whose answer includes the 900 KB payload, though
  // the operation itself is small.
  const json stale = operation("stale", "r1", 0);
  const json conflict = push_one(stale);
  ASSERT_EQ(conflict.at("status"), "conflict");
  EXPECT_EQ(conflict.at("currentPayload"), big.at("payload"));
  json duplicate = conflict;
  duplicate["status"] = "duplicate";
  duplicate["originalStatus"] = "conflict";
  // Both numbers are read under a single lock, so they belong to the same moment. The lock is
  // released when the lambda returns.
  const auto stored = [&] {
    auto store = state.lock();
    return std::pair{(*store)->server_seq, (*store)->stored_bytes};
  };
  const auto before = stored();

  // The constructor with a count makes that many copies of `stale`, the most a single request may
  // hold.
  const json acks =
      push(push_request(json::array_t(kSyntheticMaxOperations, stale))).at("acknowledgements");
  ASSERT_EQ(acks.size(), kSyntheticMaxOperations);
  // Counts the full duplicates at the front of the answer. The division in the check below rounds
  // down, so a copy that would fit just in part is not expected.
  std::size_t repeated = 0;
  while (repeated < acks.size() && acks[repeated] == duplicate) ++repeated;
  // Each copy is the name and well under 1 KB of other members.
  EXPECT_EQ(repeated, kSyntheticMaxStoredBytes / (kName + 1024)) << acks[repeated].dump();
  // Once the allowance is spent, all the later copies are refused too. A refusal still names the
  // id and the hash, so the sender knows which operations to send again.
  for (std::size_t i = repeated; i < acks.size(); ++i) {
    EXPECT_EQ(acks[i].at("status"), "rejected") << i;
    EXPECT_EQ(acks[i].at("errorCode"), "REQUEST_TOO_LARGE") << i;
    EXPECT_EQ(acks[i].at("operationId"), "stale") << i;
    EXPECT_EQ(acks[i].at("payloadHash"), "hash-stale") << i;
  }
  EXPECT_EQ(stored(), before);
  // Alone, it is answered in full again.
  EXPECT_EQ(push_one(stale), duplicate);
}

// Covers how the operations of one request build on each other and which members the recorded
// change gets when the operation left them out.
TEST_F(SyncStoreTest, OneRequestAppliesInOrderAndRecordsTheChange) {
  json first = operation("a", "r1", 0);
  first.erase("transactionId");
  json second = operation("b", "r1", 1);
  second["clientRevision"] = 41;
  second["lastPulledServerSeq"] = 9;
  // The second operation has base 1, a revision that exists only once the first has been applied.
  // In the other order it would be a conflict.
  const json answer = push(push_request(json::array({first, second})));
  EXPECT_EQ(answer.at("serverHighWatermark"), 2);
  EXPECT_EQ(answer.at("acknowledgements").at(1).at("recordRevision"), 2);

  const json changes = pull("realmId=demo-localhost").at("changes");
  ASSERT_EQ(changes.size(), 2u);
  // The whole change is compared, so an added member fails as well. Members the operation did not
  // send are filled in: `transactionId` is null, `clientRevision` is 1 and `tombstone` is false.
  EXPECT_EQ(changes[0], (json{{"contractVersion", 1},
                              {"realmId", "demo-localhost"},
                              {"operationId", "a"},
                              {"deviceId", kDevice},
                              {"transactionId", nullptr},
                              {"transactionIndex", 0},
                              {"transactionSize", 1},
                              {"storeName", "programs"},
                              {"recordId", "r1"},
                              {"operation", "upsert"},
                              {"baseRevision", 0},
                              {"clientRevision", 1},
                              {"recordRevision", 1},
                              {"serverSeq", 1},
                              {"tombstone", false},
                              {"payload", first["payload"]},
                              {"payloadHash", "hash-a"},
                              {"committedAtHub", "2026-03-01T09:05:07.042Z"}}));
  EXPECT_EQ(changes[1].at("clientRevision"), 41);
  EXPECT_EQ(changes[1].at("transactionId"), "tx-b");
  // The kept records are written as their values would be, byte for byte.
  const auto text = synthetic_pull_text(state, "realmId=demo-localhost");
  // The text is parsed and written again. Any difference in spacing, escaping or member order
  // between the kept text and a normal write would show here.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, common::write_compact(json::parse(*text)).value());

  // A clock 5 ms before 1970 gives the epoch itself as the commit time, not a negative time. The
  // operation is the third applied, so the pull after sequence 2 returns it first.
  now = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5));
  push_one(operation("c", "r2"));
  EXPECT_EQ(
      pull("realmId=demo-localhost&afterServerSeq=2").at("changes").at(0).at("committedAtHub"),
      "1970-01-01T00:00:00.000Z");
}

TEST_F(SyncStoreTest, TheStoreIsBoundedInOperationsAndBytesAndRefusesWholeOperations) {
  // Pushes an operation that must be refused for lack of room and compares the store before and
  // after. The locks are temporaries that end with their statements, so the push in between can
  // take the lock itself.
  const auto expect_full = [&](const json& op, const std::string& what) {
    const std::int64_t before = server_seq();
    const std::size_t changes = (*state.lock())->change_log.size();
    const json ack = push_one(op);
    EXPECT_EQ(ack["status"], "rejected") << what << ": " << ack.dump();
    EXPECT_EQ(ack["errorCode"], "SYNTHETIC_STORE_FULL") << what;
    EXPECT_EQ(ack["serverSeq"], nullptr) << what;
    // Nothing of the refused operation is kept: no change, no receipt.
    EXPECT_EQ(server_seq(), before) << what;
    EXPECT_EQ((*state.lock())->change_log.size(), changes) << what;
    // Without a receipt the same id is judged afresh when it is sent again, and not answered as a
    // duplicate of the refusal.
    EXPECT_FALSE((*state.lock())->operation_receipts.contains(op["operationId"])) << what;
  };

  // Bytes: records of about 200 KB each, until the next one no longer fits.
  const std::string name(200 * 1024, 'n');
  // Ends as the number of records that fitted, because the loop breaks on the first refusal before
  // counting it. The 1000 merely keeps the loop finite should nothing be refused.
  int applied = 0;
  for (; applied < 1000; ++applied) {
    json op = operation("big-" + std::to_string(applied), "big" + std::to_string(applied));
    op["payload"]["name"] = name;
    const json ack = push_one(op);
    if (ack["status"] != "applied") break;
  }
  // Every record that fits is kept, and no more (each costs its name and
  // well under 1 KB of other members).
  EXPECT_LE(applied * name.size(), kSyntheticMaxStoredBytes) << applied << " records of 200 KB";
  // The other side of the bound: with one record more, counted at its name plus a full 1 KB, the
  // limit would be passed. Together the two checks show that the store neither exceeds its limit
  // nor stops a record too early.
  EXPECT_GT((applied + 1) * (name.size() + 1024), kSyntheticMaxStoredBytes) << applied;
  json big = operation("big-more", "big-more");
  big["payload"]["name"] = name;
  expect_full(big, "one byte bound");
  // A conflict would be kept too: refused the same way.
  expect_full(operation("conflict-more", "big0", 7), "conflict at the byte bound");
  // What is stored is still answered and served.
  EXPECT_EQ(push_one(operation("big-0", "big0"))["status"], "duplicate");
  // Asks for the largest page, because the default of 200 could cut the list short.
  EXPECT_EQ(pull("realmId=demo-localhost&limit=500")["changes"].size(),
            static_cast<std::size_t>(applied));
}

// The records are small here, so the count is reached before the bytes are used up; the first
// check on the sequence confirms that all of them were applied.
TEST_F(SyncStoreTest, TheStoreKeepsAtMostItsOperationCount) {
  fill(static_cast<int>(kSyntheticMaxStoredOperations));
  EXPECT_EQ(server_seq(), static_cast<std::int64_t>(kSyntheticMaxStoredOperations));
  const json ack = push_one(operation("one-more", "one-more"));
  EXPECT_EQ(ack["errorCode"], "SYNTHETIC_STORE_FULL") << ack.dump();
  EXPECT_EQ(server_seq(), static_cast<std::int64_t>(kSyntheticMaxStoredOperations));
  // The receipt of the very first operation is still there: the store refuses new operations and
  // does not drop old ones to make room.
  EXPECT_EQ(push_one(operation("fill-0", "r0"))["status"], "duplicate");
}

// A holder that left by an exception may have stopped halfway through a change, so the store
// refuses all later use instead of serving what might be half written.
TEST_F(SyncStoreTest, AHolderThatFailedPoisonsTheStore) {
  fill(1);
  try {
    // The lock is declared inside the try block, so it is released while the exception unwinds,
    // and that is what marks the state as poisoned.
    auto store = state.lock();
    ASSERT_TRUE(store.has_value());
    throw std::runtime_error("failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  // Calls the function directly, because the fixture's `push` would record the expected failure as
  // a test failure.
  const auto pushed = synthetic_push(state, push_request(json::array({operation("x", "r")})));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().detail, "synthetic hub state poisoned");
  EXPECT_FALSE(synthetic_pull(state, "realmId=demo-localhost").has_value());
  // Request-level refusals and a foreign realm never lock the store.
  EXPECT_TRUE(synthetic_push(state, json::object()).has_value());
  EXPECT_TRUE(synthetic_pull(state, "").has_value());
}

// A foreign realm is refused inside a successful answer, so `pull` can be used for both lists.
TEST_F(SyncStoreTest, PullRealm) {
  const json refused{{"errorCode", "REALM_MISMATCH"},
                     {"message", "pull Realm이 허브와 일치하지 않습니다."}};
  // Names are not decoded, so "realm%49d" is not `realmId`. When a name is repeated the last value
  // counts, which makes the fourth query one for realm "x". A lone "%" at the end stays part of
  // the value.
  for (const char* query : {"", "realmId=demo-lan", "realm%49d=demo-localhost",
                            "realmId=demo-localhost&realmId=x", "realmId=demo-localhost%"}) {
    EXPECT_EQ(pull(query), refused) << query;
  }
  // Values are decoded, so %2D becomes "-". The second query passes because the matching realm
  // comes last, and empty parts between "&" signs do no harm.
  for (const char* query : {"realmId=demo%2Dlocalhost", "realmId=x&realmId=demo-localhost",
                            "&&realmId=demo-localhost&"}) {
    EXPECT_EQ(pull(query).at("realmId"), "demo-localhost") << query;
  }
}

// Against 600 changes, checks how the three numbers of a pull are read and brought into range, and
// which cursor comes back.
TEST_F(SyncStoreTest, PullLimitsAndWindow) {
  fill(600);
  struct Case {
    std::string query;
    std::size_t changes;
    bool has_more;
    // `next` is the cursor to pass as `afterServerSeq` for the following page; `high` is the upper
    // end of the window being read.
    std::int64_t next, high;
  };
  // A readable limit is brought into 1 to 500, so 0 gives 1 and 1000 gives 500; an unreadable or
  // overflowing one gives the default of 200. A bare "+" decodes to a blank, so "+5" is
  // unreadable, while "%2B5" is 5. The watermark is held between 0 and 600. With nothing left,
  // `next` is the larger of the cursor and the watermark: after 550 it is 600, after 900 it stays
  // 900 and never moves back.
  const std::vector<Case> cases{
      {"", 200, true, 200, 600},
      {"&limit=0", 1, true, 1, 600},
      {"&limit=1000", 500, true, 500, 600},
      {"&limit=-1", 200, true, 200, 600},
      {"&limit=", 200, true, 200, 600},
      {"&limit=20x", 200, true, 200, 600},
      {"&limit=%2B5", 5, true, 5, 600},
      {"&limit=+5", 200, true, 200, 600},
      {"&limit=18446744073709551616", 200, true, 200, 600},
      {"&afterServerSeq=-5&limit=3", 3, true, 3, 600},
      {"&afterServerSeq=400", 200, false, 600, 600},
      {"&afterServerSeq=550", 50, false, 600, 600},
      {"&afterServerSeq=600", 0, false, 600, 600},
      {"&afterServerSeq=900", 0, false, 900, 600},
      {"&afterServerSeq=9223372036854775807", 0, false, INT64_MAX, 600},
      {"&afterServerSeq=9223372036854775807&highWatermarkServerSeq=9223372036854775807", 0, false,
       INT64_MAX, 600},
      {"&afterServerSeq=9223372036854775808", 200, true, 200, 600},
      {"&afterServerSeq=-", 200, true, 200, 600},
      {"&highWatermarkServerSeq=0", 0, false, 0, 0},
      {"&highWatermarkServerSeq=-3", 0, false, 0, 0},
      {"&highWatermarkServerSeq=10&limit=10", 10, false, 10, 10},
      {"&highWatermarkServerSeq=11&limit=10", 10, true, 10, 11},
      {"&highWatermarkServerSeq=9999", 200, true, 200, 600},
      {"&highWatermarkServerSeq=ten", 200, true, 200, 600},
      {"&afterServerSeq=20&highWatermarkServerSeq=10", 0, false, 20, 10},
  };
  for (const auto& c : cases) {
    const json answer = pull("realmId=demo-localhost" + c.query);
    EXPECT_EQ(answer.at("changes").size(), c.changes) << c.query;
    EXPECT_EQ(answer.at("hasMore"), c.has_more) << c.query;
    EXPECT_EQ(answer.at("nextAfterServerSeq"), c.next) << c.query;
    EXPECT_EQ(answer.at("highWatermarkServerSeq"), c.high) << c.query;
    EXPECT_EQ(answer.at("syntheticDataOnly"), true);
    EXPECT_EQ(answer.at("contractVersion"), 1);
  }
  // The cursor is exclusive: after 7 the page starts at 8, so passing the last sequence received
  // neither repeats nor skips a change.
  const json window = pull("realmId=demo-localhost&afterServerSeq=%2B7&limit=2");
  EXPECT_EQ(window.at("changes").at(0).at("serverSeq"), 8);
  EXPECT_EQ(window.at("changes").at(1).at("serverSeq"), 9);
}

// This is the loop a client runs: pass `nextAfterServerSeq` back as `afterServerSeq` until
// `hasMore` is false. The 250 changes come as 200 and then 50.
TEST_F(SyncStoreTest, PullPagesThroughTwoHundredFifty) {
  fill(250);
  const json first = pull("realmId=demo-localhost");
  EXPECT_EQ(first.at("changes").size(), 200u);
  EXPECT_TRUE(first.at("hasMore"));
  EXPECT_EQ(first.at("nextAfterServerSeq"), 200);
  const json second = pull("realmId=demo-localhost&afterServerSeq=200");
  EXPECT_EQ(second.at("changes").size(), 50u);
  EXPECT_FALSE(second.at("hasMore"));
  EXPECT_EQ(second.at("nextAfterServerSeq"), 250);
}

// At the hub's bound, the connection a thread closes for a new one: an
// answered one (waiting only for its peer's end) first, the oldest of them;
// else the one still sending its request whose last progress is the oldest
// (the first taken of equals); never one with its whole request.
TEST(SyntheticConnectionRoomTest, AnAnsweredThenTheLongestStalledRequestMakesRoom) {
  using enum SyntheticConnectionPhase;
  using Time = std::chrono::steady_clock::time_point;
  // An empty slot stands for a connection that is already closed. It is passed over but still
  // counts in the index, so the result refers to positions in the whole list.
  constexpr std::optional<SyntheticConnectionState> closed;
  const auto at = [](SyntheticConnectionPhase phase, int ms) {
    return std::optional(SyntheticConnectionState{phase, Time(std::chrono::milliseconds(ms))});
  };
  struct Case {
    std::vector<std::optional<SyntheticConnectionState>> connections;  // in the order taken
    std::optional<std::size_t> chosen;
  };
  // Age means something different for each phase. Among draining connections the one taken first
  // goes: in the first case index 1 with time 9 is chosen over index 3 with time 3. Among reading
  // ones the time decides, so 3 beats 7 in the third case, and of two equal times the lower index
  // is taken. Writing and waiting connections are not chosen even at time 0; if there is nothing
  // else, the answer is empty.
  const std::vector<Case> cases{
      {{at(reading, 1), at(draining, 9), at(reading, 2), at(draining, 3)}, 1},
      {{at(reading, 1), at(writing, 0), at(draining, 5)}, 2},
      {{closed, at(reading, 7), at(writing, 0), at(reading, 3)}, 3},
      {{at(reading, 9), at(reading, 4), at(reading, 4), at(waiting, 0)}, 1},
      {{closed, at(draining, 1), at(reading, 0)}, 1},
      {{at(writing, 0), closed, at(waiting, 0)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(connection_to_close(cases[i].connections), cases[i].chosen) << "case " << i;
  }
}

// "+" becomes a blank, and hexadecimal digits may have either case. An escape that is cut short or
// not hexadecimal stays as it is written.
TEST(SyntheticQueryTest, DecodesValuesButNotNames) {
  EXPECT_EQ(decode_query_value("a+b%20c%2b%2Bd"), "a b c++d");
  EXPECT_EQ(decode_query_value("100%"), "100%");
  EXPECT_EQ(decode_query_value("%zz%4"), "%zz%4");
  // The byte FF is not valid UTF-8, so it is replaced by U+FFFD, whose three bytes are expected
  // here; decoded values can then go into JSON.
  EXPECT_EQ(decode_query_value("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_query_value("%ED%95%9C"), "한");
  // A part is split at its first "=", so "c=x=y" gives the value "x=y". A name without "=" has an
  // empty value, an empty name is kept, and the second "a%41" replaces the first.
  const auto values = parse_query("a%41=1&b&c=x=y&a%41=2&=e");
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"a%41", "2"}, {"b", ""}, {"c", "x=y"}, {"", "e"}}));
}

// The program starts its demo hub with the default options, on the address
// the pages' default sync endpoint and content security policy name; tests
// move it to ports of their own, so this is checked without binding it.
TEST(SyntheticHubOptionsTest, TheDefaultAddressIsTheOneThePagesConnectTo) {
  const SyntheticHubOptions options;
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 43180);
  // The blanks on both sides make this match a whole source in the policy and not the beginning of
  // a longer one.
  EXPECT_NE(config::kContentSecurityPolicy.find(" http://127.0.0.1:43180 "),
            std::string_view::npos);
}

// The exact text is compared, so any change to the declared safety boundary has to be made here as
// well.
TEST(SyntheticHealthTest, BodyIsFixed) {
  EXPECT_EQ(
      synthetic_health_body().dump(),
      R"({"realmId":"demo-localhost","safetyBoundary":{"automaticNetworkSyncEnabled":false,)"
      R"("bindHost":"127.0.0.1","encryptedAtRest":false,"localhostOnly":true,)"
      R"("minimumHubAllowlist":["programs"],"mode":"synthetic_localhost_only",)"
      R"("productionReady":false,"realCustomerDataAllowed":false,"sqliteEncrypted":false,)"
      R"("syntheticDataOnly":true,"warning":"설치형 내장 메모리 허브·합성 프로그램·127.0.0.1 )"
      R"(전용입니다. 실고객·LAN 운영은 금지됩니다."},"status":"demo_only"})");
}

// A request is complete after its blank line and the body its head declares. A length that cannot
// be accepted ends the request at the head, so the buffer does not wait for a body of unknown
// size.
TEST(SyntheticRequestBufferTest, CompleteOncePerItsHeadWhateverThePieces) {
  using State = SyntheticRequestBuffer::State;
  const std::string head = "POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:43180\r\n";
  struct Case {
    std::string name;
    std::string request;
    // For the declared body the sum is 19 bytes for the length line, 2 for the blank line and 4
    // for the body, which gives head + 25.
    std::size_t complete_at;  // bytes after which the request is complete
  };
  const std::vector<Case> cases{
      {"no body declared", head + "\r\n", head.size() + 2},
      {"a declared body", head + "Content-Length: 4\r\n\r\n{}{}", head.size() + 25},
      {"a length in other capitals", head + "content-LENGTH: 2\r\n\r\n{}", head.size() + 23},
      {"a refused length: the head alone", head + "Content-Length: -1\r\n\r\n", head.size() + 22},
      {"a length given twice: the head alone",
       head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n", head.size() + 40},
  };
  for (const auto& c : cases) {
    // Guards the table itself: every request ends exactly where it should be complete, with no
    // bytes to spare.
    ASSERT_EQ(c.request.size(), c.complete_at) << c.name;
    // One byte at a time, in pieces of three (the blank line split across
    // them), and all at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.request.size()}) {
      // A buffer keeps what it was given, so every piece size starts with an empty one.
      SyntheticRequestBuffer buffer;
      std::size_t given = 0;
      State state = State::incomplete;
      while (given < c.request.size()) {
        const std::size_t size = std::min(piece, c.request.size() - given);
        state = buffer.append(c.request.data() + given, size);
        given += size;
        // Stopping at the first other state makes a request that completes too early visible:
        // `given` would then be less than `complete_at`.
        if (state != State::incomplete) break;
      }
      EXPECT_EQ(state, State::complete) << c.name << " in pieces of " << piece;
      EXPECT_EQ(given, c.complete_at) << c.name << " in pieces of " << piece;
    }
  }

  // The head lacks its blank line, so the buffer goes on waiting.
  SyntheticRequestBuffer waiting;
  EXPECT_EQ(waiting.append(head.data(), head.size()), State::incomplete);
  // These bytes alone are as many as the cap, and with the head already held they pass it. The
  // buffer then reports the size instead of waiting on for the end of the head.
  const std::string large(kSyntheticRequestCap, 'x');
  EXPECT_EQ(waiting.append(large.data(), large.size()), State::too_large);
}

// An answer that refers to kept texts goes out as the bytes it stands for,
// however it is read: piece by piece, or gathered a few bytes at a time.
TEST(SyntheticAnswerTextTest, ReadsAsTheTextItStandsFor) {
  // `append_kept` refers to the text it is given, so both strings are declared here, where they
  // outlive the answers built from them.
  const std::string first = "{\"kept\":1}";
  const std::string second = "[2]";
  struct Case {
    std::string name;
    std::function<void(SyntheticAnswerText&)> build;
    std::string text;
  };
  const std::vector<Case> cases{
      {"own bytes only", [](SyntheticAnswerText& a) { a.append("{}"); }, "{}"},
      {"kept texts only",
       [&](SyntheticAnswerText& a) {
         a.append_kept(first);
         a.append_kept(second);
       },
       first + second},
      {"kept texts between own bytes",
       [&](SyntheticAnswerText& a) {
         a.append("[");
         a.append_kept(first);
         a.append(",");
         a.append_kept(second);
         a.append("]");
       },
       "[" + first + "," + second + "]"},
      {"another answer appended",
       [&](SyntheticAnswerText& a) {
         // `other` is gone when the lambda returns, before the answer is read. Its own byte "<"
         // must therefore have been taken over by `a`.
         SyntheticAnswerText other;
         other.append("<");
         other.append_kept(second);
         a.append_kept(first);
         a.append(other);
         a.append(">");
       },
       first + "<" + second + ">"},
      {"nothing", [](SyntheticAnswerText&) {}, ""},
  };
  for (const auto& c : cases) {
    SyntheticAnswerText answer;
    c.build(answer);
    EXPECT_EQ(answer.size(), c.text.size()) << c.name;
    EXPECT_EQ(answer.str(), c.text) << c.name;
    std::string pieces;
    // `piece_at` returns the bytes that lie together from an offset on, and an empty view at the
    // end. The number of bytes read so far is the next offset, and an empty answer ends the loop
    // at once.
    for (std::string_view piece; !(piece = answer.piece_at(pieces.size())).empty();) {
      pieces += piece;
    }
    EXPECT_EQ(pieces, c.text) << c.name;
    // Buffers this small make a read end in the middle of a piece or run across the seam between
    // two.
    for (const std::size_t stage : {1u, 2u, 5u}) {
      std::string gathered;
      std::string buffer(stage, '\0');
      // `copy` returns how many bytes it wrote, and 0 at the end stops the loop. The last read may
      // fill just part of the buffer, so no more than `n` bytes are taken from it.
      while (const std::size_t n = answer.copy(gathered.size(), buffer)) {
        gathered.append(buffer, 0, n);
      }
      EXPECT_EQ(gathered, c.text) << c.name << " gathered " << stage << " at a time";
    }
  }
}

}  // namespace
}  // namespace qv::hub_runtime
