// The program's side of the install helper: launch, commit, detach and the
// CANCEL of a dropped link, with a real helper process (a copy of
// qv-install-ipc-peer standing for the program, started from the work folder).
#include "install/windows_install_launch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config/app_config.h"
#include "install/install_codes.h"
#include "install/install_journals.h"
#include "support/eventually.h"
#include "support/install_plan_fixture.h"
#include "support/left_processes.h"
#include "support/signed_installer.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same binary plays both parts: the constructor copies it in as the installed program, and the
// launch copies that on to qv-update-helper.exe and starts it as the helper.
const std::string kPeer = std::string(QV_BIN_DIR) + "/qv-install-ipc-peer";

// One install attempt in its own temporary folder, ready to launch. Member order matters: c, work,
// result and drives are each built from the members above them, and left, declared last, is
// destroyed first, while the folder still exists.
struct Launch {
  test::TempFolder folder{"install-launch"};
  fs::path c = folder.path() / "c";
  fs::path work = c / "qv" / "updates" / ("installation-" + test::kPreparationId);
  fs::path result = folder.path() / "helper-result";
  // Drive C is mapped to the temporary c folder, so C:\app\quorvane-charting-demo.exe is the file
  // the constructor puts at c/app.
  platform::DriveMap drives{{{'C', c}}};
  platform::SimulatedMachine machine{
      nlohmann::json{
          {"schema", "QV-SIMULATED-MACHINE-1"},
          {"windowsFolder", "/nonexistent"},
          {"uninstallRegistration",
           {{"installLocation", "\"C:\\app\""}, {"mainBinaryName", "quorvane-charting-demo.exe"}}}},
      "/nonexistent/machine.json"};
  // Passed as the parent's image on each launch, so a case can change it after construction. It
  // has to agree with installLocation and mainBinaryName above, or the launch ends in
  // kInstallRegistrationMismatch.
  std::string image = "C:\\app\\quorvane-charting-demo.exe";
  std::optional<InstallAttempt> attempt;
  // A helper still running when the case is done (one that lingers) is
  // ended before the folder it runs from goes.
  test::LeftProcesses left{std::chrono::seconds(0)};

  // Mode and result path travel through this process's environment, so they must be set before the
  // launch. Two Launch objects alive at once would overwrite each other's values, and the first
  // one destroyed would clear them for both.
  explicit Launch(const std::string& mode) {
    fs::create_directories(work);
    fs::create_directories(c / "app");
    fs::copy_file(kPeer, c / "app" / "quorvane-charting-demo.exe");
    EXPECT_TRUE(platform::set_environment_variable("QV_IPC_PEER_MODE", mode));
    EXPECT_TRUE(platform::set_environment_variable("QV_IPC_PEER_RESULT", result.string()));
    auto plan_value = common::parse_strict(test::valid_plan_json().dump(), {1 << 20});
    InstallPlan plan = *read_install_plan(*plan_value);
    // The bindings are copied out before the reset because begin_install_attempt takes them apart
    // from a plan that has none. The attempt's own plan carries them again afterwards, which is
    // why the first case in Refusals no longer matches it.
    auto bindings = *plan.startup;
    plan.startup.reset();
    auto begun = begin_install_attempt(platform::system_file_io(), drives, plan, bindings);
    EXPECT_TRUE(begun.has_value());
    attempt = std::move(*begun);
  }
  ~Launch() {
    (void)platform::set_environment_variable("QV_IPC_PEER_MODE", std::nullopt);
    (void)platform::set_environment_variable("QV_IPC_PEER_RESULT", std::nullopt);
  }

  // The plan is a separate argument so that a test can offer one that differs from the attempt's.
  // The wait bounds how long the helper may take to answer: with 300ms a silent helper ends in
  // kInstallIpcLost.
  Result<InstallHelperLink> launch(const InstallPlan& plan, std::chrono::milliseconds wait = 10s) {
    const HelperLaunchContext context{
        platform::system_file_io(),
        platform::system_process_launcher(),
        drives,
        machine,
        config::kDemoApplicationIdentifier,
        [this]() -> Result<ParentIdentity> {
          return ParentIdentity{static_cast<std::uint32_t>(platform::current_process_id()), 1,
                                image};
        },
        wait};
    return launch_install_helper(context, plan, *attempt);
  }
  Result<InstallHelperLink> launch(std::chrono::milliseconds wait = 10s) {
    return launch(attempt->plan, wait);
  }

