// Settings changes on the simulated machine through the worker: applied,
// refused by revision, rolled back, rollback failed; the input rules, the
// revision token, the session gate and the command bodies.
#include "network/store_hotspot_settings.h"

#include <gtest/gtest.h>

#include "support/hotspot_machine.h"
#include "support/json_lines.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both have 13 characters, within the allowed 8 to 63, and the new one contains spaces, so a
// change that trimmed or split it would show.
const std::string kOldPass = "old-pass-2024";
const std::string kNewPass = "new pass 2025";

// machine_ is the starting state in memory, and file_ is the copy the simulated machine works on.
// Edit through section() before calling hotspot(), which writes the file; afterwards now() shows
// what the code did to it.
class HotspotSettingsTest : public ::testing::Test {
 protected:
  HotspotSettingsTest() : temp_("hotspot-settings"), file_(temp_.path() / "machine.json") {
    machine_ = test::machine_with_hotspot(temp_.path());
    machine_["mobileHotspot"]["accessPoint"]["ssid"] = "Shop";
    machine_["mobileHotspot"]["accessPoint"]["passphrase"] = kOldPass;
    // An update takes no band, so this value must come through changes and rollbacks intact. The
    // tests compare it afterwards.
    machine_["mobileHotspot"]["accessPoint"]["band"] = "fiveGigahertz";
  }

  // Each call overwrites the machine file with machine_, so a second call in one test would
  // discard the changes made so far.
  std::shared_ptr<StoreHotspot> hotspot() {
    test::write_machine(file_, machine_);
    StoreHotspotOptions options;
    options.tethering = std::make_shared<platform::SimulatedTethering>(file_);
    // Short limits keep a wait for an address that does not appear to about 300 ms, polled every
    // 20 ms.
    options.limits.address_wait = 300ms;
    options.limits.address_poll = 20ms;
    options.stop_ble_nearby = [this] { ++ble_stops_; };
    return StoreHotspot::create(std::move(options));
  }
  json& section() { return machine_["mobileHotspot"]; }
  json now() const { return test::read_machine(file_)["mobileHotspot"]; }
  // Keeps the order of the events file and drops other sources. A call listed in failingCalls does
  // not appear in the result, as the rollback tests show.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& e : test::read_json_lines(temp_.path() / "events.jsonl")) {
      if (e.value("source", "") == "tethering") out.push_back(e.value("call", ""));
    }
    return out;
  }
  // This performs a real settings read, which also clears settings_outcome_unknown. A failed read
  // records a test failure and yields an empty token, which an update refuses as a conflict.
  std::string revision(StoreHotspot& h) {
    auto read = h.read_store_hotspot_settings();
    EXPECT_TRUE(read);
    return read ? read->revision : "";
  }

  // temp_ must stay declared before file_: members are initialised in declaration order, and file_
  // is built from the temporary folder's path.
  test::TempFolder temp_;
  std::filesystem::path file_;
  json machine_;
  int ble_stops_ = 0;
};

TEST_F(HotspotSettingsTest, ChangeIsAppliedReadBackAndGetsANewRevision) {
  section()["operationalState"] = "on";
  auto h = hotspot();
  const std::string before = revision(*h);
  EXPECT_EQ(before.size(), 32u);
  // The leading space belongs to the name and must survive to the machine, so the values are not
  // trimmed on the way.
  auto applied = h->update_store_hotspot_settings(" 새 매장", kNewPass, before);
  ASSERT_TRUE(applied) << applied.error().code;
  EXPECT_TRUE(applied->changed);
  EXPECT_EQ(applied->ssid, " 새 매장");
  EXPECT_EQ(applied->passphrase, kNewPass);
  EXPECT_TRUE(applied->ready);
  EXPECT_NE(applied->revision, before);
  EXPECT_EQ(ble_stops_, 1);
  // A running hotspot is stopped before it is configured and started again afterwards; the idle
  // timeout is turned off once it runs.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"StopTetheringAsync", "ConfigureAccessPointAsync",
                                      "StartTetheringAsync", "DisableNoConnectionsTimeoutAsync"}));
  const json after = now();
  EXPECT_EQ(after["operationalState"], "on");
  EXPECT_EQ(after["accessPoint"]["ssid"], " 새 매장");
  EXPECT_EQ(after["accessPoint"]["passphrase"], kNewPass);
  EXPECT_EQ(after["accessPoint"]["band"], "fiveGigahertz");
  // The token returned by the update equals the one a fresh read gives, so a caller can make the
  // next change without reading again.
  EXPECT_EQ(revision(*h), applied->revision);
  EXPECT_FALSE(h->settings_apply_in_flight.load());
}

