// A process launcher that starts what it is asked for and keeps the process id
// of every child it started, so a test can tell what was launched and check
// that none is left.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace qv::test {

class RecordingLauncher : public platform::ProcessLauncherWrapper {
 public:
  RecordingLauncher() : ProcessLauncherWrapper(platform::system_process_launcher()) {}
  Result<std::unique_ptr<platform::ChildProcess>> start(const platform::LaunchSpec& spec) override {
    auto child = target().start(spec);
    if (child) {
      std::lock_guard lock(mutex_);
      pids_.push_back((*child)->pid());
    }
    return child;
  }
  std::vector<int> pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> pids_;
};

}  // namespace qv::test