  // What the helper wrote once it ended (it ends by itself after the link is
  // gone); empty when it wrote nothing in time.
  std::string helper_result() {
    // Polls until the file has content, since it may exist for a moment before the helper has
    // written to it. On a timeout the string is still empty, so comparisons with an expected
    // result fail.
    std::string written;
    (void)test::eventually([&] {
      written = fs::exists(result) ? test::file_bytes(result) : "";
      return !written.empty();
    });
    return written;
  }
  // Joins state and code so that one comparison checks both, for example
  // "preparing/INSTALL_PRECOMMIT". A journal that doesn't parse gives "unreadable", which equals
  // no expected value.
  std::string journal_state() {
    auto value =
        common::parse_strict(test::file_bytes(work / "installation-result.json"), {1 << 20});
    return value ? (*value)["state"].get<std::string>() + "/" + (*value)["code"].get<std::string>()
                 : "unreadable";
  }
};

TEST(InstallHelperLaunch, LaunchCommitAndDetach) {
  Launch l("helper");
  auto link = l.launch();
  ASSERT_TRUE(link.has_value()) << link.error().code << " " << link.error().detail;
  EXPECT_EQ(test::file_bytes(l.work / "qv-update-helper.exe"),
            test::file_bytes(l.c / "app" / "quorvane-charting-demo.exe"));
  EXPECT_EQ(l.journal_state(), "preparing/INSTALL_PRECOMMIT");
  auto committed = commit_install(platform::system_file_io(), *link, *l.attempt);
  ASSERT_TRUE(committed.has_value()) << committed.error().code << " " << committed.error().detail
                                     << "; the helper wrote: " << l.helper_result();
  EXPECT_TRUE(link->committed());
  // The commit only asks the helper to go on, so the journal records the outcome as unknown. The
  // attempt has given up its journal by now, as the next check shows.
  EXPECT_EQ(l.journal_state(), "unknown/INSTALL_COMMIT_REQUESTED");
  EXPECT_FALSE(l.attempt->journal.valid());
  // A second commit is a replay and sends nothing.
  EXPECT_EQ(commit_install(platform::system_file_io(), *link, *l.attempt).error().code,
            kInstallCommitReplay);
  // Detaching consumes the link and, after a commit, sends no CANCEL. The helper therefore ends
  // with "OK" instead of the kInstallIpcInvalid that a dropped link leaves.
  ASSERT_TRUE(detach_install_helper(std::move(*link)));
  EXPECT_EQ(l.helper_result(), "OK");
}

