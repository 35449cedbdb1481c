// The frame of the hub commands: one bridge call per accepted call, nothing
// sent for a refused one, answers and errors passed through unchanged.
#include "hub_commands/hub_command_frame.h"

#include <gtest/gtest.h>

#include "recording_bridge.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::call_command;
using testing::command_error;
using testing::headless_app;
using testing::RecordingBridge;

// A body with one required text argument and one input rule.
BodyResult echo_body(const framework::Call& call) {
  // text() fails for a missing, null or non-string "word", and its error goes back as it came,
  // which is how a caller gets the framework's plain text here.
  auto word = call.text("word");
  if (!word) return std::unexpected(word.error());
  if (*word == "bad") return reject("INVALID_ARGUMENT", "word is bad");
  // Built as word, also but dumped as also, word, since json keeps object members sorted by name;
  // the payload text in the first test relies on that.
  return HubOperation{"echo", json{{"word", *word}, {"also", 1}}};
}

TEST(BridgeCommand, SendsOneOperationAndAnswersTheHubResultUnchanged) {
  auto app = headless_app();
  // The nested array and the null member would show up a hub result that was copied field by field
  // or had its nulls dropped.
  const json hub_result = {{"staff", json::array({{{"id", "s1"}}})}, {"z", nullptr}};
  RecordingBridge recorder(hub_result);
  auto handler = bridge_command(echo_body, recorder.bridge());

  auto answer = call_command(*app, handler, "echo_cmd", {{"word", "hi"}, {"extra", true}});

  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  EXPECT_EQ(*answer, hub_result);
  ASSERT_EQ(recorder.sent().size(), 1u);
  EXPECT_EQ(recorder.sent()[0].action, "echo");
  // Members leave in name order whatever order they were built in.
  EXPECT_EQ(recorder.sent()[0].payload.dump(), R"({"also":1,"word":"hi"})");
}

