// Identities of real processes: a child proves that this test process is its
// parent, and this test waits, as the install helper does, for a child playing
// the program to end.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "install/install_codes.h"
#include "install/install_ipc.h"
#include "install/windows_install_helper.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

using namespace std::chrono_literals;

const std::string kPeer = std::string(QV_BIN_DIR) + "/qv-install-ipc-peer";
// Equals the nonce that the peer's `run_program` builds for itself, 64 times '7'. Its CANCEL line
// carries that one while `wait_parent_exit` is given this one, so the two have to change together.
const std::string kNonce(64, '7');

std::unique_ptr<platform::ChildProcess> start(std::vector<std::string> arguments,
                                              platform::OutputTarget output,
                                              platform::OutputTarget error) {
  platform::LaunchSpec spec;
  spec.program = kPeer;
  spec.arguments = std::move(arguments);
  spec.stdout_target = output;
  spec.stderr_target = error;
  auto child = platform::system_process_launcher().start(spec);
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

// The peer is started directly by this process, so the identity taken here is the one its
// `verify_parent` has to accept. Each case passes that identity, whole or with a change, as JSON
// in the argument and compares the text the peer writes to its result file.
TEST(InstallIdentityProcesses, ChildVerifiesItsParent) {
  // The same mapping as in the peer's `run_verify_parent`. With another one the two sides would
  // name the same image by different paths.
  const platform::DriveMap drives({{'C', "/"}});
  auto own = own_identity(drives);
  ASSERT_TRUE(own.has_value()) << own.error().detail;
  EXPECT_TRUE(own->image.starts_with("C:\\"));
  // Creation times count 100-nanosecond ticks from 1601, and 1970 lies 11,644,473,600 seconds
  // later, which gives this number.
  EXPECT_GT(own->created, 116'444'736'000'000'000ULL);  // after 1970
  // Changes a copy, so `own` stays intact for the cases that follow.
  const auto with = [&](auto change) {
    ParentIdentity identity = *own;
    change(identity);
    return identity;
  };
  // Drive letter case and slash direction must not matter: "C:\x" and "c:/x" name the same image.
  // A creation time one tick off is already another process.
  const struct {
    const char* name;
    ParentIdentity identity;
    const char* code;
  } cases[] = {
      {"this process", *own, "OK"},
      {"the image written otherwise", with([](ParentIdentity& p) {
         p.image[0] = 'c';
         std::replace(p.image.begin(), p.image.end(), '\\', '/');
       }),
       "OK"},
      {"another creation time", with([](ParentIdentity& p) { p.created += 1; }),
       kInstallParentMismatch},
      {"process id 0", with([](ParentIdentity& p) { p.pid = 0; }), kInstallParentMismatch},
      {"another process", with([](ParentIdentity& p) { p.pid = 1; }), kInstallParentMismatch},
      {"another image", with([](ParentIdentity& p) { p.image = "C:\\other.exe"; }),
       kInstallParentMismatch},
  };
  for (const auto& c : cases) {
    test::TempFolder folder("install-identity");
    const auto text = common::write_compact(common::Json{
        {"pid", c.identity.pid}, {"created", c.identity.created}, {"image", c.identity.image}});
    auto child = start({"verify-parent", (folder.path() / "result").string(), *text},
                       platform::OutputTarget::null(), platform::OutputTarget::null());
    // The peer writes its file just before it ends, so the file is read only after this wait.
    ASSERT_TRUE(child->wait_for(20s)->has_value());
    std::ifstream in(folder.path() / "result");
    std::stringstream result;
    result << in.rdbuf();
    EXPECT_EQ(result.str(), c.code) << c.name;
  }
}

TEST(InstallIdentityProcesses, HelperWaitsForTheProgramsEnd) {
  const struct {
    const char* how;
    // Two codes are accepted where the program ends without announcing status 0: "exit1" announces
    // 1 and "silent-exit" announces nothing.
    std::vector<std::string> codes;  // any of them; "ok" for success
  } cases[] = {
      {"exit0", {"ok"}},
      {"exit1", {kInstallParentUnknown, kInstallIpcLost}},
      {"silent-exit", {kInstallParentUnknown, kInstallIpcLost}},
      {"cancel", {kInstallCancelled}},
      {"linger", {kInstallIpcLost}},
      {"run", {kInstallParentTimeout}},
  };
  for (const auto& c : cases) {
    // The "-" fills the place of the result file, since the peer insists on three arguments; its
    // "program" mode writes no file.
    auto child = start({"program", "-", c.how}, platform::OutputTarget::pipe(),
                       platform::OutputTarget::pipe());
    auto handle = platform::ProcessHandle::open(child->pid());
    ASSERT_TRUE(handle.has_value());
    auto status = child->take_stderr();
    auto receiver = spawn_stdout_line_reader(child->take_stdout(), kHelperOutputLimit);
    // Only the program that keeps running waits out the short limit.
    const bool runs = std::string(c.how) == "run";
    // After their CANCEL line or closed output, "cancel" and "linger" sleep for 20 s. Their codes
    // must therefore come from the stream, well before the process ends.
    const ParentExitLimits limits{.wait = runs ? 300ms : 10s, .poll = 20ms, .teardown = 2s};
    auto result = wait_parent_exit(receiver, kNonce, *handle, status.get(), limits);
    const std::string code = result ? "ok" : result.error().code;
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
        << c.how << ": " << code;
    (void)child->kill();
    (void)child->wait_for(10s);
  }
}

}  // namespace
}  // namespace qv::install
