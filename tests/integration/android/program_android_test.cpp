// The tablet installer's commands through the real program (qv-invoke): the
// stand-in adb of the simulated machine, the stand-in hub the program
// launches, and explorer.exe of the simulated Windows folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/simulated_machine.h"
#include "support/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

// The tests send this id as the confirmation and expect the same id back in the status and install
// answers, so it has to stay equal to the package id of the built app.
constexpr std::string_view kPackageId = "com.quorvane.charting.demonstration.debug";

// The repository's default machine with its event log and Windows folder
// moved to absolute paths of this test.
fs::path write_machine(const fs::path& folder) {
  // The repository's file is only read. The changed copy goes into the test's own folder, so
  // whatever a run changes in its machine stays with that test.
  json machine = json::parse(std::ifstream(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json"));
  machine["windowsFolder"] = (fs::path(QV_BIN_DIR) / "sim" / "windows").string();
  // A log per test starts out empty, which lets a test claim that adb was not started at all.
  machine["eventLog"] = (folder / "events.jsonl").string();
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // path is handed to the program.
  std::ofstream(folder / "machine.json") << machine.dump();
  return folder / "machine.json";
}

// Each call loads the machine and its log afresh, so repeated calls see records written in
// between. It gives the argument arrays of one source in log order, and an empty vector when that
// source has no record.
std::vector<json> events(const fs::path& machine_file, std::string_view source) {
  auto machine = qv::platform::load_simulated_machine(machine_file);
  std::vector<json> out;
  const auto logged = qv::platform::read_machine_events(*machine);
  for (const auto& event : *logged) {
    if (event["source"] == source) out.push_back(event["arguments"]);
  }
  return out;
}

// The window matters only where a test names one: signing in from "main" also covers the later
// install sent from "work-customers".
json call(std::string_view command, json args, std::string_view window = "main") {
  return json{{"window", window}, {"command", command}, {"args", std::move(args)}};
}

// The same install is sent twice, before and after the sign-in. Answers come back in the order of
// the calls, so answers[2] is the refusal and answers[4] the installation.
TEST(ProgramAndroid, InstallsTheTabletAppForASignedInDirector) {
  TempFolder folder("program-android");
  const auto machine = write_machine(folder.path());
  const std::string machine_env = "QV_SIMULATED_MACHINE=" + machine.string();
  auto run = run_program(
      folder.path(),
      {call("android_usb_install_status", json::object(), "work-chart"),
       call("android_usb_list_devices", json::object()),
       call("android_usb_install_update", {{"serial", "R52T90ABCDE"},
                                           {"confirmedPackageId", kPackageId},
                                           {"confirmedVersionCode", 34}}),
       call("hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}),
       call("android_usb_install_update",
            {{"serial", "R52T90ABCDE"},
             {"confirmedPackageId", kPackageId},
             {"confirmedVersionCode", 34}},
            "work-customers")},
      {machine_env});
  // A rejected command is an ordinary answer: the program still ends with 0 although the third
  // call is refused.
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 5u) << run.dump();
  const json status = answers[0]["resolved"];
  EXPECT_EQ(status["ready"], true) << run.dump();
  EXPECT_EQ(status["platformTools"]["licenseNoticePresent"], true);
  EXPECT_EQ(status["installerApk"]["packageId"], kPackageId);
  EXPECT_EQ(answers[1]["resolved"]["devices"][0]["serial"], "R52T90ABCDE") << run.dump();
  EXPECT_EQ(answers[2]["rejected"],
            (json{{"code", "AUTH_REQUIRED"},
                  {"message", "Android USB 설치는 PC 허브에 로그인한 뒤 실행할 수 있습니다."},
                  {"realCustomerDataAllowed", false},
                  {"syntheticDataOnly", true}}));
  EXPECT_EQ(answers[4]["resolved"], (json{{"status", "installed"},
                                          {"dataPreserved", true},
                                          {"packageId", kPackageId},
                                          {"versionName", "0.3.34"},
                                          {"versionCode", 34},
                                          {"serial", "R52T90ABCDE"},
                                          {"realCustomerDataAllowed", false},
                                          {"syntheticDataOnly", true}}))
      << run.dump();
  // The status call comes first and asks adb for its version, so that is the first command line in
  // the log.
  const auto adb = events(machine, "adb.exe");
  ASSERT_FALSE(adb.empty());
  EXPECT_EQ(adb.front(), (json{"-P", "5038", "version"}));
}

TEST(ProgramAndroid, ArgumentsAreCheckedBeforeAnyDeviceIsTouched) {
  TempFolder folder("program-android-args");
  const auto machine = write_machine(folder.path());
  const json base = {{"serial", "R52T90ABCDE"}, {"confirmedPackageId", kPackageId}};
  std::vector<json> input;
  // None of these is a whole number of zero or more. Nobody has signed in here, yet the answers
  // name the argument instead of AUTH_REQUIRED, so arguments are read before the sign-in is looked
  // at.
  for (const json& bad : {json(12.5), json(-1), json("12"), json(nullptr)}) {
    json args = base;
    args["confirmedVersionCode"] = bad;
    input.push_back(call("android_usb_install_update", args));
  }
  input.push_back(call("android_usb_install_update", json::object()));
  // An empty serial is still a string, so it passes the reading of arguments and is refused by the
  // serial check. That is why answers[5] is an object with a code while the earlier rejections are
  // plain text.
  input.push_back(call("android_usb_inspect_device", {{"serial", ""}}));
  auto run = run_program(folder.path(), input, {"QV_SIMULATED_MACHINE=" + machine.string()});
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), input.size()) << run.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(answers[i]["rejected"].is_string()) << run.dump();
    EXPECT_NE(answers[i]["rejected"].get<std::string>().find("confirmedVersionCode"),
              std::string::npos)
        << run.dump();
  }
  EXPECT_NE(answers[4]["rejected"].get<std::string>().find("serial"), std::string::npos);
  EXPECT_EQ(answers[5]["rejected"]["code"], "ANDROID_USB_SERIAL_INVALID");
  EXPECT_TRUE(events(machine, "adb.exe").empty());
}

