// What the framework's command tests hold a body with and count answers by:
// a gate the test opens, a guard that opens it when a test ends early, and one
// invocation whose answers are counted.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <utility>

#include "framework/command.h"

namespace qv::framework::testing {

// What the test holds a running body with.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

// Opens the gate when a test ends after a failed check, so that the app, made
// after the gate and ended before it, does not wait for a held body.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() {
    try {
      gate.open.set_value();
    } catch (const std::future_error&) {  // opened already
    }
  }
};

// One invocation whose answers are counted: `future` has the first, `answers`
// how many came.
struct PendingCall {
  std::shared_ptr<std::promise<CommandResult>> answer =
      std::make_shared<std::promise<CommandResult>>();
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
  std::future<CommandResult> future = answer->get_future();

  Responder responder() {
    return [answer = answer, answers = answers](CommandResult result) {
      if (answers->fetch_add(1) == 0) answer->set_value(std::move(result));
    };
  }
};

}  // namespace qv::framework::testing
