// Staff management inputs: staff actions, headquarters setup and recovery.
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

// The fields are taken as any JSON value, not just an object, so a case can also pass a string or
// null as the input. The result has exactly two members, which is the top-level shape the setup
// check demands.
json hq_setup(json fields) {
  return json{{"action", "bootstrap-hq"}, {"input", std::move(fields)}};
}

// A valid set of exactly four members, built afresh on each call. Rejection rows start from it and
// spoil what they name, so the expected outcome can be traced to that change.
json hq_fields() {
  return json{
      {"displayName", "본사"}, {"confirmed", true}, {"managerPin", "123456"}, {"pin", "654321"}};
}

// Wraps the fields in the same two-member envelope as hq_setup, but with a chosen action. A braced
// list of name and value pairs arrives here as a JSON object, while json::array() stays an array
// and so tests the wrong input type.
json recovery(const std::string& action, json fields) {
  return json{{"action", action}, {"input", std::move(fields)}};
}

// The action is judged first, and staffId matters just for update and reset-pin. Create passes
// with no staffId and with an input that nobody checks. Action names must match exactly: a longer
// name starting with bootstrap-hq, or one with a capital, falls through to the general message
// even when its input would be valid for setup.
TEST(PairedHubManageStaff, GeneralActions) {
  // Covers a missing action, an action that is not a string, and a document that is not an object.
  // The array holding "create" shows that the word alone is not enough.
  const Outcome required{"INVALID_ARGUMENT", "manage staff action is required"};
  const Outcome other{"INVALID_ARGUMENT",
                      "manage staff action must be create, update, or reset-pin"};
  // A blank staffId, a number and a missing member give the same outcome. Blanks around real text
  // are tolerated, so " S-1 " passes while three blanks do not.
  const Outcome staff{"INVALID_ARGUMENT", "staffId is required"};
  run_table(
      {
          {"create alone", json{{"action", "create"}}, PASS},
          {"create with anything", json{{"action", "create"}, {"input", {{"x", 1}}}}, PASS},
          {"update with staffId", json{{"action", "update"}, {"staffId", " S-1 "}}, PASS},
          {"reset-pin with staffId", json{{"action", "reset-pin"}, {"staffId", "S-1"}}, PASS},
          {"update alone", json{{"action", "update"}}, staff},
          {"update with blank staffId", json{{"action", "update"}, {"staffId", "   "}}, staff},
          {"reset-pin with numeric staffId", json{{"action", "reset-pin"}, {"staffId", 7}}, staff},
          {"delete", json{{"action", "delete"}}, other},
          {"prefix of bootstrap-hq", json{{"action", "bootstrap-hq-x"}}, other},
          {"capitalised setup", json{{"action", "Bootstrap-hq"}, {"input", hq_fields()}}, other},
          {"empty object", json::object(), required},
          {"action not a string", json{{"action", 1}}, required},
          {"array", json::array({"create"}), required},
          {"null", json(), required},
      },
      validate_manage_staff_input);
}

