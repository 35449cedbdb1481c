#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace qv::platform {
namespace {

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
  for (std::optional<std::string> ignored :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/data"}}) {
    ScopedVariable xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(*local_app_data_folder(), "/home/tester/.local/share");
  }
  EXPECT_EQ(*user_profile_folder(), "/home/tester");
}

TEST(KnownFolders, UserProfileFallsBackToTheAccount) {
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
