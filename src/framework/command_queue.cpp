#include "framework/command_queue.h"

#include <exception>
#include <vector>

#include "framework/app.h"

namespace qv::framework {

struct CommandQueue::Turn {
  std::shared_ptr<const CommandHandler> body;
  QueueSharing sharing;
  std::string key;  // command, window and arguments: what makes two calls equal
  // The first call runs the body; every call gets its answer. Each holds the
  // dispatcher's answer guard, so a turn dropped unrun still answers them.
  std::vector<std::shared_ptr<Call>> calls;
};

namespace {

std::string call_key(const Call& call) {
  return call.command() + '\n' + call.window() + '\n' + call.args().dump();
}

}  // namespace

CommandResult CommandQueue::take(Call& call, std::shared_ptr<const CommandHandler> body,
                                 QueueSharing sharing) {
  if (!call.respond_) return (*body)(call);
  call.deferred_ = true;
  std::string key = sharing == QueueSharing::equal ? call_key(call) : std::string();
  std::shared_ptr<Turn> start;
  {
    std::lock_guard lock(mutex_);
    if (sharing == QueueSharing::equal) {
      for (const auto& turn : waiting_) {
        if (turn->sharing == QueueSharing::equal && turn->key == key) {
          turn->calls.push_back(call.shared_from_this());
          return nlohmann::json(nullptr);  // not the answer: the dispatcher ignores it
        }
      }
    }
    auto turn = std::make_shared<Turn>(
        Turn{std::move(body), sharing, std::move(key), {call.shared_from_this()}});
    if (running_) {
      waiting_.push_back(std::move(turn));
    } else {
      running_ = true;
      start = std::move(turn);
    }
  }
  if (start) post(std::move(start));
  return nlohmann::json(nullptr);  // not the answer: the dispatcher ignores it
}

void CommandQueue::post(std::shared_ptr<Turn> turn) {
  App& app = turn->calls.front()->app();
  app.runtime().spawn_blocking([self = shared_from_this(), turn = std::move(turn)] {
    self->run(turn);
    std::shared_ptr<Turn> next;
    {
      std::lock_guard lock(self->mutex_);
      if (self->waiting_.empty()) {
        self->running_ = false;
      } else {
        next = std::move(self->waiting_.front());
        self->waiting_.pop_front();
      }
    }
    // The next turn goes to the back of the pool's queue: the queue never
    // keeps a thread from the steps that waited for one meanwhile.
    if (next) self->post(std::move(next));
  });
}

void CommandQueue::run(const std::shared_ptr<Turn>& turn) {
  CommandResult answer;
  std::exception_ptr error;
  try {
    answer = (*turn->body)(*turn->calls.front());
  } catch (...) {
    error = std::current_exception();
  }
  // Answered here, before the next turn runs, so answers come in the order
  // the calls were taken.
  for (const auto& call : turn->calls) {
    call->answer_with([&]() -> CommandResult {
      if (error) std::rethrow_exception(error);
      return answer;
    });
  }
}

CommandHandler queued_off_main_thread(std::string queue, CommandHandler body,
                                      QueueSharing sharing) {
  auto shared = std::make_shared<const CommandHandler>(std::move(body));
  return [queue = std::move(queue), shared, sharing](Call& call) -> CommandResult {
    return call.app().command_queue(queue)->take(call, shared, sharing);
  };
}

}  // namespace qv::framework
