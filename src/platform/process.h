// Child processes: start a program with an argument vector (never through a
// shell), an edited environment, a working folder and chosen standard streams;
// then watch it, feed its standard input, end it and collect its output.
//
// Every implementation is safe to call from any thread; one `ChildProcess` may be
// used from several threads at once (a monitor asking whether it still runs while
// another thread closes its standard input). Every descriptor the program opens
// is close-on-exec and a child sees only its three standard streams (and the one
// descriptor its launch hands it, `LaunchSpec::inherited_fd`), so no child
// inherits another child's pipes. A child started with `new_session` becomes the
// leader of a new session and process group (the counterpart of "no console
// window"), and `kill` ends that whole group.
//
// Requirements on the rest of the program: SIGCHLD keeps its default disposition
// (children must stay reapable), and the program's environment is changed only
// through `set_environment_variable` while other threads may start processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

// Error codes of this module; `detail` carries the system's error text.
inline constexpr const char* kProcessInvalidLaunch = "PROCESS_INVALID_LAUNCH";
inline constexpr const char* kProcessStartFailed = "PROCESS_START_FAILED";
inline constexpr const char* kProcessStatusFailed = "PROCESS_STATUS_FAILED";
inline constexpr const char* kProcessKillFailed = "PROCESS_KILL_FAILED";
inline constexpr const char* kProcessStdinUnavailable = "PROCESS_STDIN_UNAVAILABLE";
inline constexpr const char* kProcessStdinWriteFailed = "PROCESS_STDIN_WRITE_FAILED";
inline constexpr const char* kProcessOutputFailed = "PROCESS_OUTPUT_FAILED";

// How a child ended: either an exit code or the signal that ended it.
struct ExitStatus {
  int code = 0;    // the exit code; meaningful when `signal` is 0
  int signal = 0;  // the signal that ended the child, or 0

  bool success() const { return signal == 0 && code == 0; }
  // One number, as a caller that expects an exit code wants it: the exit code,
  // or 128 plus the signal number.
  int code_or_signal() const { return signal != 0 ? 128 + signal : code; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// One change to the child's environment: set `name` to `value`, or remove it
// when `value` is absent. Edits apply in order after the optional clearing.
struct EnvironmentEdit {
  std::string name;
  std::optional<std::string> value;
};

enum class InputSource {
  null,     // the null device
  inherit,  // the program's own standard input
  pipe,     // a pipe whose write end the caller keeps (write_stdin, close_stdin)
};

// Where a child's standard output or standard error goes.
struct OutputTarget {
  enum class Kind { null, inherit, pipe, capture, file, descriptor, same_as_stdout };
  Kind kind = Kind::null;
  std::size_t capture_limit = 0;  // capture: bytes kept; more sets `exceeded`
  std::filesystem::path file;     // file: created, or truncated unless `append`
  bool append = false;
  int fd = -1;  // descriptor: borrowed; the caller keeps ownership

  // Discarded.
  static OutputTarget null() { return {}; }
  // The program's own stream.
  static OutputTarget inherit() { return {.kind = Kind::inherit}; }
  // A pipe the caller reads itself after `take_stdout`/`take_stderr`.
  static OutputTarget pipe() { return {.kind = Kind::pipe}; }
  // Read by the child object while the child runs, so a child that writes more
  // than a pipe holds never blocks; at most `limit` bytes are kept.
  static OutputTarget capture(std::size_t limit) {
    return {.kind = Kind::capture, .capture_limit = limit};
  }
  static OutputTarget to_file(std::filesystem::path path, bool append = false) {
    return {.kind = Kind::file, .file = std::move(path), .append = append};
  }
  static OutputTarget to_descriptor(int fd) { return {.kind = Kind::descriptor, .fd = fd}; }
  // Standard error only: the same open file or pipe as standard output.
  static OutputTarget same_as_stdout() { return {.kind = Kind::same_as_stdout}; }
};

struct LaunchSpec {
  // Used as given, no search of PATH (see `find_program_on_path`). A relative
  // path is taken relative to the program's working folder, not the child's.
  std::filesystem::path program;
  std::vector<std::string> arguments;                   // after the program name
  std::optional<std::filesystem::path> working_folder;  // absent: the program's own
  bool clear_environment = false;                       // start from an empty environment
  std::vector<EnvironmentEdit> environment;
  InputSource stdin_source = InputSource::null;
  OutputTarget stdout_target = OutputTarget::null();
  OutputTarget stderr_target = OutputTarget::null();
  bool new_session = true;
  // Borrowed (the caller keeps it): handed to the child as its descriptor 3,
  // the one descriptor above the standard streams a child may receive.
  int inherited_fd = -1;
};

// Output read from a captured stream.
struct CapturedOutput {
  std::string bytes;      // at most the capture limit
  bool exceeded = false;  // more bytes arrived than the limit (they were discarded)
  bool complete = true;   // the end of the stream was reached (false: the grace ran out)
};

// A started child. Destroying the object never ends the child: it closes the
// standard-input pipe and the output pipes that were not taken, and a child
// that has not been waited for is reaped in the background once it ends.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  virtual ~ChildProcess() = default;

  virtual int pid() const = 0;

  // Whether the child has ended, without waiting: its status, or absent while it
  // runs. Once ended, every later call gives the same status. A child that is
  // already being torn down (every thread exiting, its descriptors possibly
  // closed) counts as ended: the call then waits the moment, at most a second,
  // until the system releases its status. Error: `kProcessStatusFailed` when
  // the system cannot tell.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;

  // Waits at most `limit` for the end; absent when the child still runs then.
  virtual Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) = 0;

