// The exit probe: events to every application window, replies through the
// real reply command, the verdict, the question box and the releases.
#include "shell_fixture.h"

namespace qv::shell::testing {
namespace {

// The start helper sends this id and the reply helper fills it in, so a reply matches the running
// probe unless a test passes another id.
constexpr const char* kId = "exit_00112233445566778899aabbccddeeff";

// Runs the probe on its own thread because the call returns only with a verdict, and the test
// thread has to send the replies it waits for. The lambda holds the shell by reference. A future
// from std::async joins in its destructor, so declaring the future after the shell lets a failed
// ASSERT leave the test without the probe outliving the shell.
std::future<Result<>> start_probe(ShellApp& shell, ExitReason reason, std::uint64_t expected = 0) {
  return std::async(std::launch::async, [&shell, reason, expected] {
    return probe_work_windows_for_exit(shell.app(), kId, reason, expected);
  });
}

// Waits until the probe event reached `count` windows.
bool probed(ShellApp& shell, std::size_t count) {
  // Events add up over the shell's life and each window asked adds one, so main plus one work
  // window makes 2. Replying before this holds could reach the command with no probe in place and
  // be refused as stale.
  return eventually([&] { return shell.events("desktop-work-exit-probe").size() >= count; });
}

// Fills in only the keys that are absent, so a case can override any of them. The drafts flag and
// the database version get no default: leaving them out is itself a tested input.
framework::CommandResult reply(ShellApp& shell, const std::string& window, json args) {
  if (!args.contains("requestId")) args["requestId"] = kId;
  if (!args.contains("recording")) args["recording"] = false;
  if (!args.contains("dirty")) args["dirty"] = false;
  return shell.invoke(window, "desktop_work_window_exit_reply", args);
}

// Success maps to the empty string, which lets the case tables below write a passing verdict as
// "". A failure is expected to carry a payload with a string code.
std::string code_of(const Result<>& result) {
  if (result) return "";
  return (*result.error().payload)["code"].get<std::string>();
}

// A passing verdict keeps the probe in place: no release event is sent and main still reports
// itself frozen after the call has returned.
TEST(WorkExitProbe, OnlyMainClearGoesAheadWithoutAQuestionAndStaysFrozen) {
  ShellApp shell;
  auto probe = start_probe(shell, ExitReason::FullExit);
  ASSERT_TRUE(probed(shell, 1));
  const auto event = shell.events("desktop-work-exit-probe").front();
  EXPECT_EQ(event["target"], "main");
  EXPECT_EQ(event["payload"], json({{"requestId", kId}, {"reason", "full_exit"}}));
  auto answered = reply(shell, "main", json::object());
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, json(nullptr));
  EXPECT_TRUE(probe.get().has_value());
  EXPECT_TRUE(shell.records_of("message_box").empty());
  EXPECT_TRUE(shell.events("desktop-work-exit-release").empty());
  EXPECT_EQ((*shell.invoke("main", "desktop_work_window_context"))["exitFrozen"], true);
}

TEST(WorkExitProbe, FullExitDirtyInputBlocksUnlessDraftsArePreserved) {
  struct Case {
    const char* name;
    json work_reply;
    std::optional<framework::MessageBoxAnswer> answer;  // absent: no question
    std::string code;
  };
  // Preserved drafts excuse dirty input but not a recording: the first row passes without a
  // question, while the last has its drafts preserved and is still asked about. A missing drafts
  // flag counts as not preserved.
  const Case cases[] = {
      {"drafts preserved", json{{"dirty", true}, {"draftsPreserved", true}}, std::nullopt, ""},
      {"drafts not preserved, Yes", json{{"dirty", true}, {"draftsPreserved", false}},
       framework::MessageBoxAnswer::Yes, ""},
      {"drafts unknown, No", json{{"dirty", true}}, framework::MessageBoxAnswer::No,
       "DESKTOP_HOST_EXIT_CANCELLED"},
      {"recording, No", json{{"recording", true}, {"draftsPreserved", true}},
       framework::MessageBoxAnswer::No, "DESKTOP_HOST_EXIT_CANCELLED"},
  };
  // Each case gets a fresh shell, since recorded events and boxes accumulate and a passing probe
  // leaves the windows frozen.
  for (const auto& c : cases) {
    ShellApp shell;
    shell.open("chart");
    // Queued before the probe starts, because the question is raised while the probe runs on the
    // other thread.
    if (c.answer) shell.host().queue_dialog_answers({*c.answer});
    auto probe = start_probe(shell, ExitReason::FullExit);
    ASSERT_TRUE(probed(shell, 2)) << c.name;
    ASSERT_TRUE(reply(shell, "work-chart", c.work_reply).has_value()) << c.name;
    // Main's reply must still be accepted after the work window's blocking one, so a full exit may
    // not settle on the first bad reply.
    ASSERT_TRUE(reply(shell, "main", json::object()).has_value()) << c.name;
    const auto outcome = probe.get();
    EXPECT_EQ(code_of(outcome), c.code) << c.name;
    const auto boxes = shell.records_of("message_box");
    ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u) << c.name;
    if (c.answer) {
      EXPECT_EQ(boxes[0]["title"], "쿼베인 · 보관되지 않은 입력 확인");
      EXPECT_EQ(boxes[0]["message"], std::string(kUnsavedExitText));
      EXPECT_EQ(boxes[0]["buttons"], "yes_no");
      EXPECT_EQ(boxes[0]["icon"], "warning");
      EXPECT_EQ(boxes[0]["defaultAnswer"], "no");
    }
    // Only a refused probe is released.
    EXPECT_EQ(shell.events("desktop-work-exit-release").size(), outcome ? 0u : 1u) << c.name;
  }
}

