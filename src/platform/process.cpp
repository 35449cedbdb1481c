// The real launcher (posix_spawn) and its children, and the timed run over
// any launcher (process.h). Captured output is read by process_output.cpp;
// the program's environment and the PATH search live in
// process_environment.cpp.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/process_internal.h"

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a status question waits for a child that is already being torn
// down; the kernel normally needs well under a millisecond.
constexpr milliseconds kTeardownGrace{1'000};

using process_detail::errno_text;
using process_detail::has_nul;
using process_detail::OutputCollector;
using process_detail::valid_variable_name;

// Moves a descriptor to 3 or above so that the child's dup2 onto 0, 1 and 2 in
// order never overwrites a source that is still needed.
Result<UniqueFd> above_standard(UniqueFd fd) {
  // If the parent runs with 0, 1 or 2 closed, a new descriptor can land there. The copy gets the
  // lowest free number from 3 up, and the old one closes when fd goes out of scope. As source and
  // target then always differ, the child's dup2 also yields a descriptor without close-on-exec.
  if (fd.get() >= 3) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(kProcessStartFailed, errno_text(errno));
  return UniqueFd(moved);
}

// The read end comes first and the write end second. Both are owned before the first check, so a
// failure part-way closes them. Close-on-exec keeps them out of children that other threads start
// meanwhile.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(kProcessStartFailed, errno_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto r = above_standard(std::move(read_end));
  if (!r) return std::unexpected(r.error());
  auto w = above_standard(std::move(write_end));
  if (!w) return std::unexpected(w.error());
  return std::pair{std::move(*r), std::move(*w)};
}

// Exit code 3 gives code 3 and signal 0; death by SIGKILL gives code 0 and signal 9. A zero code
// therefore means success only when signal is zero too.
ExitStatus decode_status(int raw) {
  if (WIFSIGNALED(raw)) return {.code = 0, .signal = WTERMSIG(raw)};
  return {.code = WEXITSTATUS(raw), .signal = 0};
}

// A thread that has begun to exit (the kernel's PF_EXITING task flag, the ninth
// field of /proc/<pid>/task/<tid>/stat).
constexpr unsigned long kThreadExiting = 0x4;

// Whether every thread of `pid` has begun to exit, so the process is being torn
// down. Linux closes a dying process's descriptors and turns its main thread
// into a zombie before its last thread is gone, and until then `waitpid` still
// reports it running. False when the process cannot be inspected or one of its
// threads still runs (a program whose main thread alone ended keeps running).
bool being_torn_down(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::filesystem::directory_iterator it(tasks, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // that thread is already gone
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last ')'. In "12 (a) b) S 1 ..." the state is the S.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long skipped = 0;
    unsigned long flags = 0;
    // state, ppid, pgrp, session, tty_nr, tpgid, flags
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    if (!fields) return false;
    // Zombie and dead threads count as ended whatever their flags say; a single thread that is
    // still live settles the answer.
    if (state != 'Z' && state != 'X' && (flags & kThreadExiting) == 0) return false;
  }
  return true;
}

