/*
 * Relays one portal action through a caller-supplied `send` and rewrites its errors, and starts
 * the Windows page for Wi-Fi settings. A successful reply passes untouched; a failure is reduced
 * to its code, paired with a text chosen here and wrapped in the payload shape both parts share.
 * No state is kept between calls.
 */
#include "android/lan_portal.h"

#include <array>
#include <utility>

namespace qv::android {
using nlohmann::json;

namespace {

constexpr std::string_view kPortalDefaultMessage = "휴대폰 설치 링크를 만들지 못했습니다.";

// Codes for which the user gets specific advice; others fall back to kPortalDefaultMessage. Each
// code appears once, so at most one row matches.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPortalMessages = {{
    {"AUTH_REQUIRED", "PC 앱에서 실장·원장 계정으로 로그인해주세요."},
    {"ROLE_NOT_ALLOWED", "휴대폰 설치 링크는 실장·원장 권한에서만 만들 수 있습니다."},
    {"DESKTOP_BRIDGE_UNAVAILABLE", "PC 허브가 준비되지 않았습니다. 잠시 후 다시 시도해주세요."},
    {"ANDROID_PACKAGE_UNAVAILABLE", "PC에 제공할 Android 설치 파일이 없습니다."},
    {"ANDROID_INSTALL_PORTAL_UNAVAILABLE", "휴대폰 설치 페이지를 사용할 수 없습니다."},
    {"ANDROID_INSTALL_PORTAL_START_FAILED",
     "휴대폰 설치 페이지를 열지 못했습니다. PC 방화벽과 매장 네트워크를 확인해주세요."},
}};

json family_payload(std::string_view code, std::string_view message) {
  return json{{"code", code},
              {"message", message},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

}  // namespace

json portal_error_payload(std::string_view code) {
  return family_payload(code, "휴대폰 설치 링크 작업이 중단되었습니다.");
}

// An error {"code": "AUTH_REQUIRED", "message": "x"} keeps its code but gets the table's login
// text instead of "x". An unknown code is kept too, with the default text. A value that is not an
// object counts as having no code.
json map_portal_error(const json& error) {
  std::string code(ANDROID_INSTALL_PORTAL_FAILED);
  if (error.is_object()) {
    if (auto it = error.find("code"); it != error.end() && it->is_string()) {
      code = it->get<std::string>();
    }
  }
  std::string_view message = kPortalDefaultMessage;
  for (const auto& [known, text] : kPortalMessages) {
    if (code == known) message = text;
  }
  return family_payload(code, message);
}

Result<json> android_install_portal_task(const std::function<hub_wire::BridgeResult()>& send) {
  auto answer = send();
  if (answer) return std::move(*answer);
  const Error& error = answer.error();
  // An error without a payload is given the shape of one, so map_portal_error can still find its
  // code.
  const json value = error.payload ? *error.payload : json{{"code", error.code}};
  return fail_with_payload(map_portal_error(value));
}

Result<json> open_wifi_settings(const WifiSettingsSystem& system) {
  // No folder means no program path, so nothing is started.
  if (!system.windows_folder)
    return fail_with_payload(portal_error_payload(PC_WIFI_SETTINGS_UNAVAILABLE));
  platform::LaunchSpec spec;
  spec.program = *system.windows_folder / "explorer.exe";
  spec.arguments = {"ms-settings:network-wifi"};
  spec.environment = system.environment;
  spec.stdin_source = platform::InputSource::inherit;
  spec.stdout_target = platform::OutputTarget::inherit();
  spec.stderr_target = platform::OutputTarget::inherit();
  // Like a window-less start on Windows: the page opens apart from the program.
  spec.new_session = true;
  auto started = system.launcher->start(spec);
  if (!started) return fail_with_payload(portal_error_payload(PC_WIFI_SETTINGS_UNAVAILABLE));
  // Dropping the child object releases it without waiting; it is reaped in the background.
  return json{{"opened", true}, {"connected", false}};
}

}  // namespace qv::android
