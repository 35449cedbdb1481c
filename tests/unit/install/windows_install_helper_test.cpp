// Paths proven on open handles, file verification and the uninstall
// registration, on a drive C whose folder is a test's temporary folder.
#include "install/windows_install_helper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/digest.h"
#include "config/app_config.h"
#include "install/install_codes.h"
#include "support/install_plan_fixture.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates missing parent folders first, because opening a stream does not. The temporary stream
// closes at the end of the statement, so the bytes are written before a test reads them.
void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct DriveC {
  // Declared first because c and drives are both built from its path.
  test::TempFolder folder{"install-paths"};
  fs::path c = folder.path() / "c";
  platform::DriveMap drives{{{'C', folder.path() / "c"}}};

  DriveC() {
    fs::create_directories(c / "setup" / "work");
    write_file(c / "setup" / "release.exe", "installer");
    write_file(c / "setup" / "work" / "a.txt", "a");
    write_file(c / "setup" / "linked-a.txt", "x");
    // Gives one file two names. The file is ordinary in every other way, so the linked-a.txt row
    // is refused for its second name alone.
    fs::create_hard_link(c / "setup" / "linked-a.txt", c / "setup" / "linked-b.txt");
    // Both links lead to entries that are accepted under their direct paths, so their rows show
    // that the link itself is refused, in the middle of a path as well as at its end.
    fs::create_directory_symlink(c / "setup" / "work", c / "setup" / "junction");
    fs::create_symlink(c / "setup" / "release.exe", c / "setup" / "release-link.exe");
  }
};

std::string code_of(const Result<HeldPath>& result) { return result ? "ok" : result.error().code; }

// Two kinds of refusal are kept apart: a path whose form or entries are not allowed, and one that
// is well formed but leads to nothing, such as a drive without a mapping. A single dot, a doubled
// separator and a trailing separator are accepted, but ".." is refused even where it leads back to
// the same folder. Windows drops trailing dots and spaces from names and treats aux as a device
// even with an extension, so such names could reach something else.
TEST(OpenCheckedPath, ProvesEachNameOnItsHandle) {
  DriveC drive;
  const struct {
    const char* path;
    // The kind the last name must have. Both mix-ups are in the table: a folder opened as a file
    // and a file opened as a folder.
    bool folder;
    const char* code;
  } cases[] = {
      {"C:\\setup\\work", true, "ok"},
      {"C:\\setup\\.\\work", true, "ok"},
      {"C:\\setup\\\\work\\", true, "ok"},
      {"c:\\SETUP\\Work", true, "ok"},  // another letter case than on disk
      {"C:\\setup\\release.exe", false, "ok"},
      {"C:\\setup\\work\\a.txt", false, "ok"},
      {"C:\\", true, kInstallPathUnsafe},  // shorter than 4 bytes
      {"C:", true, kInstallPathUnsafe},
      {"C:/setup/work", true, kInstallPathUnsafe},
      {"C:\\setup\\\"work\"", true, kInstallPathUnsafe},
      {"\\\\server\\share\\work", true, kInstallPathUnsafe},
      {"C:\\setup\\..\\setup\\work", true, kInstallPathUnsafe},
      {"C:\\setup\\work \\a.txt", false, kInstallPathUnsafe},
      {"C:\\setup\\work.\\a.txt", false, kInstallPathUnsafe},
      {"C:\\setup\\aux.txt", false, kInstallPathUnsafe},
      {"C:\\setup\\work\x01", true, kInstallPathUnsafe},
      {"C:\\setup\\junction\\a.txt", false, kInstallPathUnsafe},
      {"C:\\setup\\junction", true, kInstallPathUnsafe},
      {"C:\\setup\\release-link.exe", false, kInstallPathUnsafe},
      {"C:\\setup\\linked-a.txt", false, kInstallPathUnsafe},
      {"C:\\setup\\work", false, kInstallPathUnsafe},
      {"C:\\setup\\release.exe", true, kInstallPathUnsafe},
      {"C:\\setup\\missing", true, kInstallFileUnavailable},
      {"C:\\missing\\a.txt", false, kInstallFileUnavailable},
      {"D:\\setup", true, kInstallFileUnavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(open_checked_path(drive.drives, c.path, c.folder)), c.code) << c.path;
  }
}

TEST(OpenCheckedPath, HoldsEveryFolderAndAReadableFile) {
  DriveC drive;
  auto held = open_checked_path(drive.drives, "C:\\setup\\work\\a.txt", false);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->folders.size(), 3u);  // C:\, setup, work
  // Renamed after it was proven, the held file is still the one read.
  fs::rename(drive.c / "setup" / "work" / "a.txt", drive.c / "setup" / "work" / "b.txt");
  // Checks through the held handle with the expected size 1 and the digest of "a". The old name no
  // longer exists, so opening the path again would fail here.
  EXPECT_TRUE(verify_open_file(platform::system_file_io(), held->entry.get(), 1,
                               common::sha256_hex(std::string_view("a"))));
}

