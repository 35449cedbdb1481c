// Add-ons and store services with real child processes (/bin/sh), and faults
// injected into one operation of a child.
#include <fstream>

#include "shell_fixture.h"
#include "support/temp_folder.h"

namespace qv::shell::testing {
namespace {

// A file that cannot be opened reads as an empty string. The polling tests below rely on this
// while a child has not yet created its file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell script as a child; its standard input a pipe unless told otherwise.
std::unique_ptr<platform::ChildProcess> start_sh(const std::string& script,
                                                 bool with_stdin = true) {
  platform::LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", script};
  spec.stdin_source = with_stdin ? platform::InputSource::pipe : platform::InputSource::null;
  auto child = platform::system_process_launcher().start(spec);
  // ASSERT macros cannot be used in a function that returns a value, so a failed start throws, and
  // gtest reports that as a failure of the test.
  if (!child) throw std::runtime_error(child.error().detail);
  return std::move(*child);
}

// Reads one line into `file` and ends.
std::unique_ptr<platform::ChildProcess> line_reader(const std::filesystem::path& file) {
  // An empty IFS and -r keep blanks and backslashes as sent. read drops the newline and printf
  // puts it back, so the file equals the whole line that was written.
  return start_sh("IFS= read -r line; printf '%s\\n' \"$line\" > '" + file.string() + "'");
}

// Makes only the status question fail; a kill still reaches the real child.
struct FailingStatus : platform::ChildProcessWrapper {
  using ChildProcessWrapper::ChildProcessWrapper;
  Result<std::optional<platform::ExitStatus>> try_wait() override {
    return fail(platform::kProcessStatusFailed, "injected");
  }
};

// Its own kill never works, so the destructor ends the real child through target(). Otherwise the
// sleeping process would outlive the test.
struct FailingKill : platform::ChildProcessWrapper {
  using ChildProcessWrapper::ChildProcessWrapper;
  Result<void> kill() override { return fail(platform::kProcessKillFailed, "injected"); }
  ~FailingKill() override { (void)target().kill(); }
};

// Success becomes an empty string, so one comparison covers both endings. An error must carry a
// payload with a "code" field.
std::string code_of(const Result<>& result) {
  return result ? "" : (*result.error().payload)["code"].get<std::string>();
}

TEST(StoreServices, EmptyRegistryStopsAndStaysStopped) {
  DesktopAuthorityServicesRuntime services;
  // An empty registry does not count as stopped by itself; it takes a successful stop to make it
  // so.
  EXPECT_FALSE(store_services_stopped(services));
  EXPECT_TRUE(stop_store_services(services).has_value());
  EXPECT_TRUE(store_services_stopped(services));
}

TEST(StoreServices, ADrainedServiceReadsTheLineAndEnds) {
  test::TempFolder dir{"companions"};
  // The first value is the time a service gets to end by itself. This one ends right after its
  // line, far below 5 s.
  DesktopAuthorityServicesRuntime services(StoreServiceTiming{5s, 10ms});
  (**services.registry.processes.lock())["a"] = StoreServiceRecord{line_reader(dir.path() / "a")};
  ASSERT_TRUE(stop_store_services(services).has_value());
  EXPECT_TRUE(store_services_stopped(services));
  // No polling is needed: the service writes the file before it ends, and the stop has waited for
  // that end.
  EXPECT_EQ(read_file(dir.path() / "a"), kStoreServiceDrainLine);
  // The service stays in the registry, marked as ended, and is not removed.
  EXPECT_TRUE((**services.registry.processes.lock())["a"].ended);
  // A second stop leaves the ended service alone and succeeds.
  EXPECT_TRUE(stop_store_services(services).has_value());
}

TEST(StoreServices, AServiceThatIgnoresTheLineIsKilledAtTheDeadlineAndCountsAsStopped) {
  // The script never reads its input, and an ignored TERM stays ignored across exec, so only
  // SIGKILL ends it.
  DesktopAuthorityServicesRuntime services(StoreServiceTiming{200ms, 10ms});
  (**services.registry.processes.lock())["a"] =
      StoreServiceRecord{start_sh("trap '' TERM; exec sleep 30")};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_store_services(services).has_value());
  // The lower bound shows that the service was given its full 200 ms before the kill.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_TRUE(store_services_stopped(services));
}

TEST(StoreServices, EveryServiceIsDrainedAndTheFirstFailureIsTheAnswer) {
  test::TempFolder dir{"companions"};
  DesktopAuthorityServicesRuntime services(StoreServiceTiming{5s, 10ms});
  {
    // Here a has no input to read the line from, b cannot be asked for its status and c is
    // healthy. The block releases the lock before the stop, which needs the registry itself.
    auto processes = services.registry.processes.lock();
    (**processes)["a"] = StoreServiceRecord{start_sh("exec sleep 30", false)};
    (**processes)["b"] =
        StoreServiceRecord{std::make_unique<FailingStatus>(start_sh("exec sleep 30", true))};
    (**processes)["c"] = StoreServiceRecord{line_reader(dir.path() / "c")};
  }
  const auto started = std::chrono::steady_clock::now();
  // This is the code of a, the service without input. b alone would answer
  // STORE_SERVICE_STOP_STATUS_FAILED, as the next test shows.
  EXPECT_EQ(code_of(stop_store_services(services)), "STORE_SERVICE_DRAIN_FAILED");
  // The services without input or status were killed at once, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // Although the three processes are dealt with, a stop that reported a failure does not count as
  // stopped.
  EXPECT_FALSE(store_services_stopped(services));
  // The healthy service still got its line, so the failures of the others did not cut the stop
  // short.
  EXPECT_EQ(read_file(dir.path() / "c"), kStoreServiceDrainLine);
  auto processes = services.registry.processes.lock();
  EXPECT_TRUE((**processes)["a"].ended);
  EXPECT_TRUE((**processes)["b"].ended);
}

TEST(StoreServices, DrainFailuresCarryTheirCodes) {
  // Each case holds a function and not a child, so a process starts only when its turn comes and
  // belongs to that case's record.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform::ChildProcess>()> child;
    std::string code;
  };
  const Case cases[] = {
      {"status fails", [] { return std::make_unique<FailingStatus>(start_sh("exec sleep 30")); },
       "STORE_SERVICE_STOP_STATUS_FAILED"},
      {"no input, kill fails",
       [] { return std::make_unique<FailingKill>(start_sh("exec sleep 30", false)); },
       "STORE_SERVICE_STOP_KILL_FAILED"},
      {"ignores the line, kill fails",
       [] { return std::make_unique<FailingKill>(start_sh("exec sleep 30")); },
       "STORE_SERVICE_STOP_KILL_FAILED"},
  };
  for (const auto& c : cases) {
    StoreServiceRecord record{c.child()};
    // The time is short because the last case runs it out: its child ignores the line for 100 ms
    // before the failing kill is tried. Without input, a failed kill is reported in place of the
    // missing input.
    EXPECT_EQ(code_of(drain_store_service(record, StoreServiceTiming{100ms, 10ms})), c.code)
        << c.name;
  }
}

