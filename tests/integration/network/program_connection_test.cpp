// Connection preparation through the real program (qv-invoke, demo channel,
// the stand-in hub) and the PowerShell and explorer.exe stand-ins on a
// simulated machine: inspection with and without the rules, an approved,
// a declined and a concurrent preparation, the settings page; and the runner
// against the stand-in: a run past its limit leaves no process behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../shell/live_program.h"
#include "common/digest.h"
#include "network/desktop_connection_preparation.h"
#include "support/eventually.h"
#include "support/hotspot_machine.h"
#include "support/json_lines.h"
#include "support/left_processes.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::LiveProgram;

// The configuration handed to the runner and rule_id() both use this exact string, so the expected
// rule names and the program field of the rules stay tied to the same path.
const std::string kHubProgram = std::string(QV_BIN_DIR) + "/paired-hub/quorvane-paired-hub.exe";

// Rebuilds the identifier inside the rule names independently of the program: the path is
// lowercased, hashed with SHA-256, cut to the first 16 hex digits and uppercased. Two spellings of
// a path that differ only in ASCII case therefore give the same id. A change to any of these steps
// breaks every comparison with a rule name.
std::string rule_id(const std::string& program) {
  std::string lower = program;
  // The cast matters for bytes above 127: std::tolower has undefined behaviour for negative
  // values, which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string id = common::sha256_hex(lower).substr(0, 16);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

// Processes of the PowerShell stand-in that are still there (zombies included).
int powershell_processes() {
  // Walks /proc by hand and matches on the command line, so it needs no list of the process ids
  // that were started.
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries whose names are not purely digits, such as "self" or "meminfo", are not process
    // folders.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    // The build folder must appear as well as the script path, so an unrelated program with a
    // similar path is not counted.
    if (cmdline.find("v1.0/powershell.exe") != std::string::npos &&
        cmdline.find(std::string(QV_BIN_DIR)) != std::string::npos) {
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // The second field of stat is the process name in parentheses, and the name may itself
      // contain spaces or a parenthesis, so the search runs from the end. With "4711 (a) b) S
      // 4700" the text after the last ")" and its space is "S 4700": state S, parent 4700.
      const auto close = text.rfind(')');
      // A process that ends between the two reads leaves an empty text; the stream is then empty,
      // the extraction below fails and the process is not counted.
      std::istringstream rest(close == std::string::npos ? "" : text.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      // Only direct children of this test process count, which keeps test programs running at the
      // same time out of the result.
      if (rest >> state >> parent && parent == ::getpid()) ++found;
    }
  }
  return found;
}

class ConnectionPreparationTest : public ::testing::Test {
 protected:
  ConnectionPreparationTest()
      : temp_("connection-preparation"), machine_file_(temp_.path() / "machine.json") {
    machine_ = test::machine_with_hotspot(temp_.path());
    machine_["windowsFolder"] = std::string(QV_BIN_DIR) + "/sim/windows";
    machine_["elevation"] = {{"consent", "approve"}};
    machine_["firewallRules"] = json::array();
    save();
  }
  // Writes machine_ as it stands, so rules that a run added to the file are lost unless machine_
  // holds them too.
  void save() { test::write_machine(machine_file_, machine_); }
  json firewall_rules() const { return test::read_machine(machine_file_)["firewallRules"]; }
  // Reads the whole log again on each call and keeps its order. The result therefore holds the
  // runs since the start of the test, not just those since the last call.
  std::vector<json> events(std::string_view source) const {
    std::vector<json> out;
    for (auto& e : test::read_json_lines(temp_.path() / "events.jsonl")) {
      if (e.value("source", "") == source) out.push_back(std::move(e));
    }
    return out;
  }
  // The simulated machine reaches the program through its environment, so the file has to be saved
  // in the wanted state before this call.
  std::unique_ptr<LiveProgram> start() {
    return std::make_unique<LiveProgram>(
        temp_.path(),
        std::vector<platform::EnvironmentEdit>{{"QV_SIMULATED_MACHINE", machine_file_.string()}});
  }
  // The answer is an object with either "resolved" or "rejected", which lets a test compare a
  // refusal as one whole value.
  static json invoke(LiveProgram& program, const json& args, const std::string& window = "main") {
    return program.invoke(window, "desktop_connection_preparation", args);
  }
  static void sign_in_manager(LiveProgram& program) {
    auto signed_in = program.invoke("main", "hub_authenticate",
                                    {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}});
    ASSERT_EQ(signed_in["resolved"]["authenticated"], true) << signed_in.dump();
  }

  // Declared first because machine_file_ is built from its path. Members are destroyed in reverse
  // order, so left_ at the end goes before the folder does.
  test::TempFolder temp_;
  std::filesystem::path machine_file_;
  json machine_;
  // Hubs the program leaves while it ends write to the folder until they end.
  test::LeftProcesses left_;
};

