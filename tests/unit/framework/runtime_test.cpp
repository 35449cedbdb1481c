// Stopping the task runtime: running work ends, queued and late work is
// dropped through its abandon path, and nothing waits forever.
#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace qv::framework {
namespace {

// Counts how many closures holding it were destroyed unrun.
struct DropProbe {
  std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
  struct Token {
    std::shared_ptr<std::atomic<int>> dropped;
    bool ran = false;
    ~Token() {
      if (!ran) dropped->fetch_add(1);
    }
  };
  std::shared_ptr<Token> token() {
    auto token = std::make_shared<Token>();
    token->dropped = dropped;
    return token;
  }
};

TEST(TaskRuntimeStop, AWorkerWaitingForAQueuedStepIsReleased) {
  TaskRuntime runtime(1, 1);
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::latch blocking_taken(1);
  runtime.spawn_blocking([&, opened] {
    blocking_taken.count_down();
    opened.wait();
  });
  blocking_taken.wait();

  std::promise<std::expected<int, TaskFailure>> waited;
  auto result = waited.get_future();
  std::latch waiting(1);
  runtime.spawn([&] {
    waiting.count_down();
    waited.set_value(runtime.run_blocking([] { return 1; }));
  });
  waiting.wait();

  std::thread stopper([&] { runtime.stop(); });
  gate.set_value();
  stopper.join();  // would never return while the worker waited for a dropped step

  auto outcome = result.get();
  if (outcome) {
    EXPECT_EQ(*outcome, 1);  // the step ran before the pool stopped
  } else {
    EXPECT_EQ(outcome.error().what, "task runtime stopped");
  }
}

TEST(TaskRuntimeStop, WorkPostedAfterStopIsDroppedAtOnce) {
  TaskRuntime runtime(1, 1);
  runtime.stop();
  DropProbe probe;
  runtime.spawn([token = probe.token()] { token->ran = true; });
  runtime.spawn_blocking([token = probe.token()] { token->ran = true; });
  EXPECT_EQ(probe.dropped->load(), 2);  // before the runtime is destroyed
  EXPECT_FALSE(runtime.run_blocking([] { return 1; }).has_value());
}

}  // namespace
}  // namespace qv::framework
