/*
 * Runs real child processes, largely /bin/sh scripts, to pin down output capture, exit status,
 * environment, descriptors, sessions, reaping and error codes. A LaunchSpec describes the child.
 * Tests that need only the outcome hand it to run_with_time_limit, often through run_ok, which
 * starts the child, waits and collects its output in one call. Tests that act while the child
 * lives start it from the launcher and drive the ChildProcess themselves. Linux's /proc shows
 * which descriptors a child holds and whether an ended child has been reaped.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/eventually.h"
#include "support/temp_folder.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both streams are captured with a 4 MiB cap, more than any script here writes. Tests then change
// single fields of the returned spec, such as a smaller cap or a pipe as input.
LaunchSpec shell(std::string script) {
  LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", std::move(script)};
  spec.stdout_target = OutputTarget::capture(4 << 20);
  spec.stderr_target = OutputTarget::capture(4 << 20);
  return spec;
}

// A failed run is recorded with its code and detail, yet the caller gets an empty TimedRun and its
// own checks go on. The default 20 s only keeps a stuck child from hanging the suite; a run that
// hits it still returns a value, with timed_out set.
TimedRun run_ok(const LaunchSpec& spec, std::chrono::milliseconds limit = 20s) {
  auto run = run_with_time_limit(system_process_launcher(), spec, {.time_limit = limit});
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().code + ": " + run.error().detail);
  return run ? *run : TimedRun{};
}

TEST(ProcessRunner, OutputLargerThanPipeBuffersDoesNotDeadlock) {
  // 2 MiB on each stream, written before the child could ever be waited for:
  // only reading while waiting lets this child finish.
  auto run = run_ok(shell("head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2; exit 3"));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, (ExitStatus{.code = 3}));
  // 2097152 bytes is half the cap shell() sets, so both streams must come back whole and
  // unflagged.
  EXPECT_EQ(run.stdout_output.bytes.size(), 2097152u);
  EXPECT_EQ(run.stderr_output.bytes.size(), 2097152u);
  EXPECT_FALSE(run.stdout_output.exceeded);
  EXPECT_TRUE(run.stdout_output.complete);
}

TEST(ProcessRunner, CaptureLimitKeepsLimitAndFlagsExcess) {
  struct Case {
    int written;
    bool exceeded;
  };
  // The sizes straddle the cap: 8192 bytes just fit, while 8193 keep 8192 and raise the flag.
  // 300000 is more than a default 64 KiB pipe holds, so that child can only exit with 0 if the
  // excess is read and thrown away.
  for (Case c : {Case{8191, false}, Case{8192, false}, Case{8193, true}, Case{300000, true}}) {
    auto spec = shell("head -c " + std::to_string(c.written) + " /dev/zero");
    spec.stdout_target = OutputTarget::capture(8192);
    auto run = run_ok(spec);
    EXPECT_EQ(run.stdout_output.exceeded, c.exceeded) << c.written;
    EXPECT_EQ(run.stdout_output.bytes.size(), std::min(c.written, 8192)) << c.written;
    EXPECT_EQ(run.status.code, 0) << "the child must not be blocked by the cap";
  }
}

TEST(ProcessRunner, TimeLimitKillsTheWholeProcessGroup) {
  // The grandchild holds the output pipe; killing only the shell would leave
  // the stream open until the grace ran out.
  auto spec = shell("sleep 30 & echo started; wait");
  // The limit ends the run after 300 ms; the grace is the further time the output streams get to
  // reach their end.
  auto run = run_with_time_limit(system_process_launcher(), spec,
                                 {.time_limit = 300ms, .output_grace = 5s});
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.signal, SIGKILL);
  // Follows the shell convention for death by signal: SIGKILL is 9, so the value is 137.
  EXPECT_EQ(run->status.code_or_signal(), 128 + SIGKILL);
  EXPECT_EQ(run->stdout_output.bytes, "started\n");
  // Complete means the stream reached its end, which needs each holder of the pipe gone, the
  // background sleep included.
  EXPECT_TRUE(run->stdout_output.complete);
}

TEST(ProcessRunner, ReportsExitCodeAndSignal) {
  EXPECT_EQ(run_ok(shell("exit 7")).status, (ExitStatus{.code = 7}));
  // $$ is the shell's own pid, so the shell kills itself. Comparing the whole status also checks
  // that no exit code is reported beside the signal.
  EXPECT_EQ(run_ok(shell("kill -TERM $$")).status, (ExitStatus{.signal = SIGTERM}));
  EXPECT_TRUE(run_ok(shell("true")).status.success());
}

TEST(ProcessRunner, EnvironmentEditsApplyInOrder) {
  // These change the test process itself, because the child starts from its parent's environment.
  // They have to come before the launch.
  ASSERT_TRUE(set_environment_variable("QV_TEST_INHERITED", "kept").has_value());
  ASSERT_TRUE(set_environment_variable("QV_TEST_REMOVED", "gone").has_value());
  auto spec = shell("env");
  // nullopt removes a variable, while an empty string keeps it with an empty value. For a repeated
  // name the later edit wins.
  spec.environment = {{"QV_TEST_REMOVED", std::nullopt},
                      {"QV_TEST_SET", "first"},
                      {"QV_TEST_SET", "second value"},
                      {"QV_TEST_EMPTY", ""}};
  auto out = run_ok(spec).stdout_output.bytes;
  EXPECT_NE(out.find("QV_TEST_INHERITED=kept\n"), std::string::npos);
  EXPECT_EQ(out.find("QV_TEST_REMOVED"), std::string::npos);
  EXPECT_NE(out.find("QV_TEST_SET=second value\n"), std::string::npos);
  EXPECT_EQ(out.find("QV_TEST_SET=first"), std::string::npos);
  EXPECT_NE(out.find("QV_TEST_EMPTY=\n"), std::string::npos);

  // With a cleared environment the same edits start from nothing, so the inherited variable is
  // gone too and just two entries remain. env runs directly because a shell may add variables of
  // its own, such as PWD, and spoil the exact comparison.
  spec.clear_environment = true;
  spec.program = "/usr/bin/env";
  spec.arguments = {};
  EXPECT_EQ(run_ok(spec).stdout_output.bytes, "QV_TEST_SET=second value\nQV_TEST_EMPTY=\n");
}

TEST(ProcessRunner, ArgumentsReachTheChildUnchangedWithoutAShell) {
  LaunchSpec spec;
  spec.program = "/usr/bin/printf";
  // printf reuses its format for each further argument, so each one comes back in its own brackets
  // and the empty one shows as []. A shell in between would expand $HOME and run what follows the
  // semicolon.
  spec.arguments = {"[%s]", "a b", "$HOME", "; rm -rf /", "\"quoted\"", "", "한글"};
  spec.stdout_target = OutputTarget::capture(4096);
  EXPECT_EQ(run_ok(spec).stdout_output.bytes, "[a b][$HOME][; rm -rf /][\"quoted\"][][한글]");
}

TEST(ProcessRunner, ClosingStdinEndsAChildThatReadsToTheEnd) {
  auto spec = shell("cat; echo done");
  spec.stdin_source = InputSource::pipe;
  auto child = system_process_launcher().start(spec);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE((*child)->has_stdin());
  ASSERT_TRUE((*child)->write_stdin("{\"action\":\"drain\"}\n").has_value());
  // An outer value with an empty inner one means the wait ran out while the child was still
  // running. A timeout here is not an error.
  auto still = (*child)->wait_for(100ms);
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->has_value()) << "the child waits for more input";
  (*child)->close_stdin();
  EXPECT_FALSE((*child)->has_stdin());
  (*child)->close_stdin();  // idempotent
  // Closing the pipe gives cat its end of input, the shell goes on to echo, and the child ends
  // well before the 10 s.
  auto status = (*child)->wait_for(10s);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_TRUE((*status)->success());
  auto out = (*child)->captured_stdout(1s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bytes, "{\"action\":\"drain\"}\ndone\n");
  // Writing after close_stdin() reports missing input, which is a different code from the broken
  // pipe in the next test.
  EXPECT_EQ((*child)->write_stdin("x").error().code, kProcessStdinUnavailable);
}

TEST(ProcessRunner, WritingToAChildThatClosedItsInputFailsWithoutSignal) {
  auto spec = shell("exec 0<&-; exit 0");
  spec.stdin_source = InputSource::pipe;
  auto child = system_process_launcher().start(spec);
  ASSERT_TRUE(child.has_value());
  // Waiting first makes sure that the child's reading end is gone before the write. The parent's
  // end stays open through the wait, so the failure comes from the write itself.
  ASSERT_TRUE((*child)->wait().has_value());
  // A large write cannot fit in the pipe, so it must see EPIPE, not block.
  auto written = (*child)->write_stdin(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, kProcessStdinWriteFailed);
}

TEST(ProcessRunner, ChildDoesNotInheritOtherDescriptors) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately without close-on-exec
  // Opened without O_CLOEXEC, so an ordinary exec would pass it on, just like the two pipe ends.
  int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  std::string script;
  // Builds one check per descriptor: for 7 the script prints "open 7" if /proc/self/fd/7 exists.
  // The test is a shell builtin, so self is the child shell and not a helper it started.
  for (int fd : {leaked[0], leaked[1], file}) {
    script += "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo open " +
              std::to_string(fd) + "; fi; ";
  }
  auto spec = shell(script + "ls /proc/self/fd | wc -l");
  spec.stdin_source = InputSource::pipe;
  auto run = run_ok(spec);
  EXPECT_EQ(run.stdout_output.bytes.find("open"), std::string::npos) << run.stdout_output.bytes;
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::close(file);
}

TEST(ProcessRunner, AnInheritedDescriptorIsTheChildsThreeAndNothingElse) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately without close-on-exec
  int handed[2];
  // Close-on-exec keeps the pipe from reaching the child under its own numbers, so only the copy
  // placed at 3 can carry the text.
  ASSERT_EQ(::pipe2(handed, O_CLOEXEC), 0);
  // Descriptor 3 of this process may be anything; the child's 3 is the handed pipe.
  auto spec = shell("echo through-three >&3; ls /proc/self/fd | tr '\\n' ' '");
  spec.inherited_fd = handed[1];
  auto run = run_ok(spec);
  // The caller's descriptor stays its own: open, and closed on its own exec.
  EXPECT_EQ(::fcntl(handed[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(handed[1]);
  char buffer[64] = {};
  // The child has ended by now, so its text already waits in the pipe. With the write end closed
  // above, the read returns 0 instead of hanging if nothing was written.
  const auto got = ::read(handed[0], buffer, sizeof buffer - 1);
  // A failed read gives -1, which would turn into a huge length; it is mapped to an empty string
  // instead.
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "through-three\n");
  // 0, 1, 2, 3 and the descriptor `ls` opens to read the folder.
  EXPECT_EQ(run.stdout_output.bytes, "0 1 2 3 4 ") << run.stdout_output.bytes;
  ::close(handed[0]);
  ::close(leaked[0]);
  ::close(leaked[1]);
}

TEST(ProcessRunner, ChildLeadsANewSession) {
  auto spec = shell("sleep 5");
  auto child = system_process_launcher().start(spec);
  ASSERT_TRUE(child.has_value());
  // A session leader also leads a process group with its pid as the id, so one number reaches the
  // child and the processes it started.
  EXPECT_EQ(::getsid((*child)->pid()), (*child)->pid());
  EXPECT_NE(::getsid((*child)->pid()), ::getsid(0));
  ASSERT_TRUE((*child)->kill().has_value());
  // Collects the status before the second kill, which therefore meets a child that has already
  // ended.
  auto status = (*child)->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE((*child)->kill().has_value()) << "killing an ended child is no error";
}

TEST(ProcessRunner, WorkingFolderAndFileOutputTruncatedAtLaunch) {
  test::TempFolder temp{"process"};
  fs::path log = temp.path() / "helper.log";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the child starts.
  std::ofstream(log) << "old content that must disappear\n";
  LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", "pwd; echo to-stderr >&2"};
  spec.working_folder = temp.path();
  spec.stdout_target = OutputTarget::to_file(log);
  // Both streams go to the one log, so the error line follows the pwd line there and neither
  // overwrites the other.
  spec.stderr_target = OutputTarget::same_as_stdout();
  auto run = run_ok(spec);
  EXPECT_TRUE(run.status.success());
  std::stringstream content;
  content << std::ifstream(log).rdbuf();
  // The shell may print its folder with symbolic links resolved, hence the canonical form on the
  // expected side.
  EXPECT_EQ(content.str(), fs::canonical(temp.path()).string() + "\nto-stderr\n");
}

TEST(ProcessRunner, PipeOutputIsHandedToTheCaller) {
  auto spec = shell("echo ready");
  spec.stdout_target = OutputTarget::pipe();
  auto child = system_process_launcher().start(spec);
  ASSERT_TRUE(child.has_value());
  // The caller now owns the reading end, and UniqueFd closes it. A second call yields an invalid
  // descriptor.
  UniqueFd out = (*child)->take_stdout();
  ASSERT_TRUE(out.valid());
  EXPECT_FALSE((*child)->take_stdout().valid()) << "handed out once";
  char buffer[64];
  std::string text;
  // The loop ends when the last writing end of the pipe is closed. It would hang if the launching
  // side kept a copy of that end open.
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  EXPECT_EQ(text, "ready\n");
  // A stream handed out as a pipe is not captured, so asking for its text is an error.
  EXPECT_EQ((*child)->captured_stdout(0ms).error().code, kProcessOutputFailed);
  ASSERT_TRUE((*child)->wait().has_value());
}

TEST(ProcessRunner, StartFailuresAreReported) {
  test::TempFolder temp{"process"};
  // The cases fall into two groups: launches the system turns down, with kProcessStartFailed, and
  // specs that can never describe a process, with kProcessInvalidLaunch.
  struct Case {
    const char* name;
    LaunchSpec spec;
    const char* code;
  };
  LaunchSpec missing;
  missing.program = temp.path() / "no-such-program.exe";
  LaunchSpec not_executable;
  not_executable.program = temp.path() / "plain.txt";
  // A file created this way has no execute permission, so it exists but cannot be run.
  std::ofstream(not_executable.program) << "text";
  LaunchSpec bad_log = shell("true");
  bad_log.stdout_target = OutputTarget::to_file(temp.path() / "missing-folder" / "x.log");
  LaunchSpec bad_folder = shell("true");
  bad_folder.working_folder = temp.path() / "missing-folder";
  LaunchSpec empty;
  // The length of 8 is needed: built from the literal alone, the string would stop at the NUL and
  // become the valid script "echo a".
  LaunchSpec nul_argument = shell(std::string("echo a\0b", 8));
  LaunchSpec bad_name = shell("true");
  // The environment stores name=value text, so "A=B" set to "c" would read back as A with the
  // value "B=c".
  bad_name.environment = {{"A=B", "c"}};
  for (auto& c : {Case{"missing", missing, kProcessStartFailed},
                  Case{"not executable", not_executable, kProcessStartFailed},
                  Case{"log folder", bad_log, kProcessStartFailed},
                  Case{"working folder", bad_folder, kProcessStartFailed},
                  Case{"empty", empty, kProcessInvalidLaunch},
                  Case{"nul", nul_argument, kProcessInvalidLaunch},
                  Case{"name", bad_name, kProcessInvalidLaunch}}) {
    // A program or folder that cannot be used has to surface here, from start itself, and not
    // later as an exit status of the child.
    auto child = system_process_launcher().start(c.spec);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().code, c.code) << c.name;
    EXPECT_FALSE(child.error().detail.empty()) << c.name;
  }
}

TEST(ProcessRunner, StatusQuestionsFromSeveralThreadsAgree) {
  auto child = system_process_launcher().start(shell("sleep 0.2; exit 5"));
  ASSERT_TRUE(child.has_value());
  ChildProcess& process = **child;
  std::vector<std::thread> threads;
  // The -1 marks a thread that got no status. Each thread writes only its own element and the
  // vector never grows, so no lock is needed.
  std::vector<int> codes(4, -1);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Threads 0 and 2 block in wait, 1 and 3 poll. The system hands out a child's status once,
      // so the thread that collects it must leave it for the other three.
      if (i % 2 == 0) {
        auto status = process.wait();
        if (status) codes[i] = status->code;
      } else {
        for (;;) {
          auto status = process.try_wait();
          if (!status) break;
          if (status->has_value()) {
            codes[i] = (*status)->code;
            break;
          }
          std::this_thread::sleep_for(5ms);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int>(4, 5));
}

TEST(ProcessRunner, ReleasedChildIsReapedOnceItEnds) {
  int pid = 0;
  {
    auto child = system_process_launcher().start(shell("sleep 0.1"));
    ASSERT_TRUE(child.has_value());
    // The pid is copied out because the child object goes away at the end of this block, while the
    // process is still sleeping.
    pid = (*child)->pid();
  }
  // A zombie would keep its /proc entry; the background reaper removes it.
  EXPECT_TRUE(qv::test::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
      << "the released child " << pid << " was not reaped (" << qv::test::load_note() << ")";
}

TEST(ProcessRunner, KilledMultiThreadedChildIsEndedOnceItsDescriptorsClose) {
  // The system closes a killed process's descriptors while its threads are
  // still being torn down and before its status can be collected; a status
  // question asked in that moment (a caller that saw the child's sockets
  // close) must not report a running child.
  auto node = find_program_on_path("node");
  ASSERT_TRUE(node) << "node is not installed; scripts/setup installs it";
  // The moment between closed descriptors and a collectable status is short and depends on timing,
  // so one round could miss it.
  for (int round = 0; round < 20; ++round) {
    LaunchSpec spec;
    spec.program = *node;
    spec.arguments = {"-e", "process.stdout.write('up'); setInterval(() => {}, 1000);"};
    spec.stdout_target = OutputTarget::pipe();
    auto child = system_process_launcher().start(spec);
    ASSERT_TRUE(child.has_value()) << child.error().detail;
    UniqueFd out = (*child)->take_stdout();
    char byte = 0;
    // The first byte proves that node is up and running its script; a kill during startup would
    // not meet the case under test.
    ASSERT_EQ(::read(out.get(), &byte, 1), 1) << "the child never came up";
    ASSERT_TRUE((*child)->kill().has_value());
    // Drains what is left of "up" until read returns 0, the sign that the killed process no longer
    // holds its end.
    while (::read(out.get(), &byte, 1) != 0) {
    }
    // Asked once, with no retry, because an answer of still running in this moment is the failure
    // being tested.
    auto status = (*child)->try_wait();
    ASSERT_TRUE(status.has_value()) << status.error().detail;
    ASSERT_TRUE(status->has_value()) << "round " << round << ": the killed child counts as running";
    EXPECT_EQ((*status)->signal, SIGKILL);
  }
}

TEST(ProcessRunner, WrapperLetsATestFailOneOperation) {
  // Only the status question fails; the other calls go through to the wrapped real child, so the
  // run can still kill it.
  class FailingStatus : public ChildProcessWrapper {
   public:
    using ChildProcessWrapper::ChildProcessWrapper;
    Result<std::optional<ExitStatus>> try_wait() override {
      return fail(kProcessStatusFailed, "injected");
    }
  };
  // Starts a real child through the base class, then wraps it. The pid is kept here because
  // run_with_time_limit does not hand the child out, and the check at the end needs it.
  class Launcher : public ProcessLauncherWrapper {
   public:
    using ProcessLauncherWrapper::ProcessLauncherWrapper;
    Result<std::unique_ptr<ChildProcess>> start(const LaunchSpec& spec) override {
      auto child = ProcessLauncherWrapper::start(spec);
      if (!child) return child;
      pid = (*child)->pid();
      return std::make_unique<FailingStatus>(std::move(*child));
    }
    int pid = 0;
  };
  Launcher launcher(system_process_launcher());
  // The injected error has to end the run, since neither the 30 s sleep nor the 10 s limit would
  // give this code.
  auto run = run_with_time_limit(launcher, shell("sleep 30"), {.time_limit = 10s});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().code, kProcessStatusFailed);
  // The failed run killed and reaped its child.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(launcher.pid)));
}

TEST(ProcessRunner, FindsProgramsOnPath) {
  auto sh = find_program_on_path("sh");
  ASSERT_TRUE(sh.has_value());
  // An entry on PATH may be relative, so a result that merely has a folder part is accepted.
  EXPECT_TRUE(sh->is_absolute() || sh->has_parent_path());
  EXPECT_FALSE(find_program_on_path("qv-no-such-program-anywhere").has_value());
  // A name with a slash is a path, not a program name, and must not be joined to the folders on
  // PATH.
  EXPECT_FALSE(find_program_on_path("bin/sh").has_value());
}

}  // namespace
}  // namespace qv::platform
