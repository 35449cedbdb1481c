// The USB installer's operations against the stand-in adb of the simulated
// machine: what the program answers, and exactly which command lines it ran
// (the machine's event log).
#include "android/usb_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/simulated_machine.h"
#include "support/temp_folder.h"

namespace qv::android {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using List = std::vector<std::string>;

// Shared by the simulated packages, the confirmations and the expected answers. It must match the
// id inside the built package, because the installer compares the two.
constexpr std::string_view kPackageId = "com.quorvane.charting.demonstration.debug";

// Makes one entry of the machine's "androidDevices". The ABI list is a single comma-separated
// string, as the device property gives it, and the default empty package array stands for a device
// without the app.
json device(std::string serial, std::string state, std::string abis = "arm64-v8a,armeabi-v7a",
            json packages = json::array()) {
  return json{
      {"serial", std::move(serial)},    {"state", std::move(state)}, {"model", "SM_T505N"},
      {"product", "gta4lwifikx"},       {"transportId", "3"},        {"abiList", std::move(abis)},
      {"packages", std::move(packages)}};
}

// An array holding one package object. The version name "old" differs from the "0.3.34" expected
// after an install, so a name left over from the earlier package would be noticed.
json installed(std::uint64_t version) {
  return json::array(
      {{{"packageId", kPackageId}, {"versionCode", version}, {"versionName", "old"}}});
}

// An installation (the built stand-in adb and package) and a simulated
// machine with the given devices and adb behaviour.
class Bench {
 public:
  // Lays out a private installation folder, writes the machine file and points the system at both.
  // Two benches in one test share neither log nor devices, because each has its own temporary
  // folder.
  explicit Bench(json devices, json behaviour = json::object()) {
    const fs::path bin = QV_BIN_DIR;
    const fs::path tools = folder_.path() / "install" / "android-installer" / "platform-tools";
    fs::create_directories(tools);
    // Only adb.exe is put into this folder, without a license notice beside it. The status test
    // relies on that when it expects licenseNoticePresent to be false.
    fs::create_symlink(bin / "android-installer" / "platform-tools" / "adb.exe", tools / "adb.exe");
    fs::create_directories(folder_.path() / "install" / "paired-hub");
    // The package to install comes with this folder, at android-package/app.apk, and the expected
    // install command names the copy.
    fs::copy(bin / "paired-hub" / "server", folder_.path() / "install" / "paired-hub" / "server",
             fs::copy_options::recursive);
    json machine = {{"schema", "QV-SIMULATED-MACHINE-1"},
                    {"windowsFolder", (bin / "sim" / "windows").string()},
                    {"eventLog", (folder_.path() / "events.jsonl").string()},
                    {"androidDevices", std::move(devices)},
                    {"adb", std::move(behaviour)}};
    std::ofstream(machine_file()) << machine.dump();
    system_.resource_folder = folder_.path() / "install";
    system_.runner.environment = {{"QV_SIMULATED_MACHINE", machine_file().string()}};
    // Long enough for ordinary runs. Tests in which adb hangs lower the query limit to 300 ms
    // after construction, so they need not wait the full time.
    system_.runner.timeouts.query = 5s;
    system_.runner.timeouts.install = 5s;
    // The status is read at the time of the call, so signed_in_as still takes effect after
    // construction. The lambda holds this bench's address, so a copied or moved bench would go on
    // reading the status of the first one.
    system_.hub_status = [this] { return status_; };
  }

  fs::path machine_file() const { return folder_.path() / "machine.json"; }
  AndroidUsbSystem& system() { return system_; }
  void signed_in_as(json status) { status_ = std::move(status); }

