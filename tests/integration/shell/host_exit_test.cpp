// The host exit protocol through the real commands: the announcement, the
// request ids and their 60-second life, the answers, and the update exit.
#include "shell_fixture.h"

namespace qv::shell::testing {
namespace {

// An announcement that was not made yields an empty string, so a caller's comparison fails instead
// of reading past the list.
std::string announced_id(ShellApp& shell, std::size_t index) {
  auto events = shell.events("desktop-host-exit-requested");
  if (events.size() <= index) return "";
  return events[index]["payload"]["requestId"].get<std::string>();
}

framework::CommandResult respond(ShellApp& shell, const std::string& id, bool confirmed,
                                 const std::string& window = "main") {
  return shell.invoke(window, "desktop_host_exit_respond",
                      json{{"requestId", id}, {"confirmed", confirmed}});
}

json suite_error(std::string_view code) { return suite_error_payload(code); }

const json kCancelled{{"state", "cancelled"}, {"nativeAvailable", true}};

TEST(HostExitRequest, AnnouncesToEveryWindowAfterShowingMain) {
  ShellApp shell;
  auto answer = shell.invoke("main", "desktop_host_exit_request");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, json(nullptr));
  auto events = shell.events("desktop-host-exit-requested");
  ASSERT_EQ(events.size(), 1u);
  // A null target means that the event went to all windows; the repeated announcement in the next
  // test is aimed at "main" instead.
  EXPECT_EQ(events[0]["target"], nullptr);
  EXPECT_EQ(events[0]["payload"]["contractVersion"], 1);
  // The 37 characters are the five of "exit_" and 32 more.
  EXPECT_EQ(announced_id(shell, 0).size(), 37u);
  EXPECT_FALSE(shell.records_of("window_focused").empty());

  for (const char* window : {"work-chart", "settings"}) {
    auto refused = shell.invoke(window, "desktop_host_exit_request");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  }
}

// A close pressed before the page of "main" listens (it was still loading) is asked once it
// listens; a request answered, expired or already heard is not asked again.
TEST(HostExitRequest, APendingRequestIsAnnouncedAgainWhenMainStartsListening) {
  ShellApp shell;
  // Registers a listener the way a page does and returns its id, or 0 if the call fails.
  auto listen = [&](const std::string& window) {
    auto id = shell.invoke(window, "plugin:event|listen",
                           json{{"event", "desktop-host-exit-requested"}, {"handler", 1}});
    EXPECT_TRUE(id.has_value());
    return id.value_or(json(0)).get<std::uint64_t>();
  };
  auto unlisten = [&](std::uint64_t id) {
    ASSERT_TRUE(shell.invoke("main", "plugin:event|unlisten",
                             json{{"event", "desktop-host-exit-requested"}, {"eventId", id}}));
  };
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  // The request is still pending and main has not heard it, so starting to listen brings the same
  // id again, this time to main alone.
  const auto first = listen("main");
  auto events = shell.events("desktop-host-exit-requested");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["target"], "main");
  EXPECT_EQ(announced_id(shell, 1), id);
  const auto second = listen("main");
  EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), 2u) << "main already heard it";

  // Answered: a page listening anew is not asked.
  ASSERT_TRUE(respond(shell, id, false).has_value());
  // Both listeners go, so the next listen is again the first of main and not an additional one
  // like the second above.
  unlisten(first);
  unlisten(second);
  const auto third = listen("main");
  EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), 2u);

  // Expired after 60 s: not asked either.
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  unlisten(third);
  shell.clock.advance(61s);
  listen("main");
  // Two announcements of the first request and one of the second make three; a fourth would mean
  // that the expired request was asked again.
  EXPECT_EQ(shell.events("desktop-host-exit-requested").size(), 3u);
}

TEST(HostExitRequest, TheHeadquartersChannelNeverAnnounces) {
  ShellApp shell(
      ShellOptions{.identifier = std::string(config::kHeadquartersApplicationIdentifier)});
  auto refused = shell.invoke("main", "desktop_host_exit_request");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  auto answer = respond(shell, "exit_00000000000000000000000000000000", true);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  EXPECT_TRUE(shell.events("desktop-host-exit-requested").empty());
}

