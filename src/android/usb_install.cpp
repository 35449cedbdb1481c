/*
 * Runs the USB installer's operations by driving adb and turning its output into JSON. Listing,
 * inspecting and installing each locate the resources, open an AdbSession that holds the shared
 * lock, and then run their adb commands one after another. The status report runs a single version
 * query without a session. Installing adds gates before the change and an inspection after it, and
 * is the one operation that can leave the adb server running.
 */
#include "android/usb_install.h"

#include "common/json.h"
#include "common/text.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::android {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::unexpected<Error> refuse(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_wire::command_error_payload(code, message));
}

bool names_something(platform::FileIo& io, const fs::path& path) {
  return io.status(path, platform::Links::follow).has_value();
}

// Holds the tool's lock for one operation. Unless `keep_server` was called,
// the end of the operation stops the tool's server before the lock is
// released, whatever the result; the stop's own outcome never counts.
class AdbSession {
 public:
  // Keeps references to both arguments, so they must outlive the session. Callers declare their
  // resources before it, which means the session is destroyed first. The constructor waits until
  // another session has released the lock, and a thread must not open a second one while it holds
  // the first.
  AdbSession(const AdbRunner& runner, const AndroidUsbResources& resources)
      : runner_(runner), resources_(resources), lock_(adb_lock()) {}
  AdbSession(const AdbSession&) = delete;
  AdbSession& operator=(const AdbSession&) = delete;
  // The destructor's body runs before the members are destroyed, so the stop command still has
  // lock_. Early returns rely on this: each refusal after the session is opened stops the server
  // without code of its own.
  ~AdbSession() {
    if (stop_server_) {
      (void)run_adb(runner_, resources_.adb, adb_server_stop_arguments(),
                    runner_.timeouts.server_stop);
    }
  }
  void keep_server() { stop_server_ = false; }

 private:
  const AdbRunner& runner_;
  const AndroidUsbResources& resources_;
  std::lock_guard<std::mutex> lock_;
  bool stop_server_ = true;
};

// Puts the plain test of is_valid_serial into a refusal the operations can return.
Result<void> check_serial(std::string_view serial) {
  if (!is_valid_serial(serial)) {
    return refuse(ANDROID_USB_SERIAL_INVALID, "Android 기기 serial 형식이 올바르지 않습니다.");
  }
  return {};
}

// A version code member read as the install counts it: 0 unless a
// non-negative integer.
std::uint64_t counted_version(const json& inspection) {
  auto it = inspection.find("installedVersionCode");
  if (it == inspection.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A JSON number may be stored as signed even when it is not negative, so both forms are
  // accepted: 7 counts as 7 either way, while -1, 7.5 and "7" count as 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;
}

}  // namespace

