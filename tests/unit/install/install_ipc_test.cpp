// The line channel over pipes within one process: framing, limits, the end of
// the stream, signal checks and the writer's limit.
#include "install/install_ipc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "install/install_codes.h"

namespace qv::install {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

const std::string kNonce(64, 'a');

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void put(const UniqueFd& fd, std::string_view bytes) {
  ASSERT_TRUE(platform::system_file_io().write_all(fd.get(), bytes));
}

std::string signal_line(std::string_view kind, std::string_view nonce = kNonce) {
  return *serialize_signal(new_signal(nonce, kind));
}

TEST(InstallIpc, ReaderDeliversLinesUpToItsLimitAndEndsAtALongerOne) {
  auto pipe = make_pipe();
  auto receiver = spawn_stdout_line_reader(std::move(pipe.read), kHelperOutputLimit);
  std::string lines(512, 'x');
  lines += "\ncrlf\r\n";
  lines.append(513, 'y');
  lines += "\nafter\n";
  put(pipe.write, lines);
  auto first = receiver.receive(5s);
  ASSERT_EQ(first.outcome, LineReceiver::Outcome::line);
  EXPECT_EQ(first.line.size(), 512u);
  auto second = receiver.receive(5s);
  ASSERT_EQ(second.outcome, LineReceiver::Outcome::line);
  EXPECT_EQ(second.line, "crlf\r");
  EXPECT_EQ(receiver.receive(5s).outcome, LineReceiver::Outcome::end);
  // The reader never retries: the end is reported again, and nothing after it.
  EXPECT_EQ(receiver.receive(5s).outcome, LineReceiver::Outcome::end);
  // It closed the pipe, so the writer now finds no reader (and is not killed).
  auto write =
      platform::write_all_without_sigpipe(platform::system_file_io(), pipe.write.get(), "more\n");
  EXPECT_FALSE(write.has_value());
}

TEST(InstallIpc, ALastLineWithoutLineFeedIsNotDelivered) {
  auto pipe = make_pipe();
  auto receiver = spawn_stdout_line_reader(std::move(pipe.read), kHelperOutputLimit);
  put(pipe.write, "whole\npartial");
  pipe.write.reset();
  EXPECT_EQ(receiver.receive(5s).line, "whole");
  EXPECT_EQ(receiver.receive(5s).outcome, LineReceiver::Outcome::end);
}

TEST(InstallIpc, ChannelHoldsFourLinesAndTimesOutWhenQuiet) {
  auto pipe = make_pipe();
  auto receiver = spawn_stdout_line_reader(std::move(pipe.read), kHelperOutputLimit);
  EXPECT_EQ(receiver.receive(50ms).outcome, LineReceiver::Outcome::timed_out);
  for (int i = 0; i < 6; ++i) put(pipe.write, std::to_string(i) + "\n");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(receiver.receive(5s).line, std::to_string(i));
}

TEST(InstallIpc, ExpectSignalJudgesTheFirstLine) {
  const struct {
    const char* name;
    std::string input;  // written, then the pipe is closed unless `keep_open`
    bool keep_open;
    std::string expected_kind;
    const char* code;  // nullptr: accepted
  } cases[] = {
      {"the awaited signal", signal_line("READY") + "\n", true, "READY", nullptr},
      {"with CR LF", signal_line("READY") + "\r\n", true, "READY", nullptr},
      {"another kind", signal_line("CANCEL") + "\n", true, "COMMIT", kInstallIpcInvalid},
      {"the nonce in upper case", signal_line("READY", std::string(64, 'A')) + "\n", true, "READY",
       kInstallIpcInvalid},
      {"another schema",
       "{\"schema\":\"QV-WINDOWS-INSTALL-STARTUP-1\",\"nonce\":\"" + kNonce +
           "\",\"kind\":\"READY\"}\n",
       true, "READY", kInstallIpcInvalid},
      {"not a record", "hello\n", true, "READY", kInstallIpcInvalid},
      {"a wrong line before the right one", "x\n" + signal_line("READY") + "\n", true, "READY",
       kInstallIpcInvalid},
      {"the end of the stream", "", false, "READY", kInstallIpcLost},
      {"nothing in time", "", true, "READY", kInstallIpcLost},
  };
  for (const auto& c : cases) {
    auto pipe = make_pipe();
    auto receiver = spawn_stdout_line_reader(std::move(pipe.read), kHelperOutputLimit);
    if (!c.input.empty()) put(pipe.write, c.input);
    if (!c.keep_open) pipe.write.reset();
    // Only the quiet case waits briefly; the others get a line or the end long before.
    const bool quiet = c.input.empty() && c.keep_open;
    auto result = expect_signal(receiver, kNonce, c.expected_kind, quiet ? 200ms : 10s);
    if (c.code == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().code, c.code) << c.name;
    }
  }
}

TEST(InstallIpc, WriterRefusesALineOverTheLimitAndWritesNothing) {
  auto pipe = make_pipe();
  ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
  // A signal whose compact text is exactly one byte over the limit.
  const std::string base = signal_line("");
  const std::string kind(kLineMaxBytes + 1 - base.size(), 'K');
  const auto over = serialize_signal(new_signal(kNonce, kind));
  ASSERT_EQ(over->size(), kLineMaxBytes + 1);
  auto& io = platform::system_file_io();
  auto refused = write_json_line(io, pipe.write.get(), over, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kInstallIpcInvalid);
  char byte;
  EXPECT_EQ(::read(pipe.read.get(), &byte, 1), -1);  // nothing reached the pipe
  // A record that does not serialize is refused the same way.
  auto bad =
      write_json_line(io, pipe.write.get(), serialize_signal(new_signal("\xFF", "READY")), false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, kInstallIpcInvalid);
  // A reader that has gone: lost, and the process lives on.
  pipe.read.reset();
  auto lost =
      write_json_line(io, pipe.write.get(), serialize_signal(new_signal(kNonce, "ACK")), true);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().code, kInstallIpcLost);
}

}  // namespace
}  // namespace qv::install