  // The command lines adb was started with, without "-P 5038".
  std::vector<List> commands() const {
    // Loaded from the file each time, since the records are written by other processes while the
    // test runs.
    auto machine = platform::load_simulated_machine(machine_file());
    EXPECT_TRUE(machine);
    std::vector<List> out;
    const auto logged = platform::read_machine_events(*machine);
    for (const auto& event : *logged) {
      List args = event["arguments"];
      // Each start must name the port first. Checking it here covers every test that reads the
      // commands, and lets the expected lists leave the prefix out.
      EXPECT_EQ(List(args.begin(), args.begin() + 2), (List{"-P", "5038"}));
      out.emplace_back(args.begin() + 2, args.end());
    }
    return out;
  }
  json machine() const { return platform::load_simulated_machine(machine_file())->document(); }

 private:
  // Declared first, so the folder exists before the constructor body fills it and is removed only
  // after the other members are gone.
  test::TempFolder folder_{"android-usb"};
  AndroidUsbSystem system_;
  // Signed in as a director unless a test says otherwise, so tests about devices get past the
  // sign-in and role checks.
  hub_wire::BridgeResult status_ = json{{"authenticated", true}, {"actorRole", "director"}};
};

// The two data flags belong to each refusal made by the installer itself. Errors passed on from
// the hub are compared without this helper, because nothing is added to them.
json refusal(std::string_view code, std::string_view message) {
  return json{{"code", code},
              {"message", message},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

// The device list opens each list, inspect or install run that reaches adb. A run that stops the
// server has kStop as its last command.
const List kList = {"devices", "-l"};
const List kStop = {"kill-server"};
List abi_query(std::string serial) {
  return {"-s", serial, "shell", "getprop", "ro.product.cpu.abilist"};
}
List package_query(std::string serial) {
  return {"-s", serial, "shell", "dumpsys", "package", std::string(kPackageId)};
}

// A device that is still unauthorized is listed like the others but turns requiresPhoneAction to
// true. With no devices the answer is an empty array and false, not an error.
TEST(AndroidUsb, ListsDevicesAndStopsTheServer) {
  Bench bench(
      json::array({device("R52T90ABCDE", "device"), device("emulator-5554", "unauthorized")}));
  auto listed = list_android_devices(bench.system());
  ASSERT_TRUE(listed) << listed.error().payload->dump();
  EXPECT_EQ(*listed, (json{{"devices",
                            {{{"serial", "R52T90ABCDE"},
                              {"state", "device"},
                              {"model", "SM_T505N"},
                              {"product", "gta4lwifikx"},
                              {"transportId", "3"}},
                             {{"serial", "emulator-5554"},
                              {"state", "unauthorized"},
                              {"model", "SM_T505N"},
                              {"product", "gta4lwifikx"},
                              {"transportId", "3"}}}},
                           {"requiresPhoneAction", true},
                           {"realCustomerDataAllowed", false},
                           {"syntheticDataOnly", true}}));
  EXPECT_EQ(bench.commands(), (std::vector<List>{kList, kStop}));

  Bench empty(json::array());
  auto none = list_android_devices(empty.system());
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["devices"], json::array());
  EXPECT_EQ((*none)["requiresPhoneAction"], false);
}

// Inspects three serials in turn: a ready device, one waiting for approval and one that is not
// attached. Only the first leads to further queries, and each of the three runs stops the server
// at its end.
TEST(AndroidUsb, InspectsADeviceAgainstThePackage) {
  // The installed version 12 is below the package's 34, so upgradeAllowed is true. It stays true
  // although the signer could not be compared, which the null signerMatches and the false precheck
  // fields report.
  Bench bench(json::array({device("R52T90ABCDE", "device", "arm64-v8a,armeabi-v7a", installed(12)),
                           device("waiting", "unauthorized")}));
  auto full = inspect_android_device(bench.system(), "R52T90ABCDE");
  ASSERT_TRUE(full) << full.error().payload->dump();
  EXPECT_EQ(*full, (json{{"serial", "R52T90ABCDE"},
                         {"deviceState", "device"},
                         {"installed", true},
                         {"packageIdMatches", true},
                         {"installedVersionCode", 12},
                         {"candidateVersionCode", 34},
                         {"candidatePackageId", kPackageId},
                         {"abiCompatible", true},
                         {"deviceAbis", {"arm64-v8a", "armeabi-v7a"}},
                         {"candidateAbi", {"arm64-v8a"}},
                         {"signerMatches", nullptr},
                         {"signerPrecheckComplete", false},
                         {"precheckComplete", false},
                         {"upgradeAllowed", true},
                         {"note",
                          "USB 사전 서명 비교가 불완전하면 Android package manager install -r가 "
                          "동일 signer를 최종 강제합니다."},
                         {"realCustomerDataAllowed", false},
                         {"syntheticDataOnly", true}}));
  // For a device that has not approved the connection, packageIdMatches is null, meaning not
  // known, and the answer carries no ABI or candidate fields.
  auto waiting = inspect_android_device(bench.system(), "waiting");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, (json{{"serial", "waiting"},
                            {"deviceState", "unauthorized"},
                            {"installed", false},
                            {"packageIdMatches", nullptr},
                            {"signerMatches", nullptr},
                            {"signerPrecheckComplete", false},
                            {"upgradeAllowed", false},
                            {"realCustomerDataAllowed", false},
                            {"syntheticDataOnly", true}}));
  // Serials are compared with their case, so the lower-case spelling finds no device. The answer
  // is still a result, with the state "missing", and not a refusal.
  auto other_case = inspect_android_device(bench.system(), "r52t90abcde");
  ASSERT_TRUE(other_case);
  EXPECT_EQ((*other_case)["deviceState"], "missing");
  // Neither a waiting nor a missing device is asked anything further.
  EXPECT_EQ(bench.commands(),
            (std::vector<List>{kList, abi_query("R52T90ABCDE"), package_query("R52T90ABCDE"), kStop,
                               kList, kStop, kList, kStop}));
}

TEST(AndroidUsb, RefusesABadSerialBeforeAnyProcess) {
  Bench bench(json::array());
  // One example for each way to fail: empty, one character too long at 129, a space, a slash, and
  // a letter outside ASCII.
  for (const std::string& serial : {std::string(), std::string(129, 'a'), std::string("a b"),
                                    std::string("a/b"), std::string("ä")}) {
    auto inspected = inspect_android_device(bench.system(), serial);
    ASSERT_FALSE(inspected) << serial;
    EXPECT_EQ(*inspected.error().payload, refusal("ANDROID_USB_SERIAL_INVALID",
                                                  "Android 기기 serial 형식이 올바르지 않습니다."));
  }
  // Not even a server stop may appear, so the serial has to be checked before the part that starts
  // adb and cleans up after it.
  EXPECT_TRUE(bench.commands().empty());
  // The longest serial accepted is 128 characters. The next line shows that dots, colons,
  // underscores and hyphens are accepted too, as a device reached over the network needs them.
  EXPECT_TRUE(is_valid_serial(std::string(128, 'z')));
  EXPECT_TRUE(is_valid_serial("192.168.0.7:5555_a-B"));
}

// The update is judged by asking the device again. After the install command the list, ABI and
// package queries run a second time, and the answer takes shape only once the version found is 34.
TEST(AndroidUsb, InstallsAndChecksTheInstalledVersion) {
  Bench bench(json::array({device("R52T90ABCDE", "device", "arm64-v8a", installed(12))}));
  auto done = install_android_update(bench.system(), "R52T90ABCDE", kPackageId, 34);
  ASSERT_TRUE(done) << done.error().payload->dump();
  EXPECT_EQ(*done, (json{{"status", "installed"},
                         {"dataPreserved", true},
                         {"packageId", kPackageId},
                         {"versionName", "0.3.34"},
                         {"versionCode", 34},
                         {"serial", "R52T90ABCDE"},
                         {"realCustomerDataAllowed", false},
                         {"syntheticDataOnly", true}}));
  // The path is built from the bench's resource folder, so the check fails if adb is given a
  // package from another place.
  const std::string apk =
      (bench.system().resource_folder.value() / "paired-hub/server/android-package/app.apk")
          .string();
  // No server stop after a successful install.
  EXPECT_EQ(bench.commands(), (std::vector<List>{kList,
                                                 abi_query("R52T90ABCDE"),
                                                 package_query("R52T90ABCDE"),
                                                 {"-s", "R52T90ABCDE", "install", "-r", apk},
                                                 kList,
                                                 abi_query("R52T90ABCDE"),
                                                 package_query("R52T90ABCDE")}));
  EXPECT_EQ(bench.machine()["androidDevices"][0]["packages"][0]["versionCode"], 34);
}

// Some cases break two rules at once to fix the order of the checks. "bad serial!" with a
// signed-out hub gives AUTH_REQUIRED, so sign-in comes before the serial. An x86_64 device that
// already has version 34 gives the downgrade refusal, so the version comes before the ABI.
TEST(AndroidUsb, RefusesEachInstallItMayNotRunWithItsOwnCode) {
  struct Case {
    const char* name;
    json devices;
    json behaviour;
    json status;  // the hub's "status" result
    // Where the answer is about sign-in or role the serial is often invalid on purpose, to show
    // that it was not looked at yet.
    std::string serial;
    std::uint64_t version;
    json answer;
    bool server_stopped;  // the server stop ran once, last
  } cases[] = {
      {"signed out",
       json::array(),
       {},
       {{"authenticated", false}},
       "bad serial!",
       34,
       refusal("AUTH_REQUIRED", "Android USB 설치는 PC 허브에 로그인한 뒤 실행할 수 있습니다."),
       false},
      {"therapist",
       json::array(),
       {},
       {{"authenticated", true}, {"actorRole", "therapist"}},
       "bad serial!",
       34,
       refusal("ROLE_NOT_ALLOWED", "Android USB 설치는 실장·원장 권한에서만 실행할 수 있습니다."),
       false},
      {"actorRole null beats role",
       json::array(),
       {},
       {{"authenticated", true}, {"actorRole", nullptr}, {"role", "director"}},
       "S",
       34,
       refusal("ROLE_NOT_ALLOWED", "Android USB 설치는 실장·원장 권한에서만 실행할 수 있습니다."),
       false},
      {"bad serial",
       json::array(),
       {},
       {{"authenticated", true}, {"role", "hq"}},
       "a b",
       34,
       refusal("ANDROID_USB_SERIAL_INVALID", "Android 기기 serial 형식이 올바르지 않습니다."),
       false},
      {"other version confirmed",
       json::array({device("S", "device")}),
       {},
       {{"authenticated", true}, {"actorRole", "hq"}},
       "S",
       33,
       refusal("ANDROID_USB_CONFIRMATION_MISMATCH",
               "확인한 APK 정보와 설치할 APK 정보가 다릅니다."),
       true},
      {"not attached",
       json::array(),
       {},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_DEVICE_NOT_AUTHORIZED", "기기에서 USB 디버깅 승인이 필요합니다."),
       true},
      {"waiting for approval",
       json::array({device("S", "unauthorized")}),
       {},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_DEVICE_NOT_AUTHORIZED", "기기에서 USB 디버깅 승인이 필요합니다."),
       true},
      {"same version",
       json::array({device("S", "device", "x86_64", installed(34))}),
       {},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_DOWNGRADE_BLOCKED", "같거나 낮은 versionCode APK는 설치하지 않습니다."),
       true},
      {"higher version",
       json::array({device("S", "device", "arm64-v8a", installed(40))}),
       {},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_DOWNGRADE_BLOCKED", "같거나 낮은 versionCode APK는 설치하지 않습니다."),
       true},
      {"no matching ABI",
       json::array({device("S", "device", "x86_64, arm64-v8a")}),
       {},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_ABI_UNSUPPORTED", "연결된 기기가 arm64-v8a APK를 지원하지 않습니다."),
       true},
      {"Success with exit code 1",
       json::array({device("S", "device")}),
       {{"installOutput", "Success\n"}, {"installExitCode", 1}},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_INSTALL_FAILED",
               "Android 패키지 매니저가 업데이트 설치를 거절했습니다."),
       true},
      {"failure text with exit code 0",
       json::array({device("S", "device")}),
       {{"installOutput", "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE]\n"}},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_INSTALL_FAILED",
               "Android 패키지 매니저가 업데이트 설치를 거절했습니다."),
       true},
      {"unplugged after the install",
       json::array({device("S", "device")}),
       {{"unplugAfterInstall", true}},
       {{"authenticated", true}, {"actorRole", "director"}},
       "S",
       34,
       refusal("ANDROID_USB_POST_INSTALL_VERIFY_FAILED", "설치 후 앱 버전을 확인하지 못했습니다."),
       true},
  };
  for (const auto& c : cases) {
    // A case written with {} holds a JSON null, which is replaced by an empty object so that the
    // machine file has an object under "adb".
    Bench bench(c.devices, c.behaviour.is_null() ? json::object() : c.behaviour);
    // The role is taken from "actorRole" when that key is present, even if it is null, so a null
    // there is refused despite a "role" of director. With the key absent, "role": "hq" is enough
    // to reach the serial check.
    bench.signed_in_as(c.status);
    auto done = install_android_update(bench.system(), c.serial, kPackageId, c.version);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(*done.error().payload, c.answer) << c.name;
    const auto commands = bench.commands();
    // Counting finds a second stop, which a look at the last command alone would miss.
    const auto stops = std::ranges::count(commands, kStop);
    EXPECT_EQ(stops, c.server_stopped ? 1 : 0) << c.name;
    if (c.server_stopped) {
      EXPECT_EQ(commands.back(), kStop) << c.name;
    } else {
      // The refusals for sign-in, role and serial come before adb is needed, so the log must hold
      // nothing at all.
      EXPECT_TRUE(commands.empty()) << c.name;
    }
  }
}