// The refusals come in the order of the program's checks. An unconfirmed preparation by nobody is
// refused for the missing confirmation, and only the confirmed one for the missing manager.
TEST_F(ConnectionPreparationTest, ManagerInspectsPreparesAndInspectsAgain) {
  auto program = start();
  EXPECT_EQ(invoke(*program, {{"action", "check"}}, "work-chart"),
            (json{{"rejected", {{"code", "CONNECTION_MAIN_REQUIRED"}}}}));
  EXPECT_EQ(invoke(*program, {{"action", "prepare"}}),
            (json{{"rejected", {{"code", "CONNECTION_CONFIRM_REQUIRED"}}}}));
  // Not signed in: the check answers, the preparation is refused.
  auto before = invoke(*program, {{"action", "check"}});
  ASSERT_TRUE(before.contains("resolved")) << before.dump();
  // Being unable to prepare does not hide the rest: the services, paths and firewall state are
  // still reported without a sign-in.
  EXPECT_EQ(before["resolved"]["canPrepare"], false);
  EXPECT_EQ(before["resolved"]["servicesReady"], true);
  EXPECT_EQ(before["resolved"]["paths"],
            (json{{{"kind", "ethernet"}, {"address", "192.168.0.23"}}}));
  EXPECT_EQ(before["resolved"]["firewall"], (json{{"network", "private"},
                                                  {"phoneReachability", "unverified"},
                                                  {"privatePathCount", 1},
                                                  {"publicPathCount", 0},
                                                  {"rules", "not_prepared"}}));
  EXPECT_EQ(invoke(*program, {{"action", "prepare"}, {"confirmed", true}}),
            (json{{"rejected", {{"code", "CONNECTION_MANAGER_REQUIRED"}}}}));

  sign_in_manager(*program);
  auto prepared = invoke(*program, {{"action", "prepare"}, {"confirmed", true}});
  ASSERT_TRUE(prepared.contains("resolved")) << prepared.dump();
  EXPECT_EQ(prepared["resolved"]["preparedThisTime"], true);
  // Stays true with the rules in place, so it does not mean that something is left to prepare.
  EXPECT_EQ(prepared["resolved"]["canPrepare"], true);
  EXPECT_EQ(prepared["resolved"]["firewall"]["rules"], "prepared");

  const std::string id = rule_id(kHubProgram);
  const json rules = firewall_rules();
  ASSERT_EQ(rules.size(), 2u) << rules.dump();
  EXPECT_EQ(rules[0]["name"], "QV-Roradeve-LAN-" + id + "-TCP");
  EXPECT_EQ(rules[0]["localPorts"], (json{"43181", "43185"}));
  EXPECT_EQ(rules[1]["name"], "QV-Roradeve-LAN-" + id + "-UDP");
  EXPECT_EQ(rules[1]["group"], "Quorvane.ConnectionPreparation.v1");
  EXPECT_EQ(rules[1]["program"], kHubProgram);
  // The runs the stand-in saw: inspection, launcher, elevated installation, inspection.
  std::vector<std::string> modes;
  // Has to be read before the second preparation below, because the log keeps growing and the
  // comparison expects exactly these four runs.
  for (const auto& e : events("powershell.exe")) modes.push_back(e.value("mode", ""));
  EXPECT_EQ(modes, (std::vector<std::string>{"connection-inspection", "connection-launcher",
                                             "connection-install", "connection-inspection"}));
  // The last entry is the inspection after the installation, so this shows what the final state
  // was judged against.
  const json inspected = events("powershell.exe").back()["configuration"];
  // Braces around a single string make a JSON array with one element here, not a string.
  EXPECT_EQ(inspected["addresses"], (json{"192.168.0.23"}));
  EXPECT_EQ(inspected["program"], kHubProgram);

  // A second preparation finds the rules in place and changes nothing.
  auto again = invoke(*program, {{"action", "prepare"}, {"confirmed", true}});
  EXPECT_EQ(again["resolved"]["firewall"]["rules"], "prepared") << again.dump();
  // Still two: the repeated preparation added no duplicates of the same names.
  EXPECT_EQ(firewall_rules().size(), 2u);

  auto settings = invoke(*program, {{"action", "network-settings"}});
  EXPECT_EQ(settings, (json{{"resolved", {{"networkChanged", false}, {"opened", true}}}}));
  EXPECT_EQ(program->finish(), 0);
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& e : events("explorer.exe")) {
      if (e["arguments"] == json{"ms-settings:network-status"}) return true;
    }
    return false;
  })) << "the network settings were not opened (" << test::load_note() << ")";
}

