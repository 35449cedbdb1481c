// Current-user data protection: blobs open only with the same user's key and
// the same entropy; the key file is the user's alone.
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(DataProtection, ABlobOpensOnlyWithItsUsersKeyAndItsEntropy) {
  test::TempFolder temp("protect");
  // Two key files stand for two users of the same machine.
  DataProtection user_a(temp.path() / "a" / "qv-data-protection" / "current-user.key");
  DataProtection user_b(temp.path() / "b" / "qv-data-protection" / "current-user.key");
  const std::string plain = "{\"note\":\"두피 관리\"}";
  auto blob = user_a.protect(plain, "QV-EDIT-ENTROPY1/workspace-1");
  ASSERT_TRUE(blob) << blob.error().detail;
  EXPECT_EQ(blob->find("두피"), std::string::npos);
  // The overhead is 29 bytes whatever the text: the 24 UTF-8 bytes here make a blob of 53.
  EXPECT_EQ(blob->size(), 1 + 12 + plain.size() + 16);

  auto opened = user_a.unprotect(*blob, "QV-EDIT-ENTROPY1/workspace-1");
  ASSERT_TRUE(opened) << opened.error().detail;
  EXPECT_EQ(*opened, plain);

  // A second object over the same key file (the next start of the program).
  DataProtection user_a_again(user_a.key_file());
  EXPECT_EQ(user_a_again.unprotect(*blob, "QV-EDIT-ENTROPY1/workspace-1").value_or(""), plain);

  // Makes user B's key, since protecting is what creates it. Without this the case of another user
  // would fail for lack of a key and not because the key is wrong.
  ASSERT_TRUE(user_b.protect("x", "y"));
  std::string damaged = *blob;
  // Flips one bit in the middle and leaves the length alone.
  damaged[damaged.size() / 2] ^= 1;
  const struct {
    const char* name;
    DataProtection& who;
    std::string blob;
    std::string entropy;
  } refused[] = {
      {"another workspace", user_a, *blob, "QV-EDIT-ENTROPY1/workspace-2"},
      {"no entropy", user_a, *blob, ""},
      {"another user", user_b, *blob, "QV-EDIT-ENTROPY1/workspace-1"},
      {"damaged", user_a, damaged, "QV-EDIT-ENTROPY1/workspace-1"},
      {"cut short", user_a, blob->substr(0, blob->size() - 1), "QV-EDIT-ENTROPY1/workspace-1"},
      {"empty", user_a, "", "QV-EDIT-ENTROPY1/workspace-1"},
  };
  for (const auto& r : refused) {
    auto result = r.who.unprotect(r.blob, r.entropy);
    ASSERT_FALSE(result) << r.name;
    // Wrong entropy, wrong key and damage share one code, so the caller cannot tell them apart.
    EXPECT_EQ(result.error().code, kDataProtectionFailed) << r.name;
  }
}

TEST(DataProtection, TheKeyFileIsOwnerOnlyAndMadeOnlyToProtect) {
  test::TempFolder temp("protect");
  const fs::path folder = temp.path() / "local" / "qv-data-protection";
  DataProtection protection(folder / "current-user.key");
  // At 40 bytes the blob is longer than the overhead of 29, but with no key file the answer is
  // that the key is unavailable. Opening must not create a key, so the folder stays absent.
  auto opened = protection.unprotect(std::string(40, '\x01'), "e");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, kDataProtectionKeyUnavailable);
  EXPECT_FALSE(fs::exists(folder));

  ::umask(0);  // even a permissive umask leaves the key private
  auto blob = protection.protect("x", "e");
  ::umask(022);
  ASSERT_TRUE(blob);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "current-user.key").c_str(), &st), 0);
  // The mask leaves the permission bits, without the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The key is the folder's one entry, so making it leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DataProtection, AFileThatIsNoKeyIsRefusedNotReplaced) {
  test::TempFolder temp("protect");
  const fs::path key = temp.path() / "current-user.key";
  // Five bytes, where a key file has 32. Replacing it could make blobs of an earlier key
  // unreadable, so it has to stay as it is.
  std::ofstream(key) << "short";
  DataProtection protection(key);
  auto blob = protection.protect("x", "e");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().code, kDataProtectionKeyUnavailable);
  std::ifstream in(key);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");

  fs::remove(key);
  // The link's target does not exist; protecting must fail and not create a key through the link.
  fs::create_symlink(temp.path() / "elsewhere.key", key);
  EXPECT_FALSE(DataProtection(key).protect("x", "e"));
}

}  // namespace
}  // namespace qv::platform