TEST(StoreServices, AFailedRegistryAnswersItsStateCodeAndClearsTheFlag) {
  DesktopAuthorityServicesRuntime services;
  (*services.registry.processes.lock()).mark_failed();
  EXPECT_EQ(code_of(stop_store_services(services)), "STORE_SERVICE_STATE_UNAVAILABLE");
  EXPECT_FALSE(store_services_stopped(services));
}

TEST(StoreServices, ReleasingTheRegistryDrainsWhatStillRuns) {
  test::TempFolder dir{"companions"};
  {
    // The runtime is destroyed at the end of this block while its service still waits for a line,
    // so the release has to send it.
    DesktopAuthorityServicesRuntime services(StoreServiceTiming{5s, 10ms});
    (**services.registry.processes.lock())["a"] = StoreServiceRecord{line_reader(dir.path() / "a")};
  }
  // Read at once and without polling, so the release must also have waited until the service
  // ended.
  EXPECT_EQ(read_file(dir.path() / "a"), kStoreServiceDrainLine);
}

TEST(Addons, RunningAddOnsAreAskedToCloseAndEndedOnesDropped) {
  test::TempFolder dir{"companions"};
  DesktopAddonsRuntime addons;
  EXPECT_FALSE(any_addon_running(addons));
  auto empty = request_addons_close(addons);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);

  auto ended = start_sh("exit 0");
  // Waiting before the child is registered makes sure that the registry holds an ended one, not
  // one about to end.
  ASSERT_TRUE(ended->wait().has_value());
  {
    auto processes = addons.registry.processes.lock();
    (**processes)["ended"] = AddonProcess{std::move(ended)};
    (**processes)["one"] = AddonProcess{line_reader(dir.path() / "one")};
    (**processes)["two"] = AddonProcess{line_reader(dir.path() / "two")};
  }
  EXPECT_TRUE(any_addon_running(addons));
  auto asked = request_addons_close(addons);
  ASSERT_TRUE(asked.has_value());
  // Of the three entries only the two live ones are counted; the ended one gets no line and is no
  // failure.
  EXPECT_EQ(*asked, 2u);
  // Each reader writes its file before it ends, so once none is running both files are complete.
  ASSERT_TRUE(eventually([&] { return !any_addon_running(addons); }));
  EXPECT_EQ(read_file(dir.path() / "one"), "{\"action\":\"request-close\",\"protocol\":1}\n");
  EXPECT_EQ(read_file(dir.path() / "two"), "{\"action\":\"request-close\",\"protocol\":1}\n");
}

