// The controlled install helper with real processes: a copy of
// qv-install-ipc-peer installed as the program (C:\app\quorvane-charting-demo.exe
// of a simulated machine) begins the attempt, launches its copy as the helper,
// commits and ends; the helper (the real one) proves an installer signed at
// test time, waits for the program's end, has the machine's image runner run
// the installer (which writes the release's files), verifies them, restarts
// the installed program in its observe mode and waits for its Ready. This
// test process adopts the orphaned helper (a child subreaper) to read its
// exit code.
#include <gtest/gtest.h>

#include <fstream>

#include "support/release_install_machine.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kBin = QV_BIN_DIR;
const fs::path kPeer = kBin / "qv-install-ipc-peer";

struct Outcome {
  std::string program;  // what the program wrote
  int program_code = -1;
  int helper_code = -1;  // -1: no helper ended here
  std::string journal;   // "state/code"
};

struct Chain : test::ReleaseInstallMachine {
  Chain() : ReleaseInstallMachine(kPeer) {}

  // Runs the program (`mode` of the peer) with the helper's environment and
  // waits for every process it left behind.
  Outcome run(const std::string& mode, const std::vector<std::string>& env) {
    std::ofstream(folder.path() / "plan.json") << plan.dump();
    const fs::path result = folder.path() / "program-result";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QV_SIMULATED_MACHINE", machine_file.c_str(), 1);
      ::setenv("QV_IPC_PEER_MODE", "body", 1);
      ::setenv("QV_IPC_PEER_RESTART_MODE", "ready", 1);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const std::string plan_file = (folder.path() / "plan.json").string();
      ::execl(program.c_str(), program.c_str(), mode.c_str(), result.c_str(), plan_file.c_str(),
              nullptr);
      ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.program_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.program = test::file_bytes(result);
    // The helper, and the restarted program once the helper is gone, come here.
    outcome.helper_code = reap_all();
    outcome.journal = journal();
    return outcome;
  }
};

using ControlledInstallHelper = test::ReleaseSigningSuite;

TEST_F(ControlledInstallHelper, InstallsVerifiesRestartsAndEndsVerified) {
  Chain chain;
  chain.sign_installer(signing());
  const auto outcome = chain.run("install-program", {});
  EXPECT_EQ(outcome.program, "OK");
  EXPECT_EQ(outcome.program_code, 0);
  EXPECT_EQ(outcome.helper_code, 0);
  EXPECT_EQ(outcome.journal, "startup_verified/INSTALL_STARTUP_VERIFIED");
  // The helper copy is the program byte for byte; the release's files are installed.
  EXPECT_EQ(test::file_bytes(chain.work / "qv-update-helper.exe"), test::file_bytes(kPeer));
  EXPECT_EQ(test::file_bytes(chain.program),
            test::file_bytes(chain.release / "quorvane-charting-demo.exe"));
  EXPECT_EQ(test::file_bytes(chain.app / "resources" / "app.dat"), "release data");
  EXPECT_TRUE(fs::exists(chain.work / "installation-started.json"));
  // The installer ran once, from the held file, with the four arguments.
  const auto runs = chain.installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["arguments"],
            (json{"/P", "/UPDATE", "/QV-CONTROLLED-UPDATE-v1", "/D=C:\\app"}));
  EXPECT_EQ(fs::path(runs[0]["workingFolder"].get<std::string>()), fs::canonical(chain.app));
}

TEST_F(ControlledInstallHelper, FailurePaths) {
  const struct {
    const char* name;
    void (*change)(Chain&);
    std::string mode;
    std::vector<std::string> env;
    const char* program;
    int helper_code;  // -1: the helper ends while the program runs, which reaps it
    const char* journal;
    bool installer_ran;
  } cases[] = {
      {"an installer that ends with 2",
       [](Chain& c) { c.installer_payload["exitCode"] = 2; },
       "install-program",
       {},
       "OK",
       1,
       "failed/INSTALLER_NONZERO",
       true},
      {"an installed file whose digest differs",
       [](Chain& c) { c.plan["installedFiles"][1]["sha256"] = std::string(64, '0'); },
       "install-program",
       {},
       "OK",
       1,
       "failed/INSTALL_FILE_MISMATCH",
       true},
      {"a cancel after ACK",
       [](Chain&) {},
       "install-program",
       {"QV_IPC_PEER_PROGRAM=cancel-after-ack"},
       "cancelled",
       1,
       "failed/INSTALL_CANCELLED",
       false},
      {"a detach without commit",
       [](Chain&) {},
       "install-program",
       {"QV_IPC_PEER_PROGRAM=detach-uncommitted"},
       "detach INSTALL_NOT_COMMITTED",
       -1,
       "preparing/INSTALL_PRECOMMIT",
       false},
      {"the registration moved while the helper waited",
       [](Chain&) {},
       "install-program",
       {"QV_IPC_PEER_PROGRAM=move-registration"},
       "OK",
       1,
       "failed/INSTALL_REGISTRATION_MISMATCH",
       false},
      {"the installer replaced after READY",
       [](Chain&) {},
       "install-program",
       {"QV_IPC_PEER_PROGRAM=replace-installer"},
       "OK",
       1,
       "failed/WINDOWS_INSTALLER_FILE_CHANGED",
       false},
      {"a second attempt in the same folder",
       [](Chain& c) { std::ofstream(c.work / "installation-started.json") << "{}"; },
       "install-program",
       {},
       "attempt INSTALL_ATTEMPT_EXISTS",
       -1,
       "none",
       false},
      {"a restarted program that never answers",
       [](Chain&) {},
       "install-program",
       {"QV_IPC_PEER_RESTART_MODE=silent", "QV_IPC_PEER_STARTUP_MS=1500"},
       "OK",
       1,
       "restart_requested/INSTALL_STARTUP_TIMEOUT",
       true},
      {"a copy under another name",
       [](Chain&) {},
       "misnamed-program",
       {"QV_IPC_PEER_HELPER_NAME=qv-misnamed.exe"},
       "INSTALL_IPC_LOST exit 1",
       -1,
       "preparing/INSTALL_PRECOMMIT",
       false},
      {"the same start under the helper's own name",
       [](Chain&) {},
       "misnamed-program",
       {"QV_IPC_PEER_HELPER_NAME=qv-update-helper.exe"},
       "READY exit 1",
       -1,
       "preparing/INSTALL_PRECOMMIT",
       false},
  };
  for (const auto& c : cases) {
    Chain chain;
    c.change(chain);
    chain.sign_installer(signing());
    const std::string before = test::file_bytes(chain.program);
    const auto outcome = chain.run(c.mode, c.env);
    EXPECT_EQ(outcome.program, c.program) << c.name;
    EXPECT_EQ(outcome.program_code, 0) << c.name;
    // A helper that ends before the program does is reaped by the program, and its code is not
    // seen here (on a loaded machine a cancelled helper can end first); the journal tells its end.
    if (c.helper_code >= 0 && outcome.helper_code != -1) {
      EXPECT_EQ(outcome.helper_code, c.helper_code) << c.name;
    }
    EXPECT_EQ(outcome.journal, c.journal) << c.name;
    const bool installed = test::file_bytes(chain.program) != before;
    EXPECT_EQ(installed, c.installer_ran) << c.name;
  }
}

}  // namespace
}  // namespace qv