TEST(WorkExitProbe, AWindowThatNeverAnswersIsAskedAboutAtTheDeadline) {
  ShellApp shell;
  shell.open("chart");
  shell.host().queue_dialog_answers({framework::MessageBoxAnswer::No});
  // Taken before the launch, so the measured span covers the whole wait plus any thread start-up.
  // Only a lower bound is checked, as load can only lengthen it.
  const auto started = std::chrono::steady_clock::now();
  auto probe = start_probe(shell, ExitReason::FullExit);
  ASSERT_TRUE(probed(shell, 2));
  ASSERT_TRUE(reply(shell, "main", json::object()).has_value());
  EXPECT_EQ(code_of(probe.get()), "DESKTOP_HOST_EXIT_CANCELLED");
  EXPECT_GE(std::chrono::steady_clock::now() - started, shell.work_windows->timing.full_exit_wait);
  EXPECT_EQ(shell.records_of("message_box").size(), 1u);
  EXPECT_EQ(shell.events("desktop-work-exit-release").size(), 1u);
  // Unlike a passing probe, a refused one lifts the freeze.
  EXPECT_EQ((*shell.invoke("main", "desktop_work_window_context"))["exitFrozen"], false);
  // A late reply of the released probe is stale.
  auto late = reply(shell, "work-chart", json::object());
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), json({{"code", "WORK_WINDOW_EXIT_STALE"}, {"nativeAvailable", true}}));
}

