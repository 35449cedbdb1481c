/*
 * Checks how paths are classified and when a file can be opened exclusively for reading, using a
 * small real tree that the fixture builds for each test and removes afterwards. The kind test
 * walks a table of names in that tree. The exclusive-open test tries the same file with no holder,
 * with a second descriptor in this process and with a child process holding it, and ends each
 * holder before the next attempt.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileInfoTest : public ::testing::Test {
 protected:
  FileInfoTest() {
    std::string pattern = (fs::temp_directory_path() / "qv-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and it creates
    // the folder under the resulting unique name.
    root_ = ::mkdtemp(pattern.data());
    std::ofstream(root_ / "file.txt") << "content";
    fs::create_directory(root_ / "folder");
    fs::create_symlink(root_ / "folder", root_ / "link-to-folder");
    fs::create_symlink(root_ / "file.txt", root_ / "link-to-file");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  }
  ~FileInfoTest() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FileInfoTest, KindsAreReadWithoutFollowingLinks) {
  struct Case {
    const char* name;
    std::optional<FileKind> kind;
    const char* code;
  };
  for (Case c :
       {Case{"file.txt", FileKind::regular, nullptr}, Case{"folder", FileKind::folder, nullptr},
        Case{"link-to-folder", FileKind::reparse_point, nullptr},
        Case{"link-to-file", FileKind::reparse_point, nullptr},
        Case{"dangling", FileKind::reparse_point, nullptr},
        Case{"missing", std::nullopt, kFileNotFound},
        Case{"file.txt/below", std::nullopt, kFileInfoFailed}}) {
    auto kind = file_kind(root_ / c.name);
    if (c.kind) {
      ASSERT_TRUE(kind.has_value()) << c.name;
      EXPECT_EQ(*kind, *c.kind) << c.name;
    } else {
      ASSERT_FALSE(kind.has_value()) << c.name;
      EXPECT_EQ(kind.error().code, c.code) << c.name;
    }
  }
}

TEST_F(FileInfoTest, ExclusiveOpenSucceedsOnlyWhileNobodyElseHoldsTheFile) {
  {
    auto fd = open_exclusive_for_reading(root_ / "file.txt");
    ASSERT_TRUE(fd.has_value()) << fd.error().detail;
    char buffer[16];
    // The 7 bytes are the whole of "content", which shows that the descriptor is readable from the
    // start.
    EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 7);
  }
  {
    // Another descriptor in this process, even read-only.
    UniqueFd other(::open((root_ / "file.txt").c_str(), O_RDONLY | O_CLOEXEC));
    auto fd = open_exclusive_for_reading(root_ / "file.txt");
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().code, kFileInUse);
  }
  {
    // Another process holding it open.
    LaunchSpec spec;
    spec.program = "/bin/sh";
    // The shell opens the file as descriptor 3 before it prints, and exec then turns the same
    // process into sleep. The kill below therefore reaches the process that holds the file.
    spec.arguments = {"-c",
                      "exec 3<'" + (root_ / "file.txt").string() + "'; echo held; exec sleep 30"};
    spec.stdout_target = OutputTarget::pipe();
    auto child = system_process_launcher().start(spec);
    ASSERT_TRUE(child.has_value());
    UniqueFd out = (*child)->take_stdout();
    char buffer[8];
    // Blocks until the child has printed, which happens only after it opened the file; without
    // this the exclusive open could run too early and succeed.
    ASSERT_GT(::read(out.get(), buffer, sizeof buffer), 0);
    auto fd = open_exclusive_for_reading(root_ / "file.txt");
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().code, kFileInUse);
    ASSERT_TRUE((*child)->kill().has_value());
    // Waiting ensures the child has ended and its descriptor is closed before the final open
    // expects success.
    ASSERT_TRUE((*child)->wait().has_value());
  }
  EXPECT_TRUE(open_exclusive_for_reading(root_ / "file.txt").has_value());
  EXPECT_EQ(open_exclusive_for_reading(root_ / "missing").error().code, kFileNotFound);
  EXPECT_EQ(open_exclusive_for_reading(root_ / "folder").error().code, kFileOpenFailed);
}

}  // namespace
}  // namespace qv::platform