TEST(HostExitRequest, AnIdIsReusedForSixtySecondsThenReplaced) {
  ShellApp shell;
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  shell.clock.advance(10s);
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string first = announced_id(shell, 0);
  EXPECT_EQ(announced_id(shell, 1), first);
  // 10 s and 51 s make 61 s since the first announcement but only 51 s since the second. The new
  // id therefore shows that reuse does not extend the life of a request.
  shell.clock.advance(51s);  // 61 s after the first
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string second = announced_id(shell, 2);
  EXPECT_NE(second, first);
  // The old id is refused and discards the pending request.
  auto old = respond(shell, first, false);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  // This id was the current one, yet it fails now: a well-formed but outdated id empties the
  // pending slot, whereas the malformed ids in MalformedCallsLeaveThePendingRequestAlone leave it
  // in place.
  auto after = respond(shell, second, false);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
}

TEST(HostExitRespond, AnIdOlderThanSixtySecondsCannotConfirm) {
  ShellApp shell;
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  shell.clock.advance(60s);
  // One nanosecond past the limit is enough to expire. The answer is refused before the exit
  // begins, so the progress flag stays down.
  shell.clock.advance(1ns);
  auto answer = respond(shell, id, true);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  EXPECT_FALSE(shell.exit_runtime->exit_in_progress.load());
}

TEST(HostExitRespond, MalformedCallsLeaveThePendingRequestAlone) {
  ShellApp shell;
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  // The whole id is put in capitals and then its prefix is restored, so the capitals after "exit_"
  // are what gets it refused.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 5, "exit_");
  struct Case {
    std::string window;
    std::string id;
  };
  const Case cases[] = {{"main", upper},
                        {"work-chart", id},
                        {"main", id.substr(0, 36)},
                        {"main", id + "0"},
                        {"main", "EXIT_" + id.substr(5)}};
  // Each call says confirmed, so one that slipped through would start the exit and use up the
  // request that the last answer needs.
  for (const auto& c : cases) {
    auto answer = respond(shell, c.id, true, c.window);
    ASSERT_FALSE(answer.has_value()) << c.window << " " << c.id;
    EXPECT_EQ(answer.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
  }
  auto missing = shell.invoke("main", "desktop_host_exit_respond", json{{"requestId", id}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().get<std::string>().starts_with(
      "invalid args `confirmed` for command `desktop_host_exit_respond`"));
  // The request survived every refusal.
  auto answer = respond(shell, id, false);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, kCancelled);
  auto again = respond(shell, id, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), suite_error("DESKTOP_HOST_EXIT_REQUEST_INVALID"));
}

TEST(HostExitRespond, ConfirmedWithADirtyWindowTheUserKeepsWorking) {
  ShellApp shell;
  shell.open("chart");
  // Queued before the exit starts, because the question about unsaved work comes up inside
  // respond(), where the test can no longer step in.
  shell.host().queue_dialog_answers({framework::MessageBoxAnswer::No});
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  // respond() does not return until the windows have replied, so it runs on another thread while
  // the test plays the windows. The probe events must be awaited first, since an earlier reply
  // would have no probe to answer. If an assertion ends the test early, the future's destructor
  // still waits for respond() before shell is destroyed.
  auto answer = std::async(std::launch::async, [&] { return respond(shell, id, true); });
  // Main and work-chart get one probe each, hence two events.
  ASSERT_TRUE(eventually([&] { return shell.events("desktop-work-exit-probe").size() == 2; }));
  const json dirty{{"requestId", id}, {"dirty", true}, {"recording", false}};
  const json clear{{"requestId", id}, {"dirty", false}, {"recording", false}};
  ASSERT_TRUE(shell.invoke("work-chart", "desktop_work_window_exit_reply", dirty).has_value());
  ASSERT_TRUE(shell.invoke("main", "desktop_work_window_exit_reply", clear).has_value());
  auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(*result, kCancelled);
  EXPECT_FALSE(shell.exit_runtime->exit_in_progress.load());
  // The probe froze the windows, so giving up must release them; otherwise they would stay frozen
  // while the user goes on working.
  EXPECT_EQ(shell.events("desktop-work-exit-release").size(), 1u);
  EXPECT_FALSE(shell.app().exit_requested());
  // The next "exit-suite" announces a new id.
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  EXPECT_NE(announced_id(shell, 1), id);
}

