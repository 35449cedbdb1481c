// The start-up in process, on the headless host: exit codes of the early
// steps, what gets registered, the windows per channel, the command tables
// and the core-command permissions.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/commands.h"
#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "hub_commands/hub_command_frame.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "install/embedded_client_formats.h"
#include "shell/desktop_headquarters_profile.h"
#include "storage/clinic_storage.h"
#include "support/running_program.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using framework::App;
using nlohmann::json;

const ConfiguredProgram kDemo{config::kDemoApplicationIdentifier,
                              &config::generated::demo_client_files()};
const ConfiguredProgram kHeadquarters{config::kHeadquartersApplicationIdentifier,
                                      &config::generated::headquarters_client_files()};

// The result of one start with the text it wrote. code() throws if the start produced an app, so
// tests that are unsure check the variant first.
struct Outcome {
  std::variant<int, std::shared_ptr<App>> started;
  std::string out;
  std::string err;
  int code() const { return std::get<int>(started); }
};

// Runs start in process with headless hosts. The two strings are taken as soon as start returns,
// so they hold the output of the start itself and nothing a running app writes later.
Outcome start_with(const ConfiguredProgram& program, std::vector<std::string> args,
                   const fs::path& data_dir) {
  std::ostringstream out, err;
  StartOptions options;
  options.args = std::move(args);
  options.local_data_dir = data_dir;
  // No hub service in an empty resource folder, and no fixed port taken.
  options.resource_dir = data_dir / "no-resources";
  options.ports = {.demo_hub = 0, .hub_rpc = 1, .hub_pairing = 1};
  options.out = &out;
  options.err = &err;
  auto started = start(program, test::headless_hosts(), options);
  return Outcome{std::move(started), out.str(), err.str()};
}

TEST(Startup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The size is measured inside the step, because pthread_getattr_np describes the thread it is
  // given. An ASSERT in the lambda leaves only the lambda, in which case stack stays 0 and the
  // check below fails.
  ASSERT_TRUE(run_on_startup_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  // At least, not equal: the system may give a thread more than was asked for.
  EXPECT_GE(stack, kStartupThreadStackBytes);
  // A stack the system cannot give fails the start instead of running the step.
  bool ran = false;
  // 2^62 bytes is more than the address space can hold, so the thread cannot be created. The cast
  // matters, since shifting a plain int by 62 is undefined.
  auto refused = run_on_startup_thread([&] { ran = true; }, std::size_t(1) << 62);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(ran);
}

TEST(Startup, FatalEarlyErrorsEndWith101AndOneLine) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  // The identifier lacks its last letter while the files are the valid demo ones, so the
  // identifier alone causes the failure.
  auto unknown = start_with({"com.quorvane.charting.demonstratio", kDemo.files}, {}, dir.path());
  EXPECT_EQ(unknown.code(), 101);
  EXPECT_EQ(unknown.err, "desktop build channel and configured installation identifier differ\n");
  // The reverse case: a valid identifier without embedded files gets past the channel check and
  // fails when the context is created.
  auto no_files = start_with({kDemo.identifier, nullptr}, {}, dir.path());
  EXPECT_EQ(no_files.code(), 101);
  EXPECT_TRUE(no_files.err.starts_with("the generated application context failed during creation"))
      << no_files.err;
  // One newline means the whole error fits on a single line, whatever detail follows the fixed
  // beginning.
  EXPECT_EQ(std::count(no_files.err.begin(), no_files.err.end(), '\n'), 1);
}

TEST(Startup, ChannelsByExactIdentifier) {
  EXPECT_EQ(channel_of(config::kDemoApplicationIdentifier), Channel::Demo);
  EXPECT_EQ(channel_of(config::kHeadquartersApplicationIdentifier), Channel::Headquarters);
  // An empty name, a different case, a trailing space and a longer name that begins with a valid
  // one: the match neither trims, folds case nor accepts a prefix.
  for (std::string_view other :
       {"", "com.quorvane.charting.Demonstration", "com.quorvane.charting.demonstration ",
        "com.quorvane.charting.headquarters.validation"}) {
    EXPECT_FALSE(channel_of(other)) << other;
  }
}

