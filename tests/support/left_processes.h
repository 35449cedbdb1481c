// The processes a program under test leaves behind while it ends (a hub it
// launched, a helper): they become children of the test process, which waits
// for them before it removes the folders they write to.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/load_scale.h"

namespace qv::test {

// The children of this process that have not been reaped (zombies included).
inline std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> out;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// Whether process `pid` has ended: it is gone, or a zombie not yet reaped.
inline bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// From now on, the processes that lose their parent while this test runs
// become its children.
inline void adopt_left_processes() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Waits until every child of this process has ended and reaps it; kills those
// still running after `idle` (scaled by the load). False when some had to be
// killed.
inline bool end_left_processes(std::chrono::seconds idle = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled_limit(idle);
  bool killed = false;
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0 && errno == ECHILD) return !killed;
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : children_of_this_process()) ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Adopts the left processes from its making on and, when it goes, waits for
// every child of the test process to end (for `grace` scaled by the load,
// then kills them). A test declares it after the folders those processes
// write to, so that it goes first.
class LeftProcesses {
 public:
  explicit LeftProcesses(std::chrono::seconds grace = std::chrono::seconds(30)) : grace_(grace) {
    adopt_left_processes();
  }
  ~LeftProcesses() { (void)end_left_processes(grace_); }
  LeftProcesses(const LeftProcesses&) = delete;
  LeftProcesses& operator=(const LeftProcesses&) = delete;

 private:
  std::chrono::seconds grace_;
};

}  // namespace qv::test
