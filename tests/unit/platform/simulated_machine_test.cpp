/*
 * Checks a simulated Windows machine that is described by a JSON file: strict loading, typed views
 * over the document, concurrent updates and the event log. Most cases take the valid document from
 * small_machine, change one member, write it into the test's own temporary folder through the
 * fixture and load it again, so relative folders in the document resolve beside the written file.
 * Failures are told apart by code: content that breaks a rule gives one, a file that is not there
 * gives another. The environment case changes process-wide state and puts the old value back at
 * its end.
 */
#include "platform/simulated_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a load that follows sees the whole text. Opening truncates, so a second write replaces
// the first.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A small valid machine, built in the test so each case changes one thing.
Json small_machine() {
  // Several values matter to the cases below. The luid 18446744073709551615 is the largest
  // unsigned 64-bit number. The second volume is mounted inside the first one's folder, so lookups
  // have two candidates. The Hotspot adapter is written as "up" with an address while
  // mobileHotspot is "off", so its reported state has to be derived rather than copied.
  return Json::parse(R"({
    "schema": "QV-SIMULATED-MACHINE-1",
    "windowsFolder": "win",
    "eventLog": "events.jsonl",
    "elevation": {"consent": "refuse"},
    "volumes": [
      {"driveLetter": "C", "mountFolder": "c", "volumeId": "\\\\?\\Volume{0000000a-0000-0000-0000-000000000001}\\",
       "persistentId": "", "fileSystem": "NTFS", "driveType": 3,
       "bitLocker": {"conversion": 0, "protection": 0, "locked": false}},
      {"driveLetter": null, "mountFolder": "c/mnt/usb", "volumeId": "\\\\?\\Volume{0000000B-0000-0000-0000-000000000002}\\",
       "persistentId": "{B}", "fileSystem": "exFAT", "driveType": 2, "bitLocker": null}
    ],
    "networkAdapters": [
      {"friendlyName": "Ethernet", "description": "NIC", "luid": 18446744073709551615,
       "interfaceIndex": 3, "ifType": 6, "metric": 10, "operStatus": "up",
       "physicalAddress": "00-11-22-33-44-55", "hardwareInterface": true,
       "ipv4": [{"address": "10.1.2.3", "prefixLength": 8, "dadState": "preferred"}],
       "gateways": ["10.0.0.1"], "networkCategory": "Private"},
      {"friendlyName": "Hotspot", "description": "Wi-Fi Direct", "luid": 9, "interfaceIndex": 4,
       "ifType": 71, "metric": 25, "operStatus": "up", "physicalAddress": null,
       "hardwareInterface": false, "interfaceRowAvailable": false,
       "ipv4": [{"address": "192.168.137.1", "prefixLength": 24, "dadState": "preferred"}],
       "gateways": [], "networkCategory": "Private", "hostedNetwork": true}
    ],
    "mobileHotspot": {"internetProfile": true, "capability": 0, "operationalState": "off",
      "clientCount": 0, "maxClientCount": 8,
      "accessPoint": {"ssid": "", "passphrase": "", "authenticationKind": "wpa2", "band": "auto", "wpa2Supported": true},
      "idleTimeoutEnabled": true, "failingCalls": {"StartTetheringAsync": "0x80070005"}},
    "uninstallRegistration": {"installLocation": "\"/opt/qv\"", "mainBinaryName": "quorvane-charting-demo.exe"}
  })");
}

// GoogleTest builds a new fixture object for each test, so every test has its own temp_ and no
// machine file or event log carries over from another test.
class SimulatedMachineTest : public ::testing::Test {
 protected:
  // The name is fixed, so a second call within one test replaces the earlier document.
  fs::path write(const Json& document) {
    fs::path file = temp_.path() / "machine.json";
    write_text(file, document.dump(2));
    return file;
  }
  test::TempFolder temp_{"sim"};
};

