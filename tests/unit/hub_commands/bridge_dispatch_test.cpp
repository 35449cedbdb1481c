// Hub commands dispatched by the program: a hub call that waits holds no
// worker, so slow hub calls never starve the other asynchronous commands.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "framework/headless/headless_host.h"
#include "hub_commands/hub_command_frame.h"
#include "recording_bridge.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;

// Checks how commands that wait on a hub call share a runtime of two workers with other commands.
// Each test registers commands on a fresh headless app, invokes them with numbered responders and
// compares the answers. HeldBridge blocks its calls until a test releases them, and Answers counts
// the replies to each call. Bridges and responders hold pointers to those two locals, which are
// destroyed before the app declared above them, so the tests reset the app first.
std::shared_ptr<framework::App> app_with_two_workers() {
  framework::AppConfig config;
  static std::atomic<int> counter{0};
  config.identifier = "org.example.qv-hub-dispatch-test-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++);
  config.product_name = "Test";
  config.version = "0.3.34";
  framework::AppOptions options;
  options.workers = 2;
  return framework::App::create(std::make_unique<framework::HeadlessHost>(), std::move(config),
                                std::move(options));
}

// A bridge whose calls report they arrived and wait until released; each
// answers its payload's "n" as {"n": n}.
struct HeldBridge {
  explicit HeldBridge(std::ptrdiff_t calls) : arrived(calls) {}
  std::latch arrived;
  std::promise<void> release;
  // The calls all wait on one shared state, so a single set_value frees them together. It is built
  // from `release`, which must stay declared above it because members initialise in declaration
  // order.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> sent{0};

  HubBridge bridge() {
    return [this](framework::App&, std::string_view, json payload) -> hub_wire::BridgeResult {
      sent.fetch_add(1);
      arrived.count_down();
      released.wait();
      return json{{"n", payload["n"]}};
    };
  }
};

BodyResult numbered_body(const framework::Call& call) {
  auto n = call.value("n");
  if (!n) return std::unexpected(n.error());
  return HubOperation{"numbered", json{{"n", *n}}};
}

// Answers counted per call; the first answer is kept.
struct Answers {
  // The vector gets its final size here. A Slot holds an atomic, so it can be neither copied nor
  // moved, and code that grows the vector would not compile.
  explicit Answers(int calls) : slots(calls) {}
  struct Slot {
    std::promise<framework::CommandResult> answer;
    std::future<framework::CommandResult> future = answer.get_future();
    std::atomic<int> count{0};
  };
  std::vector<Slot> slots;

  framework::Responder responder(int i) {
    return [this, i](framework::CommandResult result) {
      // set_value on a promise that already has a value throws, so only the first reply sets it; a
      // later one just raises the count, which two of the tests compare with 1.
      if (slots[i].count.fetch_add(1) == 0) slots[i].answer.set_value(std::move(result));
    };
  }
};

