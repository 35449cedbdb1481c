// The store Wi-Fi through the real program (qv-invoke, demo channel, the
// stand-in hub on free ports) on a simulated machine with a mobile hotspot:
// the settings commands answer a manager on the main window only, the
// preparation brings the hotspot up, and the hub is relaunched with the
// hotspot's address and the store Wi-Fi values.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "../shell/live_program.h"
#include "common/base64.h"
#include "support/hotspot_machine.h"
#include "support/json_lines.h"
#include "support/left_processes.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::LiveProgram;

// Builds the complete refusal, so a comparison also covers the two flags: the outcome is known,
// and nothing had to be rolled back.
json settings_refusal(const std::string& code, const std::string& message) {
  return json{
      {"rejected",
       {{"code", code}, {"message", message}, {"outcomeUnknown", false}, {"rolledBack", false}}}};
}

const json kAuthRequired =
    settings_refusal("AUTH_REQUIRED", "PC 앱에서 실장·원장 계정으로 로그인한 뒤 확인해 주세요.");
// Serves two situations: a signed-in therapist, and a manager who asks from a window other than
// the main one.
const json kRoleNotAllowed = settings_refusal(
    "ROLE_NOT_ALLOWED", "전용 Wi-Fi 설정은 실장·원장 또는 본사 관리자만 확인·변경할 수 있습니다.");

// The type is checked first because get<std::string>() throws on null or a number. regex_match has
// to cover the whole text, so 31 or 33 digits fail, as do uppercase letters.
bool is_revision(const json& value) {
  return value.is_string() &&
         std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{32}"));
}

class ProgramStoreHotspotTest : public ::testing::Test {
 protected:
  ProgramStoreHotspotTest()
      : temp_("program-hotspot"),
        machine_file_(temp_.path() / "machine.json"),
        record_(temp_.path() / "hub-record.jsonl") {
    test::write_machine(machine_file_, test::machine_with_hotspot(temp_.path()));
  }

  // Both paths go in through the environment, so the machine file must be complete by now. A test
  // that needs Bluetooth calls with_bluetooth() first.
  std::unique_ptr<LiveProgram> start() {
    return std::make_unique<LiveProgram>(
        temp_.path(),
        std::vector<platform::EnvironmentEdit>{{"QV_SIMULATED_MACHINE", machine_file_.string()},
                                               {"QV_STANDIN_RECORD", record_.string()}});
  }
  json hotspot_now() const { return test::read_machine(machine_file_)["mobileHotspot"]; }

  // The hub launches recorded so far.
  std::vector<json> launches() const {
    // Other kinds of entries and other services share the record and are skipped. The order of the
    // file is kept, so the last element is the latest launch.
    std::vector<json> out;
    for (auto& line : test::read_json_lines(record_)) {
      if (line.value("kind", "") == "launch" && line.value("service", "") == "hub") {
        out.push_back(std::move(line));
      }
    }
    return out;
  }
  static bool names_hotspot_host(const json& launch, const std::string& host) {
    const auto& argv = launch["argv"];
    // Writing i + 1 < size() rather than i < size() - 1 keeps an empty list from wrapping around
    // to a huge bound. It also means that a flag at the very end, with no value after it, does not
    // match.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--hotspot-host" && argv[i + 1] == host) return true;
    }
    return false;
  }

  void with_bluetooth() {
    // Reads the file and writes it back with one part added, so the hotspot and the adapters stay
    // as the constructor wrote them.
    json machine = test::read_machine(machine_file_);
    machine["bluetooth"] = {{"adapterPresent", true},
                            {"peripheralRoleSupported", true},
                            {"radioState", 1},
                            {"serviceProviderError", nullptr},
                            {"advertisementStatus", "started"},
                            {"serviceDataSupported", true}};
    test::write_machine(machine_file_, machine);
  }

  static void sign_in(LiveProgram& program, const std::string& staff, const std::string& pin) {
    auto signed_in = program.invoke("main", "hub_authenticate", {{"staffId", staff}, {"pin", pin}});
    // ASSERT_EQ returns from this helper only, not from the test that called it.
    ASSERT_EQ(signed_in["resolved"]["authenticated"], true) << signed_in.dump();
  }

  // The two paths below are built from this folder, so it has to be declared before them.
  test::TempFolder temp_;
  std::filesystem::path machine_file_;
  std::filesystem::path record_;
  // Hubs the program leaves while it ends write to the folder until they end.
  test::LeftProcesses left_;
};