TEST_F(SimulatedMachineTest, CommittedDefaultMachineLoads) {
  // Loads the machine file kept in the source tree, so an edit there that breaks the schema fails
  // here rather than in a program that uses it.
  auto machine = load_simulated_machine(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json");
  // Must stop the test on failure, because the lines below read through the result.
  ASSERT_TRUE(machine.has_value()) << machine.error().detail;
  EXPECT_EQ(machine->system_folder(), fs::path(QV_SOURCE_DIR) / "sim" / "windows" / "System32");
  EXPECT_FALSE(machine->volumes().empty());
  EXPECT_FALSE(machine->network_adapters().empty());
}

TEST_F(SimulatedMachineTest, TypedViewsReadTheDocument) {
  auto machine = load_simulated_machine(write(small_machine()));
  ASSERT_TRUE(machine.has_value()) << machine.error().detail;
  // "win" is relative in the document and resolves against the folder that holds machine.json, not
  // against the working directory.
  EXPECT_EQ(machine->windows_folder(), temp_.path() / "win");
  EXPECT_EQ(machine->system_folder(), temp_.path() / "win" / "System32");
  EXPECT_EQ(machine->event_log(), temp_.path() / "events.jsonl");
  EXPECT_EQ(machine->elevation_consent(), ElevationConsent::refuse);

  auto volumes = machine->volumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].drive_letter, 'C');
  EXPECT_EQ(volumes[0].mount_folder, temp_.path() / "c");
  // A bitLocker object full of zeros still counts as present; only the null of the second volume
  // reads as absent.
  EXPECT_TRUE(volumes[0].bitlocker.has_value());
  EXPECT_FALSE(volumes[1].drive_letter.has_value());
  EXPECT_FALSE(volumes[1].bitlocker.has_value());
  EXPECT_EQ(volumes[1].drive_type, kDriveRemovable);

  auto adapters = machine->network_adapters();
  ASSERT_EQ(adapters.size(), 2u);
  // Shows that the full unsigned range survives: a double would round this to 2^64, and a signed
  // 64-bit integer cannot hold it.
  EXPECT_EQ(adapters[0].luid, 18446744073709551615ull);
  EXPECT_EQ(adapters[0].gateways.at(0), *Ipv4Address::parse("10.0.0.1"));
  EXPECT_EQ(adapters[0].ipv4.at(0).dad_state, "preferred");
  // The first adapter does not mention interfaceRowAvailable, so this is the default; the second
  // one sets it to false.
  EXPECT_TRUE(adapters[0].interface_row_available);
  EXPECT_FALSE(adapters[1].interface_row_available);
  EXPECT_FALSE(adapters[1].physical_address.has_value());
  // The hotspot is off: its adapter is down and carries no address.
  EXPECT_EQ(adapters[1].oper_status, "down");
  EXPECT_TRUE(adapters[1].ipv4.empty());

  auto registration = machine->uninstall_registration();
  ASSERT_TRUE(registration.has_value());
  // The quotation marks belong to the stored text and must come through; the view does not strip
  // them.
  EXPECT_EQ(registration->install_location, "\"/opt/qv\"");
  EXPECT_FALSE(machine->adapter_query_error().has_value());
}

// Counterpart of the hotspot check above: only operationalState changes, and the state and address
// written in the document now show through.
TEST_F(SimulatedMachineTest, HostedAdapterCarriesItsAddressWhileTheHotspotIsOn) {
  Json doc = small_machine();
  doc["mobileHotspot"]["operationalState"] = "on";
  auto adapters = load_simulated_machine(write(doc))->network_adapters();
  EXPECT_EQ(adapters[1].oper_status, "up");
  ASSERT_EQ(adapters[1].ipv4.size(), 1u);
  EXPECT_EQ(adapters[1].ipv4[0].address.to_string(), "192.168.137.1");
}