  // Waits without limit.
  virtual Result<ExitStatus> wait() = 0;

  // Ends the child (and, with `new_session`, its process group) with SIGKILL.
  // Does not wait. Success when the child has already ended.
  virtual Result<void> kill() = 0;

  // Whether the write end of the standard-input pipe is still held.
  virtual bool has_stdin() const = 0;

  // Writes all of `bytes`, retrying interrupted and partial writes; blocks while
  // the pipe is full. A child that has closed its end gives
  // `kProcessStdinWriteFailed` (never SIGPIPE); no pipe held gives
  // `kProcessStdinUnavailable`.
  virtual Result<void> write_stdin(std::string_view bytes) = 0;

  // Closes the write end (the child then reads end-of-file). Idempotent.
  virtual void close_stdin() = 0;

  // The read end of a `pipe` output, handed to the caller; invalid when the
  // stream is not a pipe or was already taken.
  virtual UniqueFd take_stdout() = 0;
  virtual UniqueFd take_stderr() = 0;

  // What a `capture` output collected. Meant for after the child ended: waits at
  // most `grace` for the end of the stream (a descendant may still hold it open)
  // and then reports what arrived, with `complete` false when the end was not
  // reached. Error: `kProcessOutputFailed` when reading failed or the stream is
  // not captured.
  virtual Result<CapturedOutput> captured_stdout(std::chrono::milliseconds grace) = 0;
  virtual Result<CapturedOutput> captured_stderr(std::chrono::milliseconds grace) = 0;
};

// Starts child processes.
class ProcessLauncher {
 public:
  ProcessLauncher() = default;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;
  virtual ~ProcessLauncher() = default;

  // Starts `spec`. Errors: `kProcessInvalidLaunch` (an empty program, a NUL in an
  // argument or environment text, an invalid variable name, a capture limit of
  // 0), `kProcessStartFailed` (the program cannot be run, an output file cannot
  // be opened, ...), with the system's error text as detail.
  virtual Result<std::unique_ptr<ChildProcess>> start(const LaunchSpec& spec) = 0;
};

// The real launcher (posix_spawn). Lives for the whole program.
ProcessLauncher& system_process_launcher();