// One program runs through the whole life of the store Wi-Fi, and each stage needs the one before:
// the preparation yields the settings that are read, and the revision from that reading is what
// the change needs.
TEST_F(ProgramStoreHotspotTest, ManagerPreparesReadsAndChangesTheStoreWifi) {
  auto program = start();
  // Nobody signed in, then a therapist: refused before any work.
  EXPECT_EQ(program->invoke("main", "store_hotspot_read_settings"), kAuthRequired);
  sign_in(*program, "STAFF-DEMO-THERAPIST", "111111");
  EXPECT_EQ(program->invoke("main", "store_hotspot_read_settings"), kRoleNotAllowed);
  EXPECT_EQ(program->invoke("main", "store_hotspot_prepare"), kRoleNotAllowed);
  // "x" could not be a revision, yet the answer is about the role, so the role is checked before
  // the values are looked at.
  EXPECT_EQ(program->invoke(
                "main", "store_hotspot_update_settings",
                {{"ssid", "Other"}, {"passphrase", "other pass 1"}, {"expectedRevision", "x"}}),
            kRoleNotAllowed);
  // The therapist is signed out before the manager signs in, so the refusals that follow can only
  // come from the window.
  ASSERT_TRUE(program->invoke("main", "hub_logout").contains("resolved"));
  sign_in(*program, "STAFF-DEMO-DIRECTOR", "222222");
  // Another window never reaches the settings, whoever is signed in.
  EXPECT_EQ(program->invoke("work-chart", "store_hotspot_read_settings"), kRoleNotAllowed);
  EXPECT_EQ(program->invoke("work-chart", "store_hotspot_prepare"), kRoleNotAllowed);
  // Two of the refused calls were preparations, and neither of them switched the hotspot on.
  EXPECT_EQ(hotspot_now()["operationalState"], "off");

  // The capability before and the preparation, each answered with the
  // status's own text: its members in their fixed order.
  const std::string capability = program->invoke_text("main", "store_hotspot_capability");
  EXPECT_TRUE(capability.starts_with(
      R"({"resolved":{"platform":"windows","available":true,"ready":false,"capability":"enabled",)"
      R"("operationalState":"off",)"))
      << capability;
  EXPECT_EQ(
      program->invoke_text("main", "store_hotspot_prepare"),
      R"({"resolved":{"platform":"windows","available":true,"ready":true,"capability":"enabled",)"
      R"("operationalState":"on","connectedClients":0,"maximumClients":8,)"
      R"("existingConfiguration":true,"hotspotAddressReady":true,"autoRecovery":true,)"
      R"("diagnosticCode":null,"operatorMessage":"매장 전용망이 준비되었습니다. 폴더폰은 한 번 )"
      R"(연결한 뒤 자동으로 다시 찾습니다."}})");
  const json after_prepare = hotspot_now();
  EXPECT_EQ(after_prepare["accessPoint"]["ssid"], "Quorvane-Store");
  // With the idle timeout on, Windows may switch a hotspot off while no phone is connected.
  EXPECT_EQ(after_prepare["idleTimeoutEnabled"], false);
  // Kept for two later checks: the settings must return this same passphrase, and the program's
  // error output must not contain it.
  const std::string generated = after_prepare["accessPoint"]["passphrase"];
  EXPECT_EQ(generated.size(), 12u);

  // The hub monitor relaunches the hub for the hotspot's address.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The relaunch happens in the background after the preparation has answered, hence the polling
  // with a limit of 60 s.
  bool relaunched = false;
  while (!relaunched && std::chrono::steady_clock::now() < deadline) {
    // Looks at all launches each time, since the first hub was started before the hotspot had its
    // address and another launch may follow the one wanted.
    for (const auto& launch : launches()) relaunched |= names_hotspot_host(launch, "192.168.137.1");
    if (!relaunched) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(relaunched) << json(launches()).dump(1);

  // Read, then change with the revision read.
  auto read = program->invoke("main", "store_hotspot_read_settings");
  ASSERT_TRUE(read.contains("resolved")) << read.dump();
  const json settings = read["resolved"];
  // The value cannot be known in advance, so its form is checked here, and the comparison below
  // simply puts it in again to cover the remaining members exactly.
  EXPECT_TRUE(is_revision(settings["revision"])) << read.dump();
  EXPECT_EQ(settings, (json{{"connectedClients", 0},
                            {"passphrase", generated},
                            {"ready", true},
                            {"revision", settings["revision"]},
                            {"ssid", "Quorvane-Store"}}));

  // Thirty-two zeros have the form of a revision but are not the current one. Name and passphrase
  // are the same as in the successful change below, so the revision alone causes the refusal.
  EXPECT_EQ(
      program->invoke("main", "store_hotspot_update_settings",
                      {{"ssid", "우리매장"},
                       {"passphrase", "new pass 2025"},
                       {"expectedRevision", std::string(32, '0')}}),
      settings_refusal("HOTSPOT_SETTINGS_CONFLICT",
                       "Windows의 Wi-Fi 설정이 바뀌었습니다. 현재 설정을 다시 확인해 주세요."));
  // The passphrase has two characters where at least 8 are needed, and neither is a letter, digit
  // or sign of the permitted kind. The revision is the current one, which rules out a conflict as
  // the reason.
  EXPECT_EQ(program->invoke("main", "store_hotspot_update_settings",
                            {{"ssid", "우리매장"},
                             {"passphrase", "짧음"},
                             {"expectedRevision", settings["revision"]}}),
            settings_refusal("HOTSPOT_SETTINGS_INVALID_PASSPHRASE",
                             "비밀번호는 영문·숫자·기호·공백으로 8~63자 입력해 주세요."));

  // Uses the revision from before the two refusals. That it is still accepted shows that neither
  // of them changed the settings.
  auto updated = program->invoke("main", "store_hotspot_update_settings",
                                 {{"ssid", "우리매장"},
                                  {"passphrase", "new pass 2025"},
                                  {"expectedRevision", settings["revision"]}});
  ASSERT_TRUE(updated.contains("resolved")) << updated.dump();
  const json answer = updated["resolved"];
  EXPECT_TRUE(is_revision(answer["revision"]));
  // A successful change yields a new revision, so a second change has to use this one and not the
  // one read earlier.
  EXPECT_NE(answer["revision"], settings["revision"]);
  EXPECT_EQ(answer, (json{{"changed", true},
                          {"connectedClients", 0},
                          {"hubReady", true},
                          {"passphrase", "new pass 2025"},
                          {"ready", true},
                          {"revision", answer["revision"]},
                          {"settingsReadRequired", false},
                          {"ssid", "우리매장"}}));
  // The answer alone could merely repeat the request, so the values are checked on the machine as
  // well, along with the hotspot being on again.
  const json after_update = hotspot_now();
  EXPECT_EQ(after_update["accessPoint"]["ssid"], "우리매장");
  EXPECT_EQ(after_update["accessPoint"]["passphrase"], "new pass 2025");
  EXPECT_EQ(after_update["operationalState"], "on");

  // The hub runs with the new store Wi-Fi and the hotspot's address.
  const auto all = launches();
  // Guards back(), which must not be called on an empty vector. No polling is needed this time:
  // the answer already reported the hub as ready, so its launch has been recorded.
  ASSERT_FALSE(all.empty());
  const json& last = all.back();
  EXPECT_TRUE(names_hotspot_host(last, "192.168.137.1")) << last.dump();
  // The address travels on the command line, while name and passphrase travel in the hub's
  // environment.
  EXPECT_EQ(last["env"]["QV_STORE_WIFI_SSID"], "우리매장") << last.dump();
  EXPECT_EQ(last["env"]["QV_STORE_WIFI_PASSPHRASE"], "new pass 2025") << last.dump();

  // The passphrase never reaches the program's own output.
  EXPECT_EQ(program->finish(), 0);
  // Read only after finish(), when the program has ended and its output is complete.
  std::ifstream err(temp_.path() / "qv-invoke.err");
  const std::string errors((std::istreambuf_iterator<char>(err)), {});
  EXPECT_EQ(errors.find("new pass 2025"), std::string::npos);
  EXPECT_EQ(errors.find(generated), std::string::npos);
}