TEST(HostExitRespond, AStoreServiceThatFailsToStopKeepsTheProgramRunning) {
  ShellApp shell;
  {
    // A store service without a standard-input pipe cannot be drained.
    platform::LaunchSpec spec;
    // Sleeping for 30 s keeps the process alive through the test, so the drain fails on a service
    // that is really running.
    spec.program = "/bin/sleep";
    spec.arguments = {"30"};
    auto child = platform::system_process_launcher().start(spec);
    ASSERT_TRUE(child.has_value());
    (**shell.services->registry.processes.lock())["svc"] = StoreServiceRecord{std::move(*child)};
  }
  // The tray has to exist, or the later check that it was not removed would hold for no reason.
  ASSERT_TRUE(shell.app().add_tray(framework::TraySpec{.id = std::string(kSuiteTrayId)}));
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  auto answer = std::async(std::launch::async, [&] { return respond(shell, id, true); });
  ASSERT_TRUE(eventually([&] { return shell.events("desktop-work-exit-probe").size() == 1; }));
  ASSERT_TRUE(shell.invoke("main", "desktop_work_window_exit_reply",
                           json{{"requestId", id}, {"dirty", false}, {"recording", false}}));
  auto result = answer.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), managed_error_payload("STORE_SERVICE_DRAIN_FAILED"));
  // The services are drained after the windows have replied and before the tray goes. A failure at
  // that point undoes what came before: the windows are released, the progress flag is lowered and
  // the program stays.
  EXPECT_EQ(shell.events("desktop-work-exit-release").size(), 1u);
  EXPECT_TRUE(shell.records_of("tray_removed").empty());
  EXPECT_FALSE(shell.exit_runtime->exit_in_progress.load());
  EXPECT_FALSE(store_services_stopped(*shell.services));
  EXPECT_FALSE(shell.app().exit_requested());
}

TEST(HostExitRespond, ConfirmedAndClearRemovesTheTrayAndExitsWithZero) {
  ShellApp shell;
  ASSERT_TRUE(shell.app().add_tray(framework::TraySpec{.id = std::string(kSuiteTrayId)}));
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  const std::string id = announced_id(shell, 0);
  auto answer = std::async(std::launch::async, [&] { return respond(shell, id, true); });
  ASSERT_TRUE(eventually([&] { return shell.events("desktop-work-exit-probe").size() == 1; }));
  ASSERT_TRUE(shell.invoke("main", "desktop_work_window_exit_reply",
                           json{{"requestId", id}, {"dirty", false}, {"recording", false}}));
  auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(*result, json({{"state", "exiting"}, {"nativeAvailable", true}}));
  EXPECT_EQ(shell.running().join(), 0);
  EXPECT_TRUE(store_services_stopped(*shell.services));
  ASSERT_EQ(shell.records_of("tray_removed").size(), 1u);
  // On success no release is sent: the windows stay frozen until the program is gone.
  EXPECT_TRUE(shell.events("desktop-work-exit-release").empty());
}

TEST(HostExitRespond, WhileAnUpdateExitHoldsTheClaimTheRequestStays) {
  ShellApp shell;
  auto claim = claim_update_exit(shell.app());
  ASSERT_TRUE(claim.has_value());
  // While an exit is in progress "exit-suite" does nothing at all.
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  EXPECT_TRUE(shell.events("desktop-host-exit-requested").empty());
  EXPECT_TRUE(shell.records_of("window_shown").empty());

  // A request announced before the claim.
  shell.exit_runtime->exit_in_progress.store(false);
  // With the flag up, begin_host_exit() reports success without creating a request. The test
  // therefore lowers the flag by hand, makes the request and raises the flag again, to get a
  // pending request beside a running exit.
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  shell.exit_runtime->exit_in_progress.store(true);
  const std::string id = announced_id(shell, 0);
  auto answer = respond(shell, id, true);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), suite_error("DESKTOP_HOST_EXIT_IN_PROGRESS"));
  // This refusal keeps the request, unlike an outdated id, which discards it.
  EXPECT_TRUE((**shell.exit_runtime->pending.lock()).has_value());
}

TEST(UpdateExit, ACurrentHostRequestOrAnotherExitRefusesTheClaim) {
  ShellApp shell;
  ASSERT_TRUE(begin_host_exit(shell.app()).has_value());
  auto refused = claim_update_exit(shell.app());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*refused.error().payload, suite_error("DESKTOP_HOST_EXIT_IN_PROGRESS"));

  shell.clock.advance(61s);  // the request expired: the claim discards it
  auto claim = claim_update_exit(shell.app());
  ASSERT_TRUE(claim.has_value());
  EXPECT_TRUE(claim->armed());
  EXPECT_EQ(claim->request_id().size(), 37u);
  EXPECT_FALSE((**shell.exit_runtime->pending.lock()).has_value());
  // The first claim is still held, and it is what refuses the second; the pending host request is
  // already gone.
  auto second = claim_update_exit(shell.app());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(*second.error().payload, suite_error("DESKTOP_HOST_EXIT_IN_PROGRESS"));
}