TEST(Startup, HelperModesEndTheStartUpWithTheirCodes) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  struct Case {
    const ConfiguredProgram* program;
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const std::string invalid = "{\"code\":\"QV_CLIENT_FORMAT_ARGUMENTS_INVALID\",\"ok\":false}\n";
  // The install helper flag counts in any position, and so do near forms of the recovery flag,
  // such as one with "=" or an additional argument. Where such a flag stands beside
  // --qv-client-formats the output is empty, so it is handled before the formats mode, which would
  // have printed the invalid line.
  const std::vector<Case> cases = {
      {&kDemo, {"--qv-controlled-install-helper-v1", "x"}, 1, ""},
      {&kDemo, {"x", "--qv-controlled-install-helper-v1"}, 1, ""},
      {&kDemo, {"--qv-controlled-install-helper-v1", "--qv-client-formats"}, 1, ""},
      {&kDemo, {"--qv-local-recovery=1"}, 1, ""},
      {&kDemo, {"--qv-local-recovery", "x"}, 1, ""},
      {&kHeadquarters, {"--qv-local-recovery"}, 1, ""},
      {&kDemo, {"--qv-client-formats", "x"}, 1, invalid},
      {&kDemo, {"--qv-local-recovery=", "--qv-client-formats"}, 1, ""},
  };
  for (const auto& c : cases) {
    auto outcome = start_with(*c.program, c.args, dir.path());
    // Must come before code(), which would throw if the start had gone on to build an app.
    ASSERT_TRUE(std::holds_alternative<int>(outcome.started)) << c.args.front();
    EXPECT_EQ(outcome.code(), c.code) << c.args.front();
    EXPECT_EQ(outcome.out, c.out) << c.args.front();
  }
}

TEST(Startup, DemoChannelRegistersItsStateAndOpensMainInTheSetupHook) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  // An argument that is no helper mode must not end the start.
  auto outcome = start_with(kDemo, {"--not-a-mode"}, dir.path());
  auto app = std::get<std::shared_ptr<App>>(outcome.started);
  ASSERT_EQ(app->config().windows.size(), 1u);
  // The configured window is not created on its own. The setup hook opens it, so "main" is looked
  // up only after RunningProgram has been made below.
  EXPECT_FALSE(app->config().windows.front().create);
  auto formats = app->state<install::EmbeddedClientFormats>();
  ASSERT_TRUE(formats && formats->formats);
  EXPECT_EQ(*formats->formats, (install::Formats{16, 1, 1}));
  EXPECT_FALSE(app->state<shell::HeadquartersProfile>());
  EXPECT_FALSE(
      app->state<hub_commands::PairedHubPluginState>());  // registered by the plugin's setup
  // Splits the test in two: the checks above see what start itself registered, those below what
  // setup added, such as the plugin state, the storage and the hub.
  test::RunningProgram running(app);
  EXPECT_TRUE(app->state<hub_commands::PairedHubPluginState>());
  auto main = app->get_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config().url, "/?mode=staff");
  // With the clinic data on the PC, the web view keeps its data in the local
  // data folder.
  EXPECT_EQ(main->config().data_directory, app->local_data_dir());
  EXPECT_TRUE(fs::is_directory(app->local_data_dir() / "native-temp"));
  EXPECT_TRUE(app->state<storage::ActiveStorage>());
  // Only "main" is open; the work windows are created on demand.
  EXPECT_EQ(app->windows().size(), 1u);
  EXPECT_TRUE(app->state<hub_runtime::PairedKelnHubRuntime>());
  EXPECT_TRUE(app->state<hub_runtime::SyntheticHubHandle>());
}

TEST(Startup, HeadquartersChannelGivesEveryWindowTheHeadquartersFolder) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  // The profile folder has to come from this variable: the local data folder passed to start is
  // dir/local, while the expected folder is directly under dir.
  environment.set("XDG_DATA_HOME", dir.path().string());
  auto outcome = start_with(kHeadquarters, {}, dir.path() / "local");
  auto app = std::get<std::shared_ptr<App>>(outcome.started);
  const fs::path folder = dir.path() / std::string(config::kHeadquartersApplicationIdentifier);
  auto profile = app->state<shell::HeadquartersProfile>();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->folder, folder);
  ASSERT_EQ(app->config().windows.size(), 1u);
  // Unlike in the demo channel, this window is created from the configuration, so the folder must
  // already be in that configuration before the program runs.
  EXPECT_TRUE(app->config().windows.front().create);
  EXPECT_EQ(app->config().windows.front().data_directory, folder);
  // The headquarters edition's formats document passes in its own channel.
  auto formats = app->state<install::EmbeddedClientFormats>();
  ASSERT_TRUE(formats && formats->formats);
  test::RunningProgram running(app);
  auto main = app->get_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config().data_directory, folder);
}