TEST(InstallHelperLaunch, Refusals) {
  const struct {
    const char* name;
    // A plain function pointer is enough because no case captures anything: each change gets the
    // Launch and the plan to be offered, and may spoil either or both.
    void (*change)(Launch&, InstallPlan&);
    const char* code;
  } cases[] = {
      {"a plan without bindings", [](Launch&, InstallPlan& p) { p.startup.reset(); },
       kInstallJournalFailed},  // it is no longer the attempt's plan
      {"an attempt whose plan has no bindings",
       [](Launch& l, InstallPlan& p) {
         // Both plans lose their bindings, so they still match each other and the launch gets as
         // far as the check for missing bindings. Resetting only one would stop at
         // kInstallJournalFailed, as in the case above.
         p.startup.reset();
         l.attempt->plan.startup.reset();
       },
       kInstallStartupBindingRequired},
      {"another version than the attempt's", [](Launch&, InstallPlan& p) { p.version = "1.4.1"; },
       kInstallJournalFailed},
      {"a program outside the installation",
       [](Launch& l, InstallPlan&) { l.image = "C:\\elsewhere\\quorvane-charting-demo.exe"; },
       kInstallRegistrationMismatch},
      {"a helper copy already there",
       [](Launch& l, InstallPlan&) { std::ofstream(l.work / "qv-update-helper.exe") << "old"; },
       kInstallAttemptExists},
      {"a started marker already there",
       [](Launch& l, InstallPlan&) { std::ofstream(l.work / "installation-started.json") << "{}"; },
       kInstallAttemptExists},
  };
  for (const auto& c : cases) {
    Launch l("helper");
    // Copied before the change, so that a case altering only this plan leaves the attempt's
    // untouched.
    InstallPlan plan = l.attempt->plan;
    c.change(l, plan);
    // True only for the case that plants a helper copy itself. In all the others the refusal has
    // to come before the program is copied, so no helper file may appear.
    const bool copy_before = fs::exists(l.work / "qv-update-helper.exe");
    auto link = l.launch(plan);
    ASSERT_FALSE(link.has_value()) << c.name;
    EXPECT_EQ(link.error().code, c.code) << c.name;
    if (!copy_before) {
      EXPECT_FALSE(fs::exists(l.work / "qv-update-helper.exe")) << c.name << ": copied";
    }
  }
}

TEST(InstallHelperLaunch, ASecondLaunchAfterACopyIsRefused) {
  Launch l("helper");
  {
    auto first = l.launch();
    ASSERT_TRUE(first.has_value());
  }                                                  // dropped: CANCEL
  EXPECT_EQ(l.helper_result(), kInstallIpcInvalid);  // CANCEL while COMMIT was awaited
  // The attempt is used up even though its helper was cancelled: a second launch gets the same
  // code as a leftover helper copy or started marker does in Refusals.
  EXPECT_EQ(l.launch().error().code, kInstallAttemptExists);
}

TEST(InstallHelperLaunch, HelperAnswers) {
  {
    Launch l("record");  // never answers READY
    auto link = l.launch(300ms);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, kInstallIpcLost);
    // The failed launch returned no link to drop, so the CANCEL found here was sent by the launch
    // itself when it gave up waiting.
    const std::string lines = l.helper_result();
    EXPECT_NE(lines.find("\"schema\":\"QV-WINDOWS-INSTALL-IPC-1\""), std::string::npos);
    EXPECT_NE(lines.find("\"kind\":\"CANCEL\""), std::string::npos);
  }
  {
    Launch l("upper-nonce");
    auto link = l.launch();
    ASSERT_FALSE(link.has_value());
    // This helper does answer, but the answer is rejected, hence kInstallIpcInvalid and not the
    // kInstallIpcLost of a silent one.
    EXPECT_EQ(link.error().code, kInstallIpcInvalid);
  }
}

TEST(InstallHelperLaunch, CommitAfterAPrecommitFailureAndDetachWithoutCommit) {
  {
    Launch l("helper");
    auto link = l.launch();
    ASSERT_TRUE(link.has_value());
    (void)record_precommit_failure(platform::system_file_io(), *l.attempt,
                                   nlohmann::json{{"code", "X"}});
    EXPECT_EQ(commit_install(platform::system_file_io(), *link, *l.attempt).error().code,
              kInstallCommitReplay);
    // The refused commit left the recorded failure in place. Had it written first and checked
    // later, the state would read unknown/INSTALL_COMMIT_REQUESTED.
    EXPECT_EQ(l.journal_state(), "not_started/INSTALL_PRECOMMIT_FAILED");
  }
  {
    Launch l("helper");
    auto link = l.launch();
    ASSERT_TRUE(link.has_value());
    // The link is moved in even though the detach is refused, so the helper is not left waiting
    // for a COMMIT: it is cancelled just as if the link had been dropped.
    auto detached = detach_install_helper(std::move(*link));
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error().code, kInstallNotCommitted);
    EXPECT_EQ(l.helper_result(), kInstallIpcInvalid);  // it received CANCEL
  }
}

}  // namespace
}  // namespace qv::install
