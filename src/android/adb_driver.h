// The Android Debug Bridge of the installation's resources: one run with a
// time-out (its own background server on port 5038, never the usual 5037), the
// fixed command lines, the readers of its answers and the inspection of one
// device against the checked package.
//
// A run's standard output and standard error are read while it runs, so a long
// answer (a package dump) never fills a pipe and stalls the tool until its
// time-out. Runs are blocking and belong on the blocking pool; callers that
// drive the tool serialise their runs with `adb_lock()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/android_package.h"
#include "common/error.h"
#include "platform/process.h"

namespace qv::android {

inline constexpr std::string_view ANDROID_USB_PROCESS_FAILED = "ANDROID_USB_PROCESS_FAILED";
inline constexpr std::string_view ANDROID_USB_PROCESS_TIMEOUT = "ANDROID_USB_PROCESS_TIMEOUT";

inline constexpr std::string_view kAdbServerPort = "5038";

// Bytes of one stream kept from a run; a package dump is far smaller.
inline constexpr std::size_t kAdbOutputLimit = 8 << 20;

struct AdbOutput {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  int exit_code = 0;
};

struct AdbTimeouts {
  std::chrono::milliseconds query{20'000};        // device list, ABI, package, version
  std::chrono::milliseconds install{120'000};     // install
  std::chrono::milliseconds server_stop{5'000};   // kill-server
  std::chrono::milliseconds poll{50};             // between questions whether it ended
  std::chrono::milliseconds output_grace{1'000};  // for the streams after the end
};

// How runs are started: the launcher and the edits to the program's
// environment that every run gets.
struct AdbRunner {
  platform::ProcessLauncher* launcher = &platform::system_process_launcher();
  std::vector<platform::EnvironmentEdit> environment;
  AdbTimeouts timeouts;
};

// The one lock of the tool. It carries no data, so a holder that failed
// leaves nothing behind: the next holder takes it as if nothing happened.
std::mutex& adb_lock();

// Runs `adb -P 5038 <arguments>`. The exit code is not looked at.
// Errors: ANDROID_USB_PROCESS_FAILED, ANDROID_USB_PROCESS_TIMEOUT (the message
// then ends with the tool's standard error).
Result<AdbOutput> run_adb(const AdbRunner& runner, const std::filesystem::path& adb,
                          const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout);

// The command lines after "-P 5038".
std::vector<std::string> adb_device_list_arguments();
std::vector<std::string> adb_abi_query_arguments(std::string_view serial);
std::vector<std::string> adb_package_query_arguments(std::string_view serial,
                                                     std::string_view package_id);
std::vector<std::string> adb_version_arguments();
std::vector<std::string> adb_install_arguments(std::string_view serial,
                                               const std::filesystem::path& apk);
std::vector<std::string> adb_server_stop_arguments();

// One line of the device list: {serial, state, model, product, transportId};
// nothing for a blank line or one of the tool's "*" messages.
std::optional<nlohmann::json> parse_adb_device_line(std::string_view line);
// Every line after the first (the header) that names a device, in order.
nlohmann::json parse_adb_device_list(std::string_view output);
std::vector<std::string> parse_abi_list(std::string_view output);
std::optional<std::uint64_t> parse_installed_version_code(std::string_view output);

// The inspection object of `serial` against the checked package. The caller
// checked the serial and holds `adb_lock()`. A failed run answers as it came.
Result<nlohmann::json> inspect_device_with_adb(const AdbRunner& runner,
                                               const AndroidUsbResources& resources,
                                               const AndroidPackageManifest& manifest,
                                               std::string_view serial);

}  // namespace qv::android
