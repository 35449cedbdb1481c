// JSON lines over a child's standard streams: the install IPC between the
// program and its install helper, and the install-startup exchange between
// the helper and the restarted program.
//
// A line is one record's compact JSON text (at most 8,388,608 bytes) and one
// line feed. Each stream that is read has its own reader thread (unnamed,
// detached, never joined) that hands whole lines to a bounded channel of 4;
// the side that waits receives from the channel with a time-out. A reader
// stops at the end of its stream, at a read error, or at a line longer than
// its limit: the unfinished line is dropped, the end of the stream is
// reported, and a child's pipe is closed. A reader never retries, so every
// wait after its end reports the end again.
//
// Writes to a pipe whose reader has gone fail with `kInstallIpcLost`; they
// never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "install/install_messages.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/process_identity.h"

namespace qv::install {

inline constexpr std::size_t kLineMaxBytes = 8'388'608;
// Line limits of the four readers.
inline constexpr std::size_t kHelperInputLimit = 8'388'608;  // the helper's own input
inline constexpr std::size_t kHelperOutputLimit = 512;  // the helper's output, read by the program
inline constexpr std::size_t kStartupOutputLimit = 4'096;     // the restarted program's output
inline constexpr std::size_t kStartupInputLimit = 8'388'608;  // the restarted program's own input
inline constexpr std::size_t kLineChannelCapacity = 4;
inline constexpr std::size_t kLineReadBufferBytes = 8'192;

inline constexpr std::chrono::milliseconds kSignalWait{30'000};
inline constexpr std::chrono::milliseconds kParentExitWait{30'000};
inline constexpr std::chrono::milliseconds kParentExitPoll{20};
// How long a program whose pipe has closed may take to be reported as ended:
// the pipe closes while its process is being torn down.
inline constexpr std::chrono::milliseconds kParentTeardownWait{2'000};

struct ParentExitLimits {
  std::chrono::milliseconds wait = kParentExitWait;
  std::chrono::milliseconds poll = kParentExitPoll;
  std::chrono::milliseconds teardown = kParentTeardownWait;
};

// The receiving end of a reader's channel. Dropping it lets the reader end at
// its next line.
class LineReceiver {
 public:
  struct State;
  explicit LineReceiver(std::shared_ptr<State> state);
  LineReceiver(LineReceiver&&) noexcept;
  LineReceiver& operator=(LineReceiver&&) noexcept;
  ~LineReceiver();

  enum class Outcome { line, end, timed_out };
  struct Message {
    Outcome outcome;
    std::string line;  // for `line`: its bytes without the line feed
  };

  // Waits at most `wait` for the next message. Once the end was reported every
  // later call reports it again at once.
  Message receive(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<State> state_;
};

// Starts a reader on a child's standard-output pipe (closed by the reader at
// its end) with `limit` bytes per line.
LineReceiver spawn_stdout_line_reader(platform::UniqueFd pipe, std::size_t limit,
                                      platform::FileIo& io = platform::system_file_io());

// Starts a reader on the process's own standard input (left open at the end).
LineReceiver spawn_stdin_line_reader(std::size_t limit,
                                     platform::FileIo& io = platform::system_file_io());

// Writes a serialized record and a line feed on `fd` (the process's own
// standard output). A failed serialization, or a text longer than
// `kLineMaxBytes`, gives `kInstallIpcInvalid` and writes nothing; a failed
// write or flush gives `kInstallIpcLost`. Writes go straight to the
// descriptor, so a pipe holds nothing back; `flush` flushes a file to disk.
Result<void> write_json_line(platform::FileIo& io, int fd, const Result<std::string>& text,
                             bool flush);

// The same into a child's standard input.
Result<void> write_json_line(platform::ChildProcess& child, const Result<std::string>& text);

// A signal of `kind` with the install IPC schema.
Signal new_signal(std::string_view nonce, std::string_view kind);

// Accepts a line that reads as a `Signal` with the IPC schema, exactly
// `nonce` and exactly `kind`. Error: `kInstallIpcInvalid`.
Result<void> check_signal_line(std::string_view line, std::string_view nonce,
                               std::string_view kind);

// Waits at most `wait` for the next message and judges it (the first one; none
// is skipped). Errors: `kInstallIpcLost` (no line in time, the end of the
// stream), `kInstallIpcInvalid`.
Result<void> expect_signal(LineReceiver& receiver, std::string_view nonce, std::string_view kind,
                           std::chrono::milliseconds wait = kSignalWait);

// The helper's wait, after ACK, for the program's end. `parent` is the
// program's handle (`verify_parent`); `exit_status` the pipe on which the
// program announces its exit status just before it ends
// (`platform::announce_exit_status`). A line from the program ends the wait:
// CANCEL gives `kInstallCancelled`, anything else `kInstallIpcInvalid`. The
// program ended with status 0: nothing; with another status, or none
// announced: `kInstallParentUnknown` (`kInstallIpcLost` when its pipe was
// seen closed first); still running after `limits.wait`:
// `kInstallParentTimeout`; its pipe closed but the process not ended within
// `limits.teardown`: `kInstallIpcLost`.
Result<void> wait_parent_exit(LineReceiver& receiver, std::string_view nonce,
                              const platform::ProcessHandle& parent, int exit_status,
                              const ParentExitLimits& limits = {});

}  // namespace qv::install
