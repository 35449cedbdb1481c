// Who a running process is: its id, its creation time and its executable,
// and a handle that tells when it has ended.
//
// The creation time is the count of 100-nanosecond intervals since 1 January
// 1601 UTC (the form Windows reports), derived from the system's boot time and
// the process's start time in clock ticks, so every process on the machine
// computes the same number for one process. The pair (id, creation time)
// names one process even after its id is reused.
//
// A process that is not our child leaves no exit status to collect, so a
// parent that wants a child to know how it ended hands the status over a pipe
// just before it exits (`announce_exit_status`); the child reads it when the
// parent's handle says it has ended (`read_announced_exit_status`).
//
// Functions are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

inline constexpr const char* kProcessUnknown = "PROCESS_UNKNOWN";

// The creation time of process `pid`. Error: `kProcessUnknown`.
Result<std::uint64_t> process_creation_time(int pid);

// The host path of the executable process `pid` runs. Error: `kProcessUnknown`.
Result<std::filesystem::path> process_executable(int pid);

// The id of the process that started the calling one, as the system recorded
// it. Error: `kProcessUnknown`.
Result<int> recorded_parent_process_id();

// An open handle on one process (a pidfd): it keeps naming that process even
// when its id is reused.
class ProcessHandle {
 public:
  // Opens process `pid`. Error: `kProcessUnknown` (no such process).
  static Result<ProcessHandle> open(int pid);

  int pid() const { return pid_; }
  int fd() const { return fd_.get(); }

  // Whether the process has ended, without waiting. Error: `kProcessUnknown`.
  Result<bool> ended() const;

 private:
  ProcessHandle(int pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  int pid_ = 0;
  UniqueFd fd_;
};

// Writes `code` as the exit status on `fd` (one line "exit <code>"); the
// caller then ends with that code. A reader that has gone is ignored (and
// raises no SIGPIPE).
void announce_exit_status(int fd, int code);

// The status announced on `fd` once the writer has ended: the code, or absent
// when the writer ended without announcing one (or announced something else).
// Reads to the end of the stream.
std::optional<int> read_announced_exit_status(int fd);

}  // namespace qv::platform