TEST(Addons, AFailedWriteOrRegistryHasItsCode) {
  DesktopAddonsRuntime addons;
  // Its standard input is closed: the write fails.
  auto deaf = start_sh("exec 0<&-; exec sleep 30");
  // This entry disappears when the shell has closed its input. Without that wait the line could
  // still fit into the open pipe, and the write would succeed.
  const auto input = std::filesystem::path("/proc") / std::to_string(deaf->pid()) / "fd" / "0";
  ASSERT_TRUE(eventually([&] {
    std::error_code missing;
    // symlink_status looks at the entry itself. Following the link would fail even for an open
    // pipe, because its target is not a real path.
    return std::filesystem::symlink_status(input, missing).type() ==
           std::filesystem::file_type::not_found;
  })) << "the add-on did not close its standard input (" << test::load_note() << ")";
  (**addons.registry.processes.lock())["deaf"] = AddonProcess{std::move(deaf)};
  auto asked = request_addons_close(addons);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(*asked.error().payload, managed_error_payload("DESKTOP_ADDON_STDIN_WRITE_FAILED"));
  (void)(**addons.registry.processes.lock())["deaf"].child->kill();

  (*addons.registry.processes.lock()).mark_failed();
  // A failed registry answers no to this question, so only the close request reveals the failure,
  // through its own code.
  EXPECT_FALSE(any_addon_running(addons));
  auto failed = request_addons_close(addons);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(*failed.error().payload, managed_error_payload("DESKTOP_ADDON_STATE_FAILED"));
}

