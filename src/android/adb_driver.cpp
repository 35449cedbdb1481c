/*
 * Runs the adb tool as a child process under a time limit, builds its argument lists and turns its
 * text answers into JSON or plain values. `inspect_device_with_adb` joins these parts: it lists
 * the devices, asks a ready one for its ABIs and its package dump, and weighs both against the
 * manifest. The parsers keep no state and answer unusable text with nothing or a default, while
 * process failures travel back as error payloads. Nothing here takes `adb_lock()`, so callers must
 * hold it around a whole sequence of runs.
 */
#include "android/adb_driver.h"

#include <algorithm>

#include "common/lossy_text.h"
#include "common/text.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"

namespace qv::android {
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTimeoutMessage = "설치 도구가 시간 내 응답하지 않았습니다.";

std::unexpected<Error> refuse(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_wire::command_error_payload(code, message));
}

// Calls `line` for each line of `text` (ended by LF; a CR before it removed).
// Stops when `line` returns false.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  // A final LF doesn't produce an extra empty line, but empty lines inside the text are passed on:
  // "a\n\nb\n" gives "a", "" and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (current.ends_with('\r')) current.remove_suffix(1);
    if (!line(current)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::mutex& adb_lock() {
  // The static is initialised once even when several threads arrive together. The mutex is not
  // recursive, so a holder must not lock it again.
  static std::mutex lock;
  return lock;
}

Result<AdbOutput> run_adb(const AdbRunner& runner, const fs::path& adb,
                          const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout) {
  platform::LaunchSpec spec;
  spec.program = adb;
  // The port is a global option of adb and has to stand before the subcommand.
  spec.arguments = {"-P", std::string(kAdbServerPort)};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.environment = runner.environment;
  // `adb shell` reads standard input, so an empty source keeps it from consuming or waiting on the
  // program's own.
  spec.stdin_source = platform::InputSource::null;
  spec.stdout_target = platform::OutputTarget::capture(kAdbOutputLimit);
  spec.stderr_target = platform::OutputTarget::capture(kAdbOutputLimit);
  auto child = runner.launcher->start(spec);
  if (!child) return refuse(ANDROID_USB_PROCESS_FAILED, "설치 도구를 실행하지 못했습니다.");
  platform::ChildProcess& process = **child;
  const auto started = Clock::now();
  const auto grace = runner.timeouts.output_grace;
  for (;;) {
    const auto waited = Clock::now() - started;
    if (waited > timeout) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - waited);
    // `left` is cut to whole milliseconds and may be 0; the added one lets the last wait pass the
    // deadline instead of spinning. With a limit of 20000 ms and 19980.4 waited, 19 are left and
    // the wait is 20, less than the default poll of 50.
    auto status =
        process.wait_for(std::min(runner.timeouts.poll, left + std::chrono::milliseconds(1)));
    if (!status) return refuse(ANDROID_USB_PROCESS_FAILED, "설치 도구 상태를 확인하지 못했습니다.");
    // An empty status means that the tool is still running.
    if (!*status) continue;
    auto out = process.captured_stdout(grace);
    auto err = process.captured_stderr(grace);
    // Both streams must be readable for the run to count, although only standard output is handed
    // on. A non-zero exit code is still a result, left for the caller to judge.
    if (!out || !err)
      return refuse(ANDROID_USB_PROCESS_FAILED, "설치 도구 출력을 읽지 못했습니다.");
    return AdbOutput{common::utf8_lossy(out->bytes), (*status)->code_or_signal()};
  }
  (void)process.kill();
  // The killed process is waited for before its error stream is read. If either step fails, the
  // answer is still the time-out code, just without the tool's own text.
  if (!process.wait()) return refuse(ANDROID_USB_PROCESS_TIMEOUT, kTimeoutMessage);
  auto err = process.captured_stderr(grace);
  if (!err) return refuse(ANDROID_USB_PROCESS_TIMEOUT, kTimeoutMessage);
  return refuse(ANDROID_USB_PROCESS_TIMEOUT,
                std::string(kTimeoutMessage) + " " + common::utf8_lossy(err->bytes));
}

