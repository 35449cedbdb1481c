/*
 * Checks how install-portal errors become fixed Korean payloads and how the portal task and the
 * Wi-Fi settings call report failure. A table of error values goes through map_portal_error
 * directly, then android_install_portal_task runs the same mapping on a failing task while a
 * successful answer passes through untouched. Each expected payload comes from one helper, so the
 * two data flags are part of every full comparison.
 */
#include "android/lan_portal.h"

#include <gtest/gtest.h>

namespace qv::android {
namespace {

using nlohmann::json;

// Whole objects are compared, so an answer that carries an additional field such as status fails
// the test.
json payload(std::string_view code, std::string_view message) {
  return json{{"code", code},
              {"message", message},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

TEST(InstallPortal, MapsTheBridgesErrorsToFixedTexts) {
  // A string code without a text of its own keeps that code and gets this text. With a numeric
  // code, no code or a non-object error, the code becomes ANDROID_INSTALL_PORTAL_FAILED as well.
  // Matching is case-sensitive: "auth_required" gets this text, "AUTH_REQUIRED" its own.
  const std::string kDefault = "휴대폰 설치 링크를 만들지 못했습니다.";
  struct Case {
    json error;
    json answer;
  } cases[] = {
      {{{"code", "ROLE_NOT_ALLOWED"},
        {"status", 403},
        {"message", "hub text"},
        {"managedByDesktopApp", true}},
       payload("ROLE_NOT_ALLOWED", "휴대폰 설치 링크는 실장·원장 권한에서만 만들 수 있습니다.")},
      {{{"code", "AUTH_REQUIRED"}},
       payload("AUTH_REQUIRED", "PC 앱에서 실장·원장 계정으로 로그인해주세요.")},
      {{{"code", "DESKTOP_BRIDGE_UNAVAILABLE"}},
       payload("DESKTOP_BRIDGE_UNAVAILABLE",
               "PC 허브가 준비되지 않았습니다. 잠시 후 다시 시도해주세요.")},
      {{{"code", "ANDROID_PACKAGE_UNAVAILABLE"}},
       payload("ANDROID_PACKAGE_UNAVAILABLE", "PC에 제공할 Android 설치 파일이 없습니다.")},
      {{{"code", "ANDROID_INSTALL_PORTAL_UNAVAILABLE"}},
       payload("ANDROID_INSTALL_PORTAL_UNAVAILABLE", "휴대폰 설치 페이지를 사용할 수 없습니다.")},
      {{{"code", "ANDROID_INSTALL_PORTAL_START_FAILED"}},
       payload("ANDROID_INSTALL_PORTAL_START_FAILED",
               "휴대폰 설치 페이지를 열지 못했습니다. PC 방화벽과 매장 네트워크를 확인해주세요.")},
      {{{"code", "ANDROID_INSTALL_PORTAL_INVALID_HOST"}},
       payload("ANDROID_INSTALL_PORTAL_INVALID_HOST", kDefault)},
      {{{"code", "HUB_RUNTIME_START_FAILED"}}, payload("HUB_RUNTIME_START_FAILED", kDefault)},
      {{{"code", "auth_required"}}, payload("auth_required", kDefault)},
      {{{"code", 42}}, payload("ANDROID_INSTALL_PORTAL_FAILED", kDefault)},
      {{{"message", "no code"}}, payload("ANDROID_INSTALL_PORTAL_FAILED", kDefault)},
      {"not an object", payload("ANDROID_INSTALL_PORTAL_FAILED", kDefault)},
  };
  for (const auto& c : cases) EXPECT_EQ(map_portal_error(c.error), c.answer) << c.error.dump();
}

TEST(InstallPortal, RelaysTheHubsAnswerUnchanged) {
  const json answer = {{"active", false}, {"extra", {1, 2}}};
  auto relayed = android_install_portal_task([&] { return hub_wire::BridgeResult(answer); });
  ASSERT_TRUE(relayed);
  EXPECT_EQ(*relayed, answer);
  auto refused = android_install_portal_task([] {
    return hub_wire::BridgeResult(
        fail_with_payload(json{{"code", "ROLE_NOT_ALLOWED"}, {"status", 403}}));
  });
  ASSERT_FALSE(refused);
  // The status 403 of the task's error is gone here, and the text is the one from the table above,
  // so a refusal goes through the same mapping.
  EXPECT_EQ(
      *refused.error().payload,
      payload("ROLE_NOT_ALLOWED", "휴대폰 설치 링크는 실장·원장 권한에서만 만들 수 있습니다."));
}

TEST(InstallPortal, TheWifiSettingsNeedTheWindowsFolder) {
  // A missing folder value and a folder that does not exist both fail with the same code.
  auto unknown = open_wifi_settings({.windows_folder = std::nullopt});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*unknown.error().payload,
            payload("PC_WIFI_SETTINGS_UNAVAILABLE", "휴대폰 설치 링크 작업이 중단되었습니다."));
  auto missing = open_wifi_settings({.windows_folder = "/nonexistent/windows"});
  ASSERT_FALSE(missing);
  EXPECT_EQ((*missing.error().payload)["code"], "PC_WIFI_SETTINGS_UNAVAILABLE");
}

}  // namespace
}  // namespace qv::android