TEST(BridgeDispatch, WaitingHubCallsLeaveTheWorkersToOtherCommands) {
  constexpr int kHubCalls = 6;  // three times the workers
  auto app = app_with_two_workers();
  HeldBridge held(kHubCalls);
  // Starts as true so that the check at the end passes only if the answer step ran and stored
  // false.
  std::atomic<bool> answered_on_blocking_thread{true};
  app->async_command("plain", bridge_command(numbered_body, held.bridge()));
  app->async_command("with_answer",
                     bridge_command_with_answer(
                         numbered_body,
                         [&](const framework::Call&, json result) -> framework::CommandResult {
                           answered_on_blocking_thread =
                               framework::TaskRuntime::on_blocking_thread();
                           return json{{"seen", result}};
                         },
                         held.bridge()));
  app->async_command("app_build_info", inline_command(app_build_info));
  app->manage(std::make_shared<hub_commands::PairedHubPluginState>());

  Answers answers(kHubCalls + 1);
  for (int i = 0; i < kHubCalls; ++i) {
    app->invoke("main", i % 2 ? "with_answer" : "plain", json{{"n", i}}, answers.responder(i));
  }
  // With two workers, calls that held a worker while waiting would stop at two arrivals, and this
  // wait would never return.
  held.arrived.wait();  // every hub call is in flight at once

  app->invoke("main", "app_build_info", json::object(), answers.responder(kHubCalls));
  auto info = answers.slots[kHubCalls].future.get();
  ASSERT_TRUE(info.has_value()) << info.error().dump();
  EXPECT_EQ((*info)["version"], "0.3.34");

  held.release.set_value();
  for (int i = 0; i < kHubCalls; ++i) {
    SCOPED_TRACE(i);
    auto answer = answers.slots[i].future.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    const json hub_result = {{"n", i}};
    // Odd calls used "with_answer", which wraps the hub result: i = 1 gives {"seen": {"n": 1}},
    // while i = 2 gives {"n": 2}.
    const json expected = i % 2 ? json{{"seen", hub_result}} : hub_result;
    EXPECT_EQ(*answer, expected);
  }
  EXPECT_FALSE(answered_on_blocking_thread.load());
  app.reset();  // joins the runtime: no late second answer
  for (auto& slot : answers.slots) EXPECT_EQ(slot.count.load(), 1);
  EXPECT_EQ(held.sent.load(), kHubCalls);
}

TEST(BridgeDispatch, AThrowingBridgeGivesTheTaskFailurePayload) {
  auto app = app_with_two_workers();
  HubBridge throwing = [](framework::App&, std::string_view, json) -> hub_wire::BridgeResult {
    throw std::runtime_error("bridge broke");
  };
  bool answer_step_ran = false;
  app->async_command("plain", bridge_command(numbered_body, throwing));
  app->async_command("with_answer",
                     bridge_command_with_answer(
                         numbered_body,
                         [&](const framework::Call&, json) -> framework::CommandResult {
                           answer_step_ran = true;
                           return json(nullptr);
                         },
                         throwing));
  const char* commands[] = {"plain", "with_answer"};
  Answers answers(2);
  for (int i = 0; i < 2; ++i) {
    app->invoke("main", commands[i], json{{"n", i}}, answers.responder(i));
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(commands[i]);
    auto answer = answers.slots[i].future.get();
    ASSERT_FALSE(answer.has_value());
    // The expected payload is made from the command name alone, so it does not depend on the text
    // of the exception.
    EXPECT_EQ(answer.error(), framework::task_failure_payload(commands[i]));
  }
  app.reset();
  EXPECT_FALSE(answer_step_ran);
}

TEST(BridgeDispatch, StoppingWithHubCallsPendingAnswersEveryCall) {
  constexpr int kHubCalls = 4;
  auto app = app_with_two_workers();
  HeldBridge held(kHubCalls);
  app->async_command("plain", bridge_command(numbered_body, held.bridge()));
  Answers answers(kHubCalls);
  for (int i = 0; i < kHubCalls; ++i) {
    app->invoke("main", "plain", json{{"n", i}}, answers.responder(i));
  }
  held.arrived.wait();

  // stop() runs on another thread while the calls are still held. The release below races with it,
  // so a call may finish normally or be cut off.
  std::thread stopper([&] { app->runtime().stop(); });
  held.release.set_value();
  stopper.join();
  app.reset();

  for (int i = 0; i < kHubCalls; ++i) {
    SCOPED_TRACE(i);
    // The app is gone by now, so a zero wait is enough, and a call left unanswered fails here
    // instead of blocking in get().
    ASSERT_EQ(answers.slots[i].future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto answer = answers.slots[i].future.get();
    // Either result is accepted because the race decides it: call 2 may answer {"n": 2} or the
    // failure payload of "plain".
    const bool answered = answer.has_value() && *answer == json{{"n", i}};
    const bool released =
        !answer.has_value() && answer.error() == framework::task_failure_payload("plain");
    EXPECT_TRUE(answered || released) << (answer ? *answer : answer.error()).dump();
    EXPECT_EQ(answers.slots[i].count.load(), 1);
  }
}

}  // namespace
}  // namespace qv::hub_commands