std::vector<std::string> adb_device_list_arguments() { return {"devices", "-l"}; }

std::vector<std::string> adb_abi_query_arguments(std::string_view serial) {
  return {"-s", std::string(serial), "shell", "getprop", "ro.product.cpu.abilist"};
}

std::vector<std::string> adb_package_query_arguments(std::string_view serial,
                                                     std::string_view package_id) {
  return {"-s", std::string(serial), "shell", "dumpsys", "package", std::string(package_id)};
}

std::vector<std::string> adb_version_arguments() { return {"version"}; }

std::vector<std::string> adb_install_arguments(std::string_view serial, const fs::path& apk) {
  // With -r an app that is already installed is replaced and keeps its data.
  return {"-s", std::string(serial), "install", "-r", common::utf8_lossy(apk.string())};
}

std::vector<std::string> adb_server_stop_arguments() { return {"kill-server"}; }

std::optional<json> parse_adb_device_line(std::string_view line) {
  const std::string_view trimmed = common::trim_white_space(line);
  // For example, "R5 device product:a model:b transport_id:3" gives serial "R5", state "device",
  // product "a", model "b" and transport "3", which stays text.
  if (trimmed.empty() || trimmed.front() == '*') return std::nullopt;
  hub_wire::WhiteSpaceWords words{trimmed};
  const auto serial = hub_wire::split_next_token(words);
  if (!serial) return std::nullopt;
  // A line that holds only a serial gets the state "unknown", so the inspection won't treat that
  // device as ready.
  const auto state = hub_wire::split_next_token(words);
  json device = {{"serial", std::string(*serial)},
                 {"state", state ? std::string(*state) : std::string("unknown")},
                 {"model", nullptr},
                 {"product", nullptr},
                 {"transportId", nullptr}};
  while (auto word = hub_wire::split_next_token(words)) {
    // The split is at the first colon, so a value may contain further ones. Words without a colon
    // and unknown keys are skipped, and a repeated key keeps its last value.
    const auto colon = word->find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = word->substr(0, colon);
    const std::string value(word->substr(colon + 1));
    if (key == "model") {
      device["model"] = value;
    } else if (key == "product") {
      device["product"] = value;
    } else if (key == "transport_id") {
      device["transportId"] = value;
    }
  }
  return device;
}

json parse_adb_device_list(std::string_view output) {
  json devices = json::array();
  // The header is recognised by its position alone; its wording isn't checked.
  bool header = true;
  for_each_line(output, [&](std::string_view line) {
    if (header) {
      header = false;
    } else if (auto device = parse_adb_device_line(line)) {
      devices.push_back(std::move(*device));
    }
    return true;
  });
  return devices;
}

