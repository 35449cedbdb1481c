// The install-startup commands through the real program (qv-invoke): a normal
// start, and the observe mode given envelopes it must not accept.
#include <gtest/gtest.h>

#include <fstream>

#include "support/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

// Goes in the program's own argument list, apart from the options that name the files for its
// startup streams.
constexpr std::string_view kObserveFlag = "--qv-install-startup-observe-v1";

json call(std::string_view command, json args, std::string_view window = "main") {
  return json{{"window", window}, {"command", command}, {"args", std::move(args)}};
}

// A complete payload, so it passes argument reading. No observation exists in these tests, so the
// id has nothing to match and the answer is "inactive".
const json kRespond{
    {"payload", {{"requestId", "startup_" + std::string(32, 'a')}, {"clinicDatabaseVersion", 16}}}};

TEST(ProgramInstallStartup, ANormalStartHasNoObservation) {
  TempFolder folder("program-install-startup");
  // All five commands go to one run of the program, and the answers are matched to them by
  // position.
  auto run = run_program(folder.path(),
                         {call("windows_install_startup_probe", json::object()),
                          call("windows_install_startup_respond", kRespond),
                          call("windows_install_startup_probe", json::object(), "work-chart"),
                          call("windows_install_startup_respond", kRespond, "work-customers"),
                          call("windows_install_startup_respond", {{"payload", json::object()}})});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  // Stops the test before the indexing below could read past the end.
  ASSERT_EQ(answers.size(), 5u) << run.dump();
  EXPECT_EQ(answers[0], (json{{"resolved", {{"active", false}}}}));
  EXPECT_EQ(answers[1], (json{{"resolved", {{"state", "inactive"}}}}));
  const json window_required{{"rejected", {{"code", "INSTALL_STARTUP_WINDOW_REQUIRED"}}}};
  // The other windows are refused even with no observation, where "main" gets "inactive": the
  // window is checked first.
  EXPECT_EQ(answers[2], window_required);
  EXPECT_EQ(answers[3], window_required);
  EXPECT_EQ(answers[4],
            (json{{"rejected",
                   "invalid args `payload` for command `windows_install_startup_respond`: "
                   "missing field `requestId`"}}));
}

// Envelopes the observe mode refuses: the program starts as usual, with
// nothing written to its output.
TEST(ProgramInstallStartup, ARefusedEnvelopeLeavesANormalStart) {
  // The input is what the program finds on its startup stream. The first, second and fourth end in
  // a newline, so a whole line arrives and its content or the extra argument is at fault; the
  // third ends before any line.
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> args;
  } cases[] = {
      {"not JSON", "{\"schema\":\n", {std::string(kObserveFlag)}},
      {"an empty object", "{}\n", {std::string(kObserveFlag)}},
      {"no line before the end of the input", "", {std::string(kObserveFlag)}},
      {"a second argument", "{}\n", {std::string(kObserveFlag), "--verbose"}},
  };
  for (const auto& c : cases) {
    TempFolder folder("program-install-startup");
    const fs::path input = folder.path() / "startup.in";
    const fs::path output = folder.path() / "startup.out";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the program starts.
    std::ofstream(input) << c.input;
    auto run = run_program(
        folder.path(),
        {call("windows_install_startup_probe", json::object()),
         call("windows_install_startup_respond", kRespond)},
        {}, c.args, {"--startup-input", input.string(), "--startup-output", output.string()});
    EXPECT_EQ(run.code, 0) << c.name << run.dump();
    const auto answers = run.answers();
    ASSERT_EQ(answers.size(), 2u) << c.name << run.dump();
    // The same two answers as a normal start gives, so a refused envelope leaves no observation
    // behind.
    EXPECT_EQ(answers[0], (json{{"resolved", {{"active", false}}}})) << c.name;
    EXPECT_EQ(answers[1], (json{{"resolved", {{"state", "inactive"}}}})) << c.name;
    // file_size throws when the file is missing, so this also requires that the output file was
    // created.
    EXPECT_EQ(fs::file_size(output), 0u) << c.name;
  }
}

}  // namespace
