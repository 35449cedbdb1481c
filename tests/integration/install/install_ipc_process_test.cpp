// The install IPC between two real processes: this test as the program and
// qv-install-ipc-peer as the helper, over the peer's standard input and output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "install/install_codes.h"
#include "install/install_ipc.h"
#include "support/install_plan_fixture.h"
#include "support/load_scale.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Letters in it, so its upper-case form differs.
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPeer = std::string(QV_BIN_DIR) + "/qv-install-ipc-peer";

// The parent identity is made up (process 1, created at 2). That is enough here because the peer's
// `run_helper` checks only the schema and the nonce and never looks for its parent.
std::string envelope_line() {
  auto value = common::parse_strict(test::valid_plan_json().dump(), common::ReadLimits{1 << 20});
  InstallIpcEnvelope envelope{std::string(kInstallIpcSchema), kNonce,
                              ParentIdentity{1, 2, "C:\\qv\\quorvane-charting-demo.exe"},
                              *read_install_plan(*value)};
  return *serialize_install_ipc_envelope(envelope);
}

// The running peer with the reader of its output. `result_file` lies in the test's temporary
// folder, so that folder has to outlive the call of `result()`.
struct Peer {
  std::unique_ptr<platform::ChildProcess> child;
  LineReceiver output;
  fs::path result_file;

  // The peer's outcome once it ended.
  std::string result() {
    // The peer writes its outcome as its last step, so reading the file before this wait could
    // find it missing or empty.
    auto status = child->wait_for(test::scaled_limit(10s));
    EXPECT_TRUE(status.has_value() && status->has_value()) << "the peer did not end";
    std::ifstream in(result_file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// `peer_wait` becomes the peer's third argument, in milliseconds. Only the "helper" and
// "upper-nonce" modes use it, as their limit for COMMIT; the other modes just need the argument to
// be there.
Peer start_peer(const test::TempFolder& folder, std::string_view mode,
                std::chrono::milliseconds peer_wait) {
  platform::LaunchSpec spec;
  spec.program = kPeer;
  spec.arguments = {std::string(mode), (folder.path() / "result").string(),
                    std::to_string(peer_wait.count())};
  spec.stdin_source = platform::InputSource::pipe;
  spec.stdout_target = platform::OutputTarget::pipe();
  auto child = platform::system_process_launcher().start(spec);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().detail);
  auto output = spawn_stdout_line_reader((*child)->take_stdout(), kHelperOutputLimit);
  return Peer{std::move(*child), std::move(output), folder.path() / "result"};
}

TEST(InstallIpcProcesses, ProgramSideOutcomes) {
  const struct {
    const char* mode;
    // How long this test waits for READY. The peer's own limit is 10 s in all these cases.
    std::chrono::milliseconds wait;
    const char* code;  // of waiting for READY; nullptr: READY came
  } cases[] = {
      {"helper", 10s, nullptr},
      {"long-line", 10s, kInstallIpcLost},  // a line over the 512-byte limit
      {"exit", 10s, kInstallIpcLost},       // the peer is gone
      {"silent", 300ms, kInstallIpcLost},   // no answer in time
      {"upper-nonce", 10s, kInstallIpcInvalid},
  };
  for (const auto& c : cases) {
    test::TempFolder folder("install-ipc");
    auto peer = start_peer(folder, c.mode, 10s);
    // A peer that ended may already be gone when the envelope is written.
    (void)write_json_line(*peer.child, envelope_line());
    // The "upper-nonce" peer answers in time with a well-formed READY, but its "ABCDEF" is not the
    // "abcdef" of `kNonce`. The nonce is compared exactly, hence invalid and not lost.
    auto ready = expect_signal(peer.output, kNonce, kSignalReady, c.wait);
    if (c.code == nullptr) {
      ASSERT_TRUE(ready.has_value()) << c.mode << ": " << ready.error().detail;
      ASSERT_TRUE(
          write_json_line(*peer.child, serialize_signal(new_signal(kNonce, kSignalCommit))));
      EXPECT_TRUE(expect_signal(peer.output, kNonce, kSignalAck, 10s).has_value()) << c.mode;
      EXPECT_EQ(peer.result(), "OK");
    } else {
      ASSERT_FALSE(ready.has_value()) << c.mode;
      EXPECT_EQ(ready.error().code, c.code) << c.mode;
    }
    // The "silent" and "long-line" peers run until their input ends, and "upper-nonce" still
    // awaits COMMIT. Closing the pipe releases them, and the kill ends one that has not finished
    // yet.
    peer.child->close_stdin();
    (void)peer.child->kill();
    (void)peer.child->wait_for(test::scaled_limit(10s));
  }
}

// Here the peer's result file is what counts: it holds the code with which the helper's side gave
// up. A well-formed signal of the wrong kind is invalid, while a closed pipe, a timeout or an
// over-long line is lost.
TEST(InstallIpcProcesses, HelperSideOutcomes) {
  enum class After { cancel, close, nothing, over_long_envelope };
  const struct {
    const char* name;
    After after;
    const char* code;
  } cases[] = {
      {"CANCEL while COMMIT is awaited", After::cancel, kInstallIpcInvalid},
      {"the program's pipe closed", After::close, kInstallIpcLost},
      {"no COMMIT in time", After::nothing, kInstallIpcLost},
      {"a first line over 8 MiB", After::over_long_envelope, kInstallIpcLost},
  };
  for (const auto& c : cases) {
    test::TempFolder folder("install-ipc");
    // The short limit covers only the wait for COMMIT. `run_helper` gives the envelope a fixed 10
    // s, so READY still comes in the 300 ms case.
    auto peer = start_peer(folder, "helper", c.after == After::nothing ? 300ms : 10s);
    // No READY is awaited in this case, because the peer gives up on its first line. It may end
    // while the line is still being written, so the result of the write is ignored.
    if (c.after == After::over_long_envelope) {
      (void)peer.child->write_stdin(std::string(kHelperInputLimit + 1, 'x') + "\n");
    } else {
      ASSERT_TRUE(write_json_line(*peer.child, envelope_line()));
      ASSERT_TRUE(expect_signal(peer.output, kNonce, kSignalReady, 10s).has_value()) << c.name;
      if (c.after == After::cancel) {
        ASSERT_TRUE(
            write_json_line(*peer.child, serialize_signal(new_signal(kNonce, kSignalCancel))));
      } else if (c.after == After::close) {
        peer.child->close_stdin();
      }
    }
    // The input is closed only after this. Closing it earlier would end the "no COMMIT in time"
    // case by end of input, with the same code, and the timeout would go untested.
    EXPECT_EQ(peer.result(), c.code) << c.name;
    peer.child->close_stdin();
  }
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The write
// must come back as an error instead.
TEST(InstallIpcProcesses, WritingToAPeerThatEndedIsLostNotFatal) {
  test::TempFolder folder("install-ipc");
  auto peer = start_peer(folder, "exit", 10s);
  // Without this wait the peer could still hold its end of the pipe, and the write below could
  // succeed into the pipe's buffer.
  ASSERT_TRUE(peer.child->wait_for(test::scaled_limit(10s)).has_value());
  EXPECT_EQ(peer.output.receive(10s).outcome, LineReceiver::Outcome::end);
  auto written = write_json_line(*peer.child, envelope_line());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, kInstallIpcLost);
}

}  // namespace
}  // namespace qv::install
