// The settling of noted install attempts at start-up, on a simulated machine
// with the program installed as C:\app\quorvane-charting-demo.exe: which
// journals are settled, how, and what stays untouched.
#include "install/committed_attempts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config/app_config.h"
#include "install/install_journals.h"
#include "support/release_install_machine.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kProgramImage = "C:\\app\\quorvane-charting-demo.exe";

struct NotedAttempt : test::ReleaseInstallMachine {
  fs::path local = folder.path() / "local";
  install::InstallPlan parsed;

  NotedAttempt() : ReleaseInstallMachine(fs::path(QV_BIN_DIR) / "qv-install-ipc-peer") {
    std::ofstream(machine_file) << machine.dump();
    parsed = *install::read_install_plan(plan);
    EXPECT_TRUE(install::note_committed_attempt(local, parsed).has_value());
    std::ofstream(work / "installation-started.json") << "{}\n";
    std::ofstream(work / "qv-update-helper.exe") << "helper";
  }

  void write_journal(std::string_view state, std::string_view code) {
    std::ofstream(work / "installation-result.json")
        << common::write_compact(
               install::install_result_record(parsed, state, code, "2026-12-14T09:00:00+00:00"))
               .value()
        << "\n";
  }

  // The release's files where the installer puts them.
  void install_release() {
    fs::copy_file(release / "quorvane-charting-demo.exe", program,
                  fs::copy_options::overwrite_existing);
    fs::create_directories(app / "resources");
    fs::copy_file(release / "resources" / "app.dat", app / "resources" / "app.dat");
  }

  std::vector<install::SettledAttempt> settle() {
    auto loaded = platform::load_simulated_machine(machine_file);
    EXPECT_TRUE(loaded.has_value());
    const auto drives = platform::DriveMap::of_machine(*loaded);
    return install::settle_committed_attempts(
        install::SettleContext{platform::system_file_io(), *loaded, drives,
                               config::kDemoApplicationIdentifier, kProgramImage},
        local);
  }

  fs::path note() const { return local / "install-attempts" / (test::kPreparationId + ".json"); }
};

TEST(CommittedAttempts, AnAttemptLeftInstallingIsSettledAndMovedAside) {
  const struct {
    const char* name;
    bool installed;        // the release's files are in the installation folder
    bool earlier_settled;  // a settled folder of an earlier attempt is there
    const char* journal;
    const char* folder;
  } cases[] = {
      {"installed", true, false, "installed_verified/INSTALLED_FILES_VERIFIED", "settled-1"},
      {"not installed", false, false, "unknown/INSTALLER_START_UNKNOWN", "settled-1"},
      {"settled before", true, true, "installed_verified/INSTALLED_FILES_VERIFIED", "settled-2"},
  };
  for (const auto& c : cases) {
    NotedAttempt attempt;
    attempt.write_journal("installing", "INSTALLER_STARTING");
    if (c.installed) attempt.install_release();
    if (c.earlier_settled) fs::create_directories(attempt.work / "settled-1");
    const auto settled = attempt.settle();
    ASSERT_EQ(settled.size(), 1u) << c.name;
    EXPECT_EQ(settled[0].preparation_id, test::kPreparationId) << c.name;
    EXPECT_EQ(settled[0].outcome, c.journal) << c.name;
    const fs::path aside = attempt.work / c.folder;
    EXPECT_EQ(attempt.journal(aside), c.journal) << c.name;
    EXPECT_EQ(test::file_bytes(aside / "installation-started.json"), "{}\n") << c.name;
    EXPECT_EQ(test::file_bytes(aside / "qv-update-helper.exe"), "helper") << c.name;
    // The work folder can begin another attempt; the note is done.
    for (const char* name :
         {"installation-result.json", "installation-started.json", "qv-update-helper.exe"}) {
      EXPECT_FALSE(fs::exists(attempt.work / name)) << c.name << ": " << name;
    }
    EXPECT_FALSE(fs::exists(attempt.note())) << c.name;
  }
}

TEST(CommittedAttempts, OtherAttemptsAreLeftAsTheyAre) {
  const struct {
    const char* name;
    const char* state;  // null: no journal
    const char* code;
    bool locked;  // a writer (the helper) holds the journal
    const char* outcome;
    bool note_kept;
  } cases[] = {
      {"a helper that still runs", "installing", "INSTALLER_STARTING", true, "running", true},
      {"an install that ended", "startup_verified", "INSTALL_STARTUP_VERIFIED", false, "ended",
       false},
      {"an installer whose start failed", "unknown", "INSTALLER_START_UNKNOWN", false, "ended",
       false},
      {"no journal", nullptr, nullptr, false, "ended", false},
  };
  for (const auto& c : cases) {
    NotedAttempt attempt;
    attempt.install_release();
    if (c.state != nullptr) attempt.write_journal(c.state, c.code);
    const std::string before = attempt.journal();
    platform::UniqueFd writer;
    if (c.locked) {
      auto& io = platform::system_file_io();
      writer = *io.open_for_update(attempt.work / "installation-result.json");
      ASSERT_TRUE(io.try_lock_exclusive(writer.get()).has_value()) << c.name;
    }
    const auto settled = attempt.settle();
    ASSERT_EQ(settled.size(), 1u) << c.name;
    EXPECT_EQ(settled[0].outcome, c.outcome) << c.name;
    EXPECT_EQ(attempt.journal(), before) << c.name;
    EXPECT_TRUE(fs::exists(attempt.work / "installation-started.json")) << c.name;
    EXPECT_FALSE(fs::exists(attempt.work / "settled-1")) << c.name;
    EXPECT_EQ(fs::exists(attempt.note()), c.note_kept) << c.name;
  }
}

}  // namespace
}  // namespace qv