TEST(UpdateExit, AGuardReleasedArmedRollsBackAndReleasesOnlyItsOwnProbe) {
  ShellApp shell;
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    auto claim = claim_update_exit(shell.app());
    ASSERT_TRUE(claim.has_value());
    // The flag is shared, so this copy can still be read after the claim has been destroyed.
    cancel = claim->cancel_flag();
    (**shell.work_windows->probe.lock()) = ExitProbe{.request_id = claim->request_id()};
  }
  // Leaving the block with an armed claim raised the cancel flag, lowered the progress flag,
  // removed the probe with the claim's id and released the windows.
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(shell.exit_runtime->exit_in_progress.load());
  EXPECT_FALSE((**shell.work_windows->probe.lock()).has_value());
  EXPECT_EQ(shell.events("desktop-work-exit-release").size(), 1u);

  auto claim = claim_update_exit(shell.app());
  ASSERT_TRUE(claim.has_value());
  (**shell.work_windows->probe.lock()) = ExitProbe{.request_id = "exit_someone_else"};
  // The probe now carries another id. The rollback disarms its own claim but leaves that probe in
  // place, because it belongs to a different exit.
  auto recovery = rollback_update_exit(*claim);
  ASSERT_TRUE(recovery.has_value());
  EXPECT_FALSE(*recovery);  // the hub drain never started
  EXPECT_FALSE(claim->armed());
  EXPECT_TRUE((**shell.work_windows->probe.lock()).has_value());
  // The claim is disarmed by now, so a second rollback has nothing to undo and yields nullopt.
  EXPECT_EQ(rollback_update_exit_result(std::move(*claim)), std::nullopt);
}

TEST(UpdateExit, SucceedingRemovesTheTrayAndExitsWithZero) {
  ShellApp shell;
  ASSERT_TRUE(shell.app().add_tray(framework::TraySpec{.id = std::string(kSuiteTrayId)}));
  auto claim = claim_update_exit(shell.app());
  ASSERT_TRUE(claim.has_value());
  remove_tray_and_exit(std::move(*claim));
  EXPECT_EQ(shell.running().join(), 0);
  EXPECT_EQ(shell.records_of("tray_removed").size(), 1u);
  // The claim was handed over and used up without a rollback: the flag stays up, so no other exit
  // can begin during the shutdown.
  EXPECT_TRUE(shell.exit_runtime->exit_in_progress.load());
}

// The session's end asks the open windows whether they hold unsaved work and
// waits for their replies until the probe's deadline (ten minutes here). When
// it begins before the start-up made "main" (its storage approval box is
// open), no window exists to reply, and the end does not wait for one.
TEST(SessionEnd, WaitsOnlyForTheRepliesOfWindowsThatExist) {
  struct Case {
    const char* name;
    bool main_window;
  };
  for (const Case& c : {Case{"no window yet", false}, Case{"main open", true}}) {
    SCOPED_TRACE(c.name);
    ShellOptions options;
    options.main_window = c.main_window;
    // The deadlines of 600 s are far beyond the 30 s allowed below, so a host that waits for a
    // reply nobody can give fails the test instead of just being slow.
    options.probe_timing = ExitProbeTiming{600s, 600s, 5ms};
    ShellApp shell(options);
    // The session's end is handed to the main loop, so the test thread stays free to send main's
    // reply.
    ASSERT_TRUE(shell.app().run_on_main([&shell] { end_host_for_session(shell.app()); }));
    if (c.main_window) {
      ASSERT_TRUE(eventually([&] { return shell.events("desktop-work-exit-probe").size() == 1; }))
          << "the end asked main nothing";
      // No exit request was announced here, so the id to answer with comes from the probe itself.
      const auto probe = shell.events("desktop-work-exit-probe").front();
      ASSERT_TRUE(shell.invoke("main", "desktop_work_window_exit_reply",
                               json{{"requestId", probe["payload"]["requestId"]},
                                    {"dirty", false},
                                    {"recording", false}}));
    }
    EXPECT_TRUE(eventually([&] { return shell.app().exit_requested(); }, 30s))
        << "the end waited for replies (" << test::load_note() << ")";
    EXPECT_EQ(shell.running().join(), 0);
    if (!c.main_window) {
      EXPECT_TRUE(shell.events("desktop-work-exit-probe").empty());
    }
  }
}

}  // namespace
}  // namespace qv::shell::testing
