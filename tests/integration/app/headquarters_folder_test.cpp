// The headquarters program as a process with temporary home folders: when its
// data folder cannot be settled it shows the warning (its line on standard
// error) and ends with exit code 0 before any window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::LaunchSpec;
using qv::platform::OutputTarget;

// Runs the built program once per prepared folder layout and checks what the user is told. A
// case's prepare step lays out the data and home folders on disk, the test points XDG_DATA_HOME
// and HOME at them, and the captured standard error must then hold the warning and the case's
// code. Disk and environment are how the test steers the process, so the layout has to be complete
// before the launch.
const fs::path kHeadquarters = fs::path(QV_BIN_DIR) / "quorvane-charting-headquarters.exe";
constexpr std::string_view kIdentifier = qv::config::kHeadquartersApplicationIdentifier;

TEST(HeadquartersFolder, UnsettledFolderWarnsAndEndsWith0WithoutAWindow) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& local, const fs::path& home)> prepare;
    std::string code;
  };
  auto fill = [](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "Preferences") << "{}";
  };
  const std::vector<Case> cases = {
      // Two candidates and no display to ask on.
      {"two candidates",
       [&](const fs::path& local, const fs::path&) {
         fill(local / kIdentifier);
         fill(local / "Packages" / "Vendor.App_1" / "LocalCache" / "Local" / kIdentifier);
       },
       "HQ_PROFILE_SELECTION_DIALOG_UNAVAILABLE"},
      {"linked candidate",
       [&](const fs::path& local, const fs::path& home) {
         fill(home / "elsewhere");
         // The target lies under home, outside the data folder, so the link is the one entry
         // there. create_directory_symlink makes no parents, so the loop must have created local
         // first.
         fs::create_directory_symlink(home / "elsewhere", local / kIdentifier);
       },
       "HQ_PROFILE_LINK_NOT_ALLOWED"},
      {"record over the size cap",
       [&](const fs::path& local, const fs::path& home) {
         fill(local / kIdentifier);
         // The += joins the suffix to the identifier's own name; a / would add .json as a further
         // path component.
         const fs::path record =
             home / ".quorvane" / "desktop-profiles" / (fs::path(kIdentifier) += ".json");
         fs::create_directories(record.parent_path());
         // One byte more than 64 KiB: 65,536 + 1. The stream makes no folders, hence the call
         // before it.
         std::ofstream(record) << std::string(65'537, ' ');
       },
       "HQ_PROFILE_SELECTION_INVALID"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the candidates and records of one case cannot be found by the
    // next.
    qv::test::TempFolder dir{"hq-folder"};
    const fs::path local = dir.path() / "local";
    const fs::path home = dir.path() / "home";
    fs::create_directories(local);
    fs::create_directories(home);
    c.prepare(local, home);
    LaunchSpec spec;
    spec.program = kHeadquarters;
    spec.environment = {{"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"HOME", home.string()},
                        {"XDG_DATA_HOME", local.string()}};
    spec.stdout_target = OutputTarget::capture(1 << 16);
    spec.stderr_target = OutputTarget::capture(1 << 16);
    auto result = qv::platform::run_with_time_limit(qv::platform::system_process_launcher(), spec,
                                                    {std::chrono::seconds(30)});
    ASSERT_TRUE(result) << c.name << ": " << result.error().detail;
    EXPECT_EQ(result->status.code_or_signal(), 0) << c.name;
    const std::string& err = result->stderr_output.bytes;
    EXPECT_NE(err.find("쿼베인 · 본사 자료 위치 확인: 본사 자료 위치를 확인하지 못했습니다."),
              std::string::npos)
        << c.name << ": " << err;
    // The parentheses make the whole code match, not just the start of a longer one.
    EXPECT_NE(err.find("(" + c.code + ")"), std::string::npos) << c.name << ": " << err;
  }
}

}  // namespace