// A started child with its pipe ends and captured output. The child is reaped in one place,
// try_wait_locked, under mutex_, and its status is kept from then on; the other waits end there
// too. Only the destructor, after which no caller is left, hands the reaping to a thread of its
// own. The pipe ends have their own lock, so a long write to standard input does not hold up a
// status question or a kill.
class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, bool group, UniqueFd stdin_pipe, UniqueFd stdout_pipe,
                    UniqueFd stderr_pipe, std::unique_ptr<OutputCollector> collector)
      : pid_(pid),
        group_(group),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        stdin_(std::move(stdin_pipe)),
        stdout_(std::move(stdout_pipe)),
        stderr_(std::move(stderr_pipe)),
        collector_(std::move(collector)) {}

  ~PosixChildProcess() override {
    // Closing standard input first lets a child that reads until the end of its input finish by
    // itself. The child is not killed here.
    close_stdin();
    collector_.reset();
    std::lock_guard lock(mutex_);
    if (!status_) {
      // Nobody waits for this child any more; reap it when it ends so that it
      // does not stay behind as a zombie.
      pid_t pid = pid_;
      // The thread gets a copy of the pid because it can outlive this object. It is detached, so
      // the destructor does not wait for the child to end.
      std::thread([pid] {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  int pid() const override { return pid_; }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(mutex_);
    return try_wait_locked();
  }

  // Checks at least once, so a limit of zero is a plain try_wait. An absent result means the child
  // still ran when the limit passed.
  Result<std::optional<ExitStatus>> wait_for(milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto status = try_wait();
      if (!status || status->has_value()) return status;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left <= milliseconds::zero()) return std::optional<ExitStatus>{};
      if (pidfd_.valid()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        // One millisecond is added because left was cut to whole ones. The upper bound keeps the
        // value within an int; a longer limit just takes several rounds.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
        if (r < 0 && errno != EINTR) return fail(kProcessStatusFailed, errno_text(errno));
      } else {
        // Without a pidfd nothing signals the end, so the status is asked for again at least about
        // every 10 ms.
        std::this_thread::sleep_for(std::min(left, milliseconds(10)));
      }
    }
  }

  Result<ExitStatus> wait() override {
    for (;;) {
      // Block until the child has ended without reaping it, so that a
      // concurrent try_wait still sees the status; then reap under the lock.
      siginfo_t info{};
      int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      if (r < 0 && errno == EINTR) continue;
      // If another caller has already reaped the child, waitid fails, but try_wait still returns
      // the stored status. That is why the failure of waitid is looked at only after it.
      auto status = try_wait();
      if (!status) return std::unexpected(status.error());
      if (status->has_value()) return **status;
      if (r < 0) return fail(kProcessStatusFailed, errno_text(errno));
    }
  }

  // Signals the whole process group when the child was started in a session of its own, else the
  // child alone. Holding mutex_ keeps try_wait from reaping between the check of status_ and the
  // signal. The status is not collected here; a wait has to follow.
  Result<void> kill() override {
    std::lock_guard lock(mutex_);
    if (status_) return {};
    // The child is not yet reaped, so its pid (and group id) cannot have been
    // reused by another process.
    int r = group_ ? ::kill(-pid_, SIGKILL) : ::kill(pid_, SIGKILL);
    // When no such group is found, the child itself is signalled. A process that is already gone
    // counts as killed.
    if (r != 0 && group_ && errno == ESRCH) r = ::kill(pid_, SIGKILL);
    if (r != 0 && errno != ESRCH) return fail(kProcessKillFailed, errno_text(errno));
    return {};
  }

  bool has_stdin() const override {
    std::lock_guard lock(stdin_mutex_);
    return stdin_.valid();
  }

  Result<void> write_stdin(std::string_view bytes) override {
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_.valid()) return fail(kProcessStdinUnavailable, "standard input is closed");
    // Keep a closed pipe from raising SIGPIPE on this thread: block it for the
    // write and swallow one that the write raised.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before this call belongs to someone else, so it must stay
    // pending; only one that this write added is taken away below.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    int error = 0;
    while (!bytes.empty()) {
      // The pipe is blocking, so a child that does not read holds this call once the pipe is full.
      // There is no time limit, and stdin_mutex_ stays locked meanwhile.
      ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == EPIPE && !was_pending) {
      // A zero time-out takes the signal if it is there and returns at once if not. This must
      // happen before the old mask comes back, or the signal would be delivered.
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    if (error != 0) return fail(kProcessStdinWriteFailed, errno_text(error));
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
  }

  // Holds a descriptor only for a target of kind pipe; for a captured stream the read end went to
  // the collector. The caller has to keep reading, since a full pipe stops the child.
  UniqueFd take_stdout() override {
    std::lock_guard lock(stdin_mutex_);
    return std::move(stdout_);
  }
  UniqueFd take_stderr() override {
    std::lock_guard lock(stdin_mutex_);
    return std::move(stderr_);
  }

  Result<CapturedOutput> captured_stdout(milliseconds grace) override { return captured(0, grace); }
  Result<CapturedOutput> captured_stderr(milliseconds grace) override { return captured(1, grace); }

 private:
  // Index 0 is standard output and 1 is standard error, the numbering that start uses when it
  // marks the captured streams. A stream that went elsewhere gives an error, not an empty output.
  Result<CapturedOutput> captured(int index, milliseconds grace) {
    if (!collector_ || !collector_->captures(index)) {
      return fail(kProcessOutputFailed, "the stream is not captured");
    }
    return collector_->result(index, grace);
  }

  // Must run with mutex_ held. Returns the stored status, reaps an ended child, or reports an
  // absent status while the child runs.
  Result<std::optional<ExitStatus>> try_wait_locked() {
    // Once reaped, the pid may be given to another process, so waitpid must not be asked again.
    if (status_) return status_;
    std::optional<Clock::time_point> teardown_deadline;
    for (;;) {
      int raw = 0;
      pid_t r = ::waitpid(pid_, &raw, WNOHANG);
      if (r == 0) {
        // A child whose threads are all exiting has ended for every caller (its
        // sockets may already be closed): wait the moment its teardown takes.
        if (!teardown_deadline) {
          // Looked up only once per call: threads that have begun to exit do not come back, so
          // later rounds need only the deadline. A child that still runs returns here without any
          // wait.
          if (!being_torn_down(pid_)) return std::optional<ExitStatus>{};
          teardown_deadline = Clock::now() + kTeardownGrace;
        }
        const auto left =
            std::chrono::duration_cast<milliseconds>(*teardown_deadline - Clock::now());
        // After the grace of one second the child is reported as still running, so a teardown that
        // hangs cannot block the caller for good.
        if (left < milliseconds::zero()) return std::optional<ExitStatus>{};
        if (pidfd_.valid()) {
          pollfd p{pidfd_.get(), POLLIN, 0};
          (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
        } else {
          std::this_thread::sleep_for(std::min(left, milliseconds(1)));
        }
        continue;
      }
      if (r == pid_) {
        // The status is stored before pidfd_ is closed; nothing needs the pidfd once the status is
        // known.
        status_ = decode_status(raw);
        pidfd_.reset();
        return status_;
      }
      if (errno == EINTR) continue;
      return fail(kProcessStatusFailed, errno_text(errno));
    }
  }

  const pid_t pid_;
  // True when the child leads its own session; its pid is then also its group id, which kill
  // relies on.
  const bool group_;
  std::mutex mutex_;  // guards status_ and reaping
  // Empty until the child has been reaped, and never changed afterwards.
  std::optional<ExitStatus> status_;
  // Becomes readable when the child ends. Invalid when pidfd_open failed and after reaping; the
  // waits then sleep in short steps.
  UniqueFd pidfd_;
  mutable std::mutex stdin_mutex_;  // guards the three pipe ends
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  // Null when neither stream is captured.
  std::unique_ptr<OutputCollector> collector_;
};

// Ties the destroy call to the scope, so the early returns in start release the actions as well.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Applies the edits in order, so for a repeated name the last one wins. An edit without a value
// removes the variable.
std::vector<std::string> build_environment(const LaunchSpec& spec) {
  std::vector<std::string> env;
  if (!spec.clear_environment) env = environment_snapshot();
  for (const auto& edit : spec.environment) {
    // The "=" is part of the prefix so that an edit of PATH leaves PATH_INFO alone. All entries of
    // the name are removed before the new one is added, which leaves no duplicates.
    const std::string prefix = edit.name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (edit.value) env.push_back(prefix + *edit.value);
  }
  return env;
}

// Runs before anything is opened, so a refused launch leaves no trace such as a truncated output
// file. NUL is refused because the system takes C strings: the argument "a", NUL, "b" would reach
// the child as just "a".
Result<void> check_spec(const LaunchSpec& spec) {
  if (spec.program.empty()) return fail(kProcessInvalidLaunch, "no program given");
  if (has_nul(spec.program.native())) return fail(kProcessInvalidLaunch, "NUL in program path");
  for (const auto& arg : spec.arguments) {
    if (has_nul(arg)) return fail(kProcessInvalidLaunch, "NUL in an argument");
  }
  for (const auto& edit : spec.environment) {
    if (!valid_variable_name(edit.name)) {
      return fail(kProcessInvalidLaunch, "invalid environment variable name");
    }
    if (edit.value && has_nul(*edit.value)) {
      return fail(kProcessInvalidLaunch, "NUL in an environment value");
    }
  }
  if (spec.working_folder && has_nul(spec.working_folder->native())) {
    return fail(kProcessInvalidLaunch, "NUL in working folder");
  }
  if (spec.stdout_target.kind == OutputTarget::Kind::same_as_stdout) {
    return fail(kProcessInvalidLaunch, "standard output cannot follow itself");
  }
  for (const OutputTarget* t : {&spec.stdout_target, &spec.stderr_target}) {
    if (t->kind == OutputTarget::Kind::capture && t->capture_limit == 0) {
      return fail(kProcessInvalidLaunch, "capture limit of 0");
    }
    if (t->kind == OutputTarget::Kind::descriptor && t->fd < 0) {
      return fail(kProcessInvalidLaunch, "invalid descriptor");
    }
  }
  return {};
}

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const LaunchSpec& spec) override {
    if (auto ok = check_spec(spec); !ok) return std::unexpected(ok.error());

    std::error_code ec;
    std::filesystem::path program = spec.program;
    // Made absolute in the parent, because the child changes its folder before it executes the
    // program, and a relative path would then be looked up in the new folder.
    if (program.is_relative()) program = std::filesystem::absolute(program, ec);
    if (ec) return fail(kProcessStartFailed, ec.message());

    // Descriptors the child receives; they close in the parent after the spawn.
    std::array<UniqueFd, 3> child_ends;
    UniqueFd stdin_write, stdout_read, stderr_read, capture_out, capture_err;

    switch (spec.stdin_source) {
      case InputSource::null: {
        auto fd = open_null(O_RDONLY);
        if (!fd) return std::unexpected(fd.error());
        child_ends[0] = std::move(*fd);
        break;
      }
      case InputSource::pipe: {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        child_ends[0] = std::move(p->first);
        stdin_write = std::move(p->second);
        break;
      }
      // An entry left invalid in child_ends gets no dup2, so the child keeps the parent's
      // descriptor.
      case InputSource::inherit:
        break;
    }

    for (int stream = 1; stream <= 2; ++stream) {
      const OutputTarget& target = stream == 1 ? spec.stdout_target : spec.stderr_target;
      UniqueFd& read_end = stream == 1 ? stdout_read : stderr_read;
      UniqueFd& capture_end = stream == 1 ? capture_out : capture_err;
      switch (target.kind) {
        case OutputTarget::Kind::null: {
          auto fd = open_null(O_WRONLY);
          if (!fd) return std::unexpected(fd.error());
          child_ends[stream] = std::move(*fd);
          break;
        }
        case OutputTarget::Kind::inherit:
        case OutputTarget::Kind::same_as_stdout:
          break;
        case OutputTarget::Kind::pipe:
        case OutputTarget::Kind::capture: {
          auto p = make_pipe();
          if (!p) return std::unexpected(p.error());
          // For output the child writes, so it gets the second end. The read end goes to the
          // caller for a pipe and to the collector for a capture.
          child_ends[stream] = std::move(p->second);
          (target.kind == OutputTarget::Kind::pipe ? read_end : capture_end) = std::move(p->first);
          break;
        }
        case OutputTarget::Kind::file: {
          int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (target.append ? O_APPEND : O_TRUNC);
          // Opened by the parent, so a relative file name is taken from the parent's folder and
          // not from spec.working_folder.
          UniqueFd fd(::open(target.file.c_str(), flags, 0644));
          if (!fd) return fail(kProcessStartFailed, errno_text(errno));
          auto moved = above_standard(std::move(fd));
          if (!moved) return std::unexpected(moved.error());
          child_ends[stream] = std::move(*moved);
          break;
        }
        case OutputTarget::Kind::descriptor: {
          // A duplicate is used so that the caller keeps its own descriptor, open and unchanged.
          UniqueFd dup(::fcntl(target.fd, F_DUPFD_CLOEXEC, 3));
          if (!dup) return fail(kProcessStartFailed, errno_text(errno));
          child_ends[stream] = std::move(dup);
          break;
        }
      }
    }

    // Above 3, so the dup2 onto 3 always makes a descriptor without close-on-exec.
    UniqueFd inherited;
    // A negative inherited_fd means that there is none; otherwise the child finds it as descriptor
    // 3.
    if (spec.inherited_fd >= 0) {
      inherited.reset(::fcntl(spec.inherited_fd, F_DUPFD_CLOEXEC, 4));
      if (!inherited) return fail(kProcessStartFailed, errno_text(errno));
    }

    // The child carries these actions out in the order added. The dup2 calls onto 0, 1 and 2 come
    // first because their sources may sit at 3, which the inherited descriptor would overwrite.
    // Closing the rest comes last, when no source is needed any more.
    SpawnFileActions actions;
    for (int stream = 0; stream <= 2; ++stream) {
      if (child_ends[stream].valid()) {
        posix_spawn_file_actions_adddup2(actions.get(), child_ends[stream].get(), stream);
      }
    }
    // Added after standard output has its final target, so 2 becomes a copy of the new 1. If
    // standard output is inherited, standard error follows the parent's.
    if (spec.stderr_target.kind == OutputTarget::Kind::same_as_stdout) {
      posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    }
    if (spec.working_folder) {
      posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_folder->c_str());
    }
    // Whatever some library opened without close-on-exec stays out of the child.
    if (inherited) posix_spawn_file_actions_adddup2(actions.get(), inherited.get(), 3);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), inherited ? 4 : 3);

    SpawnAttributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // setsid makes the child the leader of a new process group, so a later kill can reach its
    // descendants in that group as well.
    if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(attributes.get(), flags);
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // Blocked and ignored signals would otherwise pass through exec: a child started from a thread
    // that blocks SIGTERM could not be ended by it. SIGKILL and SIGSTOP are left out of the set
    // because their action cannot be changed.
    posix_spawnattr_setsigmask(attributes.get(), &empty);
    posix_spawnattr_setsigdefault(attributes.get(), &all);

    std::vector<std::string> argv_text;
    // argv[0] is the path as the caller gave it, while the absolute form is what gets executed.
    argv_text.push_back(spec.program.native());
    argv_text.insert(argv_text.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only once argv_text is complete. Short strings keep their text inside
    // the string object, so growth of the vector would move it and leave the pointers dangling.
    // The same holds for env_text below.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = build_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn does not search PATH. It returns the error number itself and does not report
    // through errno, hence errno_text(r).
    int r = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                          envp.data());
    if (r != 0) return fail(kProcessStartFailed, errno_text(r));
    // The parent must give up its copies: while it held the write end of an output pipe, a reader
    // would never see the end of the stream.
    for (auto& end : child_ends) end.reset();
    inherited.reset();

    std::unique_ptr<OutputCollector> collector;
    // Noted before the move below, which takes the descriptors away.
    const bool capture_stdout = capture_out.valid();
    const bool capture_stderr = capture_err.valid();
    if (capture_stdout || capture_stderr) {
      collector = std::make_unique<OutputCollector>(
          std::move(capture_out), spec.stdout_target.capture_limit, std::move(capture_err),
          spec.stderr_target.capture_limit);
      if (capture_stdout) collector->mark_captured(0);
      if (capture_stderr) collector->mark_captured(1);
    }
    return std::make_unique<PosixChildProcess>(pid, spec.new_session, std::move(stdin_write),
                                               std::move(stdout_read), std::move(stderr_read),
                                               std::move(collector));
  }

 private:
  static Result<UniqueFd> open_null(int mode) {
    UniqueFd fd(::open("/dev/null", mode | O_CLOEXEC));
    if (!fd) return fail(kProcessStartFailed, errno_text(errno));
    // Moved like the pipe ends, as /dev/null too can open at 0, 1 or 2.
    return above_standard(std::move(fd));
  }
};

}  // namespace