// Follows one pairing session from the probe to its end. No hotspot preparation is called here, so
// a running hotspot is the work of the Bluetooth start itself.
TEST_F(ProgramStoreHotspotTest, BluetoothPairingPublishesTheBootstrapUntilTheWifiChanges) {
  // Has to come before start(), so that the adapter is there when the program first looks for it.
  with_bluetooth();
  auto program = start();
  auto capability = program->invoke("main", "ble_nearby_capability");
  // Without a session the probe creates a service provider to find out whether that works. During
  // a session the result is "active-service" instead, as checked further down.
  EXPECT_EQ(capability["resolved"]["gattProbeResult"], "service-provider-created")
      << capability.dump();
  sign_in(*program, "STAFF-DEMO-DIRECTOR", "222222");

  // The start makes sure of the store Wi-Fi, then publishes the bootstrap.
  auto started = program->invoke("main", "ble_nearby_start");
  ASSERT_TRUE(started.contains("resolved")) << started.dump();
  // A reference into started, which must therefore live as long as status is used, down to the
  // comparison of the session ids.
  const json& status = started["resolved"];
  EXPECT_EQ(status["advertising"], true);
  EXPECT_EQ(status["expiresInSeconds"], 60);
  // Both addresses are reported side by side: the hotspot's for phones on the store Wi-Fi, and the
  // one on the local network.
  EXPECT_EQ(status["networkTopology"]["storeHotspotHost"], "192.168.137.1") << status.dump();
  EXPECT_EQ(status["networkTopology"]["lanHost"], "192.168.0.23");
  const json hotspot = hotspot_now();
  EXPECT_EQ(hotspot["operationalState"], "on");
  const json server = test::read_machine(machine_file_)["bluetooth"]["gattServer"];
  // The simulated machine holds an object here while something is published and null when nothing
  // is, which the end of this test relies on.
  ASSERT_TRUE(server.is_object()) << server.dump();
  EXPECT_EQ(server["serviceData"], "QVP2");
  ASSERT_EQ(server["characteristics"].size(), 1u);
  const json& characteristic = server["characteristics"][0];
  EXPECT_EQ(characteristic["readProtectionLevel"], 3);
  EXPECT_EQ(characteristic["properties"], 2);
  auto value = common::base64_decode(characteristic["valueBase64"].get<std::string>());
  // Stops the test before the value is dereferenced if the text was not valid base64.
  ASSERT_TRUE(value);
  const std::string bootstrap(value->begin(), value->end());
  EXPECT_TRUE(bootstrap.starts_with("qv-edge-v1.")) << bootstrap;
  EXPECT_LE(bootstrap.size(), 512u);

  auto during = program->invoke("main", "ble_nearby_status");
  // Asking for the status reports the running session and does not open another.
  EXPECT_EQ(during["resolved"]["sessionId"], status["sessionId"]);
  EXPECT_EQ(during["resolved"]["gattProbeResult"], "active-service");

  // A change of the Wi-Fi ends the session that carries the old values.
  auto read = program->invoke("main", "store_hotspot_read_settings");
  ASSERT_TRUE(read.contains("resolved")) << read.dump();
  auto updated = program->invoke("main", "store_hotspot_update_settings",
                                 {{"ssid", "우리매장"},
                                  {"passphrase", "new pass 2025"},
                                  {"expectedRevision", read["resolved"]["revision"]}});
  ASSERT_TRUE(updated.contains("resolved")) << updated.dump();
  // Checked without waiting: by the time the change is answered, the old session must already be
  // gone. Otherwise a phone could still read values that no longer work.
  EXPECT_TRUE(test::read_machine(machine_file_)["bluetooth"]["gattServer"].is_null());
  EXPECT_EQ(program->invoke("main", "ble_nearby_status")["resolved"]["sessionId"], nullptr);
  EXPECT_EQ(program->finish(), 0);
}

