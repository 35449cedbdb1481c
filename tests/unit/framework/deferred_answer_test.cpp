// Deferred answers: an asynchronous command hands its blocking step to the
// blocking pool and frees its worker, a synchronous one that waits frees the
// main thread; the call is answered exactly once when the step ended, when it
// threw, and when the runtime dropped it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "headless_fixture.h"
#include "pending_call.h"
#include "support/load_scale.h"

namespace qv::framework {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::OpenAtEnd;
using testing::PendingCall;
using testing::test_config;

std::shared_ptr<App> unstarted_app(std::size_t workers, std::size_t blocking_threads) {
  AppOptions options;
  options.workers = workers;
  options.blocking_threads = blocking_threads;
  return App::create(std::make_unique<HeadlessHost>(), test_config(), std::move(options));
}

// "held": a deferred step that reports it started, waits for the gate and
// gives the `n` argument; `then` answers it doubled.
void register_held(App& app, std::latch& started, const Gate& gate) {
  app.async_command("held", [&started, opened = gate.opened](Call& call) -> CommandResult {
    auto n = call.optional_u64("n");
    if (!n) return std::unexpected(n.error());
    return call.defer(
        [&started, opened, n = n->value_or(0)] {
          started.count_down();
          opened.wait();
          return n;
        },
        [](const Call&, std::uint64_t n) -> CommandResult { return json(n * 2); });
  });
  app.async_command("inline", [](Call&) -> CommandResult { return json("at once"); });
}

TEST(DeferredAnswer, WaitingStepsHoldNoWorker) {
  constexpr int kHeld = 5;  // more than the workers
  auto app = unstarted_app(2, 0);
  std::latch started(kHeld);
  Gate gate;
  register_held(*app, started, gate);

  std::vector<PendingCall> calls(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    app->invoke("main", "held", json{{"n", i}}, calls[i].responder());
  }
  started.wait();  // every step is in flight at once

  PendingCall inline_call;
  app->invoke("main", "inline", json::object(), inline_call.responder());
  EXPECT_EQ(inline_call.future.get(), json("at once"));

  gate.open.set_value();
  for (int i = 0; i < kHeld; ++i) {
    EXPECT_EQ(calls[i].future.get(), json(i * 2));
  }
  app.reset();  // joins the runtime: no late second answer
  for (auto& call : calls) EXPECT_EQ(call.answers->load(), 1);
}

TEST(DeferredAnswer, ThrowingStagesAnswerAsAThrowingCommand) {
  struct Case {
    const char* name;
    std::function<int()> step;
    std::function<CommandResult(const Call&, int)> then;
    CommandResult expected;
  };
  const json rejection = {{"code", "X_FAILED"}, {"message", "x"}};
  const auto ok_step = [] { return 7; };
  const auto ok_then = [](const Call&, int n) -> CommandResult { return json(n); };
  const Case cases[] = {
      {"step answers", ok_step, ok_then, json(7)},
      {"then rejects by value", ok_step,
       [&](const Call&, int) -> CommandResult { return std::unexpected(rejection); },
       std::unexpected(rejection)},
      {"step throws", []() -> int { throw std::runtime_error("boom"); }, ok_then,
       std::unexpected(task_failure_payload("deferring"))},
      {"step throws a rejection", [&]() -> int { throw Rejection(rejection); }, ok_then,
       std::unexpected(rejection)},
      {"then throws", ok_step,
       [](const Call&, int) -> CommandResult { throw std::runtime_error("late"); },
       std::unexpected(task_failure_payload("deferring"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RunningApp app(test_config(), [&](App& app, HeadlessHost&) {
      app.async_command("deferring",
                        [&](Call& call) -> CommandResult { return call.defer(c.step, c.then); });
    });
    EXPECT_EQ(app.invoke("main", "deferring"), c.expected);
    EXPECT_EQ(app.invoke("main", "deferring"), c.expected);  // the program goes on
  }
}

TEST(DeferredAnswer, ASynchronousCommandThatWaitsLeavesTheMainThreadFree) {
  Gate gate;
  testing::RunningApp app(test_config(), [&](App& app, HeadlessHost&) {
    app.sync_command("waits",
                     waiting_off_main_thread([opened = gate.opened](Call& call) -> CommandResult {
                       auto n = call.u64("n");
                       if (!n) return std::unexpected(n.error());
                       opened.wait();
                       if (*n == 0) throw Rejection(json{{"code", "X_FAILED"}});
                       return json{{"n", *n}, {"onMainThread", call.app().on_main_thread()}};
                     }));
    app.sync_command("at_once",
                     [](Call& call) -> CommandResult { return json(call.app().on_main_thread()); });
  });
  // A failed check still lets the held bodies end: the app's end waits for its main thread.
  OpenAtEnd open_at_end{gate};
  const auto limit = qv::test::scaled_limit(std::chrono::seconds(10));
  PendingCall waiting, refused, next;
  app.app().invoke("main", "waits", json{{"n", 3}}, waiting.responder());
  app.app().invoke("main", "waits", json{{"n", 0}}, refused.responder());
  app.app().invoke("main", "at_once", json::object(), next.responder());
  ASSERT_EQ(next.future.wait_for(limit), std::future_status::ready)
      << "the main thread answered nothing while a synchronous command waited";
  EXPECT_EQ(next.future.get(), json(true));

  gate.open.set_value();
  ASSERT_EQ(waiting.future.wait_for(limit), std::future_status::ready);
  EXPECT_EQ(waiting.future.get(), json({{"n", 3}, {"onMainThread", false}}));
  ASSERT_EQ(refused.future.wait_for(limit), std::future_status::ready);
  EXPECT_EQ(refused.future.get(), CommandResult(std::unexpected(json{{"code", "X_FAILED"}})));
  // An argument error is the framework's, as from any synchronous command.
  EXPECT_EQ(app.invoke("main", "waits"),
            CommandResult(std::unexpected(
                json(invalid_args_text("n", "waits", "command waits missing required key n")))));
}

TEST(DeferredAnswer, ACallMadeOutsideTheDispatcherRunsInPlace) {
  auto app = unstarted_app(2, 2);
  Call call(*app, "main", "deferring", json::object());
  const auto caller = std::this_thread::get_id();
  auto answer = call.defer([&] { return std::this_thread::get_id() == caller; },
                           [](const Call&, bool same) -> CommandResult { return json(same); });
  EXPECT_EQ(answer, json(true));
  EXPECT_FALSE(call.deferred());
}

TEST(DeferredAnswer, StoppingTheRuntimeWithPendingStepsAnswersEveryCall) {
  constexpr int kHeld = 4;  // two run, two wait in the blocking pool's queue
  auto app = unstarted_app(2, 2);
  std::latch started(2);
  Gate gate;
  std::latch all_started(kHeld);  // never reached: only two steps run before the stop
  register_held(*app, all_started, gate);
  app->async_command("probe", [&started, opened = gate.opened](Call& call) -> CommandResult {
    return call.defer(
        [&started, opened] {
          started.count_down();
          opened.wait();
          return 0;
        },
        [](const Call&, int) -> CommandResult { return json(0); });
  });

  std::vector<PendingCall> calls(kHeld);
  app->invoke("main", "probe", json::object(), calls[0].responder());
  app->invoke("main", "probe", json::object(), calls[1].responder());
  started.wait();  // both blocking threads are taken
  for (int i = 2; i < kHeld; ++i) {
    app->invoke("main", "held", json{{"n", i}}, calls[i].responder());
  }

  stop_as_held_bodies_end(app, gate);
  expect_each_answered_once_or_dropped(
      calls, [](const json& answer, int i) { return answer == json(i < 2 ? 0 : i * 2); });
}

}  // namespace
}  // namespace qv::framework