TEST_F(ConnectionPreparationTest, DeclinedPromptAndConcurrentPreparations) {
  machine_["elevation"] = {{"consent", "refuse"}};
  // Holds each connection run back for 1.5 s, which gives the second request time to arrive while
  // the first is still at work.
  machine_["powershell"] = {{"connectionDelayMs", 1'500}};
  save();
  auto program = start();
  sign_in_manager(*program);
  // Sends the request without waiting for its answer, which tagged_answer("first") collects
  // further down. A plain invoke() would return only after the first preparation had ended, and
  // the two would never overlap.
  program->invoke_tagged("first", "main", "desktop_connection_preparation",
                         {{"action", "prepare"}, {"confirmed", true}});
  // Wait until the first one is at the prompt, then try a second.
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : events("powershell.exe")) {
      if (e["mode"] == "connection-launcher") return true;
    }
    return false;
  })) << "the first preparation did not reach the prompt (" << test::load_note() << ")";
  // The second request is turned away at once and not queued, and it does not disturb the first,
  // which still gets its own answer about the declined prompt.
  EXPECT_EQ(invoke(*program, {{"action", "prepare"}, {"confirmed", true}}),
            (json{{"rejected", {{"code", "CONNECTION_PREPARATION_BUSY"}}}}));
  EXPECT_EQ(program->tagged_answer("first"),
            (json{{"rejected", {{"code", "CONNECTION_PREPARATION_CANCELLED"}}}}));
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_EQ(program->finish(), 0);
}

