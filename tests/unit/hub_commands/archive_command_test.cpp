// The archive command: its envelope, which steps take the storage-busy guard,
// and that the guard is held for as long as the hub may be switching data.
#include "hub_commands/archive_command.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "recording_bridge.h"
#include "shell/desktop_work_windows.h"
#include "support/eventually.h"

namespace qv::hub_commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::call_command;
using testing::command_error;
using testing::headless_app;
using testing::RecordingBridge;

// Drives the archive command with two bridges and looks at which of them a request reached and at
// the storage_busy flag. ArchiveFixture puts the work windows state into the app and builds the
// command from both bridges for each call; the unguarded bridge answers at once, while GatedSend
// holds a guarded request until open is called. A test that needs a guarded answer must therefore
// open the gate, before the call or from another thread. The flag is read before, during and after
// that wait to see how long the guard is held.
json archive_input(json action) {
  return {{"expected", {{"storeId", "STORE-DEFAULT"}}},
          {"request", {{"action", std::move(action)}, {"confirmed", true}}}};
}

const json kStorageBusy = {
    {"code", "WORK_WINDOWS_STORAGE_BUSY"},
    {"message",
     "추가 업무 창의 작성을 저장한 뒤 프로그램을 전체 종료하고, 본체 창만 다시 열어 자료 전환을 "
     "진행해주세요."}};

// A guarded send that waits until the test lets it answer, and counts calls.
class GatedSend {
 public:
  // The state is shared with the closures that bridge hands out, so a send still waiting on
  // another thread stays valid even if this object is replaced or destroyed.
  explicit GatedSend(hub_wire::BridgeResult answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
  }
  // Works in two stages: the outer call only stores the payload, and the returned function does
  // the recording and the blocking when it is run.
  GuardedArchiveBridge bridge() const {
    return [state = state_](framework::App&, json payload) -> GuardedArchiveSend {
      return [state, payload = std::move(payload)]() -> hub_wire::BridgeResult {
        std::unique_lock lock(state->mutex);
        // Recorded before the wait, so that wait_for_sends can see a request that is under way but
        // not yet answered.
        state->sent.push_back(payload);
        state->changed.notify_all();
        // Waiting gives up the mutex, which lets open and sent take it meanwhile. If the gate was
        // opened earlier, the condition already holds and the send answers at once; nothing closes
        // the gate again.
        state->changed.wait(lock, [&] { return state->open; });
        return state->answer;
      };
    };
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  void wait_for_sends(std::size_t n) {
    std::unique_lock lock(state_->mutex);
    // The wait has a limit, so a guarded request that never arrives is reported as a failure and
    // does not block here for good.
    ASSERT_TRUE(state_->changed.wait_for(lock, test::scaled_limit(10s),
                                         [&] { return state_->sent.size() >= n; }));
  }
  std::vector<json> sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
  }

 private:
  // The mutex covers open and sent, which the test and the sending thread both touch. One
  // condition variable serves the gate and wait_for_sends, hence notify_all.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<json> sent;
    hub_wire::BridgeResult answer = json(nullptr);
  };
  std::shared_ptr<State> state_;
};

struct ArchiveFixture {
  std::shared_ptr<framework::App> app = headless_app();
  std::shared_ptr<shell::DesktopWorkWindows> windows =
      std::make_shared<shell::DesktopWorkWindows>();
  RecordingBridge unguarded{json{{"ok", true}, {"folder", "opened"}}};
  GatedSend guarded{json{{"ok", true}, {"restartRequired", true}}};

  ArchiveFixture() { app->manage(windows); }

  framework::CommandHandler handler(std::chrono::milliseconds timeout = 10s) {
    // Asks for the bridges anew on each call, so a GatedSend assigned to guarded after
    // construction is the one used.
    return hub_archive({unguarded.bridge(), guarded.bridge(), timeout});
  }
  framework::CommandResult call(const json& args, const std::string& window = "main",
                                std::chrono::milliseconds timeout = 10s) {
    framework::Call call(*app, window, "hub_archive", args);
    return handler(timeout)(call);
  }
};