// The size must match exactly in both directions, and the digest character by character.
TEST(VerifyOpenFile, SizeAndDigest) {
  DriveC drive;
  // Far larger than the 65,536 bytes expected in the last part of the test, so a check that stops
  // early can be told from one that reads to the end.
  const std::string body(200'000, 'z');
  write_file(drive.c / "big.bin", body);
  const auto digest = common::sha256_hex(body);
  const struct {
    const char* name;
    std::uint64_t bytes;
    std::string sha256;
    const char* code;
  } cases[] = {
      {"the right file", body.size(), digest, "ok"},
      {"one byte longer than expected", body.size() - 1, digest, kInstallFileMismatch},
      {"one byte shorter than expected", body.size() + 1, digest, kInstallFileMismatch},
      {"another digest", body.size(), std::string(64, '0'), kInstallFileMismatch},
      {"the digest in upper case", body.size(),
       [&] {
         // The same digest in other letters. It is still refused, so callers must supply lower
         // case, the form sha256_hex gives.
         std::string upper = digest;
         for (char& ch : upper)
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         // Each character went through unsigned char first, because toupper is undefined for
         // negative values other than EOF.
         return upper;
       }(),
       kInstallFileMismatch},
  };
  for (const auto& c : cases) {
    // Opened again for each row, so no row depends on where an earlier one left the handle's read
    // position.
    auto held = open_checked_path(drive.drives, "C:\\big.bin", false);
    ASSERT_TRUE(held.has_value());
    auto result =
        verify_open_file(platform::system_file_io(), held->entry.get(), c.bytes, c.sha256);
    EXPECT_EQ(result ? "ok" : result.error().code, c.code) << c.name;
  }
  // A file that grows past its size is refused before its last chunk is read.
  struct CountingIo : platform::FileIoWrapper {
    using FileIoWrapper::FileIoWrapper;
    int reads = 0;
    // Counts the call and passes it on, so the check works on the file's real bytes.
    Result<std::size_t> read(int fd, std::span<char> into) override {
      ++reads;
      return FileIoWrapper::read(fd, into);
    }
  } io(platform::system_file_io());
  auto held = open_checked_path(drive.drives, "C:\\big.bin", false);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(verify_open_file(io, held->entry.get(), 65'536, digest));
  // The first read stays within the expected 65,536 bytes and the second passes them, which ends
  // the check. Reading all 200,000 bytes in such steps would take more calls; a refusal from a
  // size lookup alone would take none.
  EXPECT_EQ(io.reads, 2);
}

// The list is damaged in its second entry only, so the first file is opened and verified each time
// before the failure.
TEST(VerifyInstalledFiles, FirstFailureWins) {
  DriveC drive;
  write_file(drive.c / "app" / "quorvane-charting-demo.exe", "exe");
  write_file(drive.c / "app" / "resources" / "data.bin", "data");
  // The listed paths are relative and use forward slashes, while the installation folder is a
  // Windows path; the function has to join the two forms.
  std::vector<InstalledFile> files{
      {"quorvane-charting-demo.exe", 3, common::sha256_hex(std::string_view("exe"))},
      {"resources/data.bin", 4, common::sha256_hex(std::string_view("data"))}};
  auto held = verify_installed_files(drive.drives, "C:\\app", files);
  ASSERT_TRUE(held.has_value());
  // One held path for each file, returned to the caller, so the verified files stay open after the
  // call.
  EXPECT_EQ(held->size(), 2u);
  files[1].sha256 = std::string(64, '0');
  auto mismatch = verify_installed_files(drive.drives, "C:\\app", files);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code, kInstallFileMismatch);
  // The wrong digest from the step before is still there. The missing file is reported instead,
  // because a file has to be opened before it can be compared.
  files[1].path = "resources/missing.bin";
  EXPECT_EQ(verify_installed_files(drive.drives, "C:\\app", files).error().code,
            kInstallFileUnavailable);
}

// A null registration leaves the member out altogether, which stands for a machine where the
// program was never registered.
platform::SimulatedMachine machine_with(const json& registration) {
  json document = {{"schema", "QV-SIMULATED-MACHINE-1"}, {"windowsFolder", "/nonexistent"}};
  if (!registration.is_null()) document["uninstallRegistration"] = registration;
  return platform::SimulatedMachine(document, "/nonexistent/machine.json");
}

// The location is stored as given, so rows write the quotes themselves and can leave them out or
// misplace them.
json registration(std::string location, std::string binary = "quorvane-charting-demo.exe") {
  return json{{"installLocation", std::move(location)}, {"mainBinaryName", std::move(binary)}};
}

// The registered location must be a non-empty folder in one pair of quotes with no quote inside. A
// location that breaks this counts as no registration, while a main binary name in other letters
// is a mismatch. The identifier matters too: the headquarters one is refused although the
// registration is good.
TEST(UninstallRegistration, ReadsTheInstallationFolder) {
  const std::string demo(config::kDemoApplicationIdentifier);
  const struct {
    const char* name;
    json registration;
    std::string identifier;
    const char* code;
  } cases[] = {
      {"a quoted folder", registration("\"C:\\app\""), demo, "ok"},
      {"the headquarters identifier", registration("\"C:\\app\""),
       std::string(config::kHeadquartersApplicationIdentifier), kInstallProductInvalid},
      {"no registration", json(nullptr), demo, kInstallRegistrationRequired},
      {"a folder without quotes", registration("C:\\app"), demo, kInstallRegistrationRequired},
      {"an empty pair of quotes", registration("\"\""), demo, kInstallRegistrationRequired},
      {"a quote inside", registration("\"C:\\a\"pp\""), demo, kInstallRegistrationRequired},
      {"an empty location", registration(""), demo, kInstallRegistrationRequired},
      {"a location over the registry's limit",
       registration("\"C:\\" + std::string(32'770, 'a') + "\""), demo,
       kInstallRegistrationRequired},
      {"a main binary in other case", registration("\"C:\\app\"", "Quorvane-Charting-Demo.exe"),
       demo, kInstallRegistrationMismatch},
      {"an empty main binary", registration("\"C:\\app\"", ""), demo, kInstallRegistrationRequired},
  };
  for (const auto& c : cases) {
    auto folder = read_registration(machine_with(c.registration), c.identifier);
    EXPECT_EQ(folder ? "ok" : folder.error().code, std::string(c.code)) << c.name;
    if (folder) {
      // The quotes are removed: the registered "C:\app" with its quotes has eight characters and
      // the returned folder six.
      EXPECT_EQ(*folder, "C:\\app");
    }
  }
}

// Compares the running program, the registration and the plan. Neither the other folder nor the
// helper in the app folder exists on disk, yet both rows expect a mismatch, so the comparison
// comes before the file is opened. A work folder inside the installation is refused as well.
TEST(UninstallRegistration, CheckRegistration) {
  DriveC drive;
  // The accepted rows need this file, because the check also opens the executable.
  write_file(drive.c / "app" / "quorvane-charting-demo.exe", "exe");
  const std::string demo(config::kDemoApplicationIdentifier);
  const auto machine = machine_with(registration("\"C:\\app\""));
  auto plan_value =
      common::parse_strict(test::valid_plan_json().dump(), common::ReadLimits{1 << 20});
  const InstallPlan plan = *read_install_plan(*plan_value);
  // Captures the plan by reference but changes a copy, so the rows that use plan directly are not
  // affected.
  const auto with = [&](auto change) {
    InstallPlan p = plan;
    change(p);
    return p;
  };
  const struct {
    const char* name;
    std::string executable;
    InstallPlan plan;
    const char* code;
  } cases[] = {
      {"the installed program", "C:\\app\\quorvane-charting-demo.exe", plan, "ok"},
      {"drive letter and separators written otherwise", "c:\\app\\\\quorvane-charting-demo.exe",
       plan, "ok"},
      {"forward slashes", "C:/app/quorvane-charting-demo.exe", plan, kInstallPathUnsafe},
      {"a program outside the installation", "C:\\other\\quorvane-charting-demo.exe", plan,
       kInstallRegistrationMismatch},
      {"a program of another name", "C:\\app\\qv-update-helper.exe", plan,
       kInstallRegistrationMismatch},
      {"a work folder inside the installation", "C:\\app\\quorvane-charting-demo.exe",
       with([](InstallPlan& p) { p.work_directory = "C:\\app\\updates\\installation-x"; }),
       kInstallRegistrationMismatch},
      {"the main binary only in a subfolder", "C:\\app\\quorvane-charting-demo.exe",
       with([](InstallPlan& p) { p.installed_files[0].path = "bin/quorvane-charting-demo.exe"; }),
       kInstallExecutableMissing},
  };
  for (const auto& c : cases) {
    // The machine and the drive map are the same for every row; only the executable's path and the
    // plan vary.
    auto folder = check_registration(machine, drive.drives, c.executable, c.plan, demo);
    EXPECT_EQ(folder ? "ok" : folder.error().code, std::string(c.code)) << c.name;
  }
  // Registered, but the executable is not on disk.
  fs::remove(drive.c / "app" / "quorvane-charting-demo.exe");
  // The same arguments as the first accepted row. Only the file is gone, so the code changes from
  // a match to kInstallFileUnavailable.
  auto missing =
      check_registration(machine, drive.drives, "C:\\app\\quorvane-charting-demo.exe", plan, demo);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, kInstallFileUnavailable);
}

}  // namespace
}  // namespace qv::install