TEST_F(ConnectionPreparationTest, RunsPastTheirLimitAreEndedWithNothingLeft) {
  // The delay of 10 s is far beyond the limit of 1 s given to both calls below, so neither can
  // finish normally.
  machine_["powershell"] = {{"connectionDelayMs", 10'000}};
  save();
  test::ScopedEnvironment env;
  // The runner works inside this test process, so the variable is set here and not passed to a
  // started program.
  env.set("QV_SIMULATED_MACHINE", machine_file_.string());
  ConnectionRunner runner = ConnectionRunner::system();
  const ConnectionConfiguration configuration{{"192.168.0.23"}, kHubProgram, 0};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(inspect_connection_firewall(runner, configuration, 1s),
            std::unexpected(connection_error(CONNECTION_CHECK_TIMEOUT)));
  EXPECT_EQ(install_connection_firewall(runner, configuration, 1s),
            std::unexpected(connection_error(CONNECTION_CHECK_TIMEOUT)));
  // Two limits of 1 s leave about 6 s for ending the processes. The bound lies below the 10 s
  // delay, so waiting out even one run would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // Every process of the runs has ended and was reaped.
  EXPECT_EQ(powershell_processes(), 0);
  EXPECT_TRUE(firewall_rules().empty());
}

// A rule as the installation makes it, for the machine's firewall.
json prepared_rule(const std::string& protocol) {
  // The protocol decides the name suffix, the display name and the ports; the other fields are the
  // same for both rules. Cases below alter single fields of this rule to see whether it still
  // counts as prepared.
  const bool tcp = protocol == "TCP";
  return json{
      {"name", "QV-Roradeve-LAN-" + rule_id(kHubProgram) + (tcp ? "-TCP" : "-UDP")},
      {"displayName", tcp ? "Quorvane shop connection (TCP)" : "Quorvane shop discovery (UDP)"},
      {"group", "Quorvane.ConnectionPreparation.v1"},
      {"enabled", "True"},
      {"direction", "Inbound"},
      {"action", "Allow"},
      {"profile", "Private"},
      {"edgeTraversalPolicy", "Block"},
      {"program", kHubProgram},
      {"protocol", protocol},
      {"localPorts", tcp ? json{"43181", "43185"} : json{"43183"}},
      {"remotePorts", {"Any"}},
      {"localAddresses", {"Any"}},
      {"remoteAddresses", {"LocalSubnet"}},
      {"interfaceType", "Wired,Wireless"},
      {"policyStore", "PersistentStore"}};
}

// Calls the runner directly, without the program, so no sign-in is involved. Each case inspects
// first and installs afterwards on the same machine, which ties what the inspection reported to
// what the installation then did.
TEST_F(ConnectionPreparationTest, InspectionAndInstallationAnswerFromTheMachinesRules) {
  struct Case {
    const char* name;
    // Receives the freshly rebuilt machine, so a case states only its difference from the default.
    std::function<void(json& machine)> change;
    std::vector<std::string> addresses;
    json rules_and_network;  // {rules, network}
    const char* launcher_state;
    // Counts the rules in the file after the installation, including those the case put there
    // itself.
    std::size_t rules_after;
  };
  const std::vector<Case> cases = {
      {"no rules",
       [](json&) {},
       {"192.168.0.23"},
       {{"rules", "not_prepared"}, {"network", "private"}},
       "prepared",
       2},
      {"both in place, stored differently but equal",
       [](json& m) {
         // Ports in reverse order, TCP given by its protocol number 6, and interface types swapped
         // with an added space: the comparison has to go by meaning, not by text. Otherwise a
         // correct rule would be reported as different.
         json tcp = prepared_rule("TCP");
         tcp["localPorts"] = {"43185", "43181"};
         tcp["protocol"] = "6";
         tcp["interfaceType"] = "Wireless, Wired";
         m["firewallRules"] = {tcp, prepared_rule("UDP")};
       },
       {"192.168.0.23"},
       {{"rules", "prepared"}, {"network", "private"}},
       "prepared",
       2},
      {"one present, one absent",
       [](json& m) { m["firewallRules"] = {prepared_rule("UDP")}; },
       {"192.168.0.23"},
       {{"rules", "not_prepared"}, {"network", "private"}},
       "prepared",
       2},
      {"a disabled rule of the name",
       [](json& m) {
         json tcp = prepared_rule("TCP");
         // A rule that has the name but not the expected content is neither repaired nor replaced.
         // The installation fails and does not add the UDP rule either, so the count stays at 1.
         tcp["enabled"] = "False";
         m["firewallRules"] = {tcp};
       },
       {"192.168.0.23"},
       {{"rules", "different"}, {"network", "private"}},
       "failed",
       1},
      {"two rules of one name",
       [](json& m) {
         // Each rule is correct by itself, but the doubled name is enough for "different". Both
         // are left in place.
         m["firewallRules"] = {prepared_rule("TCP"), prepared_rule("TCP")};
       },
       {"192.168.0.23"},
       {{"rules", "different"}, {"network", "private"}},
       "failed",
       2},
      {"a public network beside a private one",
       [](json& m) {
         // A domain network does not count as private here, so together with the private one the
         // answer is "mixed". The installation goes ahead all the same.
         m["networkAdapters"][1]["networkCategory"] = "DomainAuthenticated";
         m["mobileHotspot"]["operationalState"] = "on";
       },
       {"192.168.0.23", "192.168.137.1"},
       {{"rules", "not_prepared"}, {"network", "mixed"}},
       "prepared",
       2},
      {"no address",
       [](json&) {},
       {},
       {{"rules", "not_prepared"}, {"network", "unknown"}},
       "prepared",
       2},
      {"the firewall query refused",
       [](json& m) {
         // Without an answer about the rules the state is "unknown", not "not_prepared", and the
         // installation creates nothing. The network is still reported.
         m["powershell"] = {{"firewallQueryRefused", true}};
       },
       {"192.168.0.23"},
       {{"rules", "unknown"}, {"network", "private"}},
       "failed",
       0},
      {"the second creation fails: the first is taken back",
       [](json& m) {
         // The inspection is unaffected, as it runs before any creation. A first rule left behind
         // would show as a count of 1.
         m["powershell"] = {{"ruleCreationFails", true}};
       },
       {"192.168.0.23"},
       {{"rules", "not_prepared"}, {"network", "private"}},
       "failed",
       0},
  };
  test::ScopedEnvironment env;
  env.set("QV_SIMULATED_MACHINE", machine_file_.string());
  const ConnectionRunner runner = ConnectionRunner::system();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because switches such as firewallQueryRefused would otherwise
    // carry over into the next one.
    machine_ = test::machine_with_hotspot(temp_.path());
    machine_["windowsFolder"] = std::string(QV_BIN_DIR) + "/sim/windows";
    machine_["elevation"] = {{"consent", "approve"}};
    machine_["firewallRules"] = json::array();
    c.change(machine_);
    save();
    ConnectionConfiguration configuration{c.addresses, kHubProgram, 0};
    auto inspected = inspect_connection_firewall(runner, configuration);
    ASSERT_TRUE(inspected) << inspected.error().dump();
    EXPECT_EQ((*inspected)["rules"], c.rules_and_network["rules"]);
    EXPECT_EQ((*inspected)["network"], c.rules_and_network["network"]);
    // Wall-clock time in milliseconds since 1970 plus 45 s. It is set after the inspection so that
    // the time spent there does not shorten the validity.
    configuration.valid_until = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() +
                                45'000;
    auto launched = install_connection_firewall(runner, configuration);
    ASSERT_TRUE(launched) << launched.error().dump();
    // A failed installation is a normal value with the state "failed". The error side is kept for
    // runs without a usable answer, such as the timeouts tested above.
    EXPECT_EQ(*launched, (json{{"state", c.launcher_state}}));
    EXPECT_EQ(firewall_rules().size(), c.rules_after);
  }
  // An approval after the configuration's validity changes nothing.
  machine_["firewallRules"] = json::array();
  save();
  // Here 45'000 is the whole time stamp, 45 s after the start of 1970, and so long past.
  auto late = install_connection_firewall(runner, {{"192.168.0.23"}, kHubProgram, 45'000});
  EXPECT_EQ(late, (json{{"state", "failed"}}));
  EXPECT_TRUE(firewall_rules().empty());
  // machine_ still carries the failing rule creation of the last case, so "failed" and an empty
  // rule list would come out either way. Only the recorded error shows that the expired validity
  // was the cause.
  EXPECT_EQ(events("powershell.exe").back()["error"], "APPROVAL_EXPIRED");
}

}  // namespace
}  // namespace qv::network
