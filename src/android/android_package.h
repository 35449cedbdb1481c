// The tablet installer's files in the installation's resources (the Android
// Debug Bridge, the tablet app package and its manifest) and the check of the
// package against its manifest and the fixed package contract. Nothing here
// touches a device; the check reads the disk only and keeps no state, so a
// package replaced while the program runs is seen by the next operation.
//
// Failures are command error payloads (`code`, `message`, `syntheticDataOnly`
// true, `realCustomerDataAllowed` false) carried in `Error::payload`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_io.h"

namespace qv::android {

inline constexpr std::string_view ANDROID_USB_RESOURCE_UNAVAILABLE =
    "ANDROID_USB_RESOURCE_UNAVAILABLE";
inline constexpr std::string_view ANDROID_USB_ADB_MISSING = "ANDROID_USB_ADB_MISSING";
inline constexpr std::string_view ANDROID_USB_PACKAGE_MISSING = "ANDROID_USB_PACKAGE_MISSING";
inline constexpr std::string_view ANDROID_USB_PACKAGE_INVALID = "ANDROID_USB_PACKAGE_INVALID";

// The manifest is a small record; a larger file is refused as unreadable
// rather than read whole.
inline constexpr std::size_t kManifestMaxBytes = 64 << 10;
// The package is hashed in chunks of this size, never read whole.
inline constexpr std::size_t kPackageReadChunk = 64 << 10;

struct AndroidUsbResources {
  std::filesystem::path adb;       // android-installer/platform-tools/adb.exe
  std::filesystem::path apk;       // paired-hub/server/android-package/app.apk
  std::filesystem::path manifest;  // paired-hub/server/android-package/manifest.json
};

struct AndroidPackageManifest {
  std::string package_id;
  std::string version_name;
  std::uint64_t version_code = 0;
  std::uint64_t bytes = 0;
  std::string sha256;         // normalized (upper case) once checked
  std::string signer_sha256;  // normalized once checked; only its form is checked
  std::vector<std::string> abi;
  std::string file_name;
  bool synthetic_data_only = false;
  bool real_customer_data_allowed = true;
};

// The three paths under the resource folder; it does not look at the disk.
// `resource_folder` absent (the framework cannot tell it):
// ANDROID_USB_RESOURCE_UNAVAILABLE.
Result<AndroidUsbResources> locate_android_resources(
    const std::optional<std::filesystem::path>& resource_folder);

// The package checked against its manifest and the contract; the first
// failing step answers. The files are read through `io`.
Result<AndroidPackageManifest> check_resource_apk(
    const AndroidUsbResources& resources, platform::FileIo& io = platform::system_file_io());

// SHA-256 of the whole file as 64 upper-case hexadecimal digits.
Result<std::string> apk_sha256_hex(const std::filesystem::path& file,
                                   platform::FileIo& io = platform::system_file_io());

// Trimmed (Unicode white space), ASCII letters upper-cased; a digest only when
// exactly 64 characters 0-9/A-F remain.
std::optional<std::string> normalize_sha256_hex(std::string_view text);

bool has_arm64_abi(const std::vector<std::string>& abi);

// Reads the manifest text by its JSON rules (all ten members, each of its own
// type; others ignored). Nothing when the text breaks them.
std::optional<AndroidPackageManifest> parse_android_manifest(std::string_view text);

}  // namespace qv::android
