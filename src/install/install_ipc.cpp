/*
 * Carries newline-ended JSON signals between two processes and waits for the program's end. A
 * detached thread per stream cuts the input into lines and puts them in a bounded queue, from
 * which the receiver takes them with a time limit. The signal functions build on that queue,
 * checking schema, nonce and kind of each line they take. Writers add the newline themselves and
 * enforce the line limit before sending.
 */
#include "install/install_ipc.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "install/install_codes.h"

namespace qv::install {

// Shared by the reader thread and the receiver, so it lives until both let go. The mutex guards
// every field, and one condition variable serves both "has room" and "has a line".
struct LineReceiver::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool ended = false;          // the reader sent its end-of-stream marker
  bool receiver_gone = false;  // nobody will receive any more
};

namespace {

using State = LineReceiver::State;

// Hands one line to the channel, waiting while it is full. False when the
// receiver is gone.
bool send_line(State& state, std::string line) {
  std::unique_lock lock(state.mutex);
  // The `receiver_gone` test also frees a reader stuck on a full queue, which would otherwise wait
  // forever.
  state.changed.wait(
      lock, [&] { return state.receiver_gone || state.lines.size() < kLineChannelCapacity; });
  if (state.receiver_gone) return false;
  state.lines.push_back(std::move(line));
  state.changed.notify_all();
  return true;
}

// Needs no room in the queue: the end is a flag, so it can be set while lines are still waiting.
void send_end(State& state) {
  std::lock_guard lock(state.mutex);
  state.ended = true;
  state.changed.notify_all();
}

// Keeps an unfinished line across reads: "ab" then "c\nd" sends "abc" and holds "d". End of input,
// a read error and an overlong line all end the stream alike, and a last piece without its newline
// is not delivered.
void read_lines(const std::shared_ptr<State>& state, platform::FileIo& io, int fd,
                std::size_t limit, platform::UniqueFd& owned) {
  std::vector<char> buffer(kLineReadBufferBytes);
  std::string line;
  for (;;) {
    auto got = io.read(fd, buffer);
    if (!got || *got == 0) break;
    bool too_long = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < *got; ++i) {
      if (buffer[i] != '\n') continue;
      const std::size_t piece = i - start;
      // The newline is not counted: with a limit of 5, 3 held bytes plus a piece of 2 pass, plus 3
      // do not.
      if (line.size() + piece > limit) {
        too_long = true;
        break;
      }
      line.append(buffer.data() + start, piece);
      if (!send_line(*state, std::move(line))) return;
      line.clear();
      start = i + 1;
    }
    if (too_long) break;
    line.append(buffer.data() + start, *got - start);
    // Stops a stream that sends no newline from growing the held line without bound.
    if (line.size() > limit) break;
  }
  // A child's pipe is closed before the end is reported, so whoever sees the
  // end also finds the child's writes failing.
  owned.reset();
  send_end(*state);
}

// `fd` is what gets read, `owned` what gets closed; they are separate so that standard input can
// be read without being owned. The thread is detached and holds `io` by reference, so `io` must
// outlive it.
LineReceiver start_reader(platform::UniqueFd owned, int fd, std::size_t limit,
                          platform::FileIo& io) {
  auto state = std::make_shared<State>();
  std::thread([state, owned = std::move(owned), fd, limit, &io]() mutable {
    read_lines(state, io, fd, limit, owned);
    // Closes the pipe when `read_lines` returned early because the receiver was gone.
    owned.reset();
  }).detach();
  return LineReceiver(state);
}

}  // namespace

