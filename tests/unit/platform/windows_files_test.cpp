// Drive letters on host folders, and opening names as NTFS matches them.
#include "platform/windows_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(DriveMap, MapsBothWays) {
  test::TempFolder folder("drives");
  fs::create_directories(folder.path() / "c" / "volumes" / "e");
  // E's folder lies inside C's, so a path below it fits both drives. The letter is given as 'e'
  // but appears as "E:" in the results.
  const DriveMap drives({{'C', folder.path() / "c"}, {'e', folder.path() / "c" / "volumes" / "e"}});
  // The expected paths are built from the canonical folder, since the temporary folder may itself
  // be reached through a link.
  const fs::path c = fs::canonical(folder.path() / "c");
  EXPECT_EQ(drives.windows_path(c), "C:\\");
  EXPECT_EQ(drives.windows_path(c / "Users" / "김민지"), "C:\\Users\\김민지");
  // The deepest drive's folder wins.
  EXPECT_EQ(drives.windows_path(c / "volumes" / "e" / "data"), "E:\\data");
  // "ex" only begins like E's folder "e", so it stays on C.
  EXPECT_EQ(drives.windows_path(c / "volumes" / "ex"), "C:\\volumes\\ex");
  EXPECT_EQ(drives.windows_path("/elsewhere"), std::nullopt);
  EXPECT_EQ(drives.windows_path("relative"), std::nullopt);

  // Either letter case and either slash work, and "." and a trailing separator are dropped. A ".."
  // is refused instead of resolved, as are an unmapped letter and a path without a drive.
  EXPECT_EQ(drives.host_path("c:\\Users\\.\\kim\\"), c / "Users" / "kim");
  EXPECT_EQ(drives.host_path("E:/data"), c / "volumes" / "e" / "data");
  EXPECT_EQ(drives.host_path("C:\\a\\..\\b"), std::nullopt);
  EXPECT_EQ(drives.host_path("D:\\a"), std::nullopt);
  EXPECT_EQ(drives.host_path("\\a"), std::nullopt);
}

TEST(WindowsFiles, OpensANameWithoutRegardToCaseAndNeverFollowsALink) {
  test::TempFolder folder("drives");
  fs::create_directories(folder.path() / "Setup");
  std::ofstream(folder.path() / "Setup" / "Release.exe") << "x";
  fs::create_symlink(folder.path() / "Setup", folder.path() / "link");
  const DriveMap drives({{'C', folder.path()}});
  auto root = open_drive_root(drives, 'c');
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind, FileKind::folder);

  auto setup = open_in_folder(root->fd.get(), "setup");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->kind, FileKind::folder);
  // The answer carries the name as stored, "Setup", not as it was asked for.
  EXPECT_EQ(final_windows_path(drives, setup->fd.get()), "C:\\Setup");
  auto release = open_in_folder(setup->fd.get(), "RELEASE.EXE");
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->kind, FileKind::regular);
  char byte = 0;
  EXPECT_EQ(::read(release->fd.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  auto link = open_in_folder(root->fd.get(), "link");
  ASSERT_TRUE(link.has_value());
  // The link points to a folder, yet it is reported as a link and not as that folder.
  EXPECT_EQ(link->kind, FileKind::reparse_point);

  auto missing = open_in_folder(root->fd.get(), "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, kFileNotFound);

  // Must come last: with both "Setup" and "SETUP" on disk, the name asked for matches two entries
  // and neither exactly, so no choice is made.
  fs::create_directories(folder.path() / "SETUP");
  auto ambiguous = open_in_folder(root->fd.get(), "setUp");
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().code, kNameAmbiguous);
}

}  // namespace
}  // namespace qv::platform