// Each row breaks one rule in a fresh copy of a valid document, so the refusal can only come from
// that change, and the error detail has to name the place.
TEST_F(SimulatedMachineTest, StrictReadingRefusesWhatTheSchemaDoesNotAllow) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* where;  // expected in the error detail
  };
  // Many rows sit right beside an accepted value: prefix length 33 is one above the IPv4 limit of
  // 32, and 256 is one above the largest octet. 3.0 equals 3 but is written to the file with its
  // fraction, so it is refused as an integer. "Up" and "c" differ from allowed values only in
  // letter case, and the HRESULT only lacks its 0x.
  const Case cases[] = {
      {"unknown root member", [](Json& d) { d["colour"] = "blue"; }, "$.colour"},
      {"unknown nested member", [](Json& d) { d["volumes"][0]["label"] = "x"; },
       "$.volumes[0].label"},
      {"missing required", [](Json& d) { d["volumes"][0].erase("fileSystem"); },
       "$.volumes[0].fileSystem"},
      {"missing windows folder", [](Json& d) { d.erase("windowsFolder"); }, "$.windowsFolder"},
      {"wrong schema", [](Json& d) { d["schema"] = "QV-SIMULATED-MACHINE-2"; }, "$.schema"},
      {"string for number", [](Json& d) { d["volumes"][0]["driveType"] = "3"; },
       "$.volumes[0].driveType"},
      {"fraction for integer", [](Json& d) { d["volumes"][0]["driveType"] = 3.0; },
       "$.volumes[0].driveType"},
      {"negative", [](Json& d) { d["networkAdapters"][0]["metric"] = -1; },
       "$.networkAdapters[0].metric"},
      {"out of range", [](Json& d) { d["networkAdapters"][0]["ipv4"][0]["prefixLength"] = 33; },
       "prefixLength"},
      {"number for boolean", [](Json& d) { d["volumes"][0]["bitLocker"]["locked"] = 0; }, "locked"},
      {"null not allowed", [](Json& d) { d["networkAdapters"][0]["gateways"] = nullptr; },
       "gateways"},
      {"bad choice", [](Json& d) { d["networkAdapters"][0]["operStatus"] = "Up"; }, "operStatus"},
      {"bad consent", [](Json& d) { d["elevation"]["consent"] = "maybe"; }, "consent"},
      {"bad address", [](Json& d) { d["networkAdapters"][0]["gateways"][0] = "10.0.0.256"; },
       "gateways[0]"},
      {"bad volume id", [](Json& d) { d["volumes"][0]["volumeId"] = "C:\\"; }, "volumeId"},
      {"bad drive letter", [](Json& d) { d["volumes"][0]["driveLetter"] = "c"; }, "driveLetter"},
      {"bad hresult",
       [](Json& d) { d["mobileHotspot"]["failingCalls"]["StartTetheringAsync"] = "80070005"; },
       "StartTetheringAsync"},
      {"unknown failing call",
       [](Json& d) { d["mobileHotspot"]["failingCalls"]["Launch"] = "0x1"; }, "Launch"},
      {"object for array", [](Json& d) { d["volumes"] = Json::object(); }, "$.volumes"},
      {"drive letter twice", [](Json& d) { d["volumes"][1]["driveLetter"] = "C"; },
       "$.volumes[1].driveLetter"},
      {"volume id twice (case aside)",
       [](Json& d) {
         // This is the first volume's id with A in place of a, so the duplicate check has to
         // ignore letter case. The error names the later of the two volumes, index 1.
         d["volumes"][1]["volumeId"] = "\\\\?\\Volume{0000000A-0000-0000-0000-000000000001}\\";
       },
       "$.volumes[1].volumeId"},
  };
  for (const Case& c : cases) {
    Json doc = small_machine();
    c.change(doc);
    auto machine = load_simulated_machine(write(doc));
    ASSERT_FALSE(machine.has_value()) << c.name;
    EXPECT_EQ(machine.error().code, kSimulatedMachineInvalid) << c.name;
    // A substring search, so a row may give the full path, such as $.volumes[0].label, or just the
    // member's name.
    EXPECT_NE(machine.error().detail.find(c.where), std::string::npos)
        << c.name << ": " << machine.error().detail;
  }
}

TEST_F(SimulatedMachineTest, RefusesBadTextAndMissingFiles) {
  fs::path file = temp_.path() / "machine.json";
  std::string valid = small_machine().dump();
  // In order: a UTF-8 byte order mark before a valid document, one member given twice, text after
  // the end of the document, and an empty file. A lenient JSON parser could accept the first two,
  // so they show that the loader is stricter.
  for (const std::string& text :
       {std::string("\xEF\xBB\xBF") + valid,
        std::string(
            R"({"schema": "QV-SIMULATED-MACHINE-1", "windowsFolder": "a", "windowsFolder": "b"})"),
        valid + " x", std::string("")}) {
    write_text(file, text);
    auto machine = load_simulated_machine(file);
    ASSERT_FALSE(machine.has_value());
    EXPECT_EQ(machine.error().code, kSimulatedMachineInvalid) << text.substr(0, 40);
  }
  // A missing file has its own code, so a caller can tell "no machine here" from "the machine is
  // broken".
  auto missing = load_simulated_machine(temp_.path() / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, kSimulatedMachineUnavailable);
}

TEST_F(SimulatedMachineTest, VolumeForPathTakesTheDeepestMountFolder) {
  auto machine = load_simulated_machine(write(small_machine()));
  ASSERT_TRUE(machine.has_value());
  // Only these folders exist on disk. Users, usbx, other and elsewhere do not, so the lookup also
  // has to answer for paths that have not been created.
  fs::create_directories(temp_.path() / "c" / "mnt" / "usb" / "data");
  struct Case {
    fs::path path;
    std::optional<std::string> file_system;
  };
  // Matching goes by whole path components: usbx begins with the letters of usb but belongs to the
  // outer NTFS volume. The ".." is resolved first, so usb/../other means mnt/other and is NTFS
  // too; matching the raw text would give exFAT. A path outside both mount folders, or a relative
  // one, has no volume.
  for (const Case& c :
       {Case{temp_.path() / "c", "NTFS"}, Case{temp_.path() / "c" / "Users" / "x", "NTFS"},
        Case{temp_.path() / "c" / "mnt" / "usb", "exFAT"},
        Case{temp_.path() / "c" / "mnt" / "usb" / "data" / "file.json", "exFAT"},
        Case{temp_.path() / "c" / "mnt" / "usbx", "NTFS"},
        Case{temp_.path() / "c" / "mnt" / "usb" / ".." / "other", "NTFS"},
        Case{temp_.path() / "elsewhere", std::nullopt}, Case{"relative/path", std::nullopt}}) {
    auto volume = machine->volume_for_path(c.path);
    EXPECT_EQ(volume ? std::optional(volume->file_system) : std::nullopt, c.file_system) << c.path;
  }
}