// Each refusal is judged by its effects, not only by its code: machine file and hub launches are
// compared before and after. A check made too late, after the hotspot was already switched on,
// would give the right code and still fail here.
TEST_F(ProgramStoreHotspotTest, ARefusedBluetoothStartLeavesTheHotspotTheHubAndTheAdvertising) {
  with_bluetooth();
  // One program serves both rounds and all cases, so whatever a case leaves behind is present in
  // the next one.
  auto program = start();
  struct Case {
    std::string window;
    std::string staff;  // empty: nobody signed in
    std::string pin;
    std::string code;
  };
  // The last two rows use a manager's account, so only the window can be the reason. An odd label
  // such as "../../x" gets the same answer as a known window that is not the main one.
  const std::vector<Case> cases = {
      {"main", "", "", "PAIRING_MANAGER_AUTH_REQUIRED"},
      {"main", "STAFF-DEMO-THERAPIST", "111111", "PAIRING_MANAGER_ROLE_REQUIRED"},
      {"work-chart", "STAFF-DEMO-DIRECTOR", "222222", "PAIRING_MANAGER_ROLE_REQUIRED"},
      {"../../x", "STAFF-DEMO-DIRECTOR", "222222", "PAIRING_MANAGER_ROLE_REQUIRED"},
  };
  // Before any pairing window (hotspot off, nothing advertised) and while a
  // manager's window runs: a refused start changes nothing.
  for (const bool session_running : {false, true}) {
    // The round without a session has to come first, because the manager's start switches the
    // hotspot on and nothing here switches it off again.
    if (session_running) {
      sign_in(*program, "STAFF-DEMO-DIRECTOR", "222222");
      auto started = program->invoke("main", "ble_nearby_start");
      ASSERT_TRUE(started.contains("resolved")) << started.dump();
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.window + " " + c.staff + (session_running ? " (session running)" : ""));
      // Also answers "resolved" when nobody is signed in, as in the very first case, so each case
      // can begin with it.
      ASSERT_TRUE(program->invoke("main", "hub_logout").contains("resolved"));
      if (!c.staff.empty()) sign_in(*program, c.staff, c.pin);
      // Taken after the sign-in, so that only the refused start lies between the two readings.
      const json before = test::read_machine(machine_file_);
      const std::size_t hub_launches = launches().size();
      auto refused = program->invoke(c.window, "ble_nearby_start");
      ASSERT_TRUE(refused.contains("rejected")) << refused.dump();
      EXPECT_EQ(refused["rejected"]["code"], c.code) << refused.dump();
      const json after = test::read_machine(machine_file_);
      EXPECT_EQ(after["mobileHotspot"], before["mobileHotspot"]);
      // In the second round this covers the published service with its value, so a refused start
      // may neither end the manager's session nor renew it.
      EXPECT_EQ(after["bluetooth"], before["bluetooth"]);
      // The hub's own monitor may relaunch it once the hotspot came up for
      // the manager's window; before that nothing relaunches it.
      if (!session_running) {
        EXPECT_EQ(launches().size(), hub_launches);
      }
    }
    if (!session_running) {
      // Holds after all the refusals of the first round, including those for a manager on the
      // wrong window.
      EXPECT_EQ(hotspot_now()["operationalState"], "off");
    }
  }
  // The manager was signed out several times in the second round, yet the service is still
  // published: signing out does not end a session.
  EXPECT_FALSE(test::read_machine(machine_file_)["bluetooth"]["gattServer"].is_null());
  EXPECT_EQ(program->finish(), 0);
}

}  // namespace
}  // namespace qv::network
