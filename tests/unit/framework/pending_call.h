// What the framework's command tests hold a body with and count answers by:
// a gate the test opens, a guard that opens it when a test ends early, one
// invocation whose answers are counted, and the end of an app with calls held.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.h"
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

// Stops the app's runtime while the held bodies are let go, then ends the app.
inline void stop_as_held_bodies_end(std::shared_ptr<App>& app, Gate& gate) {
  std::thread stopper([&] { app->runtime().stop(); });
  gate.open.set_value();
  stopper.join();
  app.reset();
}

// After the app ended: every call has had exactly one answer, either the one
// `answered(answer, i)` accepts or the failure of a task the end dropped.
inline void expect_each_answered_once_or_dropped(
    std::vector<PendingCall>& calls,
    const std::function<bool(const nlohmann::json&, int)>& answered) {
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(calls[i].future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto answer = calls[i].future.get();
    const bool answered_late = answer.has_value() && answered(*answer, i);
    const bool dropped = !answer.has_value() && answer.error()["code"] == kCommandTaskFailed;
    EXPECT_TRUE(answered_late || dropped) << (answer ? *answer : answer.error()).dump();
    EXPECT_EQ(calls[i].answers->load(), 1);
  }
}

}  // namespace qv::framework::testing