// The checks run from the outside in: top-level members, type of input, set of fields, name and
// confirmation, then PINs. A row's expected outcome is that of the earliest check it breaks, so
// reordering the checks changes what callers see. The status action has its own rule and refuses
// even an empty input object.
TEST(PairedHubManageStaff, HeadquartersSetup) {
  // Both the count and the names count here: action with "inputs" has two members and still fails.
  const Outcome shape{"INVALID_ARGUMENT", "HQ setup accepts action and input only"};
  // Reached when input is present but is not an object, as with "x" or null. A missing input is a
  // shape failure instead.
  const Outcome input{"INVALID_ARGUMENT", "HQ setup input is required"};
  const Outcome fields{"INVALID_ARGUMENT", "HQ setup contains unsupported fields"};
  // One outcome serves two rules. The name must be text that is not blank, and confirmed must be
  // the boolean true, so the string "true" is refused.
  const Outcome name{"INVALID_ARGUMENT", "HQ setup requires a name and explicit confirmation"};
  // Setup reports a bad PIN under the code PIN_INVALID, whereas the recovery actions use
  // INVALID_ARGUMENT for theirs. Callers that branch on the code depend on this difference.
  const Outcome pin{"PIN_INVALID", "HQ setup requires six digit PINs"};
  // Overwrites one member of a valid field set, or adds it when the name is new, as "extra" does
  // to make a fifth member.
  const auto with = [](const char* member, json value) {
    return hq_setup(edited(hq_fields(), [&](json& f) { f[member] = value; }));
  };
  // The name limit counts characters after trimming. Eighty Hangul characters take 240 bytes in
  // UTF-8 and pass, and so do the same eighty with two blanks before and an ideographic space
  // after; the eighty-first fails.
  run_table(
      {
          {"valid", hq_setup(hq_fields()), PASS},
          {"80 Hangul characters", with("displayName", repeat(HANGUL, 80)), PASS},
          {"80 characters with surrounding blanks",
           with("displayName", "  " + repeat(HANGUL, 80) + IDEOGRAPHIC_SPACE), PASS},
          {"81 Hangul characters", with("displayName", repeat(HANGUL, 81)), name},
          {"blank name", with("displayName", "  \t"), name},
          {"name not a string", with("displayName", 5), name},
          {"confirmed false", with("confirmed", false), name},
          {"confirmed as text", with("confirmed", "true"), name},
          {"pin of five digits", with("pin", "12345"), pin},
          {"managerPin with a letter", with("managerPin", "12345a"), pin},
          {"pin a number", with("pin", 123456), pin},
          {"empty name before a bad pin",
           hq_setup(edited(hq_fields(),
                           [](json& f) {
                             // Name and PIN are both broken here, and the name outcome is
                             // expected, which pins the order of the two checks.
                             f["displayName"] = "";
                             f["pin"] = "1";
                           })),
           name},
          {"fifth member", with("extra", 1), fields},
          {"confirmed missing",
           hq_setup(edited(hq_fields(), [](json& f) { f.erase("confirmed"); })), fields},
          {"a member replaced",
           hq_setup(edited(hq_fields(),
                           [](json& f) {
                             // Swapping one member for another keeps the count at four, so a check
                             // that just counted members would let this through.
                             f.erase("confirmed");
                             f["confirm"] = true;
                           })),
           fields},
          {"input not an object", hq_setup("x"), input},
          {"input null", hq_setup(nullptr), input},
          {"third top-level member",
           edited(hq_setup(hq_fields()), [](json& i) { i["staffId"] = "x"; }), shape},
          {"no input", json{{"action", "bootstrap-hq"}}, shape},
          {"two members without input", json{{"action", "bootstrap-hq"}, {"inputs", hq_fields()}},
           shape},
          {"status alone", json{{"action", "bootstrap-hq-status"}}, PASS},
          {"status with input",
           json{{"action", "bootstrap-hq-status"}, {"input", json::object()}},
           {"INVALID_ARGUMENT", "HQ status accepts only action"}},
      },
      validate_manage_staff_input);
}

