// Command queues: the calls of a queue run one at a time, in the order taken,
// on one thread of the blocking pool at most, however many wait; equal calls
// waiting together share one run when the body only reads; every call is
// answered exactly once, also when the runtime drops its turn.
#include "framework/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "headless_fixture.h"
#include "pending_call.h"
#include "support/eventually.h"
#include "support/load_scale.h"

namespace qv::framework {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::OpenAtEnd;
using testing::PendingCall;
using testing::test_config;

// What the bodies of one queue did: how many ran at once at most, and the
// `n` of each run in the order they ran.
struct Runs {
  std::mutex mutex;
  int running = 0;
  int most = 0;
  std::vector<std::uint64_t> order;

  void begin(std::uint64_t n) {
    std::lock_guard lock(mutex);
    most = std::max(most, ++running);
    order.push_back(n);
  }
  void end() {
    std::lock_guard lock(mutex);
    --running;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return order.size();
  }
};

// A body that records its run, waits for the gate and answers its `n` with
// the number of its run and whether it ran on the main thread.
CommandHandler held_body(Runs& runs, const Gate& gate) {
  return [&runs, opened = gate.opened](Call& call) -> CommandResult {
    auto n = call.u64("n");
    if (!n) return std::unexpected(n.error());
    runs.begin(*n);
    const auto run = runs.count();
    opened.wait();
    runs.end();
    return json{{"n", *n}, {"run", run}, {"onMainThread", call.app().on_main_thread()}};
  };
}

AppOptions two_blocking_threads() {
  AppOptions options;
  options.workers = 2;
  options.blocking_threads = 2;
  return options;
}

// "taken": answers at once on the main thread.
void register_taken(App& app) {
  app.sync_command("taken", [](Call&) -> CommandResult { return json(true); });
}

// Waits until the main thread took every call invoked before: it takes calls in
// the order they came, so a later command's answer says they are in their queue.
void await_taken(App& app) {
  PendingCall taken;
  app.invoke("main", "taken", json::object(), taken.responder());
  ASSERT_EQ(taken.future.wait_for(qv::test::scaled_limit(std::chrono::seconds(10))),
            std::future_status::ready)
      << "the main thread took the calls invoked before (" << qv::test::load_note() << ")";
}

TEST(CommandQueue, CallsWaitingTheirTurnHoldNoThreadOfTheBlockingPool) {
  constexpr int kCalls = 6;  // three times the blocking pool
  Runs runs;
  Gate gate;
  testing::RunningApp app(
      test_config(),
      [&](App& app, HeadlessHost&) {
        app.sync_command("waits", queued_off_main_thread("service", held_body(runs, gate)));
        app.async_command("storage", [](Call& call) -> CommandResult {
          auto read = call.blocking([] { return json("read"); });
          if (!read) return std::unexpected(json("no blocking thread"));
          return *read;
        });
      },
      two_blocking_threads());
  OpenAtEnd open_at_end{gate};
  const auto limit = qv::test::scaled_limit(std::chrono::seconds(10));

  std::vector<PendingCall> calls(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    app.app().invoke("main", "waits", json{{"n", i}}, calls[i].responder());
  }
  ASSERT_TRUE(qv::test::eventually([&] { return runs.count() == 1; }))
      << "the first call's body did not start";
  // A command that needs a thread of the pool gets one while the queue waits.
  PendingCall storage;
  app.app().invoke("main", "storage", json::object(), storage.responder());
  ASSERT_EQ(storage.future.wait_for(limit), std::future_status::ready)
      << "a blocking step found no thread while the queue's calls waited (" << qv::test::load_note()
      << ")";
  EXPECT_EQ(storage.future.get(), json("read"));

  gate.open.set_value();
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(calls[i].future.wait_for(limit), std::future_status::ready);
    EXPECT_EQ(calls[i].future.get(), json({{"n", i}, {"run", i + 1}, {"onMainThread", false}}));
  }
  EXPECT_EQ(runs.most, 1);
  EXPECT_EQ(runs.order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(CommandQueue, CommandsNamingOneQueueRunInTheOrderTakenAndAnswerInIt) {
  Runs runs;
  Gate gate;
  std::mutex answered_mutex;
  std::vector<std::string> answered;
  testing::RunningApp app(test_config(), [&](App& app, HeadlessHost&) {
    app.sync_command("first", queued_off_main_thread("shared", held_body(runs, gate)));
    app.sync_command("second", queued_off_main_thread("shared", [&runs](Call&) -> CommandResult {
                       runs.begin(99);
                       runs.end();
                       return json("second");
                     }));
  });
  OpenAtEnd open_at_end{gate};
  auto record = [&](std::string name) {
    return [&, name](CommandResult) {
      std::lock_guard lock(answered_mutex);
      answered.push_back(name);
    };
  };
  app.app().invoke("main", "first", json{{"n", 1}}, record("first"));
  ASSERT_TRUE(qv::test::eventually([&] { return runs.count() == 1; }));
  app.app().invoke("main", "second", json::object(), record("second"));
  gate.open.set_value();
  ASSERT_TRUE(qv::test::eventually([&] {
    std::lock_guard lock(answered_mutex);
    return answered.size() == 2;
  })) << "both calls answered";
  EXPECT_EQ(answered, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(runs.order, (std::vector<std::uint64_t>{1, 99}));
  EXPECT_EQ(runs.most, 1);
}

TEST(CommandQueue, EqualCallsWaitingTogetherShareOneRunWhenTheBodyReads) {
  struct Waiting {
    const char* window;
    json args;
  };
  // Taken while the first call runs: which of them share a run.
  const Waiting waiting[] = {
      {"main", json{{"n", 1}}},        // run 2
      {"main", json{{"n", 1}}},        // shares run 2
      {"main", json{{"n", 2}}},        // other arguments: run 3
      {"work-chart", json{{"n", 1}}},  // another window: run 4
      {"main", json{{"n", 1}}},        // shares run 2
  };
  const std::size_t expected_run[] = {2, 2, 3, 4, 2};
  for (const auto sharing : {QueueSharing::equal, QueueSharing::none}) {
    SCOPED_TRACE(sharing == QueueSharing::equal ? "equal" : "none");
    Runs runs;
    Gate gate;
    testing::RunningApp app(test_config(), [&](App& app, HeadlessHost&) {
      app.sync_command("reads", queued_off_main_thread("service", held_body(runs, gate), sharing));
      register_taken(app);
    });
    OpenAtEnd open_at_end{gate};
    PendingCall first;
    app.app().invoke("main", "reads", json{{"n", 1}}, first.responder());
    ASSERT_TRUE(qv::test::eventually([&] { return runs.count() == 1; }));
    std::vector<PendingCall> calls(std::size(waiting));
    for (std::size_t i = 0; i < std::size(waiting); ++i) {
      app.app().invoke(waiting[i].window, "reads", waiting[i].args, calls[i].responder());
    }
    ASSERT_NO_FATAL_FAILURE(await_taken(app.app()));
    const auto limit = qv::test::scaled_limit(std::chrono::seconds(10));
    gate.open.set_value();
    ASSERT_EQ(first.future.wait_for(limit), std::future_status::ready);
    EXPECT_EQ(first.future.get().value().at("run"), 1);
    for (std::size_t i = 0; i < std::size(waiting); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(calls[i].future.wait_for(limit), std::future_status::ready);
      const auto answer = calls[i].future.get();
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      EXPECT_EQ(answer->at("n"), waiting[i].args.at("n"));
      EXPECT_EQ(answer->at("run"), sharing == QueueSharing::equal ? expected_run[i] : i + 2);
      EXPECT_EQ(calls[i].answers->load(), 1);
    }
    EXPECT_EQ(runs.count(), sharing == QueueSharing::equal ? 4u : 6u);
    EXPECT_EQ(runs.most, 1);
  }
}

TEST(CommandQueue, ABodyThatThrowsAnswersEachCallOfItsRunAsAThrowingCommand) {
  Gate gate;
  std::atomic<int> runs{0};
  testing::RunningApp app(test_config(), [&](App& app, HeadlessHost&) {
    app.sync_command("fails", queued_off_main_thread(
                                  "service",
                                  [&runs, opened = gate.opened](Call& call) -> CommandResult {
                                    ++runs;
                                    opened.wait();
                                    if (call.args().value("rejected", false)) {
                                      throw Rejection(json{{"code", "X_FAILED"}});
                                    }
                                    throw std::runtime_error("boom");
                                  },
                                  QueueSharing::equal));
    register_taken(app);
  });
  OpenAtEnd open_at_end{gate};
  PendingCall first;
  app.app().invoke("main", "fails", json::object(), first.responder());
  ASSERT_TRUE(qv::test::eventually([&] { return runs.load() == 1; }));
  std::vector<PendingCall> calls(2);
  for (auto& call : calls) {
    app.app().invoke("main", "fails", json{{"rejected", true}}, call.responder());
  }
  ASSERT_NO_FATAL_FAILURE(await_taken(app.app()));
  gate.open.set_value();
  EXPECT_EQ(first.future.get(), CommandResult(std::unexpected(task_failure_payload("fails"))));
  for (auto& call : calls) {
    EXPECT_EQ(call.future.get(), CommandResult(std::unexpected(json{{"code", "X_FAILED"}})));
  }
  EXPECT_EQ(runs.load(), 2);
  // The queue goes on after a throwing body.
  PendingCall after;
  app.app().invoke("main", "fails", json::object(), after.responder());
  EXPECT_EQ(after.future.get(), CommandResult(std::unexpected(task_failure_payload("fails"))));
}

TEST(CommandQueue, StoppingTheRuntimeAnswersEveryCallOnce) {
  constexpr int kCalls = 4;  // one runs, three wait their turn
  AppOptions options = two_blocking_threads();
  auto app = App::create(std::make_unique<HeadlessHost>(), test_config(), std::move(options));
  Runs runs;
  Gate gate;
  // Asynchronous here: the app's loop does not run, and the queue serves either kind.
  app->async_command("held", queued_off_main_thread("service", held_body(runs, gate)));
  std::vector<PendingCall> calls(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    app->invoke("main", "held", json{{"n", i}}, calls[i].responder());
  }
  ASSERT_TRUE(qv::test::eventually([&] { return runs.count() == 1; }));

  stop_as_held_bodies_end(app, gate);
  expect_each_answered_once_or_dropped(
      calls, [](const json& answer, int i) { return answer.at("n") == i; });
}

TEST(CommandQueue, ACallMadeOutsideTheDispatcherRunsInPlace) {
  auto app = App::create(std::make_unique<HeadlessHost>(), test_config(), two_blocking_threads());
  auto handler = queued_off_main_thread(
      "service", [](Call& call) -> CommandResult { return json(call.command()); });
  auto call = std::make_shared<Call>(*app, "main", "direct", json::object());
  EXPECT_EQ(handler(*call), json("direct"));
  EXPECT_FALSE(call->deferred());
}

}  // namespace
}  // namespace qv::framework
