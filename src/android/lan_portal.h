// The hub's phone-install portal, relayed: open, close and status go to the
// hub through the bridge with an empty payload and come back unchanged; an
// error comes back as this family's payload with a fixed Korean text that
// tells the user what to do. The program holds no portal state.
//
// Also the launcher of the Windows Wi-Fi settings page, offered when a phone
// cannot reach the portal.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"
#include "platform/process.h"

namespace qv::android {

inline constexpr std::string_view ANDROID_INSTALL_PORTAL_FAILED = "ANDROID_INSTALL_PORTAL_FAILED";
inline constexpr std::string_view ANDROID_INSTALL_PORTAL_TASK_FAILED =
    "ANDROID_INSTALL_PORTAL_TASK_FAILED";
inline constexpr std::string_view PC_WIFI_SETTINGS_UNAVAILABLE = "PC_WIFI_SETTINGS_UNAVAILABLE";

inline constexpr std::string_view kPortalOpenAction = "android-install-portal-open";
inline constexpr std::string_view kPortalCloseAction = "android-install-portal-close";
inline constexpr std::string_view kPortalStatusAction = "android-install-portal-status";

// {code, message "휴대폰 설치 링크 작업이 중단되었습니다.", syntheticDataOnly,
//  realCustomerDataAllowed}.
nlohmann::json portal_error_payload(std::string_view code);

// The bridge's error value as this family's payload: the code passes (a
// missing or non-text one becomes ANDROID_INSTALL_PORTAL_FAILED), the message
// is the table's, every other member is dropped.
nlohmann::json map_portal_error(const nlohmann::json& error);

// One portal action through `send` (the bridge with an empty payload).
Result<nlohmann::json> android_install_portal_task(
    const std::function<hub_wire::BridgeResult()>& send);

struct WifiSettingsSystem {
  // Where explorer.exe lives (the system's Windows folder); absent: unknown.
  std::optional<std::filesystem::path> windows_folder;
  platform::ProcessLauncher* launcher = &platform::system_process_launcher();
  std::vector<platform::EnvironmentEdit> environment;
};

// Starts explorer.exe with "ms-settings:network-wifi" and does not wait for
// it: {opened: true, connected: false}. Error: PC_WIFI_SETTINGS_UNAVAILABLE.
Result<nlohmann::json> open_wifi_settings(const WifiSettingsSystem& system);

}  // namespace qv::android