TEST_F(HotspotSettingsTest, StaleOrEmptyRevisionIsRefusedAndNothingChanges) {
  auto h = hotspot();
  const std::string current = revision(*h);
  // One token is missing, the other has the right length of 32 but does not match the current
  // settings. Both get the same conflict.
  for (const std::string& stale : {std::string(), std::string(32, '0')}) {
    EXPECT_EQ(h->update_store_hotspot_settings("Other", kNewPass, stale),
              std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_CONFLICT}));
  }
  // The values equal the current ones, yet the empty token is still refused: the revision is
  // compared before the check for an unchanged request.
  EXPECT_EQ(h->update_store_hotspot_settings("Shop", kOldPass, ""),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_CONFLICT}));
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_EQ(now()["accessPoint"]["ssid"], "Shop");
  // A refused update does not use up the current token, so its holder can still apply a change.
  EXPECT_EQ(revision(*h), current);
  EXPECT_EQ(ble_stops_, 0);
}

// An unchanged request returns early with the same token and touches neither the hotspot nor the
// nearby BLE work. ready is false because the hotspot was off and is not started for this.
TEST_F(HotspotSettingsTest, SameValuesChangeNothingAndKeepTheHotspotOff) {
  auto h = hotspot();
  const std::string current = revision(*h);
  auto applied = h->update_store_hotspot_settings("Shop", kOldPass, current);
  ASSERT_TRUE(applied);
  EXPECT_FALSE(applied->changed);
  EXPECT_FALSE(applied->ready);
  EXPECT_EQ(applied->revision, current);
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_EQ(ble_stops_, 0);
  EXPECT_EQ(now()["operationalState"], "off");
}

TEST_F(HotspotSettingsTest, FailedStartIsRolledBackToTheSavedConfiguration) {
  section()["failingCalls"] = {{"StartTetheringAsync", "0x80070005"}};
  auto h = hotspot();
  auto answer = h->update_store_hotspot_settings("Other", kNewPass, revision(*h));
  // After the code come the rolled-back flag and the outcome-unknown flag. Here the old
  // configuration was restored, so the result is known.
  EXPECT_EQ(answer,
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_START_FAILED, true, false}));
  // The first configure call writes the new values and the second puts the saved ones back. The
  // failed start leaves no entry, and there is no stop because the hotspot was off from the
  // beginning.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"ConfigureAccessPointAsync", "ConfigureAccessPointAsync"}));
  const json after = now();
  EXPECT_EQ(after["operationalState"], "off");
  EXPECT_EQ(after["accessPoint"]["ssid"], "Shop");
  EXPECT_EQ(after["accessPoint"]["passphrase"], kOldPass);
  EXPECT_EQ(after["accessPoint"]["band"], "fiveGigahertz");
  EXPECT_FALSE(h->settings_outcome_unknown.load());
}