TEST(HostExitWithAddons, AnAddOnTurnsTheExitIntoACloseRequest) {
  test::TempFolder dir{"companions"};
  ShellApp shell;
  (**shell.addons->registry.processes.lock())["one"] =
      AddonProcess{start_sh("while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                            (dir.path() / "one").string() + "'; done; exec sleep 30")};
  // "exit-suite" with an add-on running: the add-on is asked, nothing is announced.
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  // No announcement may go out, because the exit has become a close request to the add-on.
  EXPECT_TRUE(shell.events("desktop-host-exit-requested").empty());
  // The child appends the line in its own time, so the test polls. The script goes on after each
  // line, which leaves the add-on running for the second half.
  ASSERT_TRUE(eventually([&] { return !read_file(dir.path() / "one").empty(); }));

  // An announced request confirmed while an add-on runs is used up.
  (**shell.exit_runtime->pending.lock()) =
      PendingExitRequest{"exit_0123456789abcdef0123456789abcdef", shell.exit_runtime->now()};
  // The requestId repeats that of the pending request set just above, so the answer is judged on
  // the running add-on and not on a wrong id.
  const json args{{"requestId", "exit_0123456789abcdef0123456789abcdef"}, {"confirmed", true}};
  auto answer = shell.invoke("main", "desktop_host_exit_respond", args);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), suite_error_payload("DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN"));
  // Refused or not, the answer consumed the request, and the exit must not be left marked as in
  // progress.
  EXPECT_FALSE((**shell.exit_runtime->pending.lock()).has_value());
  EXPECT_FALSE(shell.exit_runtime->exit_in_progress.load());
  // Two lines are expected: one from begin_host_exit and one from the confirmed answer, which asks
  // the add-on again before it is refused.
  ASSERT_TRUE(eventually(
      [&] { return read_file(dir.path() / "one") == addon_close_line() + addon_close_line(); }));
  (void)(**shell.addons->registry.processes.lock())["one"].child->kill();
}

TEST(AddonCommands, StatusAndActivityGoThroughTheHub) {
  // Three replies are queued, one for the status question and two for the activity calls. The
  // refused calls have none, so they have to fail before reaching the hub.
  ShellApp shell(ShellOptions{
      .hub_replies = {
          hub_result(
              json{{"authenticated", true}, {"nativeAvailable", "hub"}, {"processRunning", true}}),
          hub_result(json{{"recorded", true}}),
          hub_result(json{{"recorded", true}}),
      }});
  auto status = shell.invoke("main", "desktop_addon_status", json{{"appId", nullptr}});
  ASSERT_TRUE(status.has_value()) << status.error().dump();
  // The hub's reply is not passed through as it is: its "hub" becomes true, its processRunning of
  // true becomes false, and desktopSuiteAvailable is added.
  EXPECT_EQ(*status, json({{"authenticated", true},
                           {"nativeAvailable", true},
                           {"desktopSuiteAvailable", false},
                           {"processRunning", false}}));
  // A null appId was accepted above, while an empty string is refused.
  auto refused = shell.invoke("main", "desktop_addon_status", json{{"appId", ""}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), managed_error_payload("DESKTOP_ADDON_UNSUPPORTED_APP"));

  ASSERT_TRUE(shell.invoke("main", "desktop_suite_activity").has_value());
  auto activity = shell.invoke("main", "desktop_suite_activity",
                               json{{"idleLockMinutes", 5}, {"centralSessionHours", 12}});
  ASSERT_TRUE(activity.has_value());
  EXPECT_EQ(*activity, json({{"recorded", true}}));
  const auto requests = shell.hub().requests();
  // Three requests for five calls: the empty appId and the text given as minutes, checked last,
  // are not among them.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find(R"("action":"suite-activity")"), std::string::npos);
  // Called without arguments, the command sends 8.0 hours and a null idle time. In the request
  // after it, whole numbers arrive as 12.0 and 5.0.
  EXPECT_NE(requests[1].find(R"("payload":{"centralSessionHours":8.0,"idleLockMinutes":null})"),
            std::string::npos)
      << requests[1];
  EXPECT_NE(requests[2].find(R"("payload":{"centralSessionHours":12.0,"idleLockMinutes":5.0})"),
            std::string::npos)
      << requests[2];
  // A number written as text is not converted. The refusal is a plain string, unlike the payload
  // compared for the refused appId.
  auto bad = shell.invoke("main", "desktop_suite_activity", json{{"idleLockMinutes", "10"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_string());
}

}  // namespace
}  // namespace qv::shell::testing
