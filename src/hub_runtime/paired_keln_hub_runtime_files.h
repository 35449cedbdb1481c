// The files a hub launch names: the installation's hub files, and the hub data
// folder with its folders, pepper, stable key and certificate. Nothing here
// knows the managed runtime; `ensure_hub_running` calls the preparation before
// every launch.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_io.h"

namespace qv::hub_runtime {

// An IPv4 address in network order (a.b.c.d is {a, b, c, d}).
using HubHost = std::array<std::uint8_t, 4>;

// Every failure of the preparation carries this code; its detail is the Korean
// text shown to the user.
inline constexpr std::string_view kHubPreparationFailed = "HUB_PREPARATION_FAILED";

// The hub programs' executables under the resources folder (the store's is
// also the local recovery helper's runtime).
inline constexpr std::string_view kStoreHubExecutable = "quorvane-paired-hub.exe";
inline constexpr std::string_view kHeadquartersHubExecutable = "quorvane-headquarters-service.exe";

// The launch environment's names the hub programs read or must not inherit.
inline constexpr const char* kDesktopChannelVariable = "QV_DESKTOP_CHANNEL";
inline constexpr const char* kNodeOptionsVariable = "NODE_OPTIONS";
inline constexpr const char* kNodePathVariable = "NODE_PATH";

inline constexpr std::size_t kPepperLength = 32;
inline constexpr std::chrono::seconds kCertificateRenewalAge{2'160'000};
inline constexpr std::string_view kCertificateCommonName = "Quorvane Synthetic Paired Hub";

// Paths of everything a hub launch names.
struct HubRuntimeFiles {
  std::filesystem::path runtime_executable;
  std::filesystem::path start_script;
  std::filesystem::path hub_database;
  std::filesystem::path security_database;
  std::filesystem::path pepper_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
  std::filesystem::path log_file;
};

// What the preparation uses of the world besides reading the file system;
// tests replace them.
struct HubFilesServices {
  // The wall clock the certificate's age is measured against.
  std::function<std::chrono::system_clock::time_point()> now;
  // The file operations of the durable writes (temporary file, flush, rename).
  platform::FileIo* file_io = nullptr;

  static HubFilesServices system();
};

// Checks the installation's hub files and prepares the hub data folder: its
// folders, the pepper file, and (store edition outside a trial run) the stable
// key and the certificate for `hosts` (127.0.0.1 when empty). The pepper and
// the key are never replaced once they exist. Failures carry
// `kHubPreparationFailed` and a Korean text; files written before a failure
// stay.
Result<HubRuntimeFiles> prepare_hub_runtime_files(
    const std::filesystem::path& resources_folder, const std::filesystem::path& hub_data_folder,
    std::span<const HubHost> hosts, bool headquarters_edition, bool trial_run,
    const HubFilesServices& services = HubFilesServices::system());

// `path` without the extended-length prefix ("\\?\UNC\server" becomes
// "\\server", "\\?\C:\x" becomes "C:\x"); other paths are returned unchanged.
// Bytes that are not UTF-8 become U+FFFD.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The dotted form of `host` ("192.168.0.10").
std::string hub_host_text(const HubHost& host);

}  // namespace qv::hub_runtime
