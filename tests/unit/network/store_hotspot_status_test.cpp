// The hotspot's status operations on the simulated machine: preparation from
// each starting state, the probe, the credentials and the ensure.
#include <gtest/gtest.h>

#include <functional>

#include "network/store_hotspot.h"
#include "support/hotspot_machine.h"
#include "support/json_lines.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tests edit machine_ in memory, and an edit reaches the simulated machine when hotspot() writes
// the file. Results are read back from disk through now() and calls(), because machine_ keeps the
// starting state.
class HotspotStatusTest : public ::testing::Test {
 protected:
  HotspotStatusTest() : temp_("hotspot-status"), file_(temp_.path() / "machine.json") {
    machine_ = test::machine_with_hotspot(temp_.path());
  }

  // Writes machine_ over the file and returns a new object on it. A test that edits machine_
  // afterwards must call this again.
  std::shared_ptr<StoreHotspot> hotspot() {
    test::write_machine(file_, machine_);
    StoreHotspotOptions options;
    options.tethering = std::make_shared<platform::SimulatedTethering>(file_);
    // The waits are cut to test size: 300 ms leaves room for about 15 polls of 20 ms.
    options.limits.address_wait = 300ms;
    options.limits.address_poll = 20ms;
    options.limits.ensure_pause = 1ms;
    return StoreHotspot::create(std::move(options));
  }
  // Returns a reference into machine_, so it must be fetched again after machine_ is assigned; the
  // case loops do so.
  json& hotspot_section() { return machine_["mobileHotspot"]; }
  json& access_point() { return machine_["mobileHotspot"]["accessPoint"]; }
  json now() const { return test::read_machine(file_)["mobileHotspot"]; }
  // The tethering calls that changed Windows, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& e : test::read_json_lines(temp_.path() / "events.jsonl")) {
      // value() gives an empty default, so an event without a source is skipped instead of
      // throwing.
      if (e.value("source", "") == "tethering") out.push_back(e.value("call", ""));
    }
    return out;
  }

  // Must stay ahead of file_: members are initialised in declaration order and file_ is built from
  // this path.
  test::TempFolder temp_;
  std::filesystem::path file_;
  json machine_;
};

// A generated passphrase is random, so its shape is checked instead of its text: the exact length
// and no character outside the alphabet.
bool generated_passphrase(const std::string& text) {
  return text.size() == kGeneratedPassphraseLength &&
         text.find_first_not_of(kPassphraseAlphabet) == std::string::npos;
}