// One launcher serves the whole process. It is made at the first call, which C++ guarantees to
// happen once even with several threads.
ProcessLauncher& system_process_launcher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

// Runs one child to its end or to the time limit and then gathers the captured streams. Reaching
// the limit is not an error: the child is killed and the result has timed_out set, with whatever
// output was captured.
Result<TimedRun> run_with_time_limit(ProcessLauncher& launcher, const LaunchSpec& spec,
                                     const TimedRunLimits& limits) {
  auto started = launcher.start(spec);
  if (!started) return std::unexpected(started.error());
  ChildProcess& child = **started;
  // The clock starts once the child has been launched, so the time that start takes is not
  // counted.
  const auto deadline = Clock::now() + limits.time_limit;
  TimedRun run;
  for (;;) {
    // Asked before the clock is looked at, so a child that has already ended is not reported as
    // timed out. Even a time limit of zero gets this one check.
    auto status = child.try_wait();
    if (!status) {
      (void)child.kill();
      (void)child.wait();
      return std::unexpected(status.error());
    }
    if (status->has_value()) {
      run.status = **status;
      break;
    }
    // The wait below takes the shorter of what is left and the poll interval: with 20 ms left and
    // an interval of 50, it waits 20. Its result is ignored because the next try_wait reports the
    // same status or error.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) {
      (void)child.kill();
      // Reaps the killed child, so the status is normally that of SIGKILL. If the child ended by
      // itself just before the kill, its own status is kept, but the run still counts as timed
      // out.
      auto ended = child.wait();
      if (!ended) return std::unexpected(ended.error());
      run.status = *ended;
      run.timed_out = true;
      break;
    }
    (void)child.wait_for(std::min(left, limits.poll_interval));
  }
  // Read only after the child has been reaped. Each captured stream gets the full output_grace, so
  // with both captured the call can run past the time limit by up to twice that.
  if (spec.stdout_target.kind == OutputTarget::Kind::capture) {
    auto out = child.captured_stdout(limits.output_grace);
    if (!out) return std::unexpected(out.error());
    run.stdout_output = std::move(*out);
  }
  if (spec.stderr_target.kind == OutputTarget::Kind::capture) {
    auto err = child.captured_stderr(limits.output_grace);
    if (!err) return std::unexpected(err.error());
    run.stderr_output = std::move(*err);
  }
  return run;
}

}  // namespace qv::platform
