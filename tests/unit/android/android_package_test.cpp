/*
 * Tests how the bundled adb, package and manifest are located and checked before an installation.
 * Most tests lay out a fresh temporary resource folder, spoil one thing in it and compare the
 * refusal's code and message, which tell the failing step. The manifest is derived from the very
 * bytes written as the package, so an unspoilt layout passes. Read failures that real files cannot
 * easily produce come from a file layer that wraps the system's and fails on request.
 */
#include "android/android_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/digest.h"
#include "support/temp_folder.h"

namespace qv::android {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kPackageBytes = "QV-SIM-APK-1\n{\"packageId\":\"x\"}\n";
constexpr std::string_view kPackageId = "com.quorvane.charting.demonstration.debug";

// The folders must be made first, since ofstream does not create them. Binary mode keeps the byte
// count equal to the manifest's on every platform, and the temporary stream closes at the end of
// its statement, so the file can be read straight after.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Size and digest are computed from kPackageBytes, so they follow when those bytes change. A test
// that writes another package must replace both.
json good_manifest() {
  return json{{"packageId", kPackageId},
              {"versionName", "0.3.34"},
              {"versionCode", 34},
              {"bytes", kPackageBytes.size()},
              {"sha256", common::sha256_hex(kPackageBytes)},
              {"signerSha256", std::string(64, 'a')},
              {"abi", {"arm64-v8a"}},
              {"fileName", "app.apk"},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

// folder must stay declared before resources: members are initialized in declaration order, and
// resources is built from the folder's path. Locating works while the folder is still empty,
// because the files are laid out afterwards.
struct Installation {
  test::TempFolder folder{"android-package"};
  AndroidUsbResources resources = *locate_android_resources(folder.path());

  // Writes adb, the package and the manifest (as text), each unless omitted.
  void lay_out(const std::string& manifest_text, bool adb = true, bool apk = true) {
    // Cases that are meant to pass do so with this plain text at the adb path, so the check does
    // not need a runnable program there.
    if (adb) write(resources.adb, "stand-in");
    if (apk) write(resources.apk, kPackageBytes);
    write(resources.manifest, manifest_text);
  }
};

TEST(AndroidResources, PathsLieUnderTheResourceFolder) {
  auto located = locate_android_resources(fs::path("/opt/qv"));
  ASSERT_TRUE(located);
  EXPECT_EQ(located->adb, "/opt/qv/android-installer/platform-tools/adb.exe");
  EXPECT_EQ(located->apk, "/opt/qv/paired-hub/server/android-package/app.apk");
  EXPECT_EQ(located->manifest, "/opt/qv/paired-hub/server/android-package/manifest.json");

  // Without a resource folder there is nothing to join the paths to, so locating itself fails,
  // with the full error payload.
  auto unknown = locate_android_resources(std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*unknown.error().payload, (json{{"code", "ANDROID_USB_RESOURCE_UNAVAILABLE"},
                                            {"message", "설치 리소스를 찾지 못했습니다."},
                                            {"realCustomerDataAllowed", false},
                                            {"syntheticDataOnly", true}}));
}

// Outer white space is trimmed, then exactly 64 hexadecimal digits are required and returned in
// upper case. "0x" with 62 digits has the right length but fails on the "x".
TEST(AndroidResources, NormalizesDigests) {
  const std::string upper(64, 'A');
  struct Case {
    std::string text;
    std::optional<std::string> digest;
  } cases[] = {
      {std::string(64, 'a'), upper},
      {" \t" + std::string(64, 'a') + "\n", upper},
      {"\u3000" + std::string(64, 'a'), upper},  // Unicode white space trims too
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {"0x" + std::string(62, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_sha256_hex(c.text), c.digest) << c.text;
}

TEST(AndroidResources, ChecksThePackageStepByStep) {
  // The format message stands for a manifest that cannot be read into its fields: a member
  // missing, null or of the wrong type, such as versionCode 12.0. The contract message stands for
  // well-typed members with refused values, such as versionCode 0.
  const std::string kFormat = "APK manifest 형식이 올바르지 않습니다.";
  const std::string kContract = "APK manifest 계약이 올바르지 않습니다.";
  struct Case {
    const char* name;
    // Each change is applied to a new good_manifest(), so a case differs from a passing manifest
    // only in what its function does.
    std::function<void(json&)> change;  // on the manifest
    std::string code;                   // empty: passes
    std::string message;
  } cases[] = {
      {"good", [](json&) {}, "", ""},
      {"lower-case digest with blanks",
       [](json& m) { m["sha256"] = "  " + m["sha256"].get<std::string>() + " "; }, "", ""},
      {"extra member ignored", [](json& m) { m["extra"] = json::array({nullptr}); }, "", ""},
      {"several ABIs",
       [](json& m) {
         // Other ABIs may stand beside arm64-v8a, and it need not come first.
         m["abi"] = {"x86_64", "arm64-v8a"};
       },
       "", ""},
      {"missing versionName", [](json& m) { m.erase("versionName"); },
       "ANDROID_USB_PACKAGE_INVALID", kFormat},
      {"versionCode 12.0", [](json& m) { m["versionCode"] = 12.0; }, "ANDROID_USB_PACKAGE_INVALID",
       kFormat},
      {"versionCode text", [](json& m) { m["versionCode"] = "12"; }, "ANDROID_USB_PACKAGE_INVALID",
       kFormat},
      {"negative bytes", [](json& m) { m["bytes"] = -1; }, "ANDROID_USB_PACKAGE_INVALID", kFormat},
      {"null fileName", [](json& m) { m["fileName"] = nullptr; }, "ANDROID_USB_PACKAGE_INVALID",
       kFormat},
      {"versionCode 0", [](json& m) { m["versionCode"] = 0; }, "ANDROID_USB_PACKAGE_INVALID",
       kContract},
      {"fileName case", [](json& m) { m["fileName"] = "App.apk"; }, "ANDROID_USB_PACKAGE_INVALID",
       kContract},
      {"ABI with a space", [](json& m) { m["abi"] = {"arm64-v8a "}; },
       "ANDROID_USB_PACKAGE_INVALID", kContract},
      {"headquarters id",
       [](json& m) { m["packageId"] = "com.quorvane.charting.headquarters.debug"; },
       "ANDROID_USB_PACKAGE_INVALID", kContract},
      {"id without .debug", [](json& m) { m["packageId"] = "com.quorvane.charting.demonstration"; },
       "ANDROID_USB_PACKAGE_INVALID", kContract},
      {"real customer data", [](json& m) { m["realCustomerDataAllowed"] = true; },
       "ANDROID_USB_PACKAGE_INVALID", kContract},
      {"digest of 63", [](json& m) { m["sha256"] = std::string(63, 'a'); },
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest의 SHA-256 형식이 올바르지 않습니다."},
      {"bad signer", [](json& m) { m["signerSha256"] = "signer"; }, "ANDROID_USB_PACKAGE_INVALID",
       "APK manifest의 signer SHA-256 형식이 올바르지 않습니다."},
      {"one byte more", [](json& m) { m["bytes"] = kPackageBytes.size() + 1; },
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest의 파일 크기가 실제 APK와 다릅니다."},
      {"other digest", [](json& m) { m["sha256"] = std::string(64, 'b'); },
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest의 SHA-256이 실제 APK와 다릅니다."},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no file of an earlier case can influence the next.
    Installation install;
    json manifest = good_manifest();
    c.change(manifest);
    install.lay_out(manifest.dump());
    auto checked = check_resource_apk(install.resources);
    if (c.code.empty()) {
      ASSERT_TRUE(checked) << c.name << ": " << checked.error().payload->dump();
      // The result holds the normalized digest, in upper case and without blanks, even when the
      // manifest wrote it in lower case with blanks around it.
      EXPECT_EQ(checked->sha256, *normalize_sha256_hex(common::sha256_hex(kPackageBytes)))
          << c.name;
      EXPECT_EQ(checked->signer_sha256, std::string(64, 'A')) << c.name;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    // The whole payload is compared, so a member added to or lost from the error also fails the
    // test. For "one byte more" the package has 31 bytes and the manifest claims 32, which is
    // refused for its size.
    EXPECT_EQ(*checked.error().payload, (json{{"code", c.code},
                                              {"message", c.message},
                                              {"realCustomerDataAllowed", false},
                                              {"syntheticDataOnly", true}}))
        << c.name;
  }
}

// The first case lacks both adb and the package yet is answered with the ADB code, which fixes the
// order: the bridge is looked for before the package. Bad UTF-8 and an oversized manifest count as
// unreadable, whereas a byte-order mark or trailing text counts as a wrong format.
TEST(AndroidResources, RefusesMissingFilesAndUnreadableManifests) {
  const std::string kMissing = "번들 Android APK 또는 manifest를 찾지 못했습니다.";
  struct Case {
    const char* name;
    std::string manifest_text;
    bool adb;
    bool apk;
    std::string code;
    std::string message;
  } cases[] = {
      {"nothing but a manifest", good_manifest().dump(), false, false, "ANDROID_USB_ADB_MISSING",
       "번들 ADB를 찾지 못했습니다."},
      {"no package", good_manifest().dump(), true, false, "ANDROID_USB_PACKAGE_MISSING", kMissing},
      {"byte-order mark", "\xEF\xBB\xBF" + good_manifest().dump(), true, true,
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest 형식이 올바르지 않습니다."},
      {"trailing text", good_manifest().dump() + " x", true, true, "ANDROID_USB_PACKAGE_INVALID",
       "APK manifest 형식이 올바르지 않습니다."},
      {"member twice", R"({"fileName":"app.apk","fileName":"app.apk"})", true, true,
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest 형식이 올바르지 않습니다."},
      {"not UTF-8", "{\"versionName\":\"\xFF\"}", true, true, "ANDROID_USB_PACKAGE_INVALID",
       "APK manifest를 읽지 못했습니다."},
      {"larger than a manifest can be", std::string(kManifestMaxBytes + 1, ' '), true, true,
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest를 읽지 못했습니다."},
  };
  for (const auto& c : cases) {
    Installation install;
    install.lay_out(c.manifest_text, c.adb, c.apk);
    auto checked = check_resource_apk(install.resources);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ((*checked.error().payload)["code"], c.code) << c.name;
    EXPECT_EQ((*checked.error().payload)["message"], c.message) << c.name;
  }
  // Laid out by hand because lay_out() writes a manifest in every case. A missing manifest shares
  // its message with a missing package.
  Installation no_manifest;
  write(no_manifest.resources.adb, "stand-in");
  write(no_manifest.resources.apk, kPackageBytes);
  auto checked = check_resource_apk(no_manifest.resources);
  ASSERT_FALSE(checked);
  EXPECT_EQ((*checked.error().payload)["message"], kMissing);
}

TEST(AndroidResources, HashesAPackageLargerThanOneChunk) {
  test::TempFolder folder("android-digest");
  // Three full chunks and 17 bytes, so the last read is a partial one; a digest that lost the tail
  // or began anew at each chunk would differ from the one computed in a single pass.
  std::string bytes(kPackageReadChunk * 3 + 17, 'q');
  write(folder.path() / "app.apk", bytes);
  auto digest = apk_sha256_hex(folder.path() / "app.apk");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, *normalize_sha256_hex(common::sha256_hex(bytes)));
  EXPECT_FALSE(apk_sha256_hex(folder.path() / "missing.apk"));
}

// Fails the reads of one file after `good_reads` of them succeeded, and may
// fail the question whether it exists.
class FailingFileReads : public platform::FileIoWrapper {
 public:
  // Calls that are not made to fail go on to the system's file functions, so the tests still work
  // on real files.
  explicit FailingFileReads(std::filesystem::path file)
      : FileIoWrapper(platform::system_file_io()), file_(std::move(file)) {}
  Result<platform::UniqueFd> open_for_reading(const std::filesystem::path& p,
                                              platform::Links links) override {
    auto fd = FileIoWrapper::open_for_reading(p, links);
    // read() is given only a descriptor, so the one belonging to the watched path is remembered
    // here. The path must equal file_ exactly for this to match.
    if (fd && p == file_) watched_fd_ = fd->get();
    return fd;
  }
  Result<std::size_t> read(int fd, std::span<char> into) override {
    // The counter falls only on reads of the watched file, as the descriptor is compared first.
    // With good_reads = 2 the tests see 2, then 1, and pass; the third sees 0 and fails, as do
    // those after it.
    if (fd == watched_fd_ && good_reads-- <= 0) {
      return fail(platform::kFileReadFailed, "injected");
    }
    return FileIoWrapper::read(fd, into);
  }
  Result<platform::FileStatus> status(const std::filesystem::path& p,
                                      platform::Links links) override {
    if (p == file_ && status_fails) return fail(platform::kFileInfoFailed, "injected");
    return FileIoWrapper::status(p, links);
  }
  int good_reads = 0;
  bool status_fails = false;

 private:
  std::filesystem::path file_;
  // No open file has descriptor -1, so no read fails before the watched file has been opened.
  int watched_fd_ = -1;
};

TEST(AndroidResources, AFileThatCannotBeReadIsRefusedAsItsStepSays) {
  const std::string kMissing = "번들 Android APK 또는 manifest를 찾지 못했습니다.";
  struct Case {
    const char* name;
    // A function rather than a path, because each case has its own temporary folder and the paths
    // are known only once it exists.
    std::function<std::filesystem::path(const AndroidUsbResources&)> file;
    // Has no bearing where status_fails is set: the expected "missing" codes show that the check
    // stops at the file's information, before reading.
    int good_reads;
    bool status_fails;
    std::string code;
    std::string message;
  } cases[] = {
      {"the manifest's first read", [](const auto& r) { return r.manifest; }, 0, false,
       "ANDROID_USB_PACKAGE_INVALID", "APK manifest를 읽지 못했습니다."},
      {"the package's first read", [](const auto& r) { return r.apk; }, 0, false,
       "ANDROID_USB_PACKAGE_INVALID", "번들 Android APK를 읽지 못했습니다."},
      {"the package's read after its first chunks", [](const auto& r) { return r.apk; }, 2, false,
       "ANDROID_USB_PACKAGE_INVALID", "번들 Android APK를 읽지 못했습니다."},
      {"the package's information", [](const auto& r) { return r.apk; }, 0, true,
       "ANDROID_USB_PACKAGE_MISSING", kMissing},
      {"the bridge's information", [](const auto& r) { return r.adb; }, 0, true,
       "ANDROID_USB_ADB_MISSING", "번들 ADB를 찾지 못했습니다."},
  };
  for (const auto& c : cases) {
    Installation install;
    // Longer than three chunks, so two successful chunk reads cannot finish it and the third is
    // still there to fail.
    const std::string package(kPackageReadChunk * 3 + 5, 'p');
    json manifest = good_manifest();
    manifest["bytes"] = package.size();
    manifest["sha256"] = common::sha256_hex(package);
    install.lay_out(manifest.dump());
    // Must follow lay_out(), which writes the short kPackageBytes to the same path; in the other
    // order the package would no longer match the size and digest set above.
    write(install.resources.apk, package);
    // The same files pass with the ordinary file layer first, so the refusal below can come only
    // from the injected failure.
    ASSERT_TRUE(check_resource_apk(install.resources)) << c.name;
    FailingFileReads io(c.file(install.resources));
    io.good_reads = c.good_reads;
    io.status_fails = c.status_fails;
    auto checked = check_resource_apk(install.resources, io);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ((*checked.error().payload)["code"], c.code) << c.name;
    EXPECT_EQ((*checked.error().payload)["message"], c.message) << c.name;
  }
}

}  // namespace
}  // namespace qv::android