// Each action tried here has its own exact set of fields. For example, director-recovery-status
// takes staffId alone, and director-recovery-request fails once requestId is added. Field values
// must be non-empty strings of at most 256 bytes, and they are not trimmed, so a single blank
// passes. PIN-like fields then have a rule and message of their own.
TEST(PairedHubManageStaff, Recovery) {
  const Outcome shape{"INVALID_ARGUMENT", "Recovery accepts action and input only"};
  const Outcome required{"INVALID_ARGUMENT", "Recovery fields are required"};
  // Shared by a wrong set of members and by a value that is empty, too long or not a string.
  // Renaming token to tokens keeps the count at two and still fails.
  const Outcome fields{"INVALID_ARGUMENT", "Invalid recovery fields"};
  // Applies to code, managerPin and newPin alike. Six full-width digits fail because just ASCII
  // digits count, and "abcdef" fails although its length is right.
  const Outcome pin{"INVALID_ARGUMENT", "PIN must be six digits"};
  // The valid starting point for the value limits below, where requestId passes at 256 bytes and
  // fails at 257.
  const json verify{{"staffId", "S"}, {"requestId", "R"}, {"challengeId", "C"}, {"code", "123456"}};
  const auto verify_with = [&](const char* member, json value) {
    return recovery("director-recovery-email-verify",
                    edited(verify, [&](json& f) { f[member] = value; }));
  };
  // An array as input gives the "required" outcome rather than "invalid fields", since its type is
  // checked before its contents. An action without input fails earlier still, on the top-level
  // shape.
  run_table(
      {
          {"email verify", recovery("director-recovery-email-verify", verify), PASS},
          {"email verify, code of seven digits", verify_with("code", "1234567"), pin},
          {"email verify, code of five digits", verify_with("code", "12345"), pin},
          {"email verify, empty requestId", verify_with("requestId", ""), fields},
          {"email verify, empty challengeId", verify_with("challengeId", ""), fields},
          {"email verify, requestId of 257 bytes", verify_with("requestId", std::string(257, 'r')),
           fields},
          {"email verify, requestId of 256 bytes", verify_with("requestId", std::string(256, 'r')),
           PASS},
          {"email verify, a field of one blank", verify_with("challengeId", " "), PASS},
          {"email verify, requestId a number", verify_with("requestId", 5), fields},
          {"cancel with a third field",
           recovery("recovery-cancel", {{"approvalId", "A"}, {"token", "T"}, {"x", "y"}}), fields},
          {"cancel", recovery("recovery-cancel", {{"approvalId", "A"}, {"token", "T"}}), PASS},
          {"cancel lacking token but same count",
           recovery("recovery-cancel", {{"approvalId", "A"}, {"tokens", "T"}}), fields},
          {"approve with full-width managerPin",
           recovery("recovery-approve", {{"actorStaffId", "A"},
                                         {"targetStaffId", "B"},
                                         {"managerPin", repeat(FULL_WIDTH_DIGIT, 6)}}),
           pin},
          {"approve with a fourth member",
           recovery("recovery-approve", {{"actorStaffId", "A"},
                                         {"targetStaffId", "B"},
                                         {"managerPin", "123456"},
                                         {"x", "y"}}),
           fields},
          {"complete with newPin of letters",
           recovery("recovery-complete",
                    {{"approvalId", "A"}, {"token", "T"}, {"newPin", "abcdef"}}),
           pin},
          {"director complete",
           recovery("director-recovery-complete",
                    {{"staffId", "S"}, {"requestId", "R"}, {"newPin", "000000"}}),
           PASS},
          {"director status", recovery("director-recovery-status", {{"staffId", "S"}}), PASS},
          {"director request with requestId too",
           recovery("director-recovery-request", {{"staffId", "S"}, {"requestId", "R"}}), fields},
          {"director cancel",
           recovery("director-recovery-cancel", {{"staffId", "S"}, {"requestId", "R"}}), PASS},
          {"email send",
           recovery("director-recovery-email-send", {{"staffId", "S"}, {"requestId", "R"}}), PASS},
          {"email preview",
           recovery("director-recovery-email-preview", {{"staffId", "S"}, {"requestId", "R"}}),
           PASS},
          {"input an array", recovery("recovery-cancel", json::array()), required},
          {"third top-level member",
           edited(recovery("director-recovery-status", {{"staffId", "S"}}),
                  [](json& i) { i["x"] = 1; }),
           shape},
          {"action alone", json{{"action", "director-recovery-status"}}, shape},
      },
      validate_manage_staff_input);
}

}  // namespace
}  // namespace qv::hub_bridge
