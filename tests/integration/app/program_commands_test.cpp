// The program's command dispatcher as the web client meets it, driven through
// qv-invoke: unknown names, argument errors and the answers of fixed commands.
#include <gtest/gtest.h>

#include "support/program_driver.h"

namespace {

using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

// Most of the names are near misses of real commands: another case, a space before or after, a
// last letter missing. Each must come back unchanged inside the refusal, which shows that the
// lookup neither trims nor folds case. For example "desktop_addon_launch " is answered with
// "Command desktop_addon_launch  not found", with two spaces before "not".
TEST(ProgramCommands, AnUnknownNameIsAnsweredWithTheNameExactlyAsSent) {
  const std::vector<std::string> names = {"x",
                                          "Desktop_addon_launch",
                                          "desktop_addon_launch ",
                                          " desktop_addon_launch",
                                          "desktop_addon_launc",
                                          "HUB_LOCAL_STAFF_DIRECTORY",
                                          "",
                                          "직원_목록"};
  TempFolder folder("program-commands");
  std::vector<json> input;
  for (const auto& name : names) input.push_back({{"command", name}, {"args", json::object()}});
  auto run = run_program(folder.path(), input);
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto got = run.answers();
  // One answer per command, in the order sent. The count is asserted first because the loop
  // indexes both lists with the same i.
  ASSERT_EQ(got.size(), names.size()) << run.dump();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(got[i], (json{{"rejected", "Command " + names[i] + " not found"}})) << names[i];
  }
}

// The same command is sent with its key absent, with a number and with null. The absent key has a
// fixed text that is compared whole.
TEST(ProgramCommands, ArgumentErrorsNameTheKeyAndTheCommand) {
  TempFolder folder("program-args");
  auto run = run_program(folder.path(),
                         {{{"command", "desktop_addon_launch"}, {"args", json::object()}},
                          {{"command", "desktop_addon_launch"}, {"args", {{"appId", 7}}}},
                          {{"command", "desktop_addon_launch"}, {"args", {{"appId", nullptr}}}}});
  const auto got = run.answers();
  ASSERT_EQ(got.size(), 3u) << run.dump();
  EXPECT_EQ(got[0], (json{{"rejected",
                           "invalid args `appId` for command `desktop_addon_launch`: "
                           "command desktop_addon_launch missing required key appId"}}));
  // For the wrong type (7) and for null only the prefix is fixed, so the wording that follows the
  // colon may change without breaking this test. The is_string check comes first because
  // get<std::string>() throws on any other type.
  for (std::size_t i : {1u, 2u}) {
    ASSERT_TRUE(got[i]["rejected"].is_string()) << got[i];
    EXPECT_TRUE(got[i]["rejected"].get<std::string>().starts_with(
        "invalid args `appId` for command `desktop_addon_launch`: "))
        << got[i];
  }
}

// These refusals are JSON objects with a code, unlike the plain strings for unknown names and bad
// arguments. A client therefore has to handle both shapes under "rejected".
TEST(ProgramCommands, FixedRefusalsOfTheDesktopBuild) {
  TempFolder folder("program-fixed");
  auto run = run_program(
      folder.path(),
      {{{"command", "desktop_addon_launch"}, {"args", {{"appId", "quorvane-addon"}}}},
       {{"window", "work-chart"}, {"command", "desktop_addon_launch"}, {"args", {{"appId", ""}}}},
       {{"command", "hub_local_staff_directory"}, {"args", json::object()}}});
  const auto got = run.answers();
  ASSERT_EQ(got.size(), 3u) << run.dump();
  const json unsupported = {{"code", "DESKTOP_ADDON_UNSUPPORTED_APP"},
                            {"message", "DESKTOP_ADDON_UNSUPPORTED_APP"},
                            {"managedByDesktopApp", true},
                            {"syntheticDataOnly", true},
                            {"realCustomerDataAllowed", false}};
  EXPECT_EQ(got[0], (json{{"rejected", unsupported}}));
  // The call from the window "work-chart" gets the same object as the one before it, so the answer
  // depends on neither the window nor the id that was sent.
  EXPECT_EQ(got[1], (json{{"rejected", unsupported}}));
  EXPECT_EQ(
      got[2],
      (json{{"rejected",
             {{"code", "PLATFORM_NOT_SUPPORTED"},
              {"message", "Device-local staff credentials are only available on Android builds"},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}}}}));
}

// With no commands in the input, whatever the run prints comes from the start-up itself.
TEST(ProgramCommands, TheDriverRunsTheProgramsOwnStartUp) {
  TempFolder folder("program-startup");
  auto run = run_program(folder.path(), {});
  EXPECT_EQ(run.code, 0) << run.dump();
  // The first line names the ports the start-up bound or gave the hub, the
  // demo hub's free port included; the start-up's records follow it.
  ASSERT_FALSE(run.lines.empty());
  // A first line without "ports" yields null here, so the is_object check below fails with the
  // whole output instead of an exception.
  const json ports = run.lines.front().value("ports", json());
  ASSERT_TRUE(ports.is_object()) << run.dump();
  for (const char* service : {"demoHub", "hubRpc", "hubPairing"}) {
    EXPECT_TRUE(ports[service].is_number_unsigned() && ports[service] > 0)
        << service << ": " << ports;
  }
  const auto created = run.records("window_created");
  ASSERT_FALSE(created.empty()) << run.dump();
  // Only the first created window is fixed: it must be the main one, opened on the staff page.
  // Later windows are not checked.
  EXPECT_EQ(created[0]["window"], "main");
  EXPECT_EQ(created[0]["url"], "/?mode=staff");

  // A helper mode ends the start-up before any application exists.
  TempFolder other("program-helper");
  // The third argument is the extra environment, left empty here, and the fourth is the program's
  // own command line. The expected exit code 101 sets this run apart from the normal start above,
  // which ends with 0.
  auto helper = run_program(other.path(), {}, {}, {"--qv-client-formats", "x"});
  EXPECT_EQ(helper.code, 101) << helper.dump();
}

}  // namespace
