// Connection preparation: the PC's connection paths on the shop's private
// network, whether the hub answers and the user may prepare, and the two
// Windows Firewall rules that let phones and tablets reach the hub service,
// inspected by a plain PowerShell run and installed by an elevated one behind
// the consent prompt. The command `desktop_connection_preparation` answers
// the main window only.
//
// PowerShell and explorer.exe are taken from the system folder of the
// platform layer (the simulated machine's Windows folder), never from an
// environment variable the same user could point at another program. The
// configuration reaches PowerShell only as Base64 inside a single-quoted
// literal, and the whole script only in the encoded form, so no path or
// address is ever part of the script's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/state_lock.h"
#include "framework/command.h"
#include "hub_runtime/paired_keln_hub_runtime_network.h"
#include "platform/process.h"

namespace qv::network {

inline constexpr std::string_view CONNECTION_MAIN_REQUIRED = "CONNECTION_MAIN_REQUIRED";
inline constexpr std::string_view CONNECTION_INVALID_ACTION = "CONNECTION_INVALID_ACTION";
inline constexpr std::string_view CONNECTION_CONFIRM_REQUIRED = "CONNECTION_CONFIRM_REQUIRED";
inline constexpr std::string_view CONNECTION_PREPARATION_UNAVAILABLE =
    "CONNECTION_PREPARATION_UNAVAILABLE";
inline constexpr std::string_view CONNECTION_SETTINGS_FAILED = "CONNECTION_SETTINGS_FAILED";
inline constexpr std::string_view CONNECTION_MANAGER_REQUIRED = "CONNECTION_MANAGER_REQUIRED";
inline constexpr std::string_view CONNECTION_LAN_REQUIRED = "CONNECTION_LAN_REQUIRED";
inline constexpr std::string_view CONNECTION_PREPARATION_BUSY = "CONNECTION_PREPARATION_BUSY";
inline constexpr std::string_view CONNECTION_CHECK_FAILED = "CONNECTION_CHECK_FAILED";
inline constexpr std::string_view CONNECTION_CHECK_TIMEOUT = "CONNECTION_CHECK_TIMEOUT";
inline constexpr std::string_view CONNECTION_PREPARATION_CANCELLED =
    "CONNECTION_PREPARATION_CANCELLED";
inline constexpr std::string_view CONNECTION_PREPARATION_FAILED = "CONNECTION_PREPARATION_FAILED";

inline constexpr std::string_view kHubExecutableName = "quorvane-paired-hub.exe";
inline constexpr std::string_view kPowerShellRelative =
    "System32/WindowsPowerShell/v1.0/powershell.exe";
inline constexpr std::string_view kNetworkSettingsPage = "ms-settings:network-status";
inline constexpr std::string_view kConfigLineHead =
    "$qvConfig=[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('";
inline constexpr std::string_view kConfigLineTail = "')) | ConvertFrom-Json";
inline constexpr std::string_view kInspectionCommand =
    "Get-QvConnectionInspection $qvConfig | ConvertTo-Json -Compress -Depth 5";
inline constexpr std::string_view kInstallationCommand =
    "try { Install-QvConnectionRules $qvConfig; exit 0 } catch { exit 1 }";
inline constexpr std::size_t kMaxPowerShellArgumentUnits = 30'000;
inline constexpr std::int64_t kConfigurationValidityMs = 45'000;
inline constexpr std::chrono::seconds kInspectionLimit{12};
inline constexpr std::chrono::seconds kLauncherLimit{55};

// The PowerShell script body: strict mode, stop on errors and the five
// functions, ending with a line feed.
std::string_view connection_script_body();

// The launcher line around the encoded installation text.
std::string connection_launcher_text(std::string_view encoded_installation);

struct ConnectionConfiguration {
  std::vector<std::string> addresses;
  std::string program;
  std::int64_t valid_until = 0;
};

// Compact JSON with the members in sorted order, as UTF-8.
std::string connection_configuration_json(const ConnectionConfiguration& configuration);

std::string compose_connection_script(const ConnectionConfiguration& configuration,
                                      std::string_view command);

// {"code": code}.
ErrorPayload connection_error(std::string_view code);

// Where the runs find PowerShell and how long they may take.
struct ConnectionRunner {
  platform::ProcessLauncher* launcher = nullptr;  // default: the system's
  // The Windows folder; absent: none is known.
  std::function<std::optional<std::filesystem::path>()> windows_folder;
  std::chrono::milliseconds poll{100};

  static ConnectionRunner system();
};

// Starts PowerShell on the text (encoded or as a command) and answers the one
// JSON value it printed, or CONNECTION_CHECK_FAILED / CONNECTION_CHECK_TIMEOUT.
std::expected<nlohmann::json, ErrorPayload> run_connection_powershell(
    const ConnectionRunner& runner, std::string_view text, std::chrono::seconds limit,
    bool encoded);

std::expected<nlohmann::json, ErrorPayload> inspect_connection_firewall(
    const ConnectionRunner& runner, const ConnectionConfiguration& configuration,
    std::chrono::seconds limit = kInspectionLimit);
std::expected<nlohmann::json, ErrorPayload> install_connection_firewall(
    const ConnectionRunner& runner, const ConnectionConfiguration& configuration,
    std::chrono::seconds limit = kLauncherLimit);

// [{kind, address}] in the order of the candidates.
nlohmann::json connection_paths(const std::vector<hub_runtime::AdapterEntry>& candidates);

// What the body uses of the hub, the adapters, the clock and the system.
struct ConnectionServices {
  // The hub action "status" with {"readinessProbe": true}.
  std::function<Result<nlohmann::json>()> status;
  std::function<std::expected<std::vector<hub_runtime::AdapterEntry>, std::string>()> list_adapters;
  std::function<std::int64_t()> unix_ms;  // 0 or more
  std::filesystem::path hub_resources_folder;
  bool unavailable = false;  // headquarters edition or a recovery trial
  ConnectionRunner runner;
  std::chrono::seconds inspection_limit = kInspectionLimit;
  std::chrono::seconds launcher_limit = kLauncherLimit;
};

// The process-wide preparation lock, only ever tried; a holder that failed
// leaves it failed until the program restarts.
common::StateLock<>& connection_preparation_lock();

std::expected<nlohmann::json, ErrorPayload> run_connection_preparation(
    const ConnectionServices& services, std::string_view action, bool confirmed);

framework::CommandResult desktop_connection_preparation(framework::Call& call);

}  // namespace qv::network
