// A simulated machine for a release install with real processes: drive C on
// a temporary folder, the program installed as C:\app\quorvane-charting-demo.exe
// (a copy of `program`) and registered there, the machine's image runner in
// System32, a release (the program with a mark of its new version and a data
// file) and an installer signed at test time that writes the release's files,
// and the plan that names them all. The test process adopts orphaned
// processes (a child subreaper), so the helper that outlives the program can
// be awaited and its exit code read.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/digest.h"
#include "support/install_plan_fixture.h"
#include "support/signed_installer.h"
#include "support/simulated_machine.h"
#include "support/temp_folder.h"

namespace qv::test {

struct ReleaseInstallMachine {
  TempFolder folder{"release-install"};
  std::filesystem::path c = folder.path() / "c";
  std::filesystem::path app = c / "app";
  std::filesystem::path program = app / "quorvane-charting-demo.exe";
  std::filesystem::path release = folder.path() / "release";
  std::filesystem::path work = c / "qv" / "updates" / ("installation-" + kPreparationId);
  std::filesystem::path system32 = folder.path() / "windows" / "System32";
  std::filesystem::path machine_file = folder.path() / "machine.json";
  std::filesystem::path events = folder.path() / "events.jsonl";
  nlohmann::json plan = valid_plan_json();
  // The simulated installer's payload (sim/standins/image_runner.cpp).
  nlohmann::json installer_payload;
  nlohmann::json machine;

  explicit ReleaseInstallMachine(const std::filesystem::path& source_program) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto& f : {app, release / "resources", work, system32 / "CodeSigningTrust"}) {
      fs::create_directories(f);
    }
    fs::copy_file(source_program, program);
    fs::create_symlink(fs::path(QV_BIN_DIR) / "sim" / "windows" / "System32" / "qv-image-runner",
                       system32 / "qv-image-runner");
    std::ofstream(release / "quorvane-charting-demo.exe", std::ios::binary)
        << file_bytes(source_program) << "\nrelease 1.4.0\n";
    fs::permissions(release / "quorvane-charting-demo.exe", fs::perms::owner_all);
    std::ofstream(release / "resources" / "app.dat") << "release data";
    installer_payload = {{"exitCode", 0}, {"files", json::array()}};
    plan["installedFiles"] = json::array();
    for (const char* path : {"quorvane-charting-demo.exe", "resources/app.dat"}) {
      const std::string bytes = file_bytes(release / path);
      plan["installedFiles"].push_back(
          {{"path", path}, {"bytes", bytes.size()}, {"sha256", common::sha256_hex(bytes)}});
      installer_payload["files"].push_back({{"path", path}, {"source", (release / path).string()}});
    }
    machine = json{
        {"schema", "QV-SIMULATED-MACHINE-1"},
        {"windowsFolder", (folder.path() / "windows").string()},
        {"eventLog", events.string()},
        {"volumes", json::array({json{{"driveLetter", "C"},
                                      {"mountFolder", c.string()},
                                      {"volumeId", kSimulatedVolumeE},
                                      {"persistentId", "c"},
                                      {"fileSystem", "NTFS"},
                                      {"driveType", 3}}})},
        {"uninstallRegistration",
         {{"installLocation", "\"C:\\app\""}, {"mainBinaryName", "quorvane-charting-demo.exe"}}}};
  }

  // Signs the installer of the payload as "signer" of `signing`, trusts its
  // root, completes the plan and writes the machine file.
  void sign_installer(TestSigning& signing) {
    namespace fs = std::filesystem;
    const fs::path unsigned_file = folder.path() / "installer-unsigned.exe";
    const fs::path installer = c / "qv" / "updates" / (kJobId + ".exe");
    std::ofstream(unsigned_file, std::ios::binary) << installer_image(installer_payload.dump());
    signing.sign("signer", unsigned_file, installer);
    fs::copy_file(signing.folder() / "root.pem", system32 / "CodeSigningTrust" / "root.pem");
    fs::copy_file(signing.folder() / "root.crl.pem",
                  system32 / "CodeSigningTrust" / "root.crl.pem");
    const std::string bytes = file_bytes(installer);
    plan["expectedBytes"] = bytes.size();
    plan["expectedSha256"] = common::sha256_hex(bytes);
    plan["expectedSignerSha256"] = signing.certificate_sha256("signer");
    std::ofstream(machine_file) << machine.dump();
  }

  // "state/code" of the result journal in `at` (the work folder when empty);
  // "none" without one.
  std::string journal(const std::filesystem::path& at = {}) const {
    const auto file = (at.empty() ? work : at) / "installation-result.json";
    if (!std::filesystem::exists(file)) return "none";
    auto value = nlohmann::json::parse(file_bytes(file), nullptr, false);
    if (!value.is_object()) return "unreadable";
    return value.value("state", "?") + "/" + value.value("code", "?");
  }

  // The image runner's events: one per installer run.
  std::vector<nlohmann::json> installer_runs() const {
    std::ifstream in(events);
    std::vector<nlohmann::json> runs;
    for (std::string line; std::getline(in, line);) {
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event.value("source", "") == "qv-image-runner") {
        runs.push_back(event);
      }
    }
    return runs;
  }

  // Waits (at most `limit`) for every process adopted or started by this one;
  // the exit code of the install helper among them (-1 when none ended here).
  static int reap_all(std::chrono::seconds limit = std::chrono::seconds(180)) {
    int helper = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG) != 0) break;
      if (info.si_pid == 0) {
        if (std::chrono::steady_clock::now() >= end) {
          ADD_FAILURE() << "a process left behind still runs";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::ifstream comm("/proc/" + std::to_string(info.si_pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      int raw = 0;
      ::waitpid(info.si_pid, &raw, 0);
      // The name a zombie keeps is the first 15 bytes of its executable's.
      if (name.starts_with("qv-update-helpe")) helper = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return helper;
  }
};

// A test suite whose installers are signed by one signer made once for the
// suite (key generation is slow).
class ReleaseSigningSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder("release-install-pki");
    signing_ = new TestSigning(folder_->path() / "pki");
    signing_->make_signer("signer");
    signing_->make_crl();
  }
  static void TearDownTestSuite() {
    delete signing_;
    delete folder_;
  }
  static TestSigning& signing() { return *signing_; }

 private:
  static inline TempFolder* folder_ = nullptr;
  static inline TestSigning* signing_ = nullptr;
};

}  // namespace qv::test
