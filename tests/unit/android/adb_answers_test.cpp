/*
 * Pins down how adb's text answers are parsed and which argument lists are built for it, using
 * fixed strings, so no device or adb process is needed. The parsers are fed odd spacing, CRLF
 * ends, daemon notices and failures as well as ordinary output.
 */
#include <gtest/gtest.h>

#include "android/adb_driver.h"

namespace qv::android {
namespace {

using nlohmann::json;

// The serial comes first and the state second, "unknown" if absent. Of a repeated key the last
// value counts (model:a model:b gives "b"), "product:" gives an empty text, a key not seen gives
// null, and a word without a colon is ignored. Blank lines and "*" notices are no device.
TEST(AdbAnswers, ReadsDeviceLines) {
  struct Case {
    std::string line;
    std::optional<json> device;
  } cases[] = {
      {"R52T90ABCDE  device usb:1-1 product:gta4lwifikx model:SM_T505N device:gta4lwifi "
       "transport_id:3",
       json{{"serial", "R52T90ABCDE"},
            {"state", "device"},
            {"model", "SM_T505N"},
            {"product", "gta4lwifikx"},
            {"transportId", "3"}}},
      {"emulator-5554\tunauthorized", json{{"serial", "emulator-5554"},
                                           {"state", "unauthorized"},
                                           {"model", nullptr},
                                           {"product", nullptr},
                                           {"transportId", nullptr}}},
      {"  lonely  ", json{{"serial", "lonely"},
                          {"state", "unknown"},
                          {"model", nullptr},
                          {"product", nullptr},
                          {"transportId", nullptr}}},
      {"s device model:a model:b product: stray", json{{"serial", "s"},
                                                       {"state", "device"},
                                                       {"model", "b"},
                                                       {"product", ""},
                                                       {"transportId", nullptr}}},
      {"* daemon started successfully", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_adb_device_line(c.line), c.device) << c.line;
}

// The first line is dropped whatever it says, so "A device" is lost although it looks like a
// device. The daemon notice and the blank line go too, which leaves B and C.
TEST(AdbAnswers, SkipsTheFirstLineOfTheDeviceList) {
  const auto devices = parse_adb_device_list(
      "A device\r\nB unauthorized usb:1\r\n* daemon not running\n\nC offline\n");
  // An assertion that ends the test, because the lines below index both entries.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["serial"], "B");
  EXPECT_EQ(devices[0]["state"], "unauthorized");
  EXPECT_EQ(devices[1]["serial"], "C");
  EXPECT_TRUE(parse_adb_device_list("").empty());
}

// White space is trimmed around the whole answer but not around each part, so " arm64-v8a" keeps
// its blank. Empty parts stay, and a blank answer gives one empty string, not an empty list.
TEST(AdbAnswers, SplitsTheAbiListAtCommas) {
  using List = std::vector<std::string>;
  EXPECT_EQ(parse_abi_list("arm64-v8a,armeabi-v7a,armeabi\n"),
            (List{"arm64-v8a", "armeabi-v7a", "armeabi"}));
  EXPECT_EQ(parse_abi_list("x86_64, arm64-v8a"), (List{"x86_64", " arm64-v8a"}));
  EXPECT_EQ(parse_abi_list("a,,b"), (List{"a", "", "b"}));
  EXPECT_EQ(parse_abi_list("  \n"), (List{""}));
}

// An empty versionCode= is passed over for the next one, here 7. The "Unable to find package"
// notice outweighs a version after it, and a number beyond 64 bits gives none, while the largest
// 64-bit value still fits.
TEST(AdbAnswers, FindsTheInstalledVersionCode) {
  struct Case {
    std::string dump;
    std::optional<std::uint64_t> version;
  } cases[] = {
      {"Packages:\n  Package [p]\n    versionCode=34 minSdk=26 targetSdk=34\n", 34},
      {"    versionCode=\r\n    versionCode=7\r\n", 7},
      {"Unable to find package: p\n    versionCode=9\n", std::nullopt},
      {"    versionCode=99999999999999999999999\nUnable to find package\n", std::nullopt},
      {"    versionCode=18446744073709551615 x\n", 18446744073709551615ull},
      {"nothing here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_installed_version_code(c.dump), c.version) << c.dump;
}

// Each argument is its own list element, and -s with the serial comes before the command, so a
// command reaches the intended device when several are attached. The -r lets install replace an
// app already there.
TEST(AdbAnswers, CommandLinesAreFixed) {
  using List = std::vector<std::string>;
  EXPECT_EQ(adb_device_list_arguments(), (List{"devices", "-l"}));
  EXPECT_EQ(adb_abi_query_arguments("S1"),
            (List{"-s", "S1", "shell", "getprop", "ro.product.cpu.abilist"}));
  EXPECT_EQ(adb_package_query_arguments("S1", "p.q"),
            (List{"-s", "S1", "shell", "dumpsys", "package", "p.q"}));
  EXPECT_EQ(adb_version_arguments(), (List{"version"}));
  EXPECT_EQ(adb_install_arguments("S1", "/r/app.apk"),
            (List{"-s", "S1", "install", "-r", "/r/app.apk"}));
  EXPECT_EQ(adb_server_stop_arguments(), (List{"kill-server"}));
}

}  // namespace
}  // namespace qv::android
