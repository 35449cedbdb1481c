// Single-instance hand-off: the first launch of an identifier listens on a
// unix socket named from the identifier in the user's runtime folder
// (`platform::user_runtime_folder`); a later launch
// connects, hands over its arguments and working folder, and ends. Both ends
// check that the peer runs as the same user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace qv::framework {

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(std::vector<std::string>, std::string)>;

  // Becomes the first instance (a listener calls `on_second` from its own
  // thread) or hands over to the running one; nullptr after a hand-over.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& working_dir,
                                                         OnSecondLaunch on_second);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Listener;
  explicit SingleInstance(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

}  // namespace qv::framework
