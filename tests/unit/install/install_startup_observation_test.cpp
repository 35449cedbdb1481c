// The restarted program's checks of the install-startup envelope, the web
// client's respond payload and the hub's start-up record.
#include "install/install_startup_observation.h"

#include <gtest/gtest.h>

#include "support/install_plan_fixture.h"

namespace qv::install {
namespace {

using nlohmann::json;

// 64 lower-case hexadecimal digits. The nonce rows derive their bad values from it: one writes the
// letters of the first sixteen digits in upper case, the other uses substr(1), which drops the
// leading 0 and leaves 63 digits.
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Serves both as the envelope's image and, in most rows, as the running program's own path, so the
// own-image comparison passes unless a row changes one of the two.
const std::string kImage = "C:\\app\\quorvane-charting-demo.exe";

// Builds a new envelope that passes every check, with exactly five members. The helper's path is
// joined from the plan's own workDirectory, so it stays inside the work folder whatever the
// fixture holds.
json valid_envelope() {
  const json plan = test::valid_plan_json();
  return json{{"schema", "QV-WINDOWS-INSTALL-STARTUP-1"},
              {"nonce", kNonce},
              {"parent",
               {{"pid", 4242},
                {"created", 133'000'000'000'000'000ULL},
                {"image", plan["workDirectory"].get<std::string>() + "\\qv-update-helper.exe"}}},
              {"image", kImage},
              {"plan", plan}};
}

// Each refused row damages a valid envelope and expects the code of the check that should stop it.
// The letter-case row changes the envelope's image and the running program's path alike: with only
// one changed it would stop at "own image" and never reach "image name".
TEST(InstallStartupEnvelope, ChecksInOrder) {
  const platform::DriveMap drives({});
  const struct {
    const char* name;
    std::function<void(json&)> change;
    // Empty stands for a running program whose path could not be found. That row expects a
    // refusal, so an unknown path must not count as a match.
    std::optional<std::string> own_image;
    const char* refused;  // nullptr: accepted
  } cases[] = {
      {"the helper's envelope", [](json&) {}, kImage, nullptr},
      {"not a record", [](json& e) { e = json::array({1}); }, kImage, "record"},
      {"a sixth member", [](json& e) { e["extra"] = 1; }, kImage, "record"},
      {"another schema", [](json& e) { e["schema"] = "QV-WINDOWS-INSTALL-IPC-1"; }, kImage,
       "schema"},
      {"an upper-case nonce",
       [](json& e) {
         e["nonce"] = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
       },
       kImage, "schema"},
      {"a nonce of 63 digits", [](json& e) { e["nonce"] = kNonce.substr(1); }, kImage, "schema"},
      {"a plan with an unsafe installed path",
       [](json& e) { e["plan"]["installedFiles"][1]["path"] = "../app.dat"; }, kImage, "plan"},
      {"no start-up binding", [](json& e) { e["plan"].erase("startup"); }, kImage, "binding"},
      {"a binding whose folders differ",
       [](json& e) { e["plan"]["startup"]["dataRoot"] = "C:\\elsewhere"; }, kImage, "binding"},
      {"a helper outside the work folder",
       [](json& e) { e["parent"]["image"] = "C:\\qv\\updates\\qv-update-helper.exe"; }, kImage,
       "helper image"},
      {"a helper under another name",
       [](json& e) {
         // Right folder, wrong file name. The row before has the right name in the wrong folder,
         // and both must give the same code.
         e["parent"]["image"] = e["plan"]["workDirectory"].get<std::string>() + "\\helper.exe";
       },
       kImage, "helper image"},
      {"the image is not the running program", [](json&) {},
       "C:\\other\\quorvane-charting-demo.exe", "own image"},
      {"the running program's path unknown", [](json&) {}, std::nullopt, "own image"},
      {"the image's name in another letter case",
       [](json& e) { e["image"] = "C:\\app\\Quorvane-Charting-Demo.exe"; },
       "C:\\app\\Quorvane-Charting-Demo.exe", "image name"},
      {"no main binary among the installed files",
       [](json& e) { e["plan"]["installedFiles"][0]["path"] = "resources/other.exe"; }, kImage,
       "main binary"},
  };
  for (const auto& c : cases) {
    json envelope = valid_envelope();
    c.change(envelope);
    // The context holds a pointer to the drive map, so the map is declared outside the loop and
    // outlives every check.
    ObserveContext context{&drives, c.own_image};
    auto checked = check_startup_envelope(envelope.dump(), context);
    if (c.refused == nullptr) {
      ASSERT_TRUE(checked) << c.name << ": " << checked.error().code;
      EXPECT_EQ(checked->nonce, kNonce) << c.name;
    } else {
      // ASSERT rather than EXPECT, because error() has a meaning only once the result is known to
      // be a refusal.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().code, c.refused) << c.name;
    }
  }
}

// Order of members does not matter, and a missing version reads the same as a null one. A
// negative, fractional or text version refuses the whole payload instead of reading as no version.
// 18446744073709551615 is the largest unsigned 64-bit value, so the number must not pass through a
// signed or floating type on its way.
TEST(InstallStartupResponse, ReadsThePayload) {
  const struct {
    const char* text;
    bool read;
    // Compared only where read is true; the refused rows leave it empty.
    std::optional<std::uint64_t> version;
  } cases[] = {
      {R"({"requestId":"startup_1","clinicDatabaseVersion":16})", true, 16},
      {R"({"clinicDatabaseVersion":16,"requestId":"startup_1"})", true, 16},
      {R"({"requestId":"startup_1"})", true, std::nullopt},
      {R"({"requestId":"startup_1","clinicDatabaseVersion":null})", true, std::nullopt},
      {R"({"requestId":"startup_1","clinicDatabaseVersion":18446744073709551615})", true,
       18446744073709551615ULL},
      {R"({"clinicDatabaseVersion":16})", false, {}},
      {R"({"requestId":7,"clinicDatabaseVersion":16})", false, {}},
      {R"({"requestId":null})", false, {}},
      {R"({"requestId":"startup_1","clinicDatabaseVersion":-1})", false, {}},
      {R"({"requestId":"startup_1","clinicDatabaseVersion":16.5})", false, {}},
      {R"({"requestId":"startup_1","clinicDatabaseVersion":"16"})", false, {}},
      {R"({"requestId":"startup_1","extra":true})", false, {}},
      {R"(["startup_1",16])", false, {}},
  };
  for (const auto& c : cases) {
    auto response = read_startup_response(json::parse(c.text));
    ASSERT_EQ(response.has_value(), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(response->request_id, "startup_1") << c.text;
      EXPECT_EQ(response->clinic_database_version, c.version) << c.text;
    }
  }
}

// A match needs the binding, the formats built into the program, the reported clinic database
// version and the hub's record to agree. For example, a reported 17 fails against 16 although the
// record itself is unchanged. The library's own == treats 1 and 1.0 as equal, so the row written
// 1.0 needs a comparison that also looks at the number's type.
TEST(InstallStartupHubRecord, MatchesTheBinding) {
  auto binding = read_bindings(test::valid_bindings_json());
  ASSERT_TRUE(binding);
  // Must agree with the fixture's bindings, or the first row could not match.
  const EmbeddedClientFormats embedded{Formats{16, 1, 1}};
  // runtimeFormats comes from the same fixture as the binding, so an unchanged record agrees with
  // it. A record has exactly these four members.
  const json record{{"schema", "QV-WINDOWS-STARTUP-HUB-1"},
                    {"realmId", "realm-1"},
                    {"deviceId", "device-1"},
                    {"runtimeFormats", test::valid_bindings_json()["runtimeFormats"]}};
  const struct {
    const char* name;
    std::function<void(json&)> change;
    EmbeddedClientFormats formats;
    std::optional<std::uint64_t> version;
    bool match;
  } cases[] = {
      {"the same hub and formats", [](json&) {}, embedded, 16, true},
      {"no version reported", [](json&) {}, embedded, std::nullopt, false},
      {"another clinic database version", [](json&) {}, embedded, 17, false},
      {"no embedded formats", [](json&) {}, EmbeddedClientFormats{}, 16, false},
      {"embedded formats of another build", [](json&) {}, EmbeddedClientFormats{Formats{16, 2, 1}},
       16, false},
      {"a fifth member", [](json& r) { r["extra"] = 1; }, embedded, 16, false},
      {"a schema of another version", [](json& r) { r["schema"] = "QV-WINDOWS-STARTUP-HUB-2"; },
       embedded, 16, false},
      {"another realm", [](json& r) { r["realmId"] = "realm-2"; }, embedded, 16, false},
      {"the device in another letter case", [](json& r) { r["deviceId"] = "Device-1"; }, embedded,
       16, false},
      {"one runtime format changed", [](json& r) { r["runtimeFormats"]["audio"] = 2; }, embedded,
       16, false},
      {"a runtime format written 1.0", [](json& r) { r["runtimeFormats"]["audio"] = 1.0; },
       embedded, 16, false},
      {"not an object", [](json& r) { r = json::array(); }, embedded, 16, false},
  };
  for (const auto& c : cases) {
    // A copy for each row, so one row's edit does not reach the next.
    json hub = record;
    c.change(hub);
    EXPECT_EQ(check_hub_startup_record(*binding, c.formats, c.version, hub), c.match) << c.name;
  }
}

}  // namespace
}  // namespace qv::install
