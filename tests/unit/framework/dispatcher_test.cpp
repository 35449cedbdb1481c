/*
 * Runs commands through a live headless app and checks what the caller gets back. The tests that
 * invoke commands build a RunningApp with register_commands, whose handlers answer, reject or
 * throw on purpose, and then compare the value or error that invoke returns. Sync handlers run on
 * the app's main thread and async ones off it, which the echo handlers check themselves. One test
 * needs no app: it turns answers straight into their text lines.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "headless_fixture.h"

namespace qv::framework {
namespace {

using nlohmann::json;
using testing::RunningApp;
using testing::test_config;

// Passed to RunningApp as `configure`, so the commands are registered before the loop starts. The
// handlers run on the app's threads, not on the test's.
void register_commands(App& app, HeadlessHost&) {
  app.sync_command("echo_sync", [](Call& call) -> CommandResult {
    EXPECT_TRUE(call.app().on_main_thread());
    return json{{"window", call.window()}, {"args", call.args()}};
  });
  // Returns the page text twice, so "ab" gives "abab". The closure may take `page` by reference
  // because blocking() hands back its result here, while the local is still alive.
  app.async_command("echo_async", [](Call& call) -> CommandResult {
    EXPECT_FALSE(call.app().on_main_thread());
    auto page = call.text("page");
    if (!page) return std::unexpected(page.error());
    auto doubled = call.blocking([&] { return *page + *page; });
    if (!doubled) return std::unexpected(json("blocking failed"));
    return json(*doubled);
  });
  app.async_command("nothing", [](Call&) -> CommandResult { return json(nullptr); });
  app.async_command("throws", [](Call&) -> CommandResult { throw std::runtime_error("boom"); });
  // The payload of a Rejection reaches the caller unchanged, while the runtime_error of "throws"
  // is replaced by a general task failure.
  app.async_command("rejects", [](Call&) -> CommandResult {
    throw Rejection(json{{"code", "X_FAILED"}, {"message", "x"}});
  });
  // A throw inside the blocking step comes back as an error value holding the exception's text, so
  // the handler goes on and chooses its own answer.
  app.async_command("blocking_throws", [](Call& call) -> CommandResult {
    auto r = call.blocking([]() -> int { throw std::runtime_error("inner"); });
    if (!r) return std::unexpected(json{{"code", "TASK_FAILED"}, {"what", r.error().what}});
    return json(*r);
  });
  // Reads its arguments in a fixed order and returns the first error, so that order decides which
  // key a call with several bad arguments is told about.
  app.sync_command("exit_reply", [](Call& call) -> CommandResult {
    auto request = call.text("requestId");
    if (!request) return std::unexpected(request.error());
    auto dirty = call.boolean("dirty");
    if (!dirty) return std::unexpected(dirty.error());
    // Two layers: the outer one holds an argument error, the inner one is empty when the key is
    // absent or null. Hence the double dereference below.
    auto version = call.optional_u64("clinicDatabaseVersion");
    if (!version) return std::unexpected(version.error());
    auto minutes = call.optional_number("idleLockMinutes");
    if (!minutes) return std::unexpected(minutes.error());
    return json{{"version", *version ? json(**version) : json(nullptr)}};
  });
}

TEST(Dispatcher, AnswersSyncAndAsyncCommands) {
  RunningApp app(test_config(), register_commands);
  auto sync = app.invoke("main", "echo_sync", json{{"a", 1}});
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ((*sync)["window"], "main");
  EXPECT_EQ((*sync)["args"]["a"], 1);

  auto async = app.invoke("work-chart", "echo_async", json{{"page", "ab"}});
  ASSERT_TRUE(async.has_value());
  EXPECT_EQ(*async, "abab");

  auto nothing = app.invoke("main", "nothing");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->is_null());
}

TEST(Dispatcher, AnswerLinesWriteACommandsOwnJsonTextAsItIs) {
  const json text = json_text_value(R"({"z":1,"a":[true,null],"m":"\uc548"})");
  struct Case {
    json answer;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{"resolved", text}}, R"({"resolved":{"z":1,"a":[true,null],"m":"\uc548"}})"},
      {{{"tag", "t"}, {"resolved", text}},
       R"({"resolved":{"z":1,"a":[true,null],"m":"\uc548"},"tag":"t"})"},
      // Values built in memory keep the compact form with sorted members.
      {{{"resolved", {{"z", 1}, {"a", "안"}}}}, R"({"resolved":{"a":"안","z":1}})"},
      {{{"rejected", "Command x not found"}}, R"({"rejected":"Command x not found"})"},
      {{{"resolved", std::string("\xff")}}, "{\"resolved\":\"\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(c.answer), c.line) << c.line;
}

// Names must match exactly: another case, a trailing space, a missing last letter and the empty
// name all miss. The text quotes the name as it was sent, space included.
TEST(Dispatcher, UnknownCommandsAreRejectedWithTheNotFoundText) {
  RunningApp app(test_config(), register_commands);
  for (std::string name : {"Echo_sync", "echo_sync ", "echo_syn", "", "hub_status"}) {
    auto r = app.invoke("main", name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), json("Command " + name + " not found"));
  }
}

TEST(Dispatcher, InvalidArgumentsNameTheKeyAndTheCommand) {
  RunningApp app(test_config(), register_commands);
  struct Case {
    json args;
    std::string expected;  // empty: accepted
  };
  const std::string prefix = "invalid args ";
  // A required key fails when absent, null or of the wrong type. An optional one may be null, but
  // -1 and 1.5 are no unsigned integers and "10" is no number. Unknown keys such as "extra" are
  // ignored.
  const Case cases[] = {
      {json{{"requestId", "r"}}, "invalid args `dirty` for command `exit_reply`: "},
      {json{{"dirty", true}}, "invalid args `requestId` for command `exit_reply`: "},
      {json{{"requestId", nullptr}, {"dirty", true}},
       "invalid args `requestId` for command `exit_reply`: "},
      {json{{"requestId", "r"}, {"dirty", "true"}},
       "invalid args `dirty` for command `exit_reply`: "},
      {json{{"requestId", "r"}, {"dirty", true}, {"clinicDatabaseVersion", -1}},
       "invalid args `clinicDatabaseVersion` for command `exit_reply`: "},
      {json{{"requestId", "r"}, {"dirty", true}, {"clinicDatabaseVersion", 1.5}},
       "invalid args `clinicDatabaseVersion` for command `exit_reply`: "},
      {json{{"requestId", "r"}, {"dirty", true}, {"idleLockMinutes", "10"}},
       "invalid args `idleLockMinutes` for command `exit_reply`: "},
      {json{{"requestId", "r"}, {"dirty", true}, {"clinicDatabaseVersion", nullptr}}, ""},
      {json{{"requestId", "r"}, {"dirty", false}, {"clinicDatabaseVersion", 16}, {"extra", 1}}, ""},
      {json{{"requestId", "r"}, {"dirty", false}, {"idleLockMinutes", 10.5}}, ""},
  };
  for (const auto& c : cases) {
    auto r = app.invoke("main", "exit_reply", c.args);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << c.args.dump();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    ASSERT_TRUE(r.error().is_string());
    // Only the start is compared here, up to the key and the command; the full wording is checked
    // once below, for a missing key.
    EXPECT_TRUE(r.error().get<std::string>().starts_with(c.expected))
        << r.error().get<std::string>();
  }
  auto missing = app.invoke("main", "exit_reply", json{{"requestId", "r"}});
  EXPECT_EQ(missing.error(),
            "invalid args `dirty` for command `exit_reply`: command exit_reply missing required "
            "key dirty");
  // 3.0 has no fraction, so it is taken as the integer 3, unlike the 1.5 refused above.
  auto integral =
      app.invoke("main", "exit_reply",
                 json{{"requestId", "r"}, {"dirty", true}, {"clinicDatabaseVersion", 3.0}});
  ASSERT_TRUE(integral.has_value());
  EXPECT_EQ((*integral)["version"], 3);
}

// Covers three ways to fail: a plain exception, a Rejection, and an exception inside blocking().
// They share one app, so each call also shows that the one before left it working.
TEST(Dispatcher, AThrowingTaskRejectsThatCallAndTheProgramGoesOn) {
  RunningApp app(test_config(), register_commands);
  auto thrown = app.invoke("main", "throws");
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error()["code"], "COMMAND_TASK_FAILED");

  auto rejected = app.invoke("main", "rejects");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error(), (json{{"code", "X_FAILED"}, {"message", "x"}}));

  auto inner = app.invoke("main", "blocking_throws");
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error()["code"], "TASK_FAILED");
  EXPECT_EQ(inner.error()["what"], "inner");

  // An ordinary command after the three failures must still find a worker.
  auto after = app.invoke("main", "echo_async", json{{"page", "x"}});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, "xx");
}

}  // namespace
}  // namespace qv::framework