// The serial becomes an adb argument, so only ASCII letters, digits and four punctuation marks
// pass. 128 characters are accepted, 129 are not, and a space or a slash anywhere refuses the
// whole text.
bool is_valid_serial(std::string_view serial) {
  if (serial.empty() || serial.size() > 128) return false;
  for (const char c : serial) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Asks the hub afresh on each call, so a changed login or role counts at once. A failed status
// request returns its own error, distinct from a user who is not signed in.
Result<void> require_android_install_role(const AndroidUsbSystem& system) {
  auto status = system.hub_status();
  if (!status) return std::unexpected(status.error());
  const json& result = *status;
  const json* authenticated =
      result.is_object() ? common::find_member(result, "authenticated") : nullptr;
  // Only a boolean true passes; a missing member, a text "true" or a reply that is not an object
  // all count as not signed in. Past this point `result` is known to be an object, which the
  // lookups below rely on.
  if (!authenticated || !authenticated->is_boolean() || !authenticated->get<bool>()) {
    return refuse(hub_wire::AUTH_REQUIRED,
                  "Android USB 설치는 PC 허브에 로그인한 뒤 실행할 수 있습니다.");
  }
  const json* role = common::find_member(result, "actorRole");
  // "role" is consulted only when "actorRole" is not found. An "actorRole" with some other text is
  // refused even if "role" says "director".
  if (!role) role = common::find_member(result, "role");
  if (!role || !role->is_string() || (*role != "hq" && *role != "director")) {
    return refuse(hub_wire::ROLE_NOT_ALLOWED,
                  "Android USB 설치는 실장·원장 권한에서만 실행할 수 있습니다.");
  }
  return {};
}

// Expects a manifest that check_resource_apk has passed: the two closing flags are fixed values
// that match its contract, not copies. The signer digest is reported only as present or not.
json installer_apk_summary(const AndroidPackageManifest& manifest) {
  return json{{"packageId", manifest.package_id},
              {"versionName", manifest.version_name},
              {"versionCode", manifest.version_code},
              {"bytes", manifest.bytes},
              {"sha256", manifest.sha256},
              {"signerSha256Present", !manifest.signer_sha256.empty()},
              {"abi", manifest.abi},
              {"fileName", manifest.file_name},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

// Needs no package check, since listing uses adb alone.
Result<json> list_android_devices(const AndroidUsbSystem& system) {
  auto resources = locate_android_resources(system.resource_folder);
  if (!resources) return std::unexpected(resources.error());
  AdbSession session(system.runner, *resources);
  auto listed = run_adb(system.runner, resources->adb, adb_device_list_arguments(),
                        system.runner.timeouts.query);
  if (!listed) return std::unexpected(listed.error());
  json devices = parse_adb_device_list(listed->stdout_text);
  bool requires_phone_action = false;
  for (const auto& device : devices) {
    // One device in any state other than "device", for example "unauthorized", sets the flag for
    // the whole list. An empty list leaves it false.
    if (device["state"] != "device") requires_phone_action = true;
  }
  return json{{"devices", std::move(devices)},
              {"requiresPhoneAction", requires_phone_action},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

Result<json> inspect_android_device(const AndroidUsbSystem& system, std::string_view serial) {
  // The serial is tested first, so a malformed one is refused without waiting for the lock.
  if (auto valid = check_serial(serial); !valid) return std::unexpected(valid.error());
  auto resources = locate_android_resources(system.resource_folder);
  if (!resources) return std::unexpected(resources.error());
  AdbSession session(system.runner, *resources);
  // Checked inside the session, so the lock is held from the package check to the end of the
  // inspection, and a refused package still ends with the server stop.
  auto manifest = check_resource_apk(*resources);
  if (!manifest) return std::unexpected(manifest.error());
  return inspect_device_with_adb(system.runner, *resources, *manifest, serial);
}

Result<json> android_install_status(const AndroidUsbSystem& system) {
  auto resources = locate_android_resources(system.resource_folder);
  if (!resources) return std::unexpected(resources.error());
  auto manifest = check_resource_apk(*resources);
  if (!manifest) return std::unexpected(manifest.error());
  std::string version;
  // A failed version query does not fail the status; the version is simply reported as empty text.
  if (auto ran = run_adb(system.runner, resources->adb, adb_version_arguments(),
                         system.runner.timeouts.query)) {
    std::string_view rest = ran->stdout_text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      // Takes the first line that is not blank. For "\r\nA\r\nB" the first piece trims to nothing
      // and is skipped, and the second gives "A". Without a line break, `end` is npos and the
      // piece is all the remaining text.
      const std::string_view line = common::trim_white_space(rest.substr(0, end));
      if (!line.empty()) {
        version = line;
        break;
      }
      // The last line was blank and had no line break, so nothing is left; going on would add 1 to
      // npos.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  platform::FileIo& io = *system.file_io;
  // Looks for the files again after adb has run, so "ready" tells what is present at this moment.
  const bool ready = names_something(io, resources->adb) && names_something(io, resources->apk) &&
                     names_something(io, resources->manifest);
  return json{{"platform", "windows"},
              {"ready", ready},
              {"platformTools",
               {{"source", "bundled"},
                {"version", version},
                {"licenseNoticePresent",
                 names_something(io, resources->adb.parent_path() / "NOTICE.txt")}}},
              {"installerApk", installer_apk_summary(*manifest)},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

// The gates run in a fixed order: role, serial, resources, package, confirmation, then the device
// itself. A user without the role is thus refused before the lock is taken or adb starts. One
// session spans both inspections and the install, so no other session can come between them.
Result<json> install_android_update(const AndroidUsbSystem& system, std::string_view serial,
                                    std::string_view confirmed_package_id,
                                    std::uint64_t confirmed_version_code) {
  if (auto role = require_android_install_role(system); !role) {
    return std::unexpected(role.error());
  }
  if (auto valid = check_serial(serial); !valid) return std::unexpected(valid.error());
  auto resources = locate_android_resources(system.resource_folder);
  if (!resources) return std::unexpected(resources.error());
  AdbSession session(system.runner, *resources);
  auto manifest = check_resource_apk(*resources);
  if (!manifest) return std::unexpected(manifest.error());
  // The user confirmed a package seen in an earlier call, and the bundled file may have been
  // replaced since. Both id and version code must still match what was just checked.
  if (confirmed_package_id != manifest->package_id ||
      confirmed_version_code != manifest->version_code) {
    return refuse(ANDROID_USB_CONFIRMATION_MISMATCH,
                  "확인한 APK 정보와 설치할 APK 정보가 다릅니다.");
  }
  auto before = inspect_device_with_adb(system.runner, *resources, *manifest, serial);
  if (!before) return std::unexpected(before.error());
  if ((*before)["deviceState"] != "device") {
    return refuse(ANDROID_USB_DEVICE_NOT_AUTHORIZED, "기기에서 USB 디버깅 승인이 필요합니다.");
  }
  // With version 12 bundled, an installed 12 or 13 is refused and 11 goes on. An installed version
  // that cannot be read counts as 0 and also goes on, because the package check guarantees a
  // bundled version of at least 1.
  if ((*before)["installed"] == true && counted_version(*before) >= manifest->version_code) {
    return refuse(ANDROID_USB_DOWNGRADE_BLOCKED,
                  "같거나 낮은 versionCode APK는 설치하지 않습니다.");
  }
  // Only an explicit false refuses; an inspection that gives no boolean for this member does not
  // stop the install.
  if ((*before)["packageIdMatches"] == false) {
    return refuse(ANDROID_USB_PACKAGE_MISMATCH, "설치된 앱과 업데이트 APK의 packageId가 다릅니다.");
  }
  if ((*before)["abiCompatible"] == false) {
    return refuse(ANDROID_USB_ABI_UNSUPPORTED, "연결된 기기가 arm64-v8a APK를 지원하지 않습니다.");
  }
  auto installed =
      run_adb(system.runner, resources->adb, adb_install_arguments(serial, resources->apk),
              system.runner.timeouts.install);
  if (!installed) return std::unexpected(installed.error());
  // Neither sign is enough alone: the exit code must be 0 and the output must contain "Success".
  if (installed->exit_code != 0 || installed->stdout_text.find("Success") == std::string::npos) {
    return refuse(ANDROID_USB_INSTALL_FAILED,
                  "Android 패키지 매니저가 업데이트 설치를 거절했습니다.");
  }
  // The installer's own word is not the final proof; the device is asked again which version it
  // now has.
  auto after = inspect_device_with_adb(system.runner, *resources, *manifest, serial);
  if (!after) return std::unexpected(after.error());
  const std::uint64_t reported = counted_version(*after);
  // An unreadable version counts as 0, which can never equal the bundled one, so it fails the
  // verification too.
  if (reported != manifest->version_code) {
    return refuse(ANDROID_USB_POST_INSTALL_VERIFY_FAILED, "설치 후 앱 버전을 확인하지 못했습니다.");
  }
  // Reached only after the version is verified; all earlier returns leave the server to be stopped
  // by the session.
  session.keep_server();
  return json{{"status", "installed"},
              {"dataPreserved", true},
              {"packageId", manifest->package_id},
              {"versionName", manifest->version_name},
              {"versionCode", reported},
              {"serial", serial},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

}  // namespace qv::android
