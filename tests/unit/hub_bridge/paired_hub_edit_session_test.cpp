// Edit-session requests.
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

// Passes as it stands for "acquire", which needs no lease. The action goes in unchecked, so rows
// can also build requests with a wrong one.
json edit_request(const std::string& action) {
  return json{{"action", action},
              {"customerId", "QV-SYNTH-c"},
              {"recordId", "care-1"},
              {"recordKind", "careRecord"}};
}

// The order of the checks shows in the rows: an unsupported member is reported even when the
// action is wrong too. A release or heartbeat also needs a leaseId that is not blank.
TEST(PairedHubEditSession, Rules) {
  // The failures here share one code, so only the exact message tells which rule refused the
  // request.
  const Outcome object{"INVALID_ARGUMENT", "edit session request must be an object"};
  const Outcome fields{"INVALID_ARGUMENT", "edit session request contains unsupported fields"};
  const Outcome action{"INVALID_ARGUMENT", "edit session action is not supported"};
  const Outcome kind{"INVALID_ARGUMENT",
                     "edit session recordKind must be careRecord or chartSession"};
  const Outcome generation{"INVALID_ARGUMENT",
                           "edit session generation must be an unsigned integer"};
  // Sets one member of an otherwise valid request, replacing it or adding it. The inner lambda may
  // capture by reference because edited() runs it before this call returns.
  const auto with = [](const std::string& act, const char* member, json value) {
    return edited(edit_request(act), [&](json& r) { r[member] = value; });
  };
  // The customerId rows show that length is taken before blanks are dropped: "c" and 255 blanks
  // pass, one blank more fails, and both too long and blank read as "is required". Generation goes
  // by JSON type as well as value: 18446744073709551615, the largest 64-bit unsigned number,
  // passes, but 2.0 is parsed as a floating-point number and fails although it is whole. The 0
  // comes from an int, which nlohmann::json stores as signed, so non-negative signed numbers must
  // be accepted too.
  run_table(
      {
          {"acquire", edit_request("acquire"), PASS},
          {"presence with every member",
           edited(edit_request("presence"),
                  [](json& r) {
                    // The second of the two accepted kinds; the other rows that pass use
                    // careRecord.
                    r["recordKind"] = "chartSession";
                    r["leaseId"] = "L";
                    r["generation"] = 3;
                    // Null is allowed for this member, unlike generation, where a null is refused
                    // and only leaving the member out means there is none.
                    r["acknowledgedOperationId"] = nullptr;
                  }),
           PASS},
          {"release without lease",
           edit_request("release"),
           {"INVALID_ARGUMENT", "leaseId is required"}},
          {"heartbeat with blank lease",
           with("heartbeat", "leaseId", "  "),
           {"INVALID_ARGUMENT", "leaseId is required"}},
          {"request-handoff with lease", with("request-handoff", "leaseId", "L"), PASS},
          {"release with lease", with("release", "leaseId", "L"), PASS},
          {"not an object", json::array(), object},
          {"null", json(), object},
          {"windowId", with("acquire", "windowId", "w"), fields},
          {"windowId with a wrong action", with("Acquire", "windowId", "w"), fields},
          {"capitalised action", edit_request("Acquire"), action},
          {"no action", edited(edit_request("acquire"), [](json& r) { r.erase("action"); }),
           action},
          {"action not a string", with("acquire", "action", 1), action},
          {"customerId of blanks only",
           with("acquire", "customerId", std::string(256, ' ')),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"customerId of 256 bytes, one visible",
           with("acquire", "customerId", padded("c", 256, ' ')), PASS},
          {"customerId of 257 bytes, one visible",
           with("acquire", "customerId", padded("c", 257, ' ')),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"customerId a number",
           with("acquire", "customerId", 5),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"no recordId",
           edited(edit_request("acquire"), [](json& r) { r.erase("recordId"); }),
           {"INVALID_ARGUMENT", "recordId is required"}},
          {"capital C record kind", with("acquire", "recordKind", "CareRecord"), kind},
          {"no record kind",
           edited(edit_request("acquire"), [](json& r) { r.erase("recordKind"); }), kind},
          {"generation 0", with("acquire", "generation", 0), PASS},
          {"generation max", with("acquire", "generation", json::parse("18446744073709551615")),
           PASS},
          {"generation -1", with("acquire", "generation", -1), generation},
          {"generation 2.0", with("acquire", "generation", json::parse("2.0")), generation},
          {"generation 1.5", with("acquire", "generation", 1.5), generation},
          {"generation null", with("acquire", "generation", nullptr), generation},
          {"generation as digits", with("acquire", "generation", "1"), generation},
      },
      validate_edit_session_request);
}

}  // namespace
}  // namespace qv::hub_bridge