TEST(AndroidUsb, AFailedHubCallPassesUnchanged) {
  Bench bench(json::array());
  const json bridge_error = {{"code", "DESKTOP_BRIDGE_UNAVAILABLE"},
                             {"managedByDesktopApp", true},
                             {"message", "DESKTOP_BRIDGE_UNAVAILABLE"}};
  // Replaces the bench's own status function with one that fails. It holds bridge_error by
  // reference, which is fine as long as that variable outlives the install call, as it does here.
  bench.system().hub_status = [&] {
    return hub_wire::BridgeResult(fail_with_payload(bridge_error));
  };
  auto done = install_android_update(bench.system(), "S", kPackageId, 34);
  ASSERT_FALSE(done);
  // The whole payload is compared, so adding the data flags of the installer's own refusals would
  // fail the test.
  EXPECT_EQ(*done.error().payload, bridge_error);
}

TEST(AndroidUsb, ReportsTheInstallerAndItsTools) {
  // Being ready depends on the bundled files and not on a phone: the status is ready with no
  // device attached.
  Bench bench(json::array());
  auto status = android_install_status(bench.system());
  ASSERT_TRUE(status) << status.error().payload->dump();
  EXPECT_EQ((*status)["platform"], "windows");
  EXPECT_EQ((*status)["ready"], true);
  EXPECT_EQ((*status)["platformTools"], (json{{"source", "bundled"},
                                              {"version", "Android Debug Bridge version 1.0.41"},
                                              {"licenseNoticePresent", false}}));
  EXPECT_EQ((*status)["installerApk"]["packageId"], kPackageId);
  EXPECT_EQ((*status)["installerApk"]["versionCode"], 34);
  EXPECT_EQ((*status)["installerApk"]["signerSha256Present"], true);
  // A SHA-256 digest has 32 bytes, written as two hex digits each, which makes 64 characters.
  EXPECT_EQ((*status)["installerApk"]["sha256"].get<std::string>().size(), 64u);
  // No lock, no server stop.
  EXPECT_EQ(bench.commands(), (std::vector<List>{{"version"}}));

  // The version query hangs here and is cut off by the time limit. The status must still succeed
  // with an empty version, unlike the device list, which refuses on a time-out.
  Bench silent(json::array(), {{"hang", {"version"}}});
  silent.system().runner.timeouts.query = 300ms;
  auto quiet = android_install_status(silent.system());
  ASSERT_TRUE(quiet);
  EXPECT_EQ((*quiet)["platformTools"]["version"], "");
}

