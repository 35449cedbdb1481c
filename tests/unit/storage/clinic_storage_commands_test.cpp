/*
 * Checks that read_file_range returns exactly the bytes asked for, or else the error code its
 * caller passed in. A table of ranges runs against one small file on one open descriptor, and a
 * last call swaps in a file layer whose seek fails.
 */
#include "storage/clinic_storage_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A seek that fails, for the one case a real file cannot show.
class FailingSeek : public platform::FileIoWrapper {
 public:
  FailingSeek() : FileIoWrapper(platform::system_file_io()) {}
  // This code differs from the caller's, so the test can tell that it was replaced.
  Result<void> set_position(int, std::uint64_t) override { return fail("FILE_READ_FAILED", "seek"); }
};

TEST(ReadFileRangeTest, ReadsExactlyTheRangeOrAnswersTheCallersCode) {
  const fs::path folder = make_temp_folder("range");
  // Twelve bytes: offset 4 with length 3 gives "234".
  write_text(folder / "installer.exe", "MZ0123456789");
  const int fd = ::open((folder / "installer.exe").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const struct {
    const char* name;
    std::uint64_t size, offset, length;
    std::optional<std::string> bytes;  // nothing: the caller's code
  } cases[] = {
      {"the head", 12, 0, 2, "MZ"},
      {"a middle range", 12, 4, 3, "234"},
      {"up to the end", 12, 10, 2, "89"},
      {"length 0 at the end", 12, 12, 0, ""},
      {"one byte past the end", 12, 12, 1, std::nullopt},
      {"offset past the size", 12, 13, 0, std::nullopt},
      {"a range that wraps", 12, 2, UINT64_MAX, std::nullopt},
      // The size the caller took is larger than the file now is.
      {"a file that ends early", 20, 8, 8, std::nullopt},
  };
  // In the wrapping case 2 + UINT64_MAX comes to 1, which is below 12, so a bound checked by plain
  // addition would accept it.
  for (const auto& c : cases) {
    auto read = read_file_range(fd, c.size, c.offset, c.length, "INSTALLER_READ_FAILED");
    if (c.bytes) {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().code, "INSTALLER_READ_FAILED") << c.name;
    }
  }
  FailingSeek failing;
  set_storage_file_io_for_testing(&failing);
  auto refused = read_file_range(fd, 12, 2, 2, "INSTALLER_READ_FAILED");
  // Put back before the ASSERT can return and leave a pointer to a dead local.
  set_storage_file_io_for_testing(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "INSTALLER_READ_FAILED");
  ::close(fd);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv::storage
