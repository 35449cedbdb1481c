// The settling of noted install attempts at start-up, on a simulated machine
// with the program installed as C:\app\quorvane-charting-demo.exe: which
// journals are settled, how, and what stays untouched.
#include "install/committed_attempts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "config/app_config.h"
#include "install/install_journals.h"
#include "support/load_scale.h"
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

  // The attempt's three files, as they were written, are all in `aside` and
  // none is left in the work folder; the note is done.
  void expect_moved_aside(const fs::path& aside, const std::string& journal,
                          const std::string& label) const {
    EXPECT_EQ(this->journal(aside), journal) << label;
    EXPECT_EQ(test::file_bytes(aside / "installation-started.json"), "{}\n") << label;
    EXPECT_EQ(test::file_bytes(aside / "qv-update-helper.exe"), "helper") << label;
    for (const char* name :
         {"installation-result.json", "installation-started.json", "qv-update-helper.exe"}) {
      EXPECT_FALSE(fs::exists(work / name)) << label << ": " << name;
    }
    EXPECT_FALSE(fs::exists(note())) << label;
  }
};

// A process started from the work folder's helper copy (here a copy of
// sleep), ended and reaped with the scope.
class RunningHelperCopy {
 public:
  explicit RunningHelperCopy(const fs::path& copy) {
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(copy.c_str(), "qv-update-helper.exe", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningHelperCopy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningHelperCopy(const RunningHelperCopy&) = delete;
  RunningHelperCopy& operator=(const RunningHelperCopy&) = delete;

  // True once the process runs the copy (it has replaced the forked image).
  bool started(const fs::path& copy) const {
    std::error_code error;
    const auto deadline =
        std::chrono::steady_clock::now() + test::scaled_limit(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::equivalent(fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error), copy,
                         error)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// Fails every move of one file name out of the work folder.
class FailingMove : public platform::FileIoWrapper {
 public:
  FailingMove(platform::FileIo& target, std::string name)
      : FileIoWrapper(target), name_(std::move(name)) {}
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    if (from.filename() == name_) return fail(platform::kFileExists, "refused by the test");
    return FileIoWrapper::rename_no_replace(from, to);
  }

 private:
  std::string name_;
};

TEST(CommittedAttempts, AnAttemptLeftInstallingIsSettledAndMovedAside) {
  const struct {
    const char* name;
    const char* state;  // the journal as the attempt's helper left it
    const char* code;
    bool installed;        // the release's files are in the installation folder
    bool earlier_settled;  // an earlier attempt's settled folder, complete with its journal
    bool halfway;          // a settling stopped after moving the started marker to `folder`
    const char* journal;
    const char* folder;
  } cases[] = {
      {"installed", "installing", "INSTALLER_STARTING", true, false, false,
       "installed_verified/INSTALLED_FILES_VERIFIED", "settled-1"},
      {"not installed", "installing", "INSTALLER_STARTING", false, false, false,
       "unknown/INSTALLER_START_UNKNOWN", "settled-1"},
      {"settled before", "installing", "INSTALLER_STARTING", true, true, false,
       "installed_verified/INSTALLED_FILES_VERIFIED", "settled-2"},
      // The journal already ends the attempt, its files are still here: the
      // helper ended so, or a settling stopped before it moved them.
      {"an installer whose start failed", "unknown", "INSTALLER_START_UNKNOWN", false, false,
       false, "unknown/INSTALLER_START_UNKNOWN", "settled-1"},
      {"judged, not moved", "installed_verified", "INSTALLED_FILES_VERIFIED", true, false, false,
       "installed_verified/INSTALLED_FILES_VERIFIED", "settled-1"},
      {"moved half-way", "installed_verified", "INSTALLED_FILES_VERIFIED", true, false, true,
       "installed_verified/INSTALLED_FILES_VERIFIED", "settled-1"},
      {"moved half-way after an earlier one", "unknown", "INSTALLER_START_UNKNOWN", false, true,
       true, "unknown/INSTALLER_START_UNKNOWN", "settled-2"},
  };
  for (const auto& c : cases) {
    NotedAttempt attempt;
    attempt.write_journal(c.state, c.code);
    if (c.installed) attempt.install_release();
    if (c.earlier_settled) {
      fs::create_directories(attempt.work / "settled-1");
      std::ofstream(attempt.work / "settled-1" / "installation-result.json") << "{}\n";
    }
    if (c.halfway) {
      const fs::path began = attempt.work / c.folder;
      fs::create_directories(began);
      fs::rename(attempt.work / "installation-started.json", began / "installation-started.json");
    }
    const auto settled = attempt.settle();
    ASSERT_EQ(settled.size(), 1u) << c.name;
    EXPECT_EQ(settled[0].preparation_id, test::kPreparationId) << c.name;
    EXPECT_EQ(settled[0].outcome, c.journal) << c.name;
    // The work folder can begin another attempt.
    attempt.expect_moved_aside(attempt.work / c.folder, c.journal, c.name);
    if (c.earlier_settled) {
      EXPECT_EQ(test::file_bytes(attempt.work / "settled-1" / "installation-result.json"), "{}\n")
          << c.name;
    }
  }
}

// A settling that fails part of the way leaves the note, and the next one
// finishes it: the judged journal is not taken for a helper that is done.
TEST(CommittedAttempts, ASettlingThatFailedIsFinishedByTheNext) {
  for (const char* failing : {"installation-started.json", "qv-update-helper.exe",
                              "installation-result.json"}) {
    NotedAttempt attempt;
    attempt.write_journal("installing", "INSTALLER_STARTING");
    attempt.install_release();
    auto loaded = platform::load_simulated_machine(attempt.machine_file);
    ASSERT_TRUE(loaded.has_value());
    const auto drives = platform::DriveMap::of_machine(*loaded);
    FailingMove io(platform::system_file_io(), failing);
    const auto first = install::settle_committed_attempts(
        install::SettleContext{io, *loaded, drives, config::kDemoApplicationIdentifier,
                               kProgramImage},
        attempt.local);
    ASSERT_EQ(first.size(), 1u) << failing;
    EXPECT_EQ(first[0].outcome, "kept") << failing;
    EXPECT_TRUE(fs::exists(attempt.note())) << failing;

    const auto second = attempt.settle();
    ASSERT_EQ(second.size(), 1u) << failing;
    EXPECT_EQ(second[0].outcome, "installed_verified/INSTALLED_FILES_VERIFIED") << failing;
    attempt.expect_moved_aside(attempt.work / "settled-1",
                               "installed_verified/INSTALLED_FILES_VERIFIED", failing);
    EXPECT_FALSE(fs::exists(attempt.work / "settled-2")) << failing;
  }
}

// The journal is free once the helper has ended, but a process that still
// runs the attempt's helper copy keeps the attempt as it is.
TEST(CommittedAttempts, AnAttemptWhoseHelperCopyStillRunsIsLeftForTheNextStart) {
  NotedAttempt attempt;
  attempt.write_journal("installing", "INSTALLER_STARTING");
  attempt.install_release();
  const fs::path copy = attempt.work / "qv-update-helper.exe";
  {
    RunningHelperCopy helper(copy);
    ASSERT_TRUE(helper.started(copy))
        << "the helper copy's process did not start; " << test::load_note();
    const auto settled = attempt.settle();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, "running");
    EXPECT_EQ(attempt.journal(), "installing/INSTALLER_STARTING");
    EXPECT_TRUE(fs::exists(attempt.work / "installation-started.json"));
    EXPECT_FALSE(fs::exists(attempt.work / "settled-1"));
    EXPECT_TRUE(fs::exists(attempt.note()));
  }
  // Once it has ended (and was reaped), the next start settles the attempt.
  const auto settled = attempt.settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, "installed_verified/INSTALLED_FILES_VERIFIED");
  EXPECT_EQ(attempt.journal(attempt.work / "settled-1"),
            "installed_verified/INSTALLED_FILES_VERIFIED");
  EXPECT_FALSE(fs::exists(attempt.note()));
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