LineReceiver::LineReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
LineReceiver::LineReceiver(LineReceiver&&) noexcept = default;
LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
  // The old channel moves into a temporary whose destructor tells its reader to stop; overwriting
  // `state_` directly would leave that reader waiting once its queue is full.
  if (this != &other) {
    LineReceiver gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

LineReceiver::~LineReceiver() {
  // Empty after a move; the new owner then does the signing off.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->lines.clear();
  state_->changed.notify_all();
}

LineReceiver::Message LineReceiver::receive(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  const bool ready =
      state_->changed.wait_for(lock, wait, [&] { return !state_->lines.empty() || state_->ended; });
  if (!ready) return {Outcome::timed_out, {}};
  // Queued lines come out before the end is reported, and from then on each call answers `end`.
  if (state_->lines.empty()) return {Outcome::end, {}};
  Message message{Outcome::line, std::move(state_->lines.front())};
  state_->lines.pop_front();
  state_->changed.notify_all();
  return message;
}

LineReceiver spawn_stdout_line_reader(platform::UniqueFd pipe, std::size_t limit,
                                      platform::FileIo& io) {
  // Read before the move, which takes the descriptor out of `pipe`.
  const int fd = pipe.get();
  return start_reader(std::move(pipe), fd, limit, io);
}

LineReceiver spawn_stdin_line_reader(std::size_t limit, platform::FileIo& io) {
  return start_reader(platform::UniqueFd(), STDIN_FILENO, limit, io);
}

namespace {

Result<std::string> checked_line(const Result<std::string>& text) {
  if (!text) return fail(kInstallIpcInvalid, text.error().detail);
  if (text->size() > kLineMaxBytes) return fail(kInstallIpcInvalid, "line longer than the limit");
  return *text + "\n";
}

}  // namespace

Result<void> write_json_line(platform::FileIo& io, int fd, const Result<std::string>& text,
                             bool flush) {
  auto line = checked_line(text);
  if (!line) return std::unexpected(line.error());
  if (auto written = platform::write_all_without_sigpipe(io, fd, *line); !written) {
    return fail(kInstallIpcLost, written.error().detail);
  }
  if (flush) {
    auto status = io.descriptor_status(fd);
    if (!status) return fail(kInstallIpcLost, status.error().detail);
    // Only a regular file is flushed; for a pipe the completed write is enough.
    if (status->kind == platform::FileKind::regular) {
      if (auto flushed = io.flush(fd); !flushed)
        return fail(kInstallIpcLost, flushed.error().detail);
    }
  }
  return {};
}

Result<void> write_json_line(platform::ChildProcess& child, const Result<std::string>& text) {
  auto line = checked_line(text);
  if (!line) return std::unexpected(line.error());
  if (auto written = child.write_stdin(*line); !written) {
    return fail(kInstallIpcLost, written.error().detail);
  }
  return {};
}

Signal new_signal(std::string_view nonce, std::string_view kind) {
  return Signal{std::string(kInstallIpcSchema), std::string(nonce), std::string(kind)};
}

Result<void> check_signal_line(std::string_view line, std::string_view nonce,
                               std::string_view kind) {
  auto signal = read_signal(line);
  if (!signal) return fail(kInstallIpcInvalid, "not a signal");
  if (signal->schema != kInstallIpcSchema || signal->nonce != nonce || signal->kind != kind) {
    return fail(kInstallIpcInvalid, "unexpected signal " + signal->kind);
  }
  return {};
}

// Takes a single message: an unexpected line is an error and is not skipped in search of a later
// match.
Result<void> expect_signal(LineReceiver& receiver, std::string_view nonce, std::string_view kind,
                           std::chrono::milliseconds wait) {
  auto message = receiver.receive(wait);
  switch (message.outcome) {
    case LineReceiver::Outcome::timed_out:
      return fail(kInstallIpcLost, "no signal in time");
    case LineReceiver::Outcome::end:
      return fail(kInstallIpcLost, "the peer's stream ended");
    case LineReceiver::Outcome::line:
      break;
  }
  return check_signal_line(message.line, nonce, kind);
}

// Works in two phases. While the pipe is open it watches for a cancel and for the process's end;
// once the pipe closes it grants the process the teardown time to end. Either way success needs an
// announced exit status of 0, so the end of the process alone is not enough.
Result<void> wait_parent_exit(LineReceiver& receiver, std::string_view nonce,
                              const platform::ProcessHandle& parent, int exit_status,
                              const ParentExitLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The timed receive is also the pause between two looks at the process.
    auto message = receiver.receive(limits.poll);
    if (message.outcome == LineReceiver::Outcome::line) {
      if (check_signal_line(message.line, nonce, kSignalCancel)) {
        return fail(kInstallCancelled, "the program cancelled");
      }
      return fail(kInstallIpcInvalid, "unexpected line while waiting for the program's end");
    }
    if (message.outcome == LineReceiver::Outcome::end) break;
    auto ended = parent.ended();
    if (!ended) return fail(kInstallParentUnknown, ended.error().detail);
    if (*ended) {
      if (platform::read_announced_exit_status(exit_status) == 0) return {};
      return fail(kInstallParentUnknown, "the program did not end with status 0");
    }
    // Tested after the process check, so a program that ended during the last poll is not reported
    // as a timeout.
    if (std::chrono::steady_clock::now() - start >= limits.wait) {
      return fail(kInstallParentTimeout, "the program still runs");
    }
  }
  // The program's pipe closed: its process must end, with status 0.
  const auto closed = std::chrono::steady_clock::now();
  for (;;) {
    auto ended = parent.ended();
    if (!ended) return fail(kInstallIpcLost, ended.error().detail);
    if (*ended) break;
    if (std::chrono::steady_clock::now() - closed >= limits.teardown) {
      return fail(kInstallIpcLost, "the program's pipe closed but it still runs");
    }
    std::this_thread::sleep_for(limits.poll);
  }
  if (platform::read_announced_exit_status(exit_status) == 0) return {};
  return fail(kInstallIpcLost, "the program did not end with status 0");
}

}  // namespace qv::install
