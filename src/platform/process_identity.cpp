/*
 * Answers questions about processes through /proc and a pidfd: when one started, which executable
 * it runs, the caller's parent and whether a process has ended. Start time and parent both come
 * from stat_fields, which splits the stat line after the command name. A ProcessHandle holds a
 * descriptor bound to one process, so ended() is not misled when the system reuses the number. The
 * last two functions carry an exit code over a descriptor as a short line of text, one writing it
 * and the other reading and checking it.
 */
#include "platform/process_identity.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "common/text.h"
#include "platform/file_io.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kIntervalsPerSecond = 10'000'000;
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

// The fields of /proc/<pid>/stat after the command name (which may hold
// spaces and parentheses, so it ends at the last ")").
Result<std::vector<std::string>> stat_fields(const std::string& pid_text) {
  std::ifstream in("/proc/" + pid_text + "/stat");
  std::string text;
  if (!std::getline(in, text)) return fail(kProcessUnknown, "no such process " + pid_text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fail(kProcessUnknown, "unreadable stat");
  // The first field kept is field 3 of the file, so field n sits at index n - 3; the parent id,
  // field 4, is at index 1.
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

Result<std::uint64_t> boot_time_seconds() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("btime ")) {
      if (auto value = common::parse_decimal_u64(line.substr(6), 0, UINT64_MAX)) return *value;
    }
  }
  return fail(kProcessUnknown, "no boot time");
}

}  // namespace

Result<std::uint64_t> process_creation_time(int pid) {
  auto fields = stat_fields(std::to_string(pid));
  if (!fields) return std::unexpected(fields.error());
  // Field 22 of the file (start time in ticks) is the 20th after the name.
  if (fields->size() < 20) return fail(kProcessUnknown, "short stat");
  const auto ticks = common::parse_decimal_u64((*fields)[19], 0, UINT64_MAX);
  auto boot = boot_time_seconds();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || ticks_per_second <= 0) return fail(kProcessUnknown, "start time");
  // With 100 ticks per second a tick is 100,000 intervals, so a start 250 ticks after boot adds
  // 25,000,000 intervals, or 2.5 seconds.
  const auto per_tick = kIntervalsPerSecond / static_cast<std::uint64_t>(ticks_per_second);
  return kUnixEpochAsFileTime + *boot * kIntervalsPerSecond + *ticks * per_tick;
}

Result<fs::path> process_executable(int pid) {
  std::error_code error;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return fail(kProcessUnknown, error.message());
  return target;
}

Result<int> recorded_parent_process_id() {
  auto fields = stat_fields("self");
  if (!fields) return std::unexpected(fields.error());
  if (fields->size() < 2) return fail(kProcessUnknown, "short stat");
  const auto parent = common::parse_decimal_u64((*fields)[1], 0, INT32_MAX);
  if (!parent) return fail(kProcessUnknown, "parent id");
  return static_cast<int>(*parent);
}

Result<ProcessHandle> ProcessHandle::open(int pid) {
  if (pid <= 0) return fail(kProcessUnknown, "no process id");
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fail(kProcessUnknown, "pidfd_open failed");
  return ProcessHandle(pid, UniqueFd(static_cast<int>(fd)));
}

Result<bool> ProcessHandle::ended() const {
  // A pidfd becomes readable once its process ends, even before it is reaped. The timeout of 0
  // makes this a question without a wait.
  pollfd watch{fd_.get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&watch, 1, 0);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return fail(kProcessUnknown, "poll failed");
  }
}

void announce_exit_status(int fd, int code) {
  (void)write_all_without_sigpipe(system_file_io(), fd, "exit " + std::to_string(code) + "\n");
}

std::optional<int> read_announced_exit_status(int fd) {
  std::string text;
  char buffer[64];
  for (;;) {
    auto got = system_file_io().read(fd, buffer);
    // Blocks until data comes or the stream ends, so the writer's end must be closed for the loop
    // to finish on a short message.
    if (!got || *got == 0) break;
    text.append(buffer, *got);
    if (text.size() > 64) return std::nullopt;
  }
  if (!text.starts_with("exit ") || !text.ends_with("\n")) return std::nullopt;
  // "exit 42\n" has 8 characters, so 2 are taken from position 5. The shortest text that passes
  // the check above has 6, so the subtraction cannot wrap.
  const auto code = common::parse_decimal_u64(text.substr(5, text.size() - 6), 0, 255);
  if (!code) return std::nullopt;
  return static_cast<int>(*code);
}

}  // namespace qv::platform