TEST(AndroidUsb, TheStatusLooksForTheBundledFilesThroughItsFileIo) {
  // The tools' file answers a failed look-up; a license notice the folder lacks is answered there.
  struct Lookups : platform::FileIoWrapper {
    using FileIoWrapper::FileIoWrapper;
    // Looks at the last part of the path only. NOTICE.txt is reported as found although the folder
    // has none, adb fails, and other paths go on to the real file system.
    Result<platform::FileStatus> status(const fs::path& path, platform::Links links) override {
      if (path.filename() == "NOTICE.txt") return platform::FileStatus{};
      if (path.stem() == "adb") return fail(platform::kFileInfoFailed, "injected");
      return FileIoWrapper::status(path, links);
    }
  } io(platform::system_file_io());
  Bench bench(json::array());
  // The system keeps only the address, so the wrapper is declared before the bench and lives until
  // the test ends.
  bench.system().file_io = &io;
  auto status = android_install_status(bench.system());
  ASSERT_TRUE(status) << status.error().payload->dump();
  // A failed look-up of adb makes the installer not ready instead of failing the whole status.
  EXPECT_EQ((*status)["ready"], false);
  EXPECT_EQ((*status)["platformTools"]["licenseNoticePresent"], true);
}

TEST(AdbRun, ATimeOutEndsTheToolAndCarriesItsStandardError) {
  // Only the "devices" command hangs, so the server stop that follows can still finish.
  Bench bench(json::array({device("S", "device")}), {{"hang", {"devices"}}});
  bench.system().runner.timeouts.query = 300ms;
  auto listed = list_android_devices(bench.system());
  ASSERT_FALSE(listed);
  // The end of the message is what adb wrote to its standard error before it was ended, so that
  // output must be kept even when the run is cut off.
  EXPECT_EQ(*listed.error().payload,
            refusal("ANDROID_USB_PROCESS_TIMEOUT",
                    "설치 도구가 시간 내 응답하지 않았습니다. adb: devices is not answering\n"));
  // The server is stopped after the failed run as well.
  EXPECT_EQ(bench.commands(), (std::vector<List>{kList, kStop}));
}

