// Calls that wait for a service which takes one caller at a time (the hub and
// its bridge, the nearby pairing). A queue runs their bodies one at a time, in
// the order the calls were taken, on at most one thread of the blocking pool:
// a call waiting its turn holds no thread, so however long the service keeps
// its callers and however often they ask, the queue takes one thread of the
// pool and the storage, journal and other commands still get theirs.
//
// Thread-safe. An `App` owns its queues (`App::command_queue`). A turn the
// runtime drops when it stops answers each of its calls as a dropped deferred
// step does (`task_failure_payload`).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/command.h"

namespace qv::framework {

// Whether a call may take the answer of an equal call that waits its turn.
enum class QueueSharing {
  none,   // every call runs the body (a body that changes something)
  equal,  // a call with the same command, window and arguments as one still
          // waiting its turn takes that call's answer (a body that reads)
};

class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
 public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Takes `call` into the queue; its answer is `body`'s, once its turn has
  // run. A call made outside the dispatcher runs `body` in place and returns
  // its answer.
  CommandResult take(Call& call, std::shared_ptr<const CommandHandler> body, QueueSharing sharing);

 private:
  struct Turn;
  void post(std::shared_ptr<Turn> turn);
  void run(const std::shared_ptr<Turn>& turn);

  std::mutex mutex_;
  std::deque<std::shared_ptr<Turn>> waiting_;  // not started yet, in the order taken
  bool running_ = false;                       // a turn is on the blocking pool
};

// A synchronous command whose body waits for such a service: the dispatcher
// takes the call on the main thread and the body runs in the application's
// queue named `queue` (the commands naming one queue run one at a time among
// themselves, in the order taken), so the windows keep painting and answering
// meanwhile. The answer is the body's, unchanged.
CommandHandler queued_off_main_thread(std::string queue, CommandHandler body,
                                      QueueSharing sharing = QueueSharing::none);

}  // namespace qv::framework