// Forwards every call to another launcher; a test overrides one operation to
// inject a fault.
class ProcessLauncherWrapper : public ProcessLauncher {
 public:
  explicit ProcessLauncherWrapper(ProcessLauncher& target) : target_(target) {}
  Result<std::unique_ptr<ChildProcess>> start(const LaunchSpec& spec) override {
    return target_.start(spec);
  }
  ProcessLauncher& target() { return target_; }

 private:
  ProcessLauncher& target_;
};

// Forwards every call to an owned child; a test overrides one operation (a
// failing status question, a failing kill) without touching the rest.
class ChildProcessWrapper : public ChildProcess {
 public:
  explicit ChildProcessWrapper(std::unique_ptr<ChildProcess> target) : target_(std::move(target)) {}
  int pid() const override { return target_->pid(); }
  Result<std::optional<ExitStatus>> try_wait() override { return target_->try_wait(); }
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) override {
    return target_->wait_for(limit);
  }
  Result<ExitStatus> wait() override { return target_->wait(); }
  Result<void> kill() override { return target_->kill(); }
  bool has_stdin() const override { return target_->has_stdin(); }
  Result<void> write_stdin(std::string_view bytes) override { return target_->write_stdin(bytes); }
  void close_stdin() override { target_->close_stdin(); }
  UniqueFd take_stdout() override { return target_->take_stdout(); }
  UniqueFd take_stderr() override { return target_->take_stderr(); }
  Result<CapturedOutput> captured_stdout(std::chrono::milliseconds grace) override {
    return target_->captured_stdout(grace);
  }
  Result<CapturedOutput> captured_stderr(std::chrono::milliseconds grace) override {
    return target_->captured_stderr(grace);
  }
  ChildProcess& target() { return *target_; }

 private:
  std::unique_ptr<ChildProcess> target_;
};

// The result of `run_with_time_limit`.
struct TimedRun {
  ExitStatus status;
  bool timed_out = false;        // the limit passed; the child was killed and reaped
  CapturedOutput stdout_output;  // empty unless stdout was captured
  CapturedOutput stderr_output;  // empty unless stderr was captured
};

struct TimedRunLimits {
  std::chrono::milliseconds time_limit{10'000};
  std::chrono::milliseconds poll_interval{50};
  // After the child ended: how long captured streams may stay open.
  std::chrono::milliseconds output_grace{1'000};
};

// Starts `spec`, asks every `poll_interval` whether the child ended, and kills
// and reaps it once `time_limit` has passed since the start. Captured streams
// are read all along. Errors: those of `start`, `kProcessStatusFailed` when a
// status question fails (the child is then killed), `kProcessOutputFailed`
// when a captured stream could not be read.
Result<TimedRun> run_with_time_limit(ProcessLauncher& launcher, const LaunchSpec& spec,
                                     const TimedRunLimits& limits);

// The program's environment, as a child started now would inherit it.
std::vector<std::string> environment_snapshot();
// One variable of the program's environment, or absent.
std::optional<std::string> environment_variable(const std::string& name);
// Sets (or removes, when `value` is absent) a variable of the program's own
// environment, in step with process starts on other threads.
Result<void> set_environment_variable(const std::string& name,
                                      const std::optional<std::string>& value);

// The program's own process id.
int current_process_id();
// The id of the account the program runs as.
unsigned current_user_id();
// Whether a process with id `pid` exists now (one of another account counts).
bool process_exists(int pid);

// Replaces the running program with a new run of its own executable, given
// `arguments` after its name, in step with process starts on other threads.
// Returns only when that fails. Errors: `kProcessStartFailed`.
Result<void> run_own_executable_again(const std::vector<std::string>& arguments);

// Runs `step` on a new thread with a stack of `stack_bytes` and waits for its
// end. Errors: `kProcessStartFailed` (no such thread could be started).
Result<void> run_on_thread_with_stack(const std::function<void()>& step, std::size_t stack_bytes);

// A pipe: its read end and its write end, both close-on-exec. Errors:
// `kProcessStartFailed`.
Result<std::pair<UniqueFd, UniqueFd>> create_pipe();

// The first executable file named `name` in the folders of PATH, or absent.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace qv::platform
