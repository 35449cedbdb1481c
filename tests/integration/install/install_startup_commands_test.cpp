// The install-startup commands on a headless application: the window and
// channel rule, the pending observation's states and its expiry, with a
// clock the test moves.
#include <gtest/gtest.h>

#include <atomic>

#include "../../unit/framework/headless_fixture.h"
#include "config/app_config.h"
#include "install/install_startup_observation.h"
#include "support/install_plan_fixture.h"

namespace qv::install {
namespace {

using framework::testing::RunningApp;
using framework::testing::test_config;
using nlohmann::json;

// The nonce and the request id are both fixed text. The fixture stores each of them directly, so
// these tests don't check how one relates to the other.
const std::string kNonce(64, 'f');
const std::string kRequestId = "startup_" + std::string(32, 'f');
const json kWindowRequired{{"code", "INSTALL_STARTUP_WINDOW_REQUIRED"}};

// The startup state is shared between the test and the application, so a test can set
// setup_finished or look at the observation while the commands work on the same object. The
// elapsed seconds are shared with the clock in the same way, and are atomic because a command may
// read them on another thread.
struct Fixture {
  std::shared_ptr<Startup> startup = std::make_shared<Startup>();
  std::shared_ptr<std::atomic<int>> elapsed = std::make_shared<std::atomic<int>>(0);

  explicit Fixture(bool pending) {
    // Origin is read once and also used as the observation's start, so the observation's age is
    // exactly the elapsed count: 119 stored there means 119 s old, however long the test really
    // takes.
    const auto origin = std::chrono::steady_clock::now();
    startup->clock = [origin, elapsed = elapsed] {
      return origin + std::chrono::seconds(elapsed->load());
    };
    // Without an observation the clock is still the test's own.
    if (!pending) return;
    PendingObservation observation;
    observation.envelope.schema = std::string(kInstallStartupSchema);
    observation.envelope.nonce = kNonce;
    observation.envelope.plan = *read_install_plan(test::valid_plan_json());
    observation.request_id = kRequestId;
    observation.started = origin;
    startup->observation = std::move(observation);
  }

  // Adds a second window, so that a command can be invoked from a window other than "main". The
  // lambda holds its own pointer to the startup state, which the commands need as a managed
  // object.
  RunningApp run(std::string_view identifier) {
    auto config = test_config(std::string(identifier));
    framework::WindowConfig work;
    work.label = "work-chart";
    work.url = "/?mode=staff";
    config.windows.push_back(work);
    return RunningApp(config, [held = startup](framework::App& app, framework::HeadlessHost&) {
      app.manage(held);
      app.sync_command("windows_install_startup_probe", windows_install_startup_probe);
      app.async_command("windows_install_startup_respond", windows_install_startup_respond);
    });
  }
};

json respond_args(std::string_view request_id) {
  return json{{"payload", {{"requestId", request_id}, {"clinicDatabaseVersion", 16}}}};
}

TEST(InstallStartupCommands, OnlyTheMainWindowOfTheDemoChannelIsAnswered) {
  // Both states give the same refusal, so on this channel the answer doesn't reveal whether an
  // observation is pending.
  for (bool pending : {false, true}) {
    Fixture hq(pending);
    auto app = hq.run(config::kHeadquartersApplicationIdentifier);
    EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"),
              std::unexpected(kWindowRequired));
    EXPECT_EQ(app.invoke("main", "windows_install_startup_respond", respond_args(kRequestId)),
              std::unexpected(kWindowRequired));
  }
  Fixture demo(true);
  // With the setup finished, a respond that got past the window check would go on to the storage
  // check, so the refusals below can only come from the window rule.
  demo.startup->setup_finished = true;
  auto app = demo.run(config::kDemoApplicationIdentifier);
  EXPECT_EQ(app.invoke("work-chart", "windows_install_startup_probe"),
            std::unexpected(kWindowRequired));
  EXPECT_EQ(app.invoke("work-chart", "windows_install_startup_respond", respond_args(kRequestId)),
            std::unexpected(kWindowRequired));
  // The refusals took nothing away.
  EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"),
            (json{{"active", true}, {"requestId", kRequestId}}));
}

TEST(InstallStartupCommands, APendingObservationUntilItExpires) {
  Fixture demo(true);
  auto app = demo.run(config::kDemoApplicationIdentifier);
  const json active{{"active", true}, {"requestId", kRequestId}};
  EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"), active);
  // Before the setup hook has finished: another request id is refused, the
  // right one is told to ask again.
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond",
                       respond_args("startup_" + std::string(32, 'e'))),
            std::unexpected(json{{"code", "INSTALL_STARTUP_REQUEST_INVALID"}}));
  // The wrong id was refused while the setup was still unfinished, so the id is checked before the
  // setup state. "pending" is a resolved answer, not an error.
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond", respond_args(kRequestId)),
            (json{{"state", "pending"}}));
  // After it, a storage that is not the bound one is reported; the
  // observation stays.
  demo.startup->setup_finished = true;
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond", respond_args(kRequestId)),
            std::unexpected(json{{"code", "INSTALL_STARTUP_STORAGE_CHANGED"}}));
  // The id is also checked before the storage: a wrong id still gets the request error here, not
  // the storage one.
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond",
                       respond_args("startup_" + std::string(32, 'e'))),
            std::unexpected(json{{"code", "INSTALL_STARTUP_REQUEST_INVALID"}}));
  *demo.elapsed = 119;
  // At 119 s the observation is still live for both commands; at 120 s it has expired, so the
  // limit itself already counts as too late.
  EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"), active);
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond", respond_args(kRequestId)),
            std::unexpected(json{{"code", "INSTALL_STARTUP_STORAGE_CHANGED"}}));
  *demo.elapsed = 120;
  EXPECT_EQ(app.invoke("main", "windows_install_startup_respond", respond_args(kRequestId)),
            (json{{"state", "inactive"}}));
  // No probe has run since the clock reached 120, so it was the respond itself that dropped the
  // observation.
  EXPECT_FALSE(demo.startup->observation.has_value());
  EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"), (json{{"active", false}}));
}

TEST(InstallStartupCommands, ThePayloadIsReadBeforeTheCommandRuns) {
  Fixture demo(true);
  auto app = demo.run(config::kDemoApplicationIdentifier);
  // In order: no payload, no request id, a negative version, and a payload that lacks the version
  // and has an unknown field. Only the start of the message is compared, so the last case doesn't
  // settle which of its two faults is reported.
  const json cases[] = {
      json::object(),
      json{{"payload", {{"clinicDatabaseVersion", 16}}}},
      json{{"payload", {{"requestId", kRequestId}, {"clinicDatabaseVersion", -1}}}},
      json{{"payload", {{"requestId", kRequestId}, {"extra", 1}}}},
  };
  for (const auto& args : cases) {
    auto answer = app.invoke("main", "windows_install_startup_respond", args);
    ASSERT_FALSE(answer) << args;
    // An argument error is a plain string, while the command's own refusals are objects with a
    // code. The assertion also keeps get<std::string>() below from throwing on an object.
    ASSERT_TRUE(answer.error().is_string()) << answer.error();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(
        "invalid args `payload` for command `windows_install_startup_respond`"))
        << answer.error();
  }
  EXPECT_EQ(app.invoke("main", "windows_install_startup_probe"),
            (json{{"active", true}, {"requestId", kRequestId}}));
}

}  // namespace
}  // namespace qv::install
