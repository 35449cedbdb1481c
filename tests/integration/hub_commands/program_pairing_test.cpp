// The pairing QR through the real program (qv-invoke, free ports) on a
// simulated machine with one LAN adapter: the hub is launched for that
// address, its pairing service answers on the loopback address, and the
// snapshot maps what the service says. The LAN address is only ever named,
// never bound or dialled: the stand-in hub binds 127.0.0.1 alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/json_lines.h"
#include "support/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

constexpr const char* kLanAddress = "192.168.77.10";

// The committed machine with one qualifying adapter: wired, real hardware, a
// private address and a gateway; no hosted network, so no hotspot address.
json machine_with_one_lan_adapter(const fs::path& folder) {
  std::ifstream in(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json");
  json machine = json::parse(in);
  machine["eventLog"] = (folder / "events.jsonl").string();
  machine["windowsFolder"] = std::string(QV_BIN_DIR) + "/sim/windows";
  machine["networkAdapters"] = json::array({json{
      {"friendlyName", "Ethernet"},
      {"description", "Intel(R) Ethernet Connection I219-V"},
      {"luid", 1689399632478208},
      {"interfaceIndex", 7},
      {"ifType", 6},
      {"metric", 25},
      {"operStatus", "up"},
      {"physicalAddress", "00-1B-21-3C-4D-5E"},
      {"hardwareInterface", true},
      {"ipv4", json::array({json{
                   {"address", kLanAddress}, {"prefixLength", 24}, {"dadState", "preferred"}}})},
      {"gateways", json::array({"192.168.77.1"})},
      {"networkCategory", "Private"}}});
  return machine;
}

TEST(ProgramPairing, ALanAdapterLaunchesTheHubForItAndTheSnapshotMapsThePairingService) {
  TempFolder folder("program-pairing");
  const fs::path machine_file = folder.path() / "machine.json";
  std::ofstream(machine_file) << machine_with_one_lan_adapter(folder.path()).dump();
  const fs::path record = folder.path() / "hub-record.jsonl";

  const json snapshot{{"command", "desktop_pairing_qr_snapshot"},
                      {"args", {{"forceRefresh", true}}}};
  const json logout{{"command", "hub_logout"}, {"args", json::object()}};
  auto sign_in = [](const char* staff, const char* pin) {
    return json{{"command", "hub_authenticate"}, {"args", {{"staffId", staff}, {"pin", pin}}}};
  };
  // Who is signed in when the QR is asked for, and what the service's answer
  // becomes: its refusal header mapped to the pairing code, or the QR.
  struct Case {
    const char* name;
    const char* staff;  // nullptr: nobody signed in
    const char* pin;
    const char* code;  // nullptr: the QR
    const char* message;
  };
  const Case cases[] = {
      {"nobody signed in", nullptr, nullptr, "PAIRING_MANAGER_AUTH_REQUIRED",
       "새 기기 연결은 PC에서 재직 중인 실장·원장 또는 본사 관리자로 로그인한 뒤 열 수 있습니다."},
      {"a therapist", "STAFF-DEMO-THERAPIST", "111111", "PAIRING_MANAGER_ROLE_REQUIRED",
       "새 기기 연결은 재직 중인 실장·원장 또는 본사 관리자만 열 수 있습니다."},
      {"a director", "STAFF-DEMO-DIRECTOR", "222222", nullptr, nullptr},
  };
  std::vector<json> input;
  for (const auto& c : cases) {
    if (c.staff) input.push_back(sign_in(c.staff, c.pin));
    input.push_back(snapshot);
    if (c.staff) input.push_back(logout);
  }
  auto run = run_program(
      folder.path(), input,
      {"QV_SIMULATED_MACHINE=" + machine_file.string(), "QV_STANDIN_RECORD=" + record.string()});
  EXPECT_EQ(run.code, 0) << run.dump();
  ASSERT_FALSE(run.lines.empty());
  const json ports = run.lines.front().value("ports", json());
  ASSERT_TRUE(ports.is_object()) << run.dump();

  // The launch line of the LAN mode, for the machine's address.
  const auto launches = qv::test::json_lines_of_kind(record, "launch");
  ASSERT_EQ(launches.size(), 1u) << run.dump();
  const auto argv = launches[0]["argv"].get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 7),
            (std::vector<std::string>{"--host", kLanAddress, "--port", "43181", "--realm",
                                      "ltfv-nyhjoz-cfcw", "--cert"}));
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--desktop-only"), 0);
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--hotspot-host"), 0);
  const auto listening = qv::test::json_lines_of_kind(record, "listening");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0]["pairingPort"], ports["hubPairing"]);

  std::vector<json> answers;
  for (const auto& answer : run.answers()) {
    // Only the snapshots' answers; sign-in and sign-out resolve.
    if (answer.contains("rejected") || answer["resolved"].contains("svg")) {
      answers.push_back(answer);
    }
  }
  ASSERT_EQ(answers.size(), std::size(cases)) << run.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const json& answer = answers[i];
    if (c.code) {
      ASSERT_TRUE(answer.contains("rejected")) << c.name << ": " << answer.dump();
      EXPECT_EQ(answer["rejected"], (json{{"code", c.code},
                                          {"message", c.message},
                                          {"realCustomerDataAllowed", false},
                                          {"syntheticDataOnly", true}}))
          << c.name;
      continue;
    }
    ASSERT_TRUE(answer.contains("resolved")) << c.name << ": " << answer.dump();
    const json& qr = answer["resolved"];
    EXPECT_EQ(qr["hubEndpoint"], std::string("https://") + kLanAddress + ":43181") << c.name;
    EXPECT_EQ(qr["available"], true);
    EXPECT_EQ(qr["managedByDesktopApp"], true);
    EXPECT_EQ(qr["storeNetworkIncluded"], false);
    EXPECT_EQ(qr["syntheticDataOnly"], true);
    EXPECT_EQ(qr["realCustomerDataAllowed"], false);
    EXPECT_FALSE(qr.value("expiresAt", "").empty());
    EXPECT_TRUE(qr.value("svg", "").starts_with("<svg")) << qr.dump();
  }

  // Every snapshot reached the pairing service on the loopback address, on
  // the port the driver gave it.
  const std::string host = "Host: 127.0.0.1:" + ports["hubPairing"].dump();
  int qr_requests = 0;
  for (const auto& request : qv::test::json_lines_of_kind(record, "request")) {
    if (request.value("service", "") != "pairing") continue;
    EXPECT_NE(request.value("head", "").find(host), std::string::npos) << request.dump();
    if (request.value("path", "") == "/desktop-pairing.svg") ++qr_requests;
  }
  EXPECT_EQ(qr_requests, static_cast<int>(std::size(cases)));
}

}  // namespace