TEST(AdbRun, ALongAnswerIsReadWhileTheToolRuns) {
  // About 2 MB of package dump: more than a pipe holds.
  Bench bench(json::array({device("S", "device", "arm64-v8a", installed(12))}),
              {{"dumpsysPaddingLines", 50'000}});
  // If the output were read only after adb exits, adb would block on the full pipe and not exit,
  // and the run would end in a time-out. Finding version 12 shows that the dump was read along the
  // way and understood despite the padding.
  auto inspected = inspect_android_device(bench.system(), "S");
  ASSERT_TRUE(inspected) << inspected.error().payload->dump();
  EXPECT_EQ((*inspected)["installedVersionCode"], 12);
}

TEST(AdbRun, GivesTheOutputOfAFailedRunAndRefusesAMissingTool) {
  Bench bench(json::array());
  const auto adb =
      bench.system().resource_folder.value() / "android-installer/platform-tools/adb.exe";
  // A tool that starts and then fails is not an error at this level: the result carries exit code
  // 1 and the output, and the caller decides what it means. Here the time limit is passed with the
  // call.
  auto ran = run_adb(bench.system().runner, adb, {"no-such-command"}, 5s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_EQ(ran->stdout_text, "");
  // A file that does not exist cannot be started, so there is no exit code to give and the run
  // itself is refused.
  auto missing = run_adb(bench.system().runner, adb.parent_path() / "missing.exe", {"version"}, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().payload,
            refusal("ANDROID_USB_PROCESS_FAILED", "설치 도구를 실행하지 못했습니다."));
}

}  // namespace
}  // namespace qv::android
