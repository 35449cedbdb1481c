/*
 * Exercises the app's windows, events, dialogs, tray, managed state, lifecycle and single-instance
 * handover on a headless host. Most tests start a RunningApp, act through the app or play the user
 * through the host, and then read the records the host kept. Those records pile up over an app's
 * life, so later checks count on from earlier ones. The single-instance tests also work below the
 * app, on the socket folder and its permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "framework/single_instance.h"
#include "headless_fixture.h"
#include "platform/process.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace qv::framework {
namespace {

using nlohmann::json;
using testing::RunningApp;
using testing::test_config;

// Copies the "main" entry, so the title "Test" and other settings carry over and only label and
// url differ. The app's config must hold a window labelled "main", since the lookup is
// dereferenced unchecked.
WindowConfig work_window(const App& app, std::string label) {
  WindowConfig config = *find_window_config(app.config(), "main");
  config.label = std::move(label);
  config.url = "index.html?mode=staff&page=chart";
  return config;
}

// Close handler that hides the window and refuses the close, as a program does that lives on in
// the tray.
CloseDecision hide_instead(Window& window) {
  EXPECT_TRUE(window.hide().has_value());
  return CloseDecision::Prevent;
}

TEST(HeadlessWindows, ARefusedCloseLeavesTheWindowHiddenAndAnAllowedOneDestroysIt) {
  RunningApp app;
  auto main = app.app().get_window("main");
  ASSERT_TRUE(main);
  main->on_close_requested(hide_instead);
  ASSERT_TRUE(app.host().request_close("main").has_value());
  ASSERT_TRUE(app.app().get_window("main")) << "a refused close keeps the window";
  // The fallback is the opposite of the expected value, so a failed query fails the check too
  // instead of passing as "hidden".
  EXPECT_EQ(main->is_visible().value_or(true), false);
  ASSERT_TRUE(main->show().has_value());
  EXPECT_EQ(main->is_visible().value_or(false), true);

  // An empty handler takes the place of hide_instead, so nothing refuses the next close.
  main->on_close_requested({});
  ASSERT_TRUE(app.host().request_close("main").has_value());
  EXPECT_FALSE(app.app().get_window("main"));
  // The test's shared pointer outlives the window. It stays usable, but reports the window as
  // closed and answers calls with an error.
  EXPECT_TRUE(main->closed());
  EXPECT_EQ(main->show().error().code, "WINDOW_CLOSED");
  EXPECT_EQ(app.records_of("window_destroyed").size(), 1u);
}

TEST(HeadlessWindows, WindowsAreCreatedFromConfigurationsFromAnyThread) {
  RunningApp app;
  Result<std::shared_ptr<Window>> made;
  // Joined at once, so `made` is written before it is read and needs no lock.
  std::thread([&] { made = app.app().create_window(work_window(app.app(), "work-chart")); }).join();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->label(), "work-chart");
  EXPECT_EQ((*made)->config().title, "Test");
  // The configured "main" window and the new one.
  EXPECT_EQ(app.app().windows().size(), 2u);
  // A label names one window at a time; a second creation fails and leaves the first in place.
  auto again = app.app().create_window(work_window(app.app(), "work-chart"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "WINDOW_LABEL_TAKEN");
}

// Listens as a page does: through the core command, with a callback id.
std::uint64_t listen(RunningApp& app, const std::string& window, const std::string& event,
                     std::uint64_t handler) {
  // `handler` is the page's callback id. The answer is a different number, the listener's id,
  // which deliveries carry and unlisten expects. On failure the check is recorded and 0 is
  // returned, so the calling test runs on.
  auto id = app.invoke(window, "plugin:event|listen", json{{"event", event}, {"handler", handler}});
  EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().dump());
  return id ? id->get<std::uint64_t>() : 0;
}

// Gives every delivery since the app started as pairs of window label and message, in recorded
// order. Callers therefore index past those they have already checked.
std::vector<std::pair<std::string, json>> deliveries(RunningApp& app) {
  std::vector<std::pair<std::string, json>> out;
  for (auto& r : app.records_of("event_delivered")) {
    out.emplace_back(r["window"].get<std::string>(), r["message"]);
  }
  return out;
}

TEST(Events, ToOneWindowOrToAllReachOnlyTheirListeners) {
  RunningApp app;
  ASSERT_TRUE(app.app().create_window(work_window(app.app(), "work-chart")).has_value());
  const auto main_id = listen(app, "main", "desktop-work-exit-probe", 7);
  const auto work_id = listen(app, "work-chart", "desktop-work-exit-probe", 9);
  listen(app, "work-chart", "other-event", 10);

  // Two windows listen for this event, but only the named one may receive it. The "other-event"
  // listener in the same window must stay silent.
  ASSERT_TRUE(app.app().emit_to("work-chart", "desktop-work-exit-probe", json{{"n", 1}}));
  auto got = deliveries(app);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "work-chart");
  EXPECT_EQ(got[0].second,
            (json{{"event", "desktop-work-exit-probe"}, {"id", work_id}, {"payload", {{"n", 1}}}}));

  ASSERT_TRUE(app.app().emit("desktop-work-exit-probe", json{{"n", 2}}));
  got = deliveries(app);
  // One delivery from emit_to plus two from emit, one for each listening window.
  ASSERT_EQ(got.size(), 3u);
  // Compared as a set, so the test does not depend on which window is served first.
  std::set<std::string> windows{got[1].first, got[2].first};
  EXPECT_EQ(windows, (std::set<std::string>{"main", "work-chart"}));
  for (auto& [window, message] : got) {
    if (window == "main") {
      EXPECT_EQ(message["id"], main_id);
    }
  }

  // After unlisten the window gets nothing more.
  ASSERT_TRUE(app.invoke("main", "plugin:event|unlisten",
                         json{{"event", "desktop-work-exit-probe"}, {"eventId", main_id}}));
  ASSERT_TRUE(app.app().emit("desktop-work-exit-probe", json(nullptr)));
  got = deliveries(app);
  // Only "work-chart" still listens, so this send adds one delivery to the three.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].first, "work-chart");
  // Every send is recorded with its target, listeners or not.
  EXPECT_EQ(app.records_of("event").size(), 3u);
}

// The listen hook hears a window's first listener of an event; the
// listener-added hook every listener, in the order the pages added them.
TEST(Events, TheListenHooksHearAWindowsFirstListenerAndEveryListener) {
  constexpr const char* kExit = "desktop-host-exit-requested";
  // Guards both lists, which the hooks fill from the app's side while the test reads them at the
  // end.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> heard;
  std::vector<std::pair<std::string, std::string>> added;
  RunningApp app(test_config(), [&](App& a, HeadlessHost&) {
    a.on_listen([&](App&, std::string_view label, std::string_view event) {
      std::lock_guard lock(mutex);
      heard.emplace_back(label, event);
    });
    a.on_listener_added([&](App&, std::string_view label, std::string_view event) {
      std::lock_guard lock(mutex);
      added.emplace_back(label, event);
    });
  });
  // ASSERT_TRUE returns from this lambda only; a failed unlisten is reported, but the test goes
  // on.
  auto unlisten = [&](std::uint64_t id) {
    ASSERT_TRUE(
        app.invoke("main", "plugin:event|unlisten", json{{"event", kExit}, {"eventId", id}}));
  };
  ASSERT_TRUE(app.app().create_window(work_window(app.app(), "work-chart")).has_value());
  const auto a = listen(app, "main", kExit, 1);  // heard
  const auto b = listen(app, "main", kExit, 2);
  listen(app, "work-chart", kExit, 3);    // heard
  listen(app, "main", "other-event", 4);  // heard
  unlisten(a);
  const auto c = listen(app, "main", kExit, 5);  // b still listens
  unlisten(b);
  // With b and c gone, "main" has no listener left for the event, which makes the next listen a
  // first one again.
  unlisten(c);
  listen(app, "main", kExit, 6);  // heard: a page listening anew, as after a reload

  std::lock_guard lock(mutex);
  EXPECT_EQ(heard,
            (std::vector<std::pair<std::string, std::string>>{
                {"main", kExit}, {"work-chart", kExit}, {"main", "other-event"}, {"main", kExit}}));
  // Six listen calls give six entries, against four in `heard`: the calls with handlers 2 and 5
  // came while "main" already had a listener for the event.
  EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{"main", kExit},
                                                                     {"main", kExit},
                                                                     {"work-chart", kExit},
                                                                     {"main", "other-event"},
                                                                     {"main", kExit},
                                                                     {"main", kExit}}));
}

// A reload replaces the page: the old page's listeners go with it, so an event
// reaches the new page's listener only, and its first listener is heard again
// (the host announces what waits for it, such as an exit request).
TEST(Events, ANewDocumentTakesTheOldPagesListenersWithIt) {
  constexpr const char* kExit = "desktop-host-exit-requested";
  std::mutex mutex;
  std::vector<std::string> heard;
  RunningApp app(test_config(), [&](App& a, HeadlessHost&) {
    a.on_listen([&](App&, std::string_view label, std::string_view) {
      std::lock_guard lock(mutex);
      heard.emplace_back(label);
    });
  });
  ASSERT_TRUE(app.app().create_window(work_window(app.app(), "work-chart")).has_value());
  listen(app, "main", kExit, 1);
  listen(app, "work-chart", kExit, 2);
  // The old listeners must go at Started, not at Finished: the new page listens between the two,
  // and its listener has to survive the second notice.
  ASSERT_TRUE(app.host().page_load("main", PageLoadKind::Started, "qvapp://app.localhost/"));
  const auto renewed = listen(app, "main", kExit, 3);
  ASSERT_TRUE(app.host().page_load("main", PageLoadKind::Finished, "qvapp://app.localhost/"));

  ASSERT_TRUE(app.app().emit_to("main", kExit, json(nullptr)));
  const auto got = deliveries(app);
  // Two deliveries here would mean that the old page's listener with handler 1 was still
  // registered.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["id"], renewed);
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<std::string>{"main", "work-chart", "main"}));
}

// A core command needs both a permission entry for the window and an implementation behind it.
TEST(Events, CoreCommandsFollowThePermissionTableAndOnlyListeningIsServed) {
  RunningApp app;
  struct Case {
    std::string window;
    std::string command;
    json args;
    bool resolves;
  };
  // This label is missing from the permission lists of test_config, unlike "work-chart".
  ASSERT_TRUE(app.app().create_window(work_window(app.app(), "work-cash")).has_value());
  // Beyond permissions, listen fails on a malformed event name and on a missing handler. Unlisten
  // with an id nobody holds, 99 here, still resolves, so removing a listener twice does no harm.
  const Case cases[] = {
      {"main", "plugin:event|listen", json{{"event", "x"}, {"handler", 1}}, true},
      {"work-cash", "plugin:event|listen", json{{"event", "x"}, {"handler", 1}}, false},
      {"main", "plugin:event|emit", json{{"event", "x"}}, false},        // in the table, not served
      {"main", "plugin:window|set_title", json{{"title", "x"}}, false},  // not in the table
      {"main", "plugin:event|listen", json{{"event", "bad name!"}, {"handler", 1}}, false},
      {"main", "plugin:event|listen", json{{"event", "x"}}, false},
      {"main", "plugin:event|unlisten", json{{"event", "x"}, {"eventId", 99}}, true},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(c.window, c.command, c.args);
    EXPECT_EQ(r.has_value(), c.resolves) << c.window << " " << c.command << " " << c.args.dump();
    // A refused core command answers with plain text, not with an object holding a code.
    if (!r) {
      EXPECT_TRUE(r.error().is_string());
    }
  }
}

TEST(Dialogs, AScriptedAnswerIsReturnedAndRecorded) {
  RunningApp app;
  // Two answers for three boxes: they are used up in order, and the third box falls back to the
  // host's own answer.
  app.host().queue_dialog_answers({MessageBoxAnswer::Yes, MessageBoxAnswer::Cancel});
  MessageBox box{"제목", "본문", MessageBoxButtons::YesNoCancel, MessageBoxIcon::Warning, {}};
  MessageBoxAnswer first{}, second{}, third{};
  // From a worker thread, as the exit probe shows its box.
  std::thread([&] {
    first = app.app().message_box(box);
    second = app.app().message_box(box);
    // Changed for the third box only, so its unscripted answer is one that a Yes/No box can give.
    box.buttons = MessageBoxButtons::YesNo;
    third = app.app().message_box(box);
  }).join();
  EXPECT_EQ(first, MessageBoxAnswer::Yes);
  EXPECT_EQ(second, MessageBoxAnswer::Cancel);
  EXPECT_EQ(third, MessageBoxAnswer::No) << "an unscripted Yes/No box answers No";
  auto boxes = app.records_of("message_box");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0]["title"], "제목");
  EXPECT_EQ(boxes[0]["message"], "본문");
  EXPECT_EQ(boxes[0]["icon"], "warning");
  EXPECT_EQ(boxes[0]["buttons"], "yes_no_cancel");
  EXPECT_EQ(boxes[0]["answer"], "yes");
  EXPECT_EQ(boxes[0]["scripted"], true);
  // The record tells a scripted answer from the fallback, so a test can notice a box it did not
  // expect.
  EXPECT_EQ(boxes[2]["scripted"], false);
}

TEST(Tray, MenuClicksReachTheHandlerAndRemovalIsRecorded) {
  RunningApp app;
  std::vector<std::string> clicked;
  TraySpec tray{"quorvane-suite",
                "쿼베인 업무",
                "",
                {{"show-charting", "차팅 열기"}, {"exit-suite", "전체 종료…"}},
                [&](App& a, const std::string& item) {
                  // The click comes from the test's thread, but the handler must run on the app's
                  // main thread.
                  EXPECT_TRUE(a.on_main_thread());
                  clicked.push_back(item);
                }};
  ASSERT_TRUE(app.app().add_tray(tray).has_value());
  EXPECT_FALSE(app.app().add_tray(tray).has_value()) << "one tray per id";
  ASSERT_TRUE(app.host().click_tray("quorvane-suite", "exit-suite"));
  // The host passes on an item id that is not in the menu, so a handler has to cope with ids it
  // does not know.
  ASSERT_TRUE(app.host().click_tray("quorvane-suite", "unknown"));
  // Read without a lock or a wait, which relies on click_tray returning after the handler has run.
  EXPECT_EQ(clicked, (std::vector<std::string>{"exit-suite", "unknown"}));
  EXPECT_TRUE(app.app().remove_tray("quorvane-suite"));
  EXPECT_FALSE(app.app().remove_tray("quorvane-suite"));
  auto added = app.records_of("tray_added");
  // The refused second add leaves no record.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["items"][1]["text"], "전체 종료…");
  EXPECT_EQ(app.records_of("tray_removed").size(), 1u);
}

// Atomic because the threads in the test below raise it at the same time without a lock.
struct Counter {
  std::atomic<int> n{0};
};

// State is keyed by its type: the first object registered stays, and a type that was not
// registered gives null.
TEST(ManagedState, IsRegisteredOnceAndFoundByType) {
  RunningApp app;
  auto first = std::make_shared<Counter>();
  EXPECT_TRUE(app.app().manage(first));
  EXPECT_FALSE(app.app().manage(std::make_shared<Counter>())) << "a second registration is ignored";
  EXPECT_EQ(app.app().state<Counter>(), first);
  EXPECT_EQ(app.app().state<std::string>(), nullptr);
  std::vector<std::thread> threads;
  // Looks the state up anew on each turn, so lookups run concurrently as well as the increments: 8
  // threads times 1000 make 8000.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) app.app().state<Counter>()->n++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(first->n.load(), 8000);
}

TEST(Lifecycle, ExitCodePluginsInOrderAndAFailedSetup) {
  // Declared outside the block, so it outlives the app whose plugins write to it.
  std::vector<std::string> order;
  {
    RunningApp app(test_config(), [&](App& a, HeadlessHost&) {
      a.add_plugin({"first", [&](App&) -> Result<> {
                      order.push_back("first");
                      return {};
                    }});
      a.add_plugin({"pairedHub", [&](App&) -> Result<> {
                      order.push_back("pairedHub");
                      return {};
                    }});
    });
    // Plugins are set up in the order they were added, and before the setup hook that lets the
    // RunningApp constructor return; that is why the list can be read here without a lock.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "pairedHub"}));
    app.app().exit(7);
    app.app().exit(9);  // the first request wins
    // join() ends with the loop and gives the code that run() returned, 7 from the first request.
    EXPECT_EQ(app.join(), 7);
  }

  // RunningApp installs a setup hook that succeeds, so the failing one needs an app built by hand.
  // It runs on the test's own thread, and run() returns without an exit request.
  auto host = std::make_unique<HeadlessHost>();
  auto app = App::create(std::move(host), test_config());
  app->on_setup([](App&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("main window configuration missing"));
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app->run(), kStartupFailureExitCode);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to setup app: main window configuration missing\n");
}

TEST(Lifecycle, RestartEndsTheLoopAndIsRecorded) {
  AppOptions options;
  options.args = {"--flag"};
  RunningApp app(test_config(), {}, options);
  // Unlike exit, restart takes no code; the loop ends with 0 and the arguments the app was started
  // with are recorded for the new start.
  app.app().restart();
  EXPECT_EQ(app.join(), 0);
  auto restarts = app.records_of("restart");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0]["args"], (json{"--flag"}));
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirstAndEnds) {
  // One config for both apps: the shared identifier is what makes the second find the first.
  const auto config = test_config();
  // Declared before `first`, so it is still alive while that app's handler can run.
  std::promise<std::pair<std::vector<std::string>, std::string>> handed;
  RunningApp first(config, [&](App& a, HeadlessHost&) {
    a.single_instance([&](App& app, const std::vector<std::string>& args, const std::string& cwd) {
      EXPECT_TRUE(app.on_main_thread());
      handed.set_value({args, cwd});
    });
  });

  AppOptions options;
  options.args = {"--second", "둘"};
  options.working_dir = "/tmp/somewhere";
  // Built without RunningApp, whose constructor waits for a setup that a second instance does not
  // reach.
  auto second = App::create(std::make_unique<HeadlessHost>(), config, options);
  bool second_setup = false;
  // Registering a handler is what makes this app take part in the check; this one stays idle,
  // because the app hands over instead of receiving.
  second->single_instance([](App&, const std::vector<std::string>&, const std::string&) {});
  second->on_setup([&](App&) -> std::expected<void, std::string> {
    second_setup = true;
    return {};
  });
  EXPECT_EQ(second->run(), 0);
  EXPECT_FALSE(second_setup) << "a second instance ends before its setup";
  EXPECT_TRUE(second->windows().empty());

  auto got = handed.get_future();
  // The handler runs on the first app's main thread, possibly after the second run() has returned,
  // so the test waits with a limit.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [args, cwd] = got.get();
  EXPECT_EQ(args, (std::vector<std::string>{"--second", "둘"}));
  EXPECT_EQ(cwd, "/tmp/somewhere");
}

TEST(SingleInstance, TheSocketLiesInTheUsersOwnerOnlyRuntimeFolder) {
  qv::test::TempFolder temp("single-instance");
  qv::test::ScopedEnvironment environment;
  // With no runtime folder set, the socket has to go elsewhere. The temp folder and the data
  // folder are both pointed into this test's own folder, to show which one is taken.
  ASSERT_TRUE(platform::set_environment_variable("XDG_RUNTIME_DIR", std::nullopt));
  ASSERT_TRUE(platform::set_environment_variable("TMPDIR", temp.path().string()));
  ASSERT_TRUE(platform::set_environment_variable("XDG_DATA_HOME", (temp.path() / "data").string()));
  // Another account made the shared temp folder's name first: no matter.
  const std::filesystem::path shared = temp.path() / ("qv-runtime-" + std::to_string(::getuid()));
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms(0777));
  const std::filesystem::path folder = temp.path() / "data" / "qv-runtime";
  {
    // The result has three outcomes: an error, an object for the first instance, or null when the
    // arguments went to one already running. Hence the check of has_value and then of the pointer.
    auto first = SingleInstance::acquire("qv.test/runtime-folder", {}, "/", nullptr);
    ASSERT_TRUE(first.has_value()) << first.error().detail;
    ASSERT_TRUE(*first) << "nothing listened before";
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place would not pass with
    // its target's mode.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_socket()) ++sockets;
    }
    EXPECT_EQ(sockets, 1u);
  }
  // A folder another account could have made is refused rather than used.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  // The first instance was released at the end of the block above, so this error comes from the
  // folder's mode and not from a listener.
  auto refused = SingleInstance::acquire("qv.test/runtime-folder", {}, "/", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "SINGLE_INSTANCE_FAILED");
}

// A Unix socket address has room for only a short path, 108 bytes on Linux. The folder grows by 31
// characters a turn, a slash and 30 letters, until it has at least 120, so the socket's full path
// does not fit and the handover has to work all the same.
TEST(SingleInstance, ALongRuntimeFolderStillHandsOver) {
  qv::test::TempFolder temp("single-instance-long");
  qv::test::ScopedEnvironment environment;
  std::filesystem::path runtime = temp.path();
  while (runtime.string().size() < 120) runtime /= std::string(30, 'r');
  std::filesystem::create_directories(runtime);
  // Owner-only, the same mode the test above expects of the socket's folder.
  std::filesystem::permissions(runtime, std::filesystem::perms(0700));
  ASSERT_TRUE(platform::set_environment_variable("XDG_RUNTIME_DIR", runtime.string()));
  std::promise<std::vector<std::string>> handed;
  auto first = SingleInstance::acquire(
      "qv.test/long-runtime", {}, "/",
      [&](std::vector<std::string> args, std::string) { handed.set_value(std::move(args)); });
  ASSERT_TRUE(first.has_value()) << first.error().detail;
  ASSERT_TRUE(*first) << "nothing listened before";
  // The same name as `first` but with its own arguments. It needs no callback, since it is
  // expected to hand over and not to listen.
  auto second = SingleInstance::acquire("qv.test/long-runtime", {"--again"}, "/", nullptr);
  ASSERT_TRUE(second.has_value()) << second.error().detail;
  // Null here is the success case: the arguments were given to the first instance.
  EXPECT_FALSE(*second) << "the second start did not find the first";
  auto got = handed.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the first instance was not handed the arguments";
  EXPECT_EQ(got.get(), (std::vector<std::string>{"--again"}));
}

}  // namespace
}  // namespace qv::framework
