// The USB installer's operations: list the attached devices, inspect one
// against the package of the installation's resources, report the installer
// itself, and install or update the tablet app after the role gate and the
// device checks. Each is blocking (the blocking pool's), keeps no state and
// answers a JSON value or a command error payload. List, inspection and
// install hold `adb_lock()` from just after locating the resources to their
// end; every failure after taking it stops the tool's server first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "android/adb_driver.h"
#include "android/android_package.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"

namespace qv::android {

inline constexpr std::string_view ANDROID_USB_SERIAL_INVALID = "ANDROID_USB_SERIAL_INVALID";
inline constexpr std::string_view ANDROID_USB_CONFIRMATION_MISMATCH =
    "ANDROID_USB_CONFIRMATION_MISMATCH";
inline constexpr std::string_view ANDROID_USB_DEVICE_NOT_AUTHORIZED =
    "ANDROID_USB_DEVICE_NOT_AUTHORIZED";
inline constexpr std::string_view ANDROID_USB_DOWNGRADE_BLOCKED = "ANDROID_USB_DOWNGRADE_BLOCKED";
inline constexpr std::string_view ANDROID_USB_PACKAGE_MISMATCH = "ANDROID_USB_PACKAGE_MISMATCH";
inline constexpr std::string_view ANDROID_USB_ABI_UNSUPPORTED = "ANDROID_USB_ABI_UNSUPPORTED";
inline constexpr std::string_view ANDROID_USB_INSTALL_FAILED = "ANDROID_USB_INSTALL_FAILED";
inline constexpr std::string_view ANDROID_USB_POST_INSTALL_VERIFY_FAILED =
    "ANDROID_USB_POST_INSTALL_VERIFY_FAILED";

// What the operations work with.
struct AndroidUsbSystem {
  // The framework's resource folder of the installation; absent when it
  // cannot tell it.
  std::optional<std::filesystem::path> resource_folder;
  AdbRunner runner;
  // The hub's "status" through the bridge (ordered path, empty payload).
  std::function<hub_wire::BridgeResult()> hub_status;
  // Where the bundled files are looked up.
  platform::FileIo* file_io = &platform::system_file_io();
};

// 1 to 128 characters, each an ASCII letter or digit, "-", ".", ":" or "_".
bool is_valid_serial(std::string_view serial);

// Passes when the hub reports a signed-in session of a director or
// headquarters member (`actorRole` when present, else `role`). A failed hub
// call answers unchanged.
Result<void> require_android_install_role(const AndroidUsbSystem& system);

nlohmann::json installer_apk_summary(const AndroidPackageManifest& manifest);

Result<nlohmann::json> list_android_devices(const AndroidUsbSystem& system);
Result<nlohmann::json> inspect_android_device(const AndroidUsbSystem& system,
                                              std::string_view serial);
Result<nlohmann::json> android_install_status(const AndroidUsbSystem& system);
Result<nlohmann::json> install_android_update(const AndroidUsbSystem& system,
                                              std::string_view serial,
                                              std::string_view confirmed_package_id,
                                              std::uint64_t confirmed_version_code);

}  // namespace qv::android
