/*
 * Checks where the program looks for its data, temporary, runtime, profile, working and executable
 * folders as the environment changes. A scoped helper sets or unsets a variable and puts the old
 * value back, so tests do not affect one another. The runtime-folder test is the most involved: it
 * prepares different states on disk and expects a folder that only its owner can use, or an error.
 * Environment and working folder belong to the whole process, so these tests must not run in
 * parallel threads.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace qv::platform {
namespace {

// Nested uses of one variable unwind in reverse order, each restoring what it found, including
// "not set". name_ must be declared before old_, because old_ is initialised by looking name_ up.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(environment_variable(name_)) {
    (void)set_environment_variable(name_, value);
  }
  ~ScopedVariable() { (void)set_environment_variable(name_, old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(KnownFolders, LocalAppDataFollowsXdgDataHomeElseHome) {
  ScopedVariable home("HOME", "/home/tester");
  {
    ScopedVariable xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(*local_app_data_folder(), "/data/xdg");
  }
  // Unset, empty and relative values are treated alike: each falls back to the folder below HOME.
  for (std::optional<std::string> ignored :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/data"}}) {
    ScopedVariable xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(*local_app_data_folder(), "/home/tester/.local/share");
  }
  EXPECT_EQ(*user_profile_folder(), "/home/tester");
}

TEST(KnownFolders, TemporaryFolderFollowsAnAbsoluteTmpdirElseTmp) {
  for (const auto& [value, expected] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"/scratch/tmp", "/scratch/tmp"},
           {std::nullopt, "/tmp"},
           {"", "/tmp"},
           {"rel", "/tmp"}}) {
    ScopedVariable tmpdir("TMPDIR", value);
    EXPECT_EQ(temporary_folder(), expected) << value.value_or("(unset)");
  }
}

TEST(KnownFolders, WorkingFolderIsTheProcesssOwn) {
  qv::test::TempFolder temp("working-folder");
  const auto before = working_folder();
  ASSERT_TRUE(before);
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);
  const auto inside = working_folder();
  // The old folder is restored before anything is asserted, because a failing ASSERT returns at
  // once and would leave later tests in the temporary folder.
  ASSERT_EQ(::chdir(before->c_str()), 0);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, std::filesystem::canonical(temp.path()));
}

TEST(KnownFolders, RuntimeFolderIsXdgRuntimeDirElseAnOwnerOnlyFolderOfTheUsersOwn) {
  qv::test::TempFolder temp("runtime-folder");
  // Both variables point into the test's own folder, so the fallback never touches the real user's
  // data.
  ScopedVariable tmpdir("TMPDIR", temp.path().string());
  ScopedVariable data("XDG_DATA_HOME", (temp.path() / "data").string());
  {
    ScopedVariable xdg("XDG_RUNTIME_DIR", "/run/user/tester");
    EXPECT_EQ(*user_runtime_folder(), "/run/user/tester");
  }
  ScopedVariable xdg("XDG_RUNTIME_DIR", std::nullopt);
  const std::filesystem::path expected = temp.path() / "data" / "qv-runtime";
  // What another account could make in the shared temp folder first.
  const std::filesystem::path shared = temp.path() / ("qv-runtime-" + std::to_string(::getuid()));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"missing: created", [] {}, true},
      {"another account's folder in the temp folder",
       [&] {
         std::filesystem::create_directory(shared);
         // Permissions are set in a separate step because the process's umask can remove bits when
         // a folder is created.
         std::filesystem::permissions(shared, std::filesystem::perms(0777));
       },
       true},
      {"already owner-only",
       [&] {
         std::filesystem::create_directory(expected);
         std::filesystem::permissions(expected, std::filesystem::perms(0700));
       },
       true},
      {"open to others",
       [&] {
         std::filesystem::create_directory(expected);
         // An existing folder that others can enter is refused, not quietly tightened, since its
         // content may already have been reached.
         std::filesystem::permissions(expected, std::filesystem::perms(0755));
       },
       false},
      {"a link to an owner-only folder",
       [&] {
         std::filesystem::create_directory(temp.path() / "elsewhere");
         std::filesystem::permissions(temp.path() / "elsewhere", std::filesystem::perms(0700));
         std::filesystem::create_directory_symlink(temp.path() / "elsewhere", expected);
       },
       false},
      {"a file", [&] { std::ofstream(expected) << "x"; }, false},
  };
  for (const auto& c : cases) {
    // Clears what earlier cases left behind, so each one starts with an empty data folder and only
    // its own preparation.
    std::filesystem::remove_all(temp.path() / "data");
    std::filesystem::create_directory(temp.path() / "data");
    std::filesystem::remove_all(shared);
    std::filesystem::remove_all(temp.path() / "elsewhere");
    c.prepare();
    auto folder = user_runtime_folder();
    if (!c.usable) {
      ASSERT_FALSE(folder.has_value()) << c.name;
      EXPECT_EQ(folder.error().code, kKnownFolderUnavailable) << c.name;
      continue;
    }
    ASSERT_TRUE(folder.has_value()) << c.name << ": " << folder.error().detail;
    EXPECT_EQ(*folder, expected) << c.name;
    struct stat st {};
    // lstat does not follow links, so a link to a suitable folder could not pass as the folder
    // itself.
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
  }
}

TEST(KnownFolders, UserProfileFallsBackToTheAccount) {
  // With HOME unset the path has to come from the user's account entry, so only its form is
  // checked and not a fixed value.
  ScopedVariable home("HOME", std::nullopt);
  auto profile = user_profile_folder();
  ASSERT_TRUE(profile.has_value());
  EXPECT_TRUE(profile->is_absolute());
}

TEST(KnownFolders, ExecutableAndResourceFolder) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->filename(), "unit_platform_tests");
  EXPECT_EQ(*resource_folder(), exe->parent_path());
}

}  // namespace
}  // namespace qv::platform
