// The hub commands of the real program, driven through qv-invoke: the answers
// that need no hub (build information, input rules, Android-only refusals,
// argument errors).
#include <gtest/gtest.h>

#include "support/program_driver.h"

namespace {

using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

// Builds the object form of a rejection, with both data flags fixed. Argument-decoding failures in
// the table below are plain strings instead, so those cases do not use it.
json command_error(std::string_view code, std::string_view message) {
  return json{{"code", code},
              {"message", message},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

TEST(ProgramHubCommands, AnswersWithoutTheHub) {
  struct Case {
    std::string command;
    // An empty argument set is written json::object(), because a bare {} here would make a JSON
    // null rather than an object.
    json args;
    json answer;  // the whole output line
  };
  // Each rejected input breaks one rule by a small margin: "22222" has five digits, "hq " ends in
  // a space, "Bootstrap-hq" has a capital B, and "true" is a string rather than a boolean. The
  // account case also has a one-digit PIN, yet the login name's error is expected, so that check
  // must win.
  const std::vector<Case> cases = {
      {"app_build_info",
       {{"anything", true}},
       {{"resolved", {{"channel", "stable"}, {"platform", "windows"}, {"version", "0.3.34"}}}}},
      {"hub_authenticate",
       {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "22222"}},
       {{"rejected", command_error("INVALID_PIN", "pin must be exactly 6 digits")}}},
      {"hub_authenticate_account",
       {{"loginName", "hq "}, {"pin", "1"}},
       {{"rejected", command_error("HQ_MASTER_LOGIN_INVALID", "Check the account ID")}}},
      {"hub_local_authenticate",
       {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}},
       {{"rejected",
         command_error("PLATFORM_NOT_SUPPORTED",
                       "Device-local PIN authentication is only available on Android builds")}}},
      {"hub_manage_staff",
       {{"input", {{"action", "Bootstrap-hq"}}}},
       {{"rejected", command_error("INVALID_ARGUMENT",
                                   "manage staff action must be create, update, or reset-pin")}}},
      {"hub_reconnect",
       {{"allowStoreNetworkSwitch", "true"}},
       {{"rejected",
         "invalid args `allowStoreNetworkSwitch` for command `hub_reconnect`: invalid type: "
         "string \"true\", expected a boolean"}}},
      {"hub_email_login",
       json::object(),
       {{"rejected",
         "invalid args `input` for command `hub_email_login`: command hub_email_login missing "
         "required key input"}}},
  };
  TempFolder folder("program-hub-commands");
  std::vector<json> input;
  // One program run takes all the commands, so the input order must stay the table's order:
  // answers carry no case name and are paired by index.
  for (const auto& c : cases) input.push_back({{"command", c.command}, {"args", c.args}});
  auto run = run_program(folder.path(), input);
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto got = run.answers();
  // Fatal on purpose: with fewer answers than cases, the loop below would index past the end.
  ASSERT_EQ(got.size(), cases.size()) << run.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].answer) << cases[i].command;
  }
}

}  // namespace