// Four threads add 1 ten times each, so the count must end at 4 x 10 = 40. If two updates read the
// same old value, one increment would be lost and the total would fall short.
TEST_F(SimulatedMachineTest, UpdatesAreAtomicAndSerialised) {
  fs::path file = write(small_machine());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // The callback edits the parsed document in place; returning success asks for it to be
        // written back. The read, the callback and the write must therefore form one exclusive
        // step.
        auto ok = update_simulated_machine(file, [](Json& d) -> Result<void> {
          auto& count = d["mobileHotspot"]["clientCount"];
          count = count.get<int>() + 1;
          return {};
        });
        EXPECT_TRUE(ok.has_value());
      }
    });
  }
  // All threads must end before the final read; destroying a thread that is still joinable would
  // also terminate the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_simulated_machine(file)->document()["mobileHotspot"]["clientCount"], 40);
}

// An update can be refused in two ways: the callback succeeds but leaves an invalid document, or
// the callback itself fails. Neither may touch the file.
TEST_F(SimulatedMachineTest, RefusedUpdateLeavesTheFileAsItWas) {
  fs::path file = write(small_machine());
  std::stringstream before;
  before << std::ifstream(file).rdbuf();
  // The callback reports success here, so the refusal shows that the changed document is checked
  // again before it is written.
  auto invalid_result = update_simulated_machine(file, [](Json& d) -> Result<void> {
    d["volumes"][0]["driveType"] = "fixed";
    return {};
  });
  ASSERT_FALSE(invalid_result.has_value());
  EXPECT_EQ(invalid_result.error().code, kSimulatedMachineInvalid);
  auto refused =
      update_simulated_machine(file, [](Json&) -> Result<void> { return fail("SOME_FAILURE"); });
  ASSERT_FALSE(refused.has_value());
  // The callback's own error reaches the caller unchanged.
  EXPECT_EQ(refused.error().code, "SOME_FAILURE");
  std::stringstream after;
  after << std::ifstream(file).rdbuf();
  // Compares the text rather than the parsed values, so even a rewrite that only changed the
  // layout would show.
  EXPECT_EQ(before.str(), after.str());
}

TEST_F(SimulatedMachineTest, EventLogKeepsEventsInOrder) {
  auto machine = load_simulated_machine(write(small_machine()));
  ASSERT_TRUE(machine.has_value());
  // Nothing has been appended yet; a log without events reads as an empty list, not as an error.
  ASSERT_TRUE(read_machine_events(*machine)->empty());
  ASSERT_TRUE(append_machine_event(*machine, {{"source", "a"}}).has_value());
  ASSERT_TRUE(append_machine_event(*machine, {{"source", "b"}, {"n", 2}}).has_value());
  auto events = read_machine_events(*machine);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0]["source"], "a");
  EXPECT_EQ((*events)[1]["n"], 2);
  // The test never sets "at"; appending adds it to the event as an integer.
  EXPECT_TRUE((*events)[1]["at"].is_number_integer());
}

TEST_F(SimulatedMachineTest, PathComesFromTheEnvironmentElseBesideTheProgram) {
  // The variable belongs to the whole process, so its old value, or its absence, is kept for the
  // tests that run later.
  const auto old = environment_variable("QV_SIMULATED_MACHINE");
  ASSERT_TRUE(set_environment_variable("QV_SIMULATED_MACHINE", "/x/machine.json").has_value());
  // No such file is needed: the path is returned as given, without a look at the disk.
  EXPECT_EQ(*simulated_machine_path(), "/x/machine.json");
  ASSERT_TRUE(set_environment_variable("QV_SIMULATED_MACHINE", std::nullopt).has_value());
  auto path = simulated_machine_path();
  ASSERT_TRUE(path.has_value());
  // Only the last two parts, sim/machine.json, are checked, because the folder before them depends
  // on where the test program was built.
  EXPECT_EQ(path->filename(), "machine.json");
  EXPECT_EQ(path->parent_path().filename(), "sim");
  (void)set_environment_variable("QV_SIMULATED_MACHINE", old);
}

}  // namespace
}  // namespace qv::platform