TEST(BridgeCommand, RefusedCallsSendNothing) {
  struct Case {
    const char* name;
    json args;
    // True when text() refused the argument and the error is a json string; false when the body's
    // own rule did and the error is an object with a code.
    bool argument_error;  // the framework's text rather than an error object
  };
  const Case cases[] = {
      {"missing required key", json::object(), true},
      {"null for a required text", {{"word", nullptr}}, true},
      {"wrong type", {{"word", 5}}, true},
      {"input rule", {{"word", "bad"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and recorder for each case keep the empty sent() below a statement about this
    // call alone.
    auto app = headless_app();
    RecordingBridge recorder;
    auto answer =
        call_command(*app, bridge_command(echo_body, recorder.bridge()), "echo_cmd", c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().is_string(), c.argument_error) << answer.error().dump();
    if (!c.argument_error) {
      EXPECT_EQ(answer.error(), command_error("INVALID_ARGUMENT", "word is bad"));
    }
    EXPECT_TRUE(recorder.sent().empty());
  }
}

TEST(BridgeCommand, TheBridgeErrorPayloadReachesTheCallerUnchanged) {
  auto app = headless_app();
  // Carries managedByDesktopApp and status, which command_error doesn't build, so an error rebuilt
  // from code and message alone would fail the comparison.
  const json hub_error = {{"code", "INVALID_PIN"},
                          {"managedByDesktopApp", true},
                          {"message", "INVALID_PIN"},
                          {"realCustomerDataAllowed", false},
                          {"status", 401},
                          {"syntheticDataOnly", true}};
  RecordingBridge recorder(fail_with_payload(hub_error));
  auto answer = call_command(*app, bridge_command(echo_body, recorder.bridge()), "echo_cmd",
                             {{"word", "hi"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), hub_error);
}

TEST(BridgeCommand, ABridgeTaskWithoutResultAnswersTheTaskFailure) {
  // The program's bridge, with no hub runtime registered: its blocking task fails.
  auto app = headless_app();
  auto answer = call_command(*app, bridge_command(hub_staff_directory), "hub_staff_directory",
                             json::object());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            command_error("DESKTOP_BRIDGE_TASK_FAILED", "PC 브리지 작업이 중단되었습니다."));
  // command_error has no such member, while the hub error in the test above does, which tells a
  // local task failure from an error payload of that kind.
  EXPECT_FALSE(answer.error().contains("managedByDesktopApp"));
}

TEST(BridgeCommand, StaffDirectoryIgnoresExtraKeys) {
  auto app = headless_app();
  RecordingBridge recorder(json{{"staff", json::array()}});
  auto answer = call_command(*app, bridge_command(hub_staff_directory, recorder.bridge()),
                             "hub_staff_directory", {{"unused", "x"}, {"force", true}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"staff", json::array()}}));
  ASSERT_EQ(recorder.sent().size(), 1u);
  EXPECT_EQ(recorder.sent()[0].action, "staff-directory");
  EXPECT_EQ(recorder.sent()[0].payload, json::object());
}

TEST(BridgeCommand, AnAnswerStepSeesOnlyTheHubResult) {
  auto app = headless_app();
  // Captured by reference in the step below and shared by all three handlers, so it counts the
  // runs of the step across the whole test.
  int answered = 0;
  auto answer = [&answered](const framework::Call&, json result) -> framework::CommandResult {
    ++answered;
    // value() needs an object and falls back to "" when "state" is absent, so only a result whose
    // state is exactly "opened" gets past this line.
    if (result.value("state", "") != "opened") return reject("BAD_ANSWER", "not opened");
    return json{{"opened", true}};
  };
  RecordingBridge opened(json{{"state", "opened"}});
  auto good = call_command(*app, bridge_command_with_answer(echo_body, answer, opened.bridge()),
                           "x", {{"word", "a"}});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (json{{"opened", true}}));

  RecordingBridge closed(json{{"state", "closed"}});
  auto bad = call_command(*app, bridge_command_with_answer(echo_body, answer, closed.bridge()), "x",
                          {{"word", "a"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), command_error("BAD_ANSWER", "not opened"));

  RecordingBridge failing(fail_with_payload(json{{"code", "DESKTOP_BRIDGE_UNAVAILABLE"}}));
  auto failed = call_command(*app, bridge_command_with_answer(echo_body, answer, failing.bridge()),
                             "x", {{"word", "a"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (json{{"code", "DESKTOP_BRIDGE_UNAVAILABLE"}}));
  // Opened and closed each ran the step once, refusing or not; the failing bridge skipped it, so
  // its error came back without passing through the step.
  EXPECT_EQ(answered, 2);
}

TEST(AndroidOnlyCommand, RulesFirstThenPlatformNotSupported) {
  auto app = headless_app();
  // Adapts a bridge body to a rules function: the operation echo_body builds is thrown away and
  // only its error counts. The empty return means the rules passed.
  auto rules = [](const framework::Call& call) -> RulesResult {
    if (auto body = echo_body(call); !body) return std::unexpected(body.error());
    return {};
  };
  auto handler = android_only_command(rules, "only on Android");

  auto refused = call_command(*app, handler, "x", {{"word", "bad"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), command_error("INVALID_ARGUMENT", "word is bad"));

  // Passing the rules is no success here: the handler was given no bridge and ends in its platform
  // error.
  auto passed = call_command(*app, handler, "x", {{"word", "ok"}});
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error(), command_error("PLATFORM_NOT_SUPPORTED", "only on Android"));
}

TEST(AppBuildInfo, AnswersChannelPlatformAndVersionWhateverTheArguments) {
  auto app = headless_app();
  // The state must be registered on the app before the call; the next test leaves this out and
  // gets an error.
  ASSERT_TRUE(app->manage(std::make_shared<hub_commands::PairedHubPluginState>()));
  for (const json& args : {json::object(), json{{"channel", "beta"}, {"version", 9}}}) {
    auto answer = call_command(*app, inline_command(app_build_info), "app_build_info", args);
    ASSERT_TRUE(answer.has_value());
    // "0.3.34" is the version headless_app puts in its config, and the second round passes 9 and
    // "beta" without changing a byte.
    EXPECT_EQ(answer->dump(), R"({"channel":"stable","platform":"windows","version":"0.3.34"})");
  }
}

TEST(AppBuildInfo, WithoutThePluginStateTheFrameworkRefusesTheCall) {
  auto app = headless_app();
  auto answer = call_command(*app, inline_command(app_build_info), "app_build_info", {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is_string());
}

}  // namespace
}  // namespace qv::hub_commands