TEST(WorkExitProbe, UpdateInstallRefusesUnsavedInputAndWrongVersions) {
  constexpr std::uint64_t kVersion = 41;
  struct Case {
    const char* name;
    std::uint64_t expected;
    json work_reply;  // absent requestId etc. filled in; null: no reply
    std::string code;
  };
  // The reported version must equal the expected one and lie in 1 to 2^53 - 1. With 41 expected,
  // 40 is refused; 0 and 9007199254740992 (2^53) are refused even though both windows report
  // exactly the expected value. Dirty input blocks here even with its drafts preserved, unlike a
  // full exit.
  const Case cases[] = {
      {"clear, same version", kVersion, json{{"clinicDatabaseVersion", kVersion}}, ""},
      {"dirty with drafts blocks", kVersion,
       json{{"dirty", true}, {"draftsPreserved", true}, {"clinicDatabaseVersion", kVersion}},
       "DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN"},
      {"one version less", kVersion, json{{"clinicDatabaseVersion", kVersion - 1}},
       "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
      {"no version", kVersion, json{{"clinicDatabaseVersion", nullptr}},
       "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
      {"expected 0", 0, json{{"clinicDatabaseVersion", 0}},
       "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
      {"expected above 2^53 - 1", 9'007'199'254'740'992ULL,
       json{{"clinicDatabaseVersion", 9'007'199'254'740'992ULL}},
       "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
      {"silence", kVersion, json(nullptr), "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    shell.open("chart");
    auto probe = start_probe(shell, ExitReason::UpdateInstall, c.expected);
    ASSERT_TRUE(probed(shell, 2)) << c.name;
    EXPECT_EQ(shell.events("desktop-work-exit-probe")[0]["payload"]["reason"], "update_install");
    // Main always reports the expected version, which leaves the work window's reply, or the
    // expected number itself, to decide the case.
    ASSERT_TRUE(reply(shell, "main", json{{"clinicDatabaseVersion", c.expected}}).has_value());
    if (!c.work_reply.is_null()) {
      // A verdict from the first reply may have released the probe already.
      auto answered = reply(shell, "work-chart", c.work_reply);
      EXPECT_TRUE(answered.has_value() || answered.error()["code"] == "WORK_WINDOW_EXIT_STALE")
          << c.name << " " << answered.error().dump();
    }
    const auto outcome = probe.get();
    EXPECT_EQ(code_of(outcome), c.code) << c.name;
    // An update install is never put to the user: it passes or is refused with a code.
    EXPECT_TRUE(shell.records_of("message_box").empty()) << c.name;
    EXPECT_EQ(shell.events("desktop-work-exit-release").size(), outcome ? 0u : 1u) << c.name;
  }
}

TEST(WorkExitProbe, UpdateInstallBringsTheBlockingWindowToTheFront) {
  ShellApp shell;
  shell.open("records");
  // The probe still reaches this window after the close request, as the count of 2 below shows.
  // Without the request, the final visibility check could pass on a window that had been showing
  // all along.
  ASSERT_TRUE(shell.host().request_close("work-records"));
  auto probe = start_probe(shell, ExitReason::UpdateInstall, 3);
  ASSERT_TRUE(probed(shell, 2));
  // The reply has no version although 3 is expected, yet the code is the one for open work: a
  // recording outranks the version check. Main never answers.
  ASSERT_TRUE(reply(shell, "work-records", json{{"recording", true}}).has_value());
  EXPECT_EQ(code_of(probe.get()), "DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN");
  EXPECT_EQ(*shell.app().get_window("work-records")->is_visible(), true);
}

TEST(WorkExitProbe, BlockedStaysBlockedAndOnlyProbedWindowsMayReply) {
  ShellApp shell;
  shell.host().queue_dialog_answers({framework::MessageBoxAnswer::No});
  auto probe = start_probe(shell, ExitReason::FullExit);
  ASSERT_TRUE(probed(shell, 1));
  // No such work window was opened, so the sender is refused even though the request id is right.
  auto outsider = reply(shell, "work-chart", json::object());
  ASSERT_FALSE(outsider.has_value());
  EXPECT_EQ(outsider.error()["code"], "WORK_WINDOW_INVALID");
  auto wrong_id =
      reply(shell, "main", json{{"requestId", "exit_ffffffffffffffffffffffffffffffff"}});
  ASSERT_FALSE(wrong_id.has_value());
  EXPECT_EQ(wrong_id.error()["code"], "WORK_WINDOW_EXIT_STALE");
  // A second probe while this one is held is refused and leaves it alone.
  EXPECT_EQ(
      code_of(probe_work_windows_for_exit(shell.app(), "exit_other", ExitReason::FullExit, 0)),
      "WORK_WINDOW_BUSY");
  ASSERT_TRUE(reply(shell, "main", json{{"dirty", true}}).has_value());
  // A later clean reply is accepted but does not take back the dirty one. If it did, the probe
  // would pass and the queued No would go unused.
  ASSERT_TRUE(reply(shell, "main", json::object()).has_value());
  EXPECT_EQ(code_of(probe.get()), "DESKTOP_HOST_EXIT_CANCELLED");
}

TEST(WorkExitProbe, ReplyArgumentsAreCheckedBeforeTheBody) {
  ShellApp shell;
  // In order: a missing dirty flag, a negative version and a fractional one. They are sent without
  // the reply helper, which would fill in the missing flag.
  const json cases[] = {
      json{{"requestId", kId}, {"recording", false}},
      json{{"requestId", kId},
           {"dirty", false},
           {"recording", false},
           {"clinicDatabaseVersion", -1}},
      json{{"requestId", kId},
           {"dirty", false},
           {"recording", false},
           {"clinicDatabaseVersion", 1.5}},
  };
  for (const auto& args : cases) {
    auto answer = shell.invoke("main", "desktop_work_window_exit_reply", args);
    ASSERT_FALSE(answer.has_value()) << args.dump();
    // Argument errors are plain strings, while refusals from the command's body are objects with a
    // code, so the type tells which stage refused.
    ASSERT_TRUE(answer.error().is_string()) << args.dump();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with("invalid args `"));
    EXPECT_NE(answer.error().get<std::string>().find("`desktop_work_window_exit_reply`"),
              std::string::npos);
  }
  // Accepted arguments reach the body: no probe, so the reply is stale.
  auto accepted = shell.invoke("main", "desktop_work_window_exit_reply",
                               json{{"requestId", kId},
                                    {"dirty", false},
                                    {"recording", false},
                                    {"clinicDatabaseVersion", nullptr}});
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error()["code"], "WORK_WINDOW_EXIT_STALE");
}

TEST(WorkExitProbe, StorageGuardAndProbeExcludeEachOther) {
  ShellApp shell;
  // The guard is kept in a named variable so that it is still held during the probe call. That
  // call can run on the test thread because it is refused before any window is asked.
  auto guard = acquire_storage_busy_guard(shell.app(), shell.work_windows, "main");
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(code_of(probe_work_windows_for_exit(shell.app(), kId, ExitReason::FullExit, 0)),
            "WORK_WINDOW_BUSY");
  EXPECT_TRUE(shell.events("desktop-work-exit-probe").empty());
}

TEST(WorkExitProbe, ReleasesEmptyTheSlotAndTellEveryWindow) {
  ShellApp shell;
  (**shell.work_windows->probe.lock()) = ExitProbe{.request_id = kId};
  // A release naming another request changes nothing: the slot stays filled and no event goes out.
  release_work_exit_probe(shell.app(), "exit_other");
  EXPECT_TRUE(shell.events("desktop-work-exit-release").empty());
  EXPECT_TRUE((**shell.work_windows->probe.lock()).has_value());
  release_work_exit_probe(shell.app(), kId);
  EXPECT_FALSE((**shell.work_windows->probe.lock()).has_value());
  ASSERT_EQ(shell.events("desktop-work-exit-release").size(), 1u);
  // A null target means one event addressed to all windows, which is why the count is 1 and not
  // one per window.
  EXPECT_EQ(shell.events("desktop-work-exit-release")[0]["target"], nullptr);
  EXPECT_EQ(shell.events("desktop-work-exit-release")[0]["payload"], nullptr);

  (**shell.work_windows->probe.lock()) = ExitProbe{.request_id = "exit_any"};
  // Takes no request id and empties the slot whichever probe holds it, adding a second release
  // event to the one above.
  release_work_windows(shell.app());
  EXPECT_FALSE((**shell.work_windows->probe.lock()).has_value());
  EXPECT_EQ(shell.events("desktop-work-exit-release").size(), 2u);
}

}  // namespace
}  // namespace qv::shell::testing