// The running hotspot is stopped first, then configuring fails, and the rollback does not get it
// back to its earlier state. The result is reported as unknown and the latch blocks preparation
// until a read succeeds.
TEST_F(HotspotSettingsTest, FailedRollbackLeavesTheOutcomeUnknownUntilARead) {
  section()["operationalState"] = "on";
  section()["failingCalls"] = {{"ConfigureAccessPointAsync", "0x80070005"}};
  auto h = hotspot();
  auto answer = h->update_store_hotspot_settings("Other", kNewPass, revision(*h));
  EXPECT_EQ(answer,
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_ROLLBACK_FAILED, false, true}));
  EXPECT_TRUE(h->settings_outcome_unknown.load());
  EXPECT_EQ(h->prepare_store_hotspot(),
            hotspot_failure_status("HOTSPOT_SETTINGS_BUSY",
                                   "전용 Wi-Fi 설정 변경 결과를 확인하고 있습니다."));
  // The read just made cleared the latch: the change is tried again. The
  // hotspot was left off, so this time nothing differs from before and the
  // failure counts as rolled back.
  EXPECT_EQ(h->update_store_hotspot_settings("Other", kNewPass, revision(*h)),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_CONFIGURE_FAILED, true, false}));
  EXPECT_FALSE(h->settings_outcome_unknown.load());
}

TEST_F(HotspotSettingsTest, HotspotInTransitionIsBusyAndUntouched) {
  section()["operationalState"] = "inTransition";
  auto h = hotspot();
  EXPECT_EQ(h->read_store_hotspot_settings(),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY}));
  // The token does not match either, but the transition is reported first, so the caller learns to
  // wait rather than to reload.
  EXPECT_EQ(h->update_store_hotspot_settings("Other", kNewPass, std::string(32, 'a')),
            std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_BUSY}));
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// The token cannot be computed from the values alone. Going from A to B and back to A gives a
// third token, so a token read before the two changes is refused although the settings look the
// same. Repeating the same values without a change between keeps it.
TEST(HotspotRevision, ChangesExactlyWithTheTriple) {
  auto h = StoreHotspot::create({.tethering = std::make_shared<platform::SimulatedTethering>("")});
  auto a = settings_revision(*h, "Shop", kOldPass, true);
  EXPECT_EQ(settings_revision(*h, "Shop", kOldPass, true), a);
  auto not_wpa2 = settings_revision(*h, "Shop", kOldPass, false);
  EXPECT_NE(not_wpa2, a);
  auto b = settings_revision(*h, "Shop", kNewPass, true);
  auto a_again = settings_revision(*h, "Shop", kOldPass, true);
  EXPECT_NE(b, not_wpa2);
  EXPECT_NE(a_again, a);
  EXPECT_NE(a_again, b);
}