// Whatever the start, each case must end with the hotspot on, WPA2 set and the idle timeout off.
// The cases differ in which calls lead there and in what is kept of the old settings.
TEST_F(HotspotStatusTest, PreparationFromEachStartingStateEndsReadyWithWpa2) {
  struct Case {
    const char* name;
    std::function<void(json& hotspot)> start;
    // Compared as a whole, so an extra, missing or reordered call fails the case.
    std::vector<std::string> calls;
    std::function<void(const json& access_point)> check;
  };
  // Fourteen ASCII bytes, a valid WPA2 passphrase, so preparation must carry it over and not
  // generate another.
  const std::string kept = "shop-pass-2024";
  const std::vector<Case> cases = {
      {"empty configuration, off",
       [](json&) {},
       {"ConfigureAccessPointAsync", "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [](const json& ap) {
         // With nothing to keep, preparation fills in its own SSID and a generated passphrase.
         EXPECT_EQ(ap["ssid"], "Quorvane-Store");
         EXPECT_TRUE(generated_passphrase(ap["passphrase"]));
       }},
      {"empty SSID keeps a valid passphrase",
       [&](json& h) { h["accessPoint"]["passphrase"] = kept; },
       {"ConfigureAccessPointAsync", "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [&](const json& ap) {
         EXPECT_EQ(ap["ssid"], "Quorvane-Store");
         EXPECT_EQ(ap["passphrase"], kept);
       }},
      {"all right and on: nothing changes",
       [&](json& h) {
         // Nothing needs a configure or a start here, yet the idle timeout call still comes, as it
         // does at the end of all eight cases.
         h["operationalState"] = "on";
         // Three syllables, nine bytes in UTF-8. A non-ASCII SSID is kept, unlike a non-ASCII
         // passphrase further down.
         h["accessPoint"]["ssid"] = "우리샵";
         h["accessPoint"]["passphrase"] = kept;
       },
       {"DisableNoConnectionsTimeoutAsync"},
       [&](const json& ap) {
         EXPECT_EQ(ap["ssid"], "우리샵");
         EXPECT_EQ(ap["passphrase"], kept);
       }},
      {"all right but off: started only",
       [&](json& h) {
         h["accessPoint"]["ssid"] = "Shop";
         h["accessPoint"]["passphrase"] = kept;
       },
       {"StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [](const json&) {}},
      {"WPA3 while on: stopped, configured with WPA2, started",
       [&](json& h) {
         // Being on matters here: a running hotspot is stopped before it is configured, while the
         // cases that start off go straight to the configure.
         h["operationalState"] = "on";
         h["accessPoint"]["ssid"] = "Shop";
         h["accessPoint"]["passphrase"] = kept;
         h["accessPoint"]["authenticationKind"] = "wpa3";
       },
       {"StopTetheringAsync", "ConfigureAccessPointAsync", "StartTetheringAsync",
        "DisableNoConnectionsTimeoutAsync"},
       [&](const json& ap) { EXPECT_EQ(ap["passphrase"], kept); }},
      {"a 7-byte passphrase is replaced, the SSID kept",
       [](json& h) {
         h["accessPoint"]["ssid"] = "Shop";
         // One byte short of the eight that a WPA2 passphrase needs, so it cannot be kept.
         h["accessPoint"]["passphrase"] = "1234567";
       },
       {"ConfigureAccessPointAsync", "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [](const json& ap) {
         EXPECT_EQ(ap["ssid"], "Shop");
         EXPECT_TRUE(generated_passphrase(ap["passphrase"]));
       }},
      {"a non-ASCII passphrase is replaced",
       [](json& h) {
         h["accessPoint"]["ssid"] = "Shop";
         // Long enough at 13 characters, so the one non-ASCII letter is the reason it is replaced.
         h["accessPoint"]["passphrase"] = "passwörd-long";
       },
       {"ConfigureAccessPointAsync", "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [](const json& ap) { EXPECT_TRUE(generated_passphrase(ap["passphrase"])); }},
      {"a start that is still in transition at first",
       [](json& h) { h["startTransitionReads"] = 1; },
       {"ConfigureAccessPointAsync", "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"},
       [](const json&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine_ = test::machine_with_hotspot(temp_.path());
    // calls() reads the whole log, so without this the calls of earlier cases would be counted in
    // the next one.
    std::filesystem::remove(temp_.path() / "events.jsonl");
    c.start(hotspot_section());
    auto h = hotspot();
    const HotspotStatus status = prepare_hotspot(*h);
    // Looks at machine_, which still holds the starting state; the last case alone sets this key.
    const bool in_transition = hotspot_section().contains("startTransitionReads");
    EXPECT_EQ(status.diagnostic_code, std::nullopt);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.capability, "enabled");
    EXPECT_TRUE(status.existing_configuration);
    EXPECT_EQ(status.maximum_clients, 8u);
    // The adapter of a start still in transition has no address yet; the
    // next look finds it.
    EXPECT_EQ(status.hotspot_address_ready, !in_transition);
    EXPECT_EQ(status.ready, !in_transition);
    EXPECT_EQ(status.operational_state, in_transition ? "inTransition" : "on");
    EXPECT_EQ(status.operator_message,
              in_transition ? "Windows 모바일 핫스팟은 켜졌고 전용망 주소를 확인하고 있습니다."
                            : "매장 전용망이 준비되었습니다. 폴더폰은 한 번 연결한 뒤 자동으로 "
                              "다시 찾습니다.");
    EXPECT_EQ(calls(), c.calls);
    const json after = now();
    // Holds for the transition case too: the file already says on, though the status returned
    // above said inTransition.
    EXPECT_EQ(after["operationalState"], "on");
    EXPECT_EQ(after["idleTimeoutEnabled"], false);
    EXPECT_EQ(after["accessPoint"]["authenticationKind"], "wpa2");
    c.check(after["accessPoint"]);
    EXPECT_EQ(current_hotspot_address(*h), Ipv4Address::parse("192.168.137.1"));
  }
}

// Each case breaks one step and leaves the earlier ones working, so the code names that step. A
// failing call adds its error in hexadecimal, as in 0x80070005, and a refused start adds its
// status in decimal, as in 3 or 14. The SSID of 33 bytes is one over the limit of 32; it is
// refused, whereas an empty SSID is filled in.
TEST_F(HotspotStatusTest, PreparationFailuresAnswerTheirCodeAndMessage) {
  struct Case {
    const char* name;
    std::function<void(json& hotspot)> start;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no internet profile", [](json& h) { h["internetProfile"] = false; },
       "NO_INTERNET_PROFILE:0x00000000",
       "PC 인터넷을 확인하는 동안에도 기기 저장은 유지됩니다. 인터넷 연결 후 자동으로 다시 "
       "준비합니다."},
      {"capability read fails",
       [](json& h) {
         // The double braces build a JSON object, not an array: a list of pairs that begin with
         // strings becomes keys and values, here a call's name and the error it gives.
         h["failingCalls"] = {{"GetTetheringCapabilityFromConnectionProfile", "0x80070005"}};
       },
       "CAPABILITY_READ_FAILED:0x80070005", "Windows의 매장 전용망 권한을 확인하지 못했습니다."},
      {"no WPA2", [](json& h) { h["accessPoint"]["wpa2Supported"] = false; },
       "HOTSPOT_WPA2_UNSUPPORTED",
       "이 PC의 모바일 핫스팟이 폴더폰 자동 연결에 필요한 WPA2를 지원하지 않습니다."},
      {"an SSID of 33 bytes", [](json& h) { h["accessPoint"]["ssid"] = std::string(33, 's'); },
       "HOTSPOT_SETTINGS_INVALID_SSID", "Windows 모바일 핫스팟 이름을 설정에서 확인해 주세요."},
      {"the stop is refused",
       [](json& h) {
         // The stop is reached because the hotspot is on and its empty SSID calls for a configure;
         // with the hotspot off, stopStatus would not come into play.
         h["operationalState"] = "on";
         h["stopStatus"] = 6;
       },
       "HOTSPOT_STOP_FAILED", "기존 Windows 모바일 핫스팟을 안전하게 전환하지 못했습니다."},
      {"configure fails",
       [](json& h) {
         // The fresh machine is off and has no SSID, so the configure comes before the start and
         // its error ends the preparation.
         h["failingCalls"] = {{"ConfigureAccessPointAsync", "0x8007001F"}};
       },
       "HOTSPOT_CONFIGURE_FAILED:0x8007001F",
       "Windows에서 매장 전용망 설정을 저장하지 못했습니다."},
      {"start fails",
       [](json& h) {
         h["failingCalls"] = {{"StartTetheringAsync", "0x80070005"}};
       },
       "HOTSPOT_START_FAILED:0x80070005", "Windows에서 매장 전용망을 시작하지 못했습니다."},
      {"Wi-Fi off", [](json& h) { h["startStatus"] = 3; }, "HOTSPOT_START_STATUS:3",
       "PC의 Wi-Fi가 꺼져 있습니다. 프로그램이 다음 감시 주기에 다시 준비합니다."},
      {"an unnamed start status", [](json& h) { h["startStatus"] = 14; }, "HOTSPOT_START_STATUS:14",
       "Windows에서 매장 전용망을 시작하지 못했습니다. 프로그램이 자동으로 다시 시도합니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case; the event log can stay, since calls() is not checked here.
    machine_ = test::machine_with_hotspot(temp_.path());
    c.start(hotspot_section());
    auto h = hotspot();
    const HotspotStatus status = prepare_hotspot(*h);
    // Compares the whole status, so no field may keep a value read before the step that failed.
    EXPECT_EQ(status, hotspot_failure_status(c.code, c.message));
  }
}

TEST_F(HotspotStatusTest, DisabledCapabilityIsReportedWithoutCode) {
  // The raw number 6 must come out as the name disabledDueToUnknownCause in the text below.
  hotspot_section()["capability"] = 6;
  auto h = hotspot();
  // The text is compared exactly, so the order of the fields counts, and unknown client counts
  // must appear as null instead of being left out. The diagnostic code is null because the
  // capability was read; it just does not allow a hotspot.
  EXPECT_EQ(hotspot_status_json(probe_hotspot_capability(*h)),
            R"({"platform":"windows","available":false,"ready":false,)"
            R"("capability":"disabledDueToUnknownCause","operationalState":"off",)"
            R"("connectedClients":null,"maximumClients":null,"existingConfiguration":false,)"
            R"("hotspotAddressReady":false,"autoRecovery":true,"diagnosticCode":null,)"
            R"("operatorMessage":"Windows에서 모바일 핫스팟을 사용할 수 없는 상태입니다."})");
}

TEST_F(HotspotStatusTest, ProbeReadsWithoutChangingAnything) {
  // Setting the SSID is enough for existing_configuration to be true below.
  access_point()["ssid"] = "Shop";
  auto h = hotspot();
  HotspotStatus off = probe_hotspot_capability(*h);
  EXPECT_TRUE(off.available);
  EXPECT_FALSE(off.ready);
  EXPECT_TRUE(off.existing_configuration);
  EXPECT_EQ(off.operational_state, "off");
  EXPECT_EQ(off.operator_message, "이 PC는 프로그램에서 매장 전용망을 준비할 수 있습니다.");
  // An empty log shows that the probe neither configured nor started anything, although the
  // hotspot was off.
  EXPECT_EQ(calls(), std::vector<std::string>{});

  hotspot_section()["operationalState"] = "on";
  hotspot_section()["clientCount"] = 3;
  // The two edits above take effect here, when the file is written again.
  h = hotspot();
  HotspotStatus on = probe_hotspot_capability(*h);
  EXPECT_TRUE(on.ready);
  EXPECT_EQ(on.connected_clients, 3u);
  EXPECT_EQ(on.operator_message, "PC의 매장 전용망과 폴더폰 연결 경로가 준비되었습니다.");
}

TEST_F(HotspotStatusTest, EnsurePreparesAndAnswersTheCredentials) {
  // The machine is off and unconfigured, so the ensure has to prepare it before there are
  // credentials to give.
  auto h = hotspot();
  auto answer = ensure_hotspot_credentials(*h);
  ASSERT_TRUE(std::holds_alternative<StoreWifiCredentials>(answer));
  const auto& wifi = std::get<StoreWifiCredentials>(answer);
  EXPECT_EQ(wifi.ssid, "Quorvane-Store");
  // The passphrase was generated during the call, so the expected value comes from the machine's
  // file.
  EXPECT_EQ(wifi.passphrase, now()["accessPoint"]["passphrase"]);
}

TEST_F(HotspotStatusTest, EnsureUnderTheLatchAnswersOnlyAReadyHotspot) {
  auto h = hotspot();
  // Set by hand, as after a settings change whose result was never learned. The ensure may then
  // not prepare, so a hotspot that is off gets a refusal and no calls.
  h->settings_outcome_unknown = true;
  auto refused = ensure_hotspot_credentials(*h);
  ASSERT_TRUE(std::holds_alternative<HotspotStatus>(refused));
  EXPECT_EQ(std::get<HotspotStatus>(refused).diagnostic_code, "HOTSPOT_SETTINGS_OUTCOME_UNKNOWN");
  EXPECT_EQ(calls(), std::vector<std::string>{});

  hotspot_section()["operationalState"] = "on";
  access_point()["ssid"] = "Shop";
  access_point()["passphrase"] = "shop-pass-2024";
  h = hotspot();
  // The latch belongs to the object, so the new one has to be latched again. This time the hotspot
  // is already on with valid settings, and the credentials can be given without a change.
  h->settings_outcome_unknown = true;
  auto ready = ensure_hotspot_credentials(*h);
  ASSERT_TRUE(std::holds_alternative<StoreWifiCredentials>(ready));
  EXPECT_EQ(std::get<StoreWifiCredentials>(ready).passphrase, "shop-pass-2024");
}

TEST_F(HotspotStatusTest, CredentialsReadNamesTheFirstFailingStep) {
  struct Case {
    const char* name;
    std::function<void(json& hotspot)> start;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no profile", [](json& h) { h["internetProfile"] = false; },
       "CREDENTIAL_NO_INTERNET_PROFILE:0x00000000"},
      {"empty SSID", [](json& h) { h["accessPoint"]["passphrase"] = "shop-pass-2024"; },
       "CREDENTIAL_CONFIGURATION_INVALID"},
      {"passphrase unreadable",
       [](json& h) {
         // A valid SSID gets the read past the configuration check, so that the passphrase call is
         // reached and fails.
         h["accessPoint"]["ssid"] = "Shop";
         h["failingCalls"] = {{"Passphrase", "0x80070005"}};
       },
       "CREDENTIAL_PASSPHRASE_READ_FAILED:0x80070005"},
      {"not WPA2",
       [](json& h) {
         // Replaces the whole access point, so the SSID and passphrase are valid and the
         // authentication kind is left as the reason to refuse.
         h["accessPoint"] = {{"ssid", "Shop"},
                             {"passphrase", "shop-pass-2024"},
                             {"authenticationKind", "wpa3"},
                             {"band", "auto"},
                             {"wpa2Supported", true}};
       },
       "CREDENTIAL_WPA2_REQUIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine_ = test::machine_with_hotspot(temp_.path());
    c.start(hotspot_section());
    auto h = hotspot();
    auto read = read_store_wifi_credentials(*h);
    // Must stop the test here, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().diagnostic_code, c.code);
  }
}

TEST(HotspotPassphrase, GeneratedFromTheAlphabetByteModulo57) {
  // Index 0 is the first character, A, and 56 the last, 9. 57 wraps to 0 and gives A again, and
  // 255 leaves 27 (255 - 4 * 57), which is d. 8 and 23 give J and Z, so the capitals do not run
  // without gaps.
  const std::vector<std::uint8_t> bytes = {0, 56, 57, 255, 8, 23};
  EXPECT_EQ(random_code_from_alphabet(bytes), "A9AdJZ");
}

}  // namespace
}  // namespace qv::network