TEST(ProgramAndroid, RelaysThePortalAndOpensTheWifiSettings) {
  TempFolder folder("program-android-portal");
  const auto machine = write_machine(folder.path());
  auto run = run_program(
      folder.path(),
      {call("android_lan_install_portal_open", json::object()),
       call("hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}),
       call("android_lan_install_portal_open", json::object(), "work-chart"),
       call("android_lan_install_portal_status", json::object()),
       call("android_lan_install_portal_close", json::object()),
       call("android_install_open_pc_wifi_settings", {{"ignored", true}})},
      {"QV_SIMULATED_MACHINE=" + machine.string()});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 6u) << run.dump();
  EXPECT_EQ(answers[0]["rejected"],
            (json{{"code", "AUTH_REQUIRED"},
                  {"message", "PC 앱에서 실장·원장 계정으로 로그인해주세요."},
                  {"realCustomerDataAllowed", false},
                  {"syntheticDataOnly", true}}));
  const json opened = answers[2]["resolved"];
  EXPECT_EQ(opened["active"], true) << run.dump();
  // Indexing an empty const array is undefined in this JSON library, so the test must stop here
  // when there are no targets.
  ASSERT_FALSE(opened["targets"].empty());
  EXPECT_EQ(opened["targets"][0]["networkKind"], "regular-lan");
  // The hub's answer passes unchanged: nothing added.
  EXPECT_EQ(answers[3]["resolved"], opened);
  EXPECT_EQ(answers[4]["resolved"]["active"], false);
  EXPECT_EQ(answers[5]["resolved"], (json{{"connected", false}, {"opened", true}}));
  // explorer.exe was not waited for: its record may come just after the program ended.
  std::vector<json> explorer;
  // Waits at most about 5 seconds, 100 tries of 50 ms, and stops at the first record found. If
  // none comes, the comparison below fails on an empty vector.
  for (int i = 0; i < 100 && explorer.empty(); ++i) {
    explorer = events(machine, "explorer.exe");
    if (explorer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The braces make a one-element array, the form in which arguments are logged. Comparing the
  // whole vector also fails when explorer.exe was started twice.
  EXPECT_EQ(explorer, (std::vector<json>{json{"ms-settings:network-wifi"}}));
}

}  // namespace