std::vector<std::string> parse_abi_list(std::string_view output) {
  // Only the outer white space is removed. "arm64-v8a,armeabi-v7a" gives two names, and empty
  // output gives a list with one empty name, not an empty list.
  std::string_view rest = common::trim_white_space(output);
  std::vector<std::string> abis;
  for (;;) {
    const auto comma = rest.find(',');
    abis.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) return abis;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::uint64_t> parse_installed_version_code(std::string_view output) {
  // The first usable number wins: "versionCode=42 minSdk=26" gives 42, because the digits end at
  // the space.
  constexpr std::string_view kMarker = "versionCode=";
  std::optional<std::uint64_t> found;
  for_each_line(output, [&](std::string_view line) {
    if (const auto at = line.find(kMarker); at != std::string_view::npos) {
      std::string_view digits = line.substr(at + kMarker.size());
      std::size_t count = 0;
      while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9') ++count;
      if (count > 0) {
        // A number too large for 64 bits, like a marker without digits, doesn't end the search;
        // later lines are still tried.
        if (auto number = common::parse_decimal<std::uint64_t>(digits.substr(0, count))) {
          found = number;
          return false;
        }
      }
    }
    // The tool's message that the package is absent ends the scan, and the result stays empty.
    return line.find("Unable to find package") == std::string_view::npos;
  });
  return found;
}

Result<json> inspect_device_with_adb(const AdbRunner& runner, const AndroidUsbResources& resources,
                                     const AndroidPackageManifest& manifest,
                                     std::string_view serial) {
  const auto& timeouts = runner.timeouts;
  auto listed = run_adb(runner, resources.adb, adb_device_list_arguments(), timeouts.query);
  if (!listed) return std::unexpected(listed.error());
  // This value remains when the serial isn't in the list, so an unplugged device is reported as a
  // state, not as an error.
  std::string state = "missing";
  for (const auto& device : parse_adb_device_list(listed->stdout_text)) {
    if (device["serial"] == serial) {
      state = device["state"].get<std::string>();
      break;
    }
  }
  // Only a device in the state "device" can answer shell commands. For others a shorter object is
  // returned without version or ABI members, and "packageIdMatches" is null because nothing was
  // asked.
  if (state != "device") {
    return json{{"serial", serial},
                {"deviceState", state},
                {"installed", false},
                {"packageIdMatches", nullptr},
                {"signerMatches", nullptr},
                {"signerPrecheckComplete", false},
                {"upgradeAllowed", false},
                {"syntheticDataOnly", true},
                {"realCustomerDataAllowed", false}};
  }
  auto abi = run_adb(runner, resources.adb, adb_abi_query_arguments(serial), timeouts.query);
  if (!abi) return std::unexpected(abi.error());
  const auto device_abis = parse_abi_list(abi->stdout_text);
  // One shared ABI is enough; the order in which the device lists its ABIs plays no part.
  const bool abi_compatible = std::ranges::any_of(device_abis, [&](const std::string& name) {
    return std::ranges::find(manifest.abi, name) != manifest.abi.end();
  });
  auto package = run_adb(runner, resources.adb,
                         adb_package_query_arguments(serial, manifest.package_id), timeouts.query);
  if (!package) return std::unexpected(package.error());
  const auto installed_version = parse_installed_version_code(package->stdout_text);
  // Whether the package is installed is inferred solely from a version code being found in the
  // dump.
  const bool installed = installed_version.has_value();
  // An absent package counts as matching, since otherwise a first installation would be ruled out
  // below.
  const bool package_id_matches =
      !installed || package->stdout_text.find(manifest.package_id) != std::string::npos;
  // The candidate must be strictly newer: 41 installed and 42 offered passes, 42 and 42 doesn't.
  // An absent package counts as version 0, so any candidate from 1 upwards passes that test.
  const bool upgrade_allowed =
      package_id_matches && abi_compatible && installed_version.value_or(0) < manifest.version_code;
  // No signature is read during the inspection, so "signerMatches" is null and both precheck
  // members are false even when the upgrade is allowed. The note leaves the signer check to the
  // package manager during `install -r`.
  return json{
      {"serial", serial},
      {"deviceState", "device"},
      {"installed", installed},
      {"packageIdMatches", package_id_matches},
      {"installedVersionCode", installed ? json(*installed_version) : json(nullptr)},
      {"candidateVersionCode", manifest.version_code},
      {"candidatePackageId", manifest.package_id},
      {"abiCompatible", abi_compatible},
      {"deviceAbis", device_abis},
      {"candidateAbi", manifest.abi},
      {"signerMatches", nullptr},
      {"signerPrecheckComplete", false},
      {"precheckComplete", false},
      {"upgradeAllowed", upgrade_allowed},
      {"note",
       "USB 사전 서명 비교가 불완전하면 Android package manager install -r가 동일 signer를 최종 "
       "강제합니다."},
      {"syntheticDataOnly", true},
      {"realCustomerDataAllowed", false},
  };
}

}  // namespace qv::android
