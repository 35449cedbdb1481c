// The program's own folders through a real start with qv-invoke: the local
// data folder and every folder below it are owner-only (the clinic database
// and the web engine's storage lie there), and a start clears the tray icon
// folders that killed runs left in the user's runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/left_processes.h"
#include "support/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

const std::vector<json> kOneCommand = {
    {{"command", "hub_local_staff_directory"}, {"args", json::object()}}};

TEST(PrivateDataFolders, TheLocalDataFolderAndEveryFolderBelowAreOwnerOnly) {
  struct Case {
    std::string name;
    bool pre_existing;  // an earlier version left the folder and a subfolder 0755
  };
  for (const Case& c : {Case{"fresh", false}, Case{"left wide by an earlier run", true}}) {
    TempFolder folder("private-folders");
    // The hub the program launched writes into the folder until it ends.
    qv::test::LeftProcesses left;
    const fs::path local = folder.path() / "local";
    if (c.pre_existing) {
      fs::create_directories(local / "native-temp");
      fs::permissions(local, fs::perms(0755));
      fs::permissions(local / "native-temp", fs::perms(0755));
    }
    auto run = run_program(folder.path(), kOneCommand);
    ASSERT_EQ(run.code, 0) << c.name << run.dump();
    EXPECT_EQ(mode_of(local), 0700u) << c.name;
    ASSERT_TRUE(fs::is_directory(local / "native-temp")) << c.name;
    std::size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(local)) {
      if (!entry.is_directory() || entry.is_symlink()) continue;
      ++folders;
      EXPECT_EQ(mode_of(entry.path()), 0700u) << c.name << ": " << entry.path();
    }
    EXPECT_GE(folders, 1u) << c.name;
  }
}

TEST(PrivateDataFolders, AStartRemovesTheTrayIconFoldersOfEndedRunsOnly) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string uid = std::to_string(::getuid());

  TempFolder folder("tray-folders");
  qv::test::LeftProcesses left;
  // The icons' one place is the user's runtime folder, whatever TMPDIR says.
  const fs::path temp = folder.path() / "runtime";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms(0700));
  fs::create_directories(folder.path() / "tmp");
  const fs::path dead = temp / ("qv-tray-" + uid + "-" + std::to_string(ended));
  const fs::path live = temp / ("qv-tray-" + uid + "-" + std::to_string(::getpid()));
  const fs::path unrelated = temp / ("qv-tray-" + uid + "-notapid");
  for (const auto& dir : {dead, live, unrelated}) {
    fs::create_directories(dir);
    std::ofstream(dir / "tray-main.png") << "";
  }
  auto run = run_program(
      folder.path(), kOneCommand,
      {"XDG_RUNTIME_DIR=" + temp.string(), "TMPDIR=" + (folder.path() / "tmp").string()});
  ASSERT_EQ(run.code, 0) << run.dump();
  EXPECT_FALSE(fs::exists(dead)) << "the folder of an ended run stays";
  EXPECT_TRUE(fs::exists(live / "tray-main.png")) << "a running program's icon was removed";
  EXPECT_TRUE(fs::exists(unrelated)) << "a folder that names no process was removed";
}

}  // namespace
