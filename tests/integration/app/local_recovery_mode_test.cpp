// The demo program in the local recovery mode, as a process: it starts the
// stand-in recovery helper from its resources folder, opens the announced page
// with the desktop's opener (a stand-in xdg-open on PATH that records the
// address and presses the page's close button) and ends with the helper.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::EnvironmentEdit;
using qv::platform::LaunchSpec;
using qv::platform::OutputTarget;

// Runs the demo program against a scripted recovery helper and a scripted opener, and checks how
// the program ends. run_recovery() writes both scripts' inputs into a temporary folder, passes
// their paths through the environment, and collects the exit code, the error text and the
// addresses the opener noted. The scenario decides how the helper behaves; the finish flag decides
// whether the opener closes the page or leaves it alone.
const fs::path kDemo = fs::path(QV_BIN_DIR) / "quorvane-charting-demo.exe";

// Records its address; with QV_TEST_FINISH=1 it then closes the helper's page.
constexpr std::string_view kOpener = R"(#!/bin/sh
printf '%s\n' "$1" >> "$QV_TEST_OPENED"
[ "$QV_TEST_FINISH" = 1 ] || exit 0
exec node -e '
const page = new URL(process.argv[1]);
fetch(`http://127.0.0.1:${page.port}/finish`, { method: "POST",
  headers: { "X-QV-Recovery-Key": page.hash.slice(1) } })
  .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$1"
)";

struct Run {
  int code = -1;
  std::string err;
  std::vector<std::string> opened;
};

// The temporary folder goes away on return, so everything a test needs is copied into the Run
// before that.
Run run_recovery(const std::string& scenario, bool finish) {
  qv::test::TempFolder dir{"recovery-mode"};
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // The temporary stream closes at the end of the statement, so the script is complete and no
  // longer open for writing when it is executed.
  std::ofstream(bin / "xdg-open") << kOpener;
  // A newly written file has no execute permission, and without it the script could not be run as
  // xdg-open.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::ofstream(dir.path() / "scenario.json") << scenario;
  const fs::path opened = dir.path() / "opened.txt";

  LaunchSpec spec;
  spec.program = kDemo;
  spec.arguments = {"--qv-local-recovery"};
  spec.environment = {
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"HOME", dir.path().string()},
      {"XDG_DATA_HOME", (dir.path() / "data").string()},
      {"PATH", bin.string() + ":" + qv::platform::environment_variable("PATH").value_or("")},
      {"QV_TEST_OPENED", opened.string()},
      {"QV_TEST_FINISH", finish ? "1" : "0"},
      {"QV_STANDIN_SCENARIO", (dir.path() / "scenario.json").string()},
  };
  spec.stdout_target = OutputTarget::capture(1 << 16);
  spec.stderr_target = OutputTarget::capture(1 << 16);
  auto result = qv::platform::run_with_time_limit(qv::platform::system_process_launcher(), spec,
                                                  {std::chrono::seconds(60)});
  Run run;
  if (!result) {
    ADD_FAILURE() << result.error().detail;
    // The code is still -1 here, which matches neither 0 nor 1.
    return run;
  }
  EXPECT_FALSE(result->timed_out);
  run.code = result->status.code_or_signal();
  run.err = result->stderr_output.bytes;
  // The opener creates this file, so when no page was opened the read fails at once and the list
  // stays empty. It appends, so a second opening would show as a second line.
  std::ifstream in(opened);
  for (std::string line; std::getline(in, line);) run.opened.push_back(line);
  return run;
}

TEST(LocalRecoveryMode, OpensTheHelpersPageAndEndsWith0WhenTheHelperDoes) {
  auto run = run_recovery("{}", true);
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.opened.size(), 1u);
  EXPECT_TRUE(run.opened[0].starts_with("http://127.0.0.1:")) << run.opened[0];
  EXPECT_EQ(run.err.find("복구 도우미를 열지 못했습니다."), std::string::npos) << run.err;
}

TEST(LocalRecoveryMode, AFailingHelperEndsWithTheBoxAnd1) {
  // The helper's exit code 3 is not passed on: the program ends with 1. The page was still opened
  // once, and the opener left it alone.
  auto failing = run_recovery(R"({"recoveryHelper":{"mode":"exit-failure","exitCode":3}})", false);
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.opened.size(), 1u);
  EXPECT_NE(failing.err.find("쿼베인 복구 도우미: 복구 도우미를 열지 못했습니다."),
            std::string::npos)
      << failing.err;

  // Here the helper's announcement is unusable, so the program fails before there is an address to
  // open.
  auto malformed = run_recovery(R"({"recoveryHelper":{"mode":"malformed-ready"}})", false);
  EXPECT_EQ(malformed.code, 1);
  EXPECT_TRUE(malformed.opened.empty());
  EXPECT_NE(malformed.err.find("복구 도우미를 열지 못했습니다."), std::string::npos);
}

}  // namespace