TEST(Archive, EnvelopeIsCheckedBeforeAnyWindowRule) {
  const json refused = command_error("ARCHIVE_REQUEST_INVALID", "Invalid archive request");
  json at_limit = archive_input("export-begin");
  at_limit["request"]["note"] = "";
  // The size is taken with an empty note in place, and each 'x' adds one byte. If the input took
  // 100 bytes so far, the note would get 1048476 letters. The "input" wrapper is not part of the
  // count.
  at_limit["request"]["note"] = std::string(1048576 - at_limit.dump().size(), 'x');
  json over_limit = at_limit;
  over_limit["request"]["note"] = at_limit["request"]["note"].get<std::string>() + "x";
  struct Case {
    const char* name;
    json input;
    bool sent;
  };
  // The refused rows with recovery.schedule are the telling ones: from a work window that step
  // would be refused as storage busy, so getting the invalid request error shows that the envelope
  // is checked first.
  const Case cases[] = {
      {"1048576 bytes", at_limit, true},
      {"further members",
       {{"expected", json::object()}, {"request", json::object()}, {"x", 1}},
       true},
      {"1048577 bytes", over_limit, false},
      {"no expected", {{"request", {{"action", "recovery.schedule"}}}}, false},
      {"request a text", {{"expected", json::object()}, {"request", "recovery.schedule"}}, false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveFixture f;
    auto answer = f.call({{"input", c.input}}, "work-chart");
    EXPECT_EQ(answer.has_value(), c.sent);
    if (!c.sent) {
      EXPECT_EQ(answer.error(), refused);
    }
    EXPECT_EQ(f.unguarded.sent().size(), c.sent ? 1u : 0u);
    EXPECT_TRUE(f.guarded.sent().empty());
  }
  ArchiveFixture f;
  EXPECT_TRUE(f.call(json::object()).error().is_string());  // no input: the argument error
}

TEST(Archive, OnlyTheSwitchingStepsTakeTheGuard) {
  struct Case {
    const char* action;
    bool guarded;
  };
  // The action is matched exactly: a capital R or a trailing blank makes it an ordinary operation,
  // which goes to the hub without the guard.
  const Case cases[] = {
      {"recovery.schedule", true}, {"recovery.return", true},    {"recovery.commit", true},
      {"recovery.complete", true}, {"recovery.status", false},   {"recovery.prepare", false},
      {"open-folder", false},      {"Recovery.schedule", false}, {"recovery.schedule ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ArchiveFixture f;
    // From a work window: a guarded step is refused there and reaches no hub;
    // the others go to the hub unguarded, whatever window asks.
    auto answer = f.call({{"input", archive_input(c.action)}}, "work-chart");
    if (c.guarded) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), kStorageBusy);
      EXPECT_TRUE(f.unguarded.sent().empty());
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      ASSERT_EQ(f.unguarded.sent().size(), 1u);
      EXPECT_EQ(f.unguarded.sent()[0].action, "archive");
      EXPECT_EQ(f.unguarded.sent()[0].payload, archive_input(c.action));
    }
    EXPECT_TRUE(f.guarded.sent().empty());
    EXPECT_FALSE(f.windows->storage_busy.load());
  }
}

TEST(Archive, AGuardedStepHoldsTheGuardUntilTheHubAnswers) {
  ArchiveFixture f;
  // Needs its own thread, since the call blocks until the gate opens, and this thread is the one
  // that opens it.
  auto first = std::async(std::launch::async, [&] {
    return f.call({{"input", archive_input("recovery.schedule")}});
  });
  // Without this wait the flag could be read before the first call had got far enough to set it.
  f.guarded.wait_for_sends(1);
  EXPECT_TRUE(f.windows->storage_busy.load());

  // A second switching step meanwhile is refused and sends nothing.
  auto second = f.call({{"input", archive_input("recovery.return")}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kStorageBusy);
  // Other archive operations still go through.
  EXPECT_TRUE(f.call({{"input", archive_input("recovery.status")}}).has_value());

  f.guarded.open();
  auto answer = first.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  EXPECT_EQ(*answer, (json{{"ok", true}, {"restartRequired", true}}));
  EXPECT_EQ(f.guarded.sent(), std::vector<json>{archive_input("recovery.schedule")});
  EXPECT_FALSE(f.windows->storage_busy.load());  // released before the answer
  // Afterwards the next step may switch.
  EXPECT_TRUE(f.call({{"input", archive_input("recovery.return")}}).has_value());
}

TEST(Archive, ABridgeErrorPassesAndReleasesTheGuard) {
  ArchiveFixture f;
  const json hub_error = {{"code", "ARCHIVE_UNAVAILABLE"},
                          {"managedByDesktopApp", true},
                          {"message", "ARCHIVE_UNAVAILABLE"},
                          {"realCustomerDataAllowed", false},
                          {"status", 501},
                          {"syntheticDataOnly", true}};
  f.guarded = GatedSend(fail_with_payload(hub_error));
  // Opened before the call, so the error comes back at once and no second thread is needed.
  f.guarded.open();
  auto answer = f.call({{"input", archive_input("recovery.complete")}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), hub_error);
  EXPECT_FALSE(f.windows->storage_busy.load());
}

// The web client hears the bridge's time-out, but the hub may still be
// switching: the guard stays until the hub has answered.
TEST(Archive, AnAnswerTimeOutDoesNotReleaseTheGuard) {
  ArchiveFixture f;
  // The gate is closed, so the 50 ms limit is sure to run out while the send is still waiting.
  auto answer = f.call({{"input", archive_input("recovery.schedule")}}, "main", 50ms);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), hub_wire::bridge_error_payload("DESKTOP_BRIDGE_READ_FAILED"));
  EXPECT_TRUE(f.windows->storage_busy.load());
  auto meanwhile = f.call({{"input", archive_input("recovery.return")}});
  ASSERT_FALSE(meanwhile.has_value());
  EXPECT_EQ(meanwhile.error(), kStorageBusy);

  f.guarded.open();
  // The guard is released on the thread of the late send, some time after open returns, so the
  // flag is polled.
  EXPECT_TRUE(test::eventually([&] { return !f.windows->storage_busy.load(); }))
      << "the guard stayed after the hub answered (" << test::load_note() << ")";
}

TEST(Archive, NeedsTheWorkWindowsState) {
  auto app = headless_app();
  RecordingBridge unguarded;
  GatedSend guarded(json::object());
  // open-folder takes no guard, yet the call is refused with the argument error: the work windows
  // state is required for every action, not just for the switching steps.
  framework::Call call(*app, "main", "hub_archive", {{"input", archive_input("open-folder")}});
  auto answer = hub_archive({unguarded.bridge(), guarded.bridge(), 10s})(call);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is_string());
  EXPECT_TRUE(unguarded.sent().empty());
}

}  // namespace
}  // namespace qv::hub_commands
