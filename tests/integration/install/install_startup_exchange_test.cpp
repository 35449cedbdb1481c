// The install helper's side of the install-startup exchange, with a real
// restarted program (a copy of qv-install-ipc-peer as the installed
// executable) answering on its standard streams.
#include "install/install_startup_exchange.h"

#include <gtest/gtest.h>

#include "install/install_codes.h"
#include "install/windows_install_startup.h"
#include "support/install_plan_fixture.h"
#include "support/signed_installer.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPeer = std::string(QV_BIN_DIR) + "/qv-install-ipc-peer";

struct Restart {
  test::TempFolder folder{"install-restart"};
  // C is the installation's drive; D the host's root, where this test runs from.
  platform::DriveMap drives{{{'C', folder.path()}, {'D', "/"}}};
  InstallPlan plan;

  explicit Restart(const std::string& mode) {
    fs::create_directories(folder.path() / "app");
    fs::copy_file(kPeer, folder.path() / "app" / "quorvane-charting-demo.exe");
    EXPECT_TRUE(platform::set_environment_variable("QV_IPC_PEER_MODE", mode));
    plan = *read_install_plan(*common::parse_strict(test::valid_plan_json().dump(), {1 << 20}));
  }
  ~Restart() { (void)platform::set_environment_variable("QV_IPC_PEER_MODE", std::nullopt); }

  std::string run(std::chrono::milliseconds deadline = 10s) {
    auto relaunch =
        restart_for_startup_observation(platform::system_process_launcher(), drives, plan,
                                        "C:\\app\\quorvane-charting-demo.exe", "C:\\app");
    if (!relaunch) return relaunch.error().code;
    auto ready = await_startup_ready(*relaunch, deadline);
    auto* child = relaunch->child.get();
    relaunch->child->close_stdin();  // the restarted program then ends by itself
    EXPECT_TRUE(child->wait_for(10s).has_value());
    return ready ? "ok" : ready.error().code;
  }
};

TEST(InstallStartupExchange, Outcomes) {
  const struct {
    const char* mode;
    std::chrono::milliseconds deadline;
    const char* code;
  } cases[] = {
      {"ready", 10s, "ok"},
      {"ready-upper-nonce", 10s, kInstallStartupResponseInvalid},
      {"ready-created-off", 10s, kInstallStartupResponseInvalid},
      {"long-line", 10s, kInstallStartupPipeLost},
      // Ended after the envelope came, without answering: the end of the
      // process or of its output, whichever is seen first.
      {"exit", 10s, nullptr},
      {"silent", 300ms, kInstallStartupTimeout},
  };
  for (const auto& c : cases) {
    Restart r(c.mode);
    const auto code = r.run(c.deadline);
    if (c.code == nullptr) {
      EXPECT_TRUE(code == kInstallStartupProcessExited || code == kInstallStartupPipeLost)
          << c.mode << ": " << code;
    } else {
      EXPECT_EQ(code, c.code) << c.mode;
    }
  }
}

TEST(InstallStartupExchange, RefusedBeforeAnythingStarts) {
  {
    Restart r("ready");
    r.plan.startup->realm_id.clear();
    EXPECT_EQ(r.run(), kInstallStartupBindingInvalid);
  }
  {
    Restart r("ready");
    r.plan.startup.reset();
    EXPECT_EQ(r.run(), kInstallStartupBindingInvalid);
  }
}

TEST(InstallStartupExchange, AChildThatIsNotTheGivenProgramGetsNoEnvelope) {
  Restart r("ready");
  // The executable the helper names is a link to the program: the started
  // child's image is the program itself, not the name given.
  fs::create_symlink(r.folder.path() / "app" / "quorvane-charting-demo.exe",
                     r.folder.path() / "app" / "alias.exe");
  auto relaunch = restart_for_startup_observation(platform::system_process_launcher(), r.drives,
                                                  r.plan, "C:\\app\\alias.exe", "C:\\app");
  ASSERT_TRUE(relaunch.has_value());
  auto ready = await_startup_ready(*relaunch, 10s);
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().code, kInstallStartupIdentityInvalid);
  relaunch->child->close_stdin();
  EXPECT_TRUE(relaunch->child->wait_for(40s).has_value());
}

}  // namespace
}  // namespace qv::install
