// Workroom push and pull inputs.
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

// Checks the input rules for workroom push and pull as two tables, where a row pairs a JSON input
// with PASS or with the exact code and message of its refusal. The push rows start from one
// operation template that holds the eleven keys, all null, so a row can break a single rule: the
// number of operations, the byte size or a missing key. The two pull refusals share a code and
// differ in the message, so the message tells which check refused the input.
json workroom_operation() {
  json operation = json::object();
  for (const char* name :
       {"operationId", "deviceId", "storeName", "entityId", "operation", "baseRevision",
        "clientRevision", "author", "authoredAt", "payloadHash", "payload"}) {
    operation[name] = nullptr;
  }
  return operation;
}

TEST(PairedHubWorkroom, Push) {
  const Outcome bad{"WORKROOM_INVALID_INPUT", "Invalid workroom operation batch"};
  json big = workroom_operation();
  big["payload"] = "";
  const json batch_at_limit = [&] {
    json batch = json::array({big});
    // The array is measured while its payload is still an empty text, so the quotes are already
    // counted and each 'p' adds one byte. If the empty batch took 300 bytes, the payload would get
    // 1048276 letters. The size is that of the array alone, without the "operations" wrapper.
    batch[0]["payload"] = std::string(1048576 - serialised_size(batch), 'p');
    return batch;
  }();
  json batch_over_limit = batch_at_limit;
  batch_over_limit[0]["payload"] = batch_at_limit[0]["payload"].get<std::string>() + "p";
  run_table(
      {
          {"one operation of nulls", json{{"operations", json::array({workroom_operation()})}},
           PASS},
          {"100 operations", json{{"operations", many(workroom_operation(), 100)}}, PASS},
          {"101 operations", json{{"operations", many(workroom_operation(), 101)}}, bad},
          {"empty batch", json{{"operations", json::array()}}, bad},
          {"operations not an array", json{{"operations", json::object()}}, bad},
          {"no operations", json::object(), bad},
          {"input not an object", json::array({workroom_operation()}), bad},
          {"lacking payloadHash",
           json{{"operations", json::array({edited(workroom_operation(),
                                                   [](json& o) { o.erase("payloadHash"); })})}},
           bad},
          {"operation not an object", json{{"operations", json::array({1})}}, bad},
          {"batch of 1048576 bytes", json{{"operations", batch_at_limit}}, PASS},
          {"batch of 1048577 bytes", json{{"operations", batch_over_limit}}, bad},
      },
      validate_workroom_push_input);
}

// A high watermark or limit given as a text is let through unread: "9" passes beside a cursor of
// 10, and "0" passes as a limit, though the numbers 9 and 0 are refused. afterServerSeq gets no
// such leniency. The last row breaks both rules (4 is below 5, and the limit is 0) and expects the
// cursor message, which fixes the order of the checks.
TEST(PairedHubWorkroom, Pull) {
  const Outcome cursor{"WORKROOM_INVALID_INPUT", "Invalid workroom pull cursor"};
  const Outcome limit{"WORKROOM_INVALID_INPUT", "Invalid workroom pull limit"};
  run_table(
      {
          {"cursor only", json{{"afterServerSeq", 0}}, PASS},
          {"high watermark equal", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", 10}},
           PASS},
          {"high watermark below", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", 9}},
           cursor},
          {"high watermark as digits",
           json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", "9"}}, PASS},
          {"high watermark null", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", nullptr}},
           PASS},
          {"no afterServerSeq", json{{"limit", 10}}, cursor},
          {"afterServerSeq -1", json{{"afterServerSeq", -1}}, cursor},
          {"afterServerSeq 1.0", json{{"afterServerSeq", 1.0}}, cursor},
          {"afterServerSeq as digits", json{{"afterServerSeq", "1"}}, cursor},
          {"input null", json(), cursor},
          {"limit 1 and 200", json{{"afterServerSeq", 0}, {"limit", 200}}, PASS},
          {"limit 0", json{{"afterServerSeq", 0}, {"limit", 0}}, limit},
          {"limit 201", json{{"afterServerSeq", 0}, {"limit", 201}}, limit},
          {"limit as digits", json{{"afterServerSeq", 0}, {"limit", "0"}}, PASS},
          {"cursor and limit both wrong",
           json{{"afterServerSeq", 5}, {"highWatermarkServerSeq", 4}, {"limit", 0}}, cursor},
      },
      validate_workroom_pull);
}

}  // namespace
}  // namespace qv::hub_bridge
