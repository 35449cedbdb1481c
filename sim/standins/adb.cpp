// Stand-in for the Android Debug Bridge of the installation's platform tools.
// It answers the command lines the tablet installer uses from the simulated
// machine's `androidDevices` (and its `adb` behaviour section), installs a
// stand-in package by changing that list, and records every command line in
// the machine's event log, so a test sees exactly what the program ran.
//
// A stand-in package ("app.apk") is the line "QV-SIM-APK-1" followed by a JSON
// object {packageId, versionCode, versionName}.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/simulated_machine.h"

namespace {

using qv::common::Json;
using qv::platform::SimulatedMachine;

// The newline belongs to the marker, so a longer first line or a CRLF ending does not match, and
// cutting off the marker's length leaves just the JSON.
constexpr std::string_view kPackageMagic = "QV-SIM-APK-1\n";

// Writes the text unchanged, so callers supply the newline, and hands back the exit code so that a
// caller can refuse and return in one statement.
int refuse(const std::string& text, int code = 1) {
  std::fputs(text.c_str(), stderr);
  return code;
}

// The result points into `document` and is valid only while that document lives unchanged. It is
// null when the list is absent or no serial matches; with duplicate serials the first entry wins.
const Json* find_device(const Json& document, const std::string& serial) {
  auto devices = document.find("androidDevices");
  if (devices == document.end()) return nullptr;
  for (const auto& device : *devices) {
    if (device["serial"] == serial) return &device;
  }
  return nullptr;
}

// The command's name in the machine's `adb.hang` list.
std::string command_name(const std::vector<std::string>& command) {
  if (command.empty()) return "";
  // "shell getprop ..." is named "getprop", so one shell command can hang while the others still
  // answer; a bare "shell" keeps its own name.
  if (command[0] == "shell" && command.size() > 1) return command[1];
  return command[0];
}

// Never returns: `pause` comes back after a handled signal, so the loop waits again, and the
// process has to be ended from outside.
[[noreturn]] void hang(const std::string& name) {
  std::fprintf(stderr, "adb: %s is not answering\n", name.c_str());
  std::fflush(stderr);
  for (;;) ::pause();
}

int list_devices(const Json& document) {
  std::string out = "List of devices attached\n";
  if (auto devices = document.find("androidDevices"); devices != document.end()) {
    for (const auto& device : *devices) {
      out += device["serial"].get<std::string>() + "\t" + device["state"].get<std::string>();
      out += " usb:1-1";
      // Pairs the member name in the machine's document with the key printed, which differ for
      // `transportId` and "transport_id". A member that is not a string is left out of the line.
      for (const auto& [member, key] :
           {std::pair{"product", "product"}, {"model", "model"}, {"transportId", "transport_id"}}) {
        if (device[member].is_string())
          out += std::string(" ") + key + ":" + device[member].get<std::string>();
      }
      out += "\n";
    }
  }
  out += "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

// A device the shell commands and the install may use, or the tool's refusal.
const Json* usable_device(const Json& document, const std::string& serial, int& code) {
  const Json* device = find_device(document, serial);
  if (!device) {
    code = refuse("adb: device '" + serial + "' not found\n");
    return nullptr;
  }
  // Listing shows a device in whatever state it has, but commands need exactly "device". `code` is
  // set only on refusal, so callers may read it only after a null result.
  if ((*device)["state"] != "device") {
    code = refuse("adb: device " + (*device)["state"].get<std::string>() + ".\n");
    return nullptr;
  }
  return device;
}

int dump_package(const Json& document, const Json& device, const std::string& package_id) {
  for (const auto& package : device["packages"]) {
    if (package["packageId"] != package_id) continue;
    std::string out = "Packages:\n  Package [" + package_id + "] (5c1d2e3):\n    userId=10234\n";
    const auto padding =
        document.contains("adb") ? document["adb"].value("dumpsysPaddingLines", 0) : 0;
    // The padding goes in front of the version lines, so a large count pushes them far down the
    // output a reader has to get through.
    for (int i = 0; i < padding; ++i) out += "    permission granted=true padding line\n";
    out += "    versionCode=" + std::to_string(package["versionCode"].get<std::uint64_t>()) +
           " minSdk=26 targetSdk=34\n    versionName=" + package["versionName"].get<std::string>() +
           "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  // An unknown package still ends with 0, so a caller can tell it from an installed one only by
  // the text.
  std::printf("Unable to find package: %s\n", package_id.c_str());
  return 0;
}

// The checks run in a fixed order and the first failure decides the answer: device, scripted
// output, readable file, package format, ABI, downgrade. The machine is changed only after all of
// them pass.
int install(const SimulatedMachine& machine, const std::string& serial, const std::string& apk) {
  const Json& document = machine.document();
  int code = 0;
  const Json* device = usable_device(document, serial, code);
  if (!device) return code;
  std::printf("Performing Streamed Install\n");
  // A scripted answer replaces the whole install: the package file is not opened and the device's
  // packages stay as they were, whatever the text claims.
  if (document.contains("adb") && document["adb"].contains("installOutput")) {
    std::fputs(document["adb"]["installOutput"].get<std::string>().c_str(), stdout);
    return document["adb"].value("installExitCode", 0);
  }
  std::ifstream file(apk, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // The buffer iterators leave the stream's state flags alone, so this test catches a file that
  // could not be opened.
  if (!file.good() && !file.eof()) return refuse("adb: failed to read " + apk + "\n");
  // Stays null when the marker is missing, the JSON does not parse or it is not an object, so all
  // these cases end in the one parse failure below.
  Json package;
  if (bytes.starts_with(kPackageMagic)) {
    auto parsed = qv::common::parse_strict(std::string_view(bytes).substr(kPackageMagic.size()),
                                           {.max_bytes = 1 << 20});
    if (parsed && parsed->is_object()) package = *parsed;
  }
  if (!package.contains("packageId") || !package.contains("versionCode")) {
    return refuse("adb: failed to install " + apk +
                  ": Failure [INSTALL_PARSE_FAILED_NOT_APK: not a package]\n");
  }
  const auto& abis = (*device)["abiList"].get<std::string>();
  if (abis.find("arm64-v8a") == std::string::npos) {
    return refuse("adb: failed to install " + apk +
                  ": Failure [INSTALL_FAILED_NO_MATCHING_ABIS]\n");
  }
  for (const auto& installed : (*device)["packages"]) {
    // Only a strictly higher installed version blocks: 12 over 12 reinstalls, while 11 over 12 is
    // refused.
    if (installed["packageId"] == package["packageId"] &&
        installed["versionCode"].get<std::uint64_t>() >
            package["versionCode"].get<std::uint64_t>()) {
      return refuse("adb: failed to install " + apk +
                    ": Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n");
    }
  }
  const bool unplug =
      document.contains("adb") && document["adb"].value("unplugAfterInstall", false);
  // The edit finds the device again by serial in the document it is handed, because `device`
  // points into the document `machine` holds.
  auto changed =
      qv::platform::update_simulated_machine(machine.file(), [&](Json& doc) -> qv::Result<void> {
        auto& devices = doc["androidDevices"];
        for (auto it = devices.begin(); it != devices.end(); ++it) {
          if ((*it)["serial"] != serial) continue;
          // The device vanishes together with its package list, yet the install still reports
          // success. Returning at once matters, since erasing invalidates the iterator.
          if (unplug) {
            devices.erase(it);
            return {};
          }
          // Copies every other package and appends the new one, so an id appears once after an
          // upgrade or reinstall, at the end of the list.
          Json kept = Json::array();
          for (const auto& p : (*it)["packages"]) {
            if (p["packageId"] != package["packageId"]) kept.push_back(p);
          }
          kept.push_back({{"packageId", package["packageId"]},
                          {"versionCode", package["versionCode"]},
                          {"versionName", package.value("versionName", "")}});
          (*it)["packages"] = std::move(kept);
          return {};
        }
        return {};
      });
  if (!changed) return refuse("adb: " + changed.error().detail + "\n");
  std::printf("Success\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto machine = qv::platform::current_simulated_machine();
  if (!machine) return refuse("adb: " + machine.error().detail + "\n");
  std::vector<std::string> args(argv + 1, argv + argc);
  Json logged = Json::array();
  for (const auto& a : args) logged.push_back(a);
  // Logging comes before any parsing, so hanging, refused and unknown commands are recorded too.
  // If the event cannot be written, the command does not run.
  if (auto done = qv::platform::append_machine_event(
          *machine, {{"source", "adb.exe"}, {"arguments", std::move(logged)}});
      !done) {
    return refuse("adb: " + done.error().detail + "\n");
  }
  std::size_t at = 0;
  // Skips the option and its value, which is otherwise unused. For "-P 5038 -s X devices -l", `at`
  // goes 0, 2, 4 and the command is "devices -l"; "-s" is recognised only after "-P", not before
  // it.
  if (args.size() >= 2 && args[0] == "-P") at = 2;
  std::string serial;
  if (args.size() >= at + 2 && args[at] == "-s") {
    serial = args[at + 1];
    at += 2;
  }
  const std::vector<std::string> command(args.begin() + static_cast<std::ptrdiff_t>(at),
                                         args.end());
  const Json& document = machine->document();
  const std::string name = command_name(command);
  if (auto behaviour = document.find("adb"); behaviour != document.end()) {
    for (const auto& hung : behaviour->value("hang", Json::array())) {
      if (hung == name) hang(name);
    }
  }
  // Commands are compared whole, so "devices" without "-l" falls through to the unknown command
  // refusal.
  if (command == std::vector<std::string>{"devices", "-l"}) return list_devices(document);
  if (command == std::vector<std::string>{"version"}) {
    std::printf("Android Debug Bridge version 1.0.41\nVersion 35.0.2-qv-sim\nInstalled as %s\n",
                argv[0]);
    return 0;
  }
  if (command == std::vector<std::string>{"kill-server"}) return 0;
  if (command.size() == 3 && command[0] == "shell" && command[1] == "getprop" &&
      command[2] == "ro.product.cpu.abilist") {
    int code = 0;
    const Json* device = usable_device(document, serial, code);
    if (!device) return code;
    std::printf("%s\n", (*device)["abiList"].get<std::string>().c_str());
    return 0;
  }
  if (command.size() == 4 && command[0] == "shell" && command[1] == "dumpsys" &&
      command[2] == "package") {
    int code = 0;
    const Json* device = usable_device(document, serial, code);
    if (!device) return code;
    return dump_package(document, *device, command[3]);
  }
  if (command.size() == 3 && command[0] == "install" && command[1] == "-r") {
    return install(*machine, serial, command[2]);
  }
  return refuse("adb: unknown command\n");
}