// Covers the three stages a call can fail in: an unknown name, arguments that do not decode, and
// the command's own refusal. The first two answer with plain text, the last with an object.
TEST(Dispatcher, AnswersTheListedCommandsAndRejectsEveryOtherName) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  test::RunningProgram running(
      std::get<std::shared_ptr<App>>(start_with(kDemo, {}, dir.path()).started));
  struct Case {
    std::string command;
    json args;
    json rejection;
  };
  // Expected for a call whose arguments decode. The unknown key in that row is ignored, so the
  // call reaches the command and is refused for its appId.
  const json addon_refused = {{"code", "DESKTOP_ADDON_UNSUPPORTED_APP"},
                              {"message", "DESKTOP_ADDON_UNSUPPORTED_APP"},
                              {"managedByDesktopApp", true},
                              {"syntheticDataOnly", true},
                              {"realCustomerDataAllowed", false}};
  // Names are matched exactly. The one with a trailing space is echoed as it came, which is why
  // its message has two spaces before "not found".
  const std::vector<Case> cases = {
      {"Hub_status", json::object(), "Command Hub_status not found"},
      {"hub_status ", json::object(), "Command hub_status  not found"},
      {"hub_statu", json::object(), "Command hub_statu not found"},
      {"no_such_command", json::object(), "Command no_such_command not found"},
      {"desktop_addon_launch", json::object(),
       "invalid args `appId` for command `desktop_addon_launch`: command desktop_addon_launch "
       "missing required key appId"},
      {"desktop_addon_launch",
       {{"appId", 7}},
       "invalid args `appId` for command `desktop_addon_launch`: invalid type: integer `7`, "
       "expected a string"},
      {"desktop_addon_launch", {{"appId", "notes"}, {"unknown", true}}, addon_refused},
      {"hub_local_staff_directory",
       json::object(),
       {{"code", "PLATFORM_NOT_SUPPORTED"},
        {"message", "Device-local staff credentials are only available on Android builds"},
        {"syntheticDataOnly", true},
        {"realCustomerDataAllowed", false}}},
  };
  for (const auto& c : cases) {
    auto answer = running.invoke("main", c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.rejection) << c.command;
  }
}

// One set spans both tables, so a name listed in each of them fails just like a duplicate within
// one.
TEST(Dispatcher, EveryRowIsNamedOnceInLowerSnakeCase) {
  std::set<std::string_view> names;
  for (const auto* table : {&synchronous_commands(), &asynchronous_commands()}) {
    for (const auto& row : *table) {
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
      // Searches for the first character outside the allowed ones; npos means there is none.
      EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                std::string_view::npos)
          << row.name;
      EXPECT_TRUE(row.handler) << row.name;
    }
  }
}

TEST(CorePermissions, EventListeningWorksFromTheEightLabelsOnly) {
  test::ScopedEnvironment environment;
  test::TempFolder dir("startup");
  auto app = std::get<std::shared_ptr<App>>(start_with(kDemo, {}, dir.path()).started);
  test::RunningProgram running(app);
  // Copies the configured window and changes only the label, so a different answer can come only
  // from the label.
  auto window = [&](const std::string& label) {
    auto config = app->config().windows.front();
    config.label = label;
    ASSERT_TRUE(app->create_window(config)) << label;
  };
  // "main" is left out because the setup hook has already opened it; the next loop adds it as the
  // eighth label.
  for (const std::string label :
       {"work-appointments", "work-benefits", "work-chart", "work-customers", "work-programs",
        "work-records", "work-sales"}) {
    window(label);
  }
  for (const std::string label :
       {"main", "work-appointments", "work-benefits", "work-chart", "work-customers",
        "work-programs", "work-records", "work-sales"}) {
    // Listening answers with a numeric id, which unlisten needs to stop the same listener.
    // Unlisten itself answers null.
    auto id = running.invoke(label, "plugin:event|listen",
                             {{"event", "desktop-work-exit-probe"}, {"handler", 3}});
    ASSERT_TRUE(id && id->is_number_unsigned()) << label;
    auto stopped = running.invoke(label, "plugin:event|unlisten",
                                  {{"event", "desktop-work-exit-probe"}, {"eventId", *id}});
    ASSERT_TRUE(stopped) << label;
    EXPECT_EQ(*stopped, nullptr);
  }
  // These windows are really opened, so the refusals below are about permission and not about a
  // missing window. The labels are near misses: an unlisted name, another case, a suffix and a
  // bare prefix.
  for (const std::string label : {"work-cash", "Main", "work-chart-2", "work-"}) window(label);
  struct Case {
    std::string label;
    std::string command;
  };
  // The last four rows use allowed labels with commands other than listen and unlisten: a
  // permitted window still may not emit events or reach the window and app commands.
  for (const Case& c :
       {Case{"work-cash", "plugin:event|listen"}, Case{"Main", "plugin:event|listen"},
        Case{"work-chart-2", "plugin:event|unlisten"}, Case{"work-", "plugin:event|listen"},
        Case{"main", "plugin:event|emit"}, Case{"main", "plugin:event|emit_to"},
        Case{"main", "plugin:window|title"}, Case{"main", "plugin:window|set_title"},
        Case{"work-chart", "plugin:app|version"}}) {
    // The same arguments go with every command, whether they suit it or not, since the expected
    // text depends only on the command and the label.
    auto answer = running.invoke(c.label, c.command, {{"event", "x"}, {"handler", 1}});
    ASSERT_FALSE(answer) << c.label << " " << c.command;
    EXPECT_EQ(answer.error(), c.command + " not allowed on window \"" + c.label + "\"");
  }
}

}  // namespace
}  // namespace qv::app