TEST(HotspotInput, SsidAndPassphraseRules) {
  struct Case {
    std::string ssid;
    std::string passphrase;
    std::optional<std::string_view> code;
  };
  const std::string hangul11 = "가나다라마바사아자차카";  // 33 bytes
  // The name limit is 32 bytes, not letters: 11 Korean letters of 3 bytes make 33. Spaces alone
  // and control characters, including U+0085 in its two-byte form, are refused. Passphrases take 8
  // to 63 printable ASCII characters; "caf\xC3\xA9-pass" has 10 bytes, so its é is the cause, not
  // its length. With both values bad, the name is reported.
  const std::vector<Case> cases = {
      {std::string(32, 's'), kOldPass, std::nullopt},
      {std::string(33, 's'), kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {hangul11, kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {"   ", kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {" Shop", kOldPass, std::nullopt},
      {"Sh\top", kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {"Sh\xC2\x85op", kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {"Sh\x7Fop", kOldPass, HOTSPOT_SETTINGS_INVALID_SSID},
      {"", "x", HOTSPOT_SETTINGS_INVALID_SSID},
      {"Shop", std::string(8, 'p'), std::nullopt},
      {"Shop", std::string(63, 'p'), std::nullopt},
      {"Shop", std::string(7, 'p'), HOTSPOT_SETTINGS_INVALID_PASSPHRASE},
      {"Shop", std::string(64, 'p'), HOTSPOT_SETTINGS_INVALID_PASSPHRASE},
      {"Shop", "with space", std::nullopt},
      {"Shop", "caf\xC3\xA9-pass", HOTSPOT_SETTINGS_INVALID_PASSPHRASE},
      {"Shop", "tab\tpass1", HOTSPOT_SETTINGS_INVALID_PASSPHRASE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssid + " / " + c.passphrase);
    auto valid = validate_hotspot_settings(c.ssid, c.passphrase);
    if (c.code) {
      EXPECT_EQ(valid, std::unexpected(HotspotSettingsError{*c.code}));
    } else {
      EXPECT_TRUE(valid);
    }
  }
}

TEST(HotspotAddress, ChoiceRules) {
  // Dereferences the parse result without a check, so only valid address literals may be passed
  // in.
  auto a = [](const char* text) { return *Ipv4Address::parse(text); };
  struct Case {
    AddressSet current;
    AddressSet baseline;
    std::optional<Ipv4Address> upstream;
    std::optional<Ipv4Address> chosen;
  };
  const std::vector<Case> cases = {
      {{a("192.168.137.1"), a("10.0.0.1")}, {}, a("10.0.0.1"), a("192.168.137.1")},
      {{a("10.0.0.1"), a("192.168.0.1")}, {}, std::nullopt, a("192.168.0.1")},
      {{a("10.0.0.1"), a("192.168.0.1")}, {a("192.168.0.1")}, std::nullopt, a("10.0.0.1")},
      {{a("192.168.5.7")}, {a("192.168.5.7")}, std::nullopt, a("192.168.5.7")},
      {{a("192.168.5.7"), a("10.1.2.3")},
       {a("192.168.5.7"), a("10.1.2.3")},
       std::nullopt,
       std::nullopt},
      {{a("192.168.0.23")}, {}, a("192.168.0.23"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_hotspot_address(c.current, c.baseline, c.upstream), c.chosen);
  }
}

TEST(HotspotSessionGate, ManagersPassOthersAreRefused) {
  struct Case {
    json session;
    std::optional<std::string_view> refusal;
  };
  // The types are strict: the text "true" does not count as signed in, and an empty actorId is
  // refused even with a manager's role. Roles compare case-sensitively, so "HQ" fails where "hq"
  // passes. A session that is not an object counts as signed out.
  const std::vector<Case> cases = {
      {{{"authenticated", true}, {"actorId", "S1"}, {"actorRole", "director"}}, std::nullopt},
      {{{"authenticated", true}, {"actorId", "S1"}, {"actorRole", "hq"}}, std::nullopt},
      {{{"authenticated", true}, {"actorId", "S1"}, {"actorRole", "therapist"}}, ROLE_NOT_ALLOWED},
      {{{"authenticated", true}, {"actorId", "S1"}, {"actorRole", "HQ"}}, ROLE_NOT_ALLOWED},
      {{{"authenticated", "true"}, {"actorId", "S1"}, {"actorRole", "hq"}}, AUTH_REQUIRED},
      {{{"authenticated", true}, {"actorId", ""}, {"actorRole", "hq"}}, AUTH_REQUIRED},
      {{{"authenticated", false}, {"actorId", nullptr}, {"actorRole", nullptr}}, AUTH_REQUIRED},
      {json::array(), AUTH_REQUIRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session.dump());
    auto passes = check_hotspot_manager_session(c.session);
    if (c.refusal) {
      EXPECT_EQ(passes, std::unexpected(*c.refusal));
    } else {
      EXPECT_TRUE(passes);
    }
  }
}

TEST(HotspotSettingsPayload, MessageByExactCode) {
  // The two flags sit side by side in the error, so this row sets them to different values;
  // swapping them would change the payload.
  EXPECT_EQ(hotspot_settings_error_payload({HOTSPOT_SETTINGS_ROLLBACK_FAILED, false, true}),
            (json{{"code", "HOTSPOT_SETTINGS_ROLLBACK_FAILED"},
                  {"message",
                   "Wi-Fi 설정을 복원했는지 확인하지 못했습니다. 현재 설정을 다시 "
                   "확인해 주세요."},
                  {"outcomeUnknown", true},
                  {"rolledBack", false}}));
  EXPECT_EQ(hotspot_settings_message("HOTSPOT_SETTINGS_TIMEOUT"),
            "Windows의 전용 Wi-Fi 설정을 읽지 못했습니다. 잠시 후 다시 확인해 주세요.");
}

// The command bodies with a hub that a test scripts.
class HotspotCommandTest : public HotspotSettingsTest {
 protected:
  HotspotSettingsServices services() {
    HotspotSettingsServices s;
    // Answers come from the front of sessions_, and the last one stays and repeats. One entry is
    // therefore a steady session, two entries change it between the first and second query, and
    // none is a hub that fails to answer.
    s.session_status = [this]() -> Result<json> {
      if (sessions_.empty()) return fail("HUB_RESPONSE_UNCONFIRMED");
      json next = sessions_.front();
      if (sessions_.size() > 1) sessions_.erase(sessions_.begin());
      return next;
    };
    // Records only the relaunch flag and the name. The answer is hub_ready_, so a test can make
    // the hub fail after the Wi-Fi change has succeeded.
    s.apply_store_wifi_to_hub = [this](bool relaunch, const StoreWifiCredentials& wifi) {
      hub_updates_.push_back(json{{"relaunch", relaunch}, {"ssid", wifi.ssid}});
      return hub_ready_;
    };
    // The lock is granted each time; the shared integer is just a handle to hold and release.
    s.lock_pairing_session = []() -> Result<std::shared_ptr<void>> {
      return std::make_shared<int>(0);
    };
    return s;
  }
  static json manager() {
    return {{"authenticated", true}, {"actorId", "STAFF-DEMO-DIRECTOR"}, {"actorRole", "director"}};
  }

  std::vector<json> sessions_;
  std::vector<json> hub_updates_;
  bool hub_ready_ = true;
};

TEST_F(HotspotCommandTest, UpdateSignedOutMeanwhileWithholdsTheSettings) {
  auto h = hotspot();
  sessions_ = {manager()};
  auto read = read_hotspot_settings_command(*h, services());
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["passphrase"], kOldPass);
  // The first answer lets the update begin, and the second, asked after the change, finds the user
  // signed out.
  sessions_ = {manager(), json{{"authenticated", false}}};
  hub_ready_ = false;
  auto updated = update_hotspot_settings_command(*h, services(), "Other", kNewPass,
                                                 (*read)["revision"].get<std::string>());
  ASSERT_TRUE(updated);
  // The change stands and counts as a success, but the name, passphrase and revision are left out,
  // and the caller is told to read again. An unready hub is reported in hubReady and does not undo
  // the Wi-Fi change.
  EXPECT_EQ(*updated,
            (json{{"changed", true}, {"hubReady", false}, {"settingsReadRequired", true}}));
  EXPECT_EQ(hub_updates_, (std::vector<json>{{{"relaunch", true}, {"ssid", "Other"}}}));
  EXPECT_EQ(now()["accessPoint"]["ssid"], "Other");
}

TEST_F(HotspotCommandTest, RefusalsComeBeforeAnyWork) {
  auto h = hotspot();
  sessions_ = {json{{"authenticated", true}, {"actorId", "T"}, {"actorRole", "therapist"}}};
  auto read = read_hotspot_settings_command(*h, services());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()["code"], "ROLE_NOT_ALLOWED");
  // Without a session answer the hub's own error is not passed on; the command reports that
  // signing in is required.
  sessions_.clear();
  auto update = update_hotspot_settings_command(*h, services(), "Other", kNewPass, "x");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error()["code"], "AUTH_REQUIRED");
  sessions_ = {manager()};
  // "short" has 5 characters, below the minimum of 8. The input rules come before the revision, or
  // the unmatched token "x" would give a conflict instead.
  auto invalid = update_hotspot_settings_command(*h, services(), "Other", "short", "x");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error()["code"], "HOTSPOT_SETTINGS_INVALID_PASSPHRASE");
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_TRUE(hub_updates_.empty());
}

}  // namespace
}  // namespace qv::network
