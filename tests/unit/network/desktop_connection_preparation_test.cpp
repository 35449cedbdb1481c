// Connection preparation: the script contract (what PowerShell is given),
// the runner's argument limit, and the body's order of refusals and report
// with a hub, adapters and a clock that the test scripts.
#include "network/desktop_connection_preparation.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "storage/volume_probe_broker.h"

namespace qv::network {
namespace {

using nlohmann::json;

// The path holds an apostrophe, backslashes and Korean letters, the characters that quoting or
// encoding mistakes would damage first. The digit separators in the time do not show up in the
// JSON.
const ConnectionConfiguration kQuoted{{"192.168.0.23"},
                                      "C:\\Users\\O'Brien\\앱\\paired-hub\\quorvane-paired-hub.exe",
                                      1'765'700'000'000};

// Gives an empty string when the text is not valid Base64, so a comparison with the expected JSON
// fails as an ordinary mismatch instead of dereferencing an empty result.
std::string decoded(const std::string& base64) {
  auto bytes = common::base64_decode(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(ConnectionScript, TheConfigurationTravelsOnlyAsBase64) {
  const std::string script = compose_connection_script(kQuoted, kInspectionCommand);
  // Strict mode and the stop preference have to be the very first lines, because they govern only
  // the statements that run after them.
  EXPECT_TRUE(
      script.starts_with("Set-StrictMode -Version Latest\n$ErrorActionPreference = 'Stop'\n"));
  for (const char* function :
       {"function Get-QvConnectionRules", "function Test-QvConnectionRule",
        "function Get-QvMatchingRules", "function Get-QvConnectionInspection",
        "function Install-QvConnectionRules"}) {
    EXPECT_NE(script.find(function), std::string::npos) << function;
  }
  const std::string config_json =
      R"({"addresses":["192.168.0.23"],"program":"C:\\Users\\O'Brien\\앱\\paired-hub\\quorvane-paired-hub.exe","validUntil":1765700000000})";
  EXPECT_EQ(connection_configuration_json(kQuoted), config_json);
  const std::string line = std::string(kConfigLineHead) + common::base64_encode(config_json) +
                           std::string(kConfigLineTail);
  // The order is fixed: function definitions, a blank line, the configuration line, then the
  // command. PowerShell runs a script from top to bottom, so the command finds both the functions
  // and $qvConfig already defined.
  EXPECT_TRUE(script.ends_with("\n\n" + line + "\n" + std::string(kInspectionCommand)));
  // An apostrophe ends a single-quoted PowerShell string, so a path pasted in as text could cut
  // the script apart. Base64 has no such character.
  EXPECT_EQ(script.find("O'Brien"), std::string::npos);
  EXPECT_EQ(script.find("192.168.0.23"), std::string::npos);
}

// The installation is wrapped twice: the configuration is Base64 inside the script, and the whole
// script is encoded again as one argument of the launcher. The test unwraps both layers and
// compares each with its source.
TEST(ConnectionScript, TheLauncherCarriesTheInstallationEncoded) {
  const std::string installation = compose_connection_script(kQuoted, kInstallationCommand);
  const std::string encoded = storage::encode_powershell_command(installation);
  const std::string launcher = connection_launcher_text(encoded);
  EXPECT_NE(launcher.find("-Verb RunAs"), std::string::npos);
  EXPECT_NE(launcher.find("'-NoProfile','-NonInteractive','-EncodedCommand','" + encoded + "'"),
            std::string::npos);
  EXPECT_NE(launcher.find("1223"), std::string::npos);
  EXPECT_EQ(launcher.find("O'Brien"), std::string::npos);
  // The launcher puts the encoded text between single quotes, so a quote inside it would end the
  // argument early.
  EXPECT_EQ(encoded.find('\''), std::string::npos);
  EXPECT_EQ(storage::decode_powershell_command(encoded), installation);
  // The decoded installation holds the configuration line and the command.
  EXPECT_TRUE(installation.ends_with(std::string(kConfigLineTail) + "\n" +
                                     "try { Install-QvConnectionRules $qvConfig; exit 0 } catch "
                                     "{ exit 1 }"));
  // head is the index just past the line's opening text and tail the index where its closing text
  // starts, so their difference is the length of the Base64. The tail is searched from the start
  // of the script, which works only while that text does not occur earlier.
  const auto head = installation.find(kConfigLineHead) + kConfigLineHead.size();
  const auto tail = installation.find(kConfigLineTail);
  EXPECT_EQ(decoded(installation.substr(head, tail - head)),
            connection_configuration_json(kQuoted));
}

// A launcher that counts its starts and starts nothing.
class CountingLauncher : public platform::ProcessLauncher {
 public:
  // The spec is stored before the failure is returned, so a test can tell a refused start (nothing
  // recorded) from an attempted one (one entry), even where both end in the same error code.
  Result<std::unique_ptr<platform::ChildProcess>> start(const platform::LaunchSpec& spec) override {
    started.push_back(spec);
    return fail("PROCESS_START_FAILED");
  }
  std::vector<platform::LaunchSpec> started;
};

// The limit counts UTF-16 units, not bytes: 29,997 + 1 + 2 = 30,000 units pass, although the same
// text takes 29,997 + 3 + 4 = 30,004 bytes in UTF-8.
TEST(ConnectionRunner, PassesAt30000UnitsAndRefusesOneMoreWithoutStarting) {
  CountingLauncher launcher;
  ConnectionRunner runner;
  runner.launcher = &launcher;
  runner.windows_folder = [] { return std::filesystem::path("/win"); };
  // "가" is one UTF-16 unit and three UTF-8 bytes; "😀" two units.
  const std::string at_limit = std::string(29'997, 'a') + "가😀";
  // The launcher fails here and the limit refuses below, both with the same code, so only the
  // number of recorded starts shows which of the two happened.
  EXPECT_EQ(run_connection_powershell(runner, at_limit, std::chrono::seconds(1), false),
            std::unexpected(connection_error(CONNECTION_CHECK_FAILED)));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].program, "/win/System32/WindowsPowerShell/v1.0/powershell.exe");
  EXPECT_EQ(launcher.started[0].arguments,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", at_limit}));
  // One more letter makes 30,001 units, and the count of starts stays at 1.
  EXPECT_EQ(run_connection_powershell(runner, at_limit + "a", std::chrono::seconds(1), false),
            std::unexpected(connection_error(CONNECTION_CHECK_FAILED)));
  EXPECT_EQ(launcher.started.size(), 1u);
  // An unknown Windows folder leaves no path to powershell.exe, so the run ends before the
  // launcher. The one-letter script rules out the length limit as the cause.
  runner.windows_folder = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_FALSE(run_connection_powershell(runner, "1", std::chrono::seconds(1), true));
  EXPECT_EQ(launcher.started.size(), 1u);
}

class ConnectionBodyTest : public ::testing::Test {
 protected:
  // The lambdas read the fixture's fields when they are called, so a test may change session_ or
  // adapters_ even after taking the services. They hold this and must not outlive the fixture.
  ConnectionServices services() {
    ConnectionServices s;
    s.status = [this]() -> Result<json> {
      if (!session_) return fail_with_payload(json{{"code", "HUB_RESPONSE_UNCONFIRMED"}});
      return *session_;
    };
    // An empty optional stands for a failed listing, which differs from a successful listing with
    // no adapters in it.
    s.list_adapters =
        [this]() -> std::expected<std::vector<hub_runtime::AdapterEntry>, std::string> {
      if (!adapters_) return std::unexpected("GetAdaptersAddresses 준비 실패(1)");
      return *adapters_;
    };
    s.unix_ms = [] { return std::int64_t{1'000}; };
    s.hub_resources_folder = "/opt/qv/paired-hub";
    s.runner.launcher = &launcher_;
    s.runner.windows_folder = [] { return std::filesystem::path("/win"); };
    return s;
  }
  // The metric also serves as the luid, so adapters in one list need different metrics to keep
  // different identities. An if_type other than 6 gets the Wi-Fi label.
  static hub_runtime::AdapterEntry adapter(std::uint32_t if_type, hub_runtime::HubHost ip,
                                           std::uint32_t metric) {
    return {.label = if_type == 6 ? "Ethernet" : "Wi-Fi",
            .luid = metric,
            .ipv4 = ip,
            .if_type = if_type,
            .metric = metric,
            .up = true,
            .hardware = true,
            .gateway = true};
  }

  CountingLauncher launcher_;
  std::optional<json> session_ = json{{"authenticated", true},
                                      {"appEdition", "store"},
                                      {"actorRole", "director"},
                                      {"actorId", "D"}};
  // Wi-Fi comes first here and has the lower metric, 5 against 25. Sorting by list position or by
  // metric would therefore report it first, while the check test expects Ethernet first.
  std::optional<std::vector<hub_runtime::AdapterEntry>> adapters_ =
      std::vector{adapter(71, {192, 168, 0, 40}, 5), adapter(6, {10, 0, 0, 7}, 25)};
};

TEST_F(ConnectionBodyTest, RefusalsComeInOrderBeforeAnyWork) {
  struct Case {
    const char* action;
    bool confirmed;
    bool unavailable;
    std::string_view code;
  };
  // Rows break several rules at once to fix the precedence. "PREPARE" is also unavailable, yet the
  // action is refused first; an unconfirmed "prepare" is refused for that before availability
  // counts. Action names are case-sensitive, and the last two rows need no confirmation to get
  // past that step.
  const std::vector<Case> cases = {
      {"Check", true, false, CONNECTION_INVALID_ACTION},
      {"PREPARE", true, true, CONNECTION_INVALID_ACTION},
      {"prepare", false, true, CONNECTION_CONFIRM_REQUIRED},
      {"check", false, true, CONNECTION_PREPARATION_UNAVAILABLE},
      {"network-settings", false, true, CONNECTION_PREPARATION_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto s = services();
    s.unavailable = c.unavailable;
    EXPECT_EQ(run_connection_preparation(s, c.action, c.confirmed),
              std::unexpected(connection_error(c.code)));
  }
  EXPECT_TRUE(launcher_.started.empty());
}

TEST_F(ConnectionBodyTest, CheckReportsPathsInCandidateOrderAndTheFallbackFirewall) {
  auto report = run_connection_preparation(services(), "check", true);
  ASSERT_TRUE(report);
  // The inspection could not start, yet the check still succeeds: only the firewall fields fall
  // back to "unknown", and canPrepare stays true.
  EXPECT_EQ(*report, (json{{"adaptersChecked", true},
                           {"canPrepare", true},
                           {"checkedAt", 1'000},
                           {"externalRemoteAccess", false},
                           {"firewall", {{"network", "unknown"}, {"rules", "unknown"}}},
                           {"paths",
                            {{{"kind", "ethernet"}, {"address", "10.0.0.7"}},
                             {{"kind", "wifi"}, {"address", "192.168.0.40"}}}},
                           {"phoneReachability", "unverified"},
                           {"preparedThisTime", false},
                           {"serviceCode", nullptr},
                           {"servicesReady", true}}));
  // The inspection ran encoded, with both addresses in path order.
  ASSERT_EQ(launcher_.started.size(), 1u);
  EXPECT_EQ(launcher_.started[0].arguments[2], "-EncodedCommand");
  // The configuration expires 45 seconds after the clock's reading: 1,000 + 45,000 = 46,000 ms.
  // Comparing the whole decoded script also fixes the program path under the resources folder.
  ConnectionConfiguration expected{
      {"10.0.0.7", "192.168.0.40"}, "/opt/qv/paired-hub/quorvane-paired-hub.exe", 46'000};
  EXPECT_EQ(storage::decode_powershell_command(launcher_.started[0].arguments[3]),
            compose_connection_script(expected, kInspectionCommand));
}

// The stages remove one obstacle at a time, so each expected code belongs to the first condition
// still unmet: role, then LAN path, then lock, then the launch itself.
TEST_F(ConnectionBodyTest, PrepareNeedsAManagerALanPathAndTheFreeLock) {
  session_ = json{{"authenticated", true}, {"appEdition", "store"}, {"actorRole", "therapist"}};
  EXPECT_EQ(run_connection_preparation(services(), "prepare", true),
            std::unexpected(connection_error(CONNECTION_MANAGER_REQUIRED)));
  // A hub that does not answer is only reported by "check", through serviceCode, but it stops
  // "prepare" with the same code as a wrong role.
  session_.reset();
  auto check = run_connection_preparation(services(), "check", false);
  ASSERT_TRUE(check);
  EXPECT_EQ((*check)["serviceCode"], "HUB_RESPONSE_UNCONFIRMED");
  EXPECT_EQ((*check)["servicesReady"], false);
  EXPECT_EQ(run_connection_preparation(services(), "prepare", true),
            std::unexpected(connection_error(CONNECTION_MANAGER_REQUIRED)));

  session_ = json{{"authenticated", true}, {"appEdition", "store"}, {"actorRole", "hq"}};
  // A failed adapter listing leaves no LAN path, so "prepare" is refused just as it would be
  // without a usable adapter.
  adapters_.reset();
  EXPECT_EQ(run_connection_preparation(services(), "prepare", true),
            std::unexpected(connection_error(CONNECTION_LAN_REQUIRED)));

  adapters_ = std::vector{adapter(6, {10, 0, 0, 7}, 25)};
  {
    // The inner braces bound the lock's lifetime: it is released at the closing brace, and without
    // that the next "prepare" would be busy too.
    auto held = connection_preparation_lock().try_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(run_connection_preparation(services(), "prepare", true),
              std::unexpected(connection_error(CONNECTION_PREPARATION_BUSY)));
  }
  // With the lock free the launcher runs (here it cannot start).
  const std::size_t before = launcher_.started.size();
  EXPECT_EQ(run_connection_preparation(services(), "prepare", true),
            std::unexpected(connection_error(CONNECTION_CHECK_FAILED)));
  ASSERT_EQ(launcher_.started.size(), before + 1);
  // The launcher text goes in as plain -Command, unlike the inspection; only the installation
  // inside it is encoded.
  EXPECT_EQ(launcher_.started.back().arguments[2], "-Command");
  // A failed launch must give the lock back, or later preparations would stay busy.
  EXPECT_TRUE(connection_preparation_lock().try_lock().has_value());
}

TEST_F(ConnectionBodyTest, NetworkSettingsStartsExplorerWithoutAskingTheHub) {
  bool asked = false;
  auto s = services();
  // Replaces the fixture's status with one that records being called, which proves that this
  // action skips the session check.
  s.status = [&]() -> Result<json> {
    asked = true;
    return json::object();
  };
  // This launcher cannot start it: the page was not opened.
  EXPECT_EQ(run_connection_preparation(s, "network-settings", false),
            std::unexpected(connection_error(CONNECTION_SETTINGS_FAILED)));
  EXPECT_FALSE(asked);
  ASSERT_EQ(launcher_.started.size(), 1u);
  // explorer.exe lies directly in the Windows folder, not in System32, and receives the settings
  // address as its single argument.
  EXPECT_EQ(launcher_.started.back().program, "/win/explorer.exe");
  EXPECT_EQ(launcher_.started.back().arguments,
            std::vector<std::string>{"ms-settings:network-status"});
}

}  // namespace
}  // namespace qv::network
