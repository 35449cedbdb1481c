// The Bluetooth LE pairing peripheral on the simulated machine: what a
// successful start publishes, every failing step with its code and no
// advertisement left behind, the session's expiry and the status.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/base64.h"
#include "network/ble_pairing_windows.h"
#include "support/eventually.h"
#include "support/hotspot_machine.h"
#include "support/temp_folder.h"

namespace qv::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kBootstrap = "qv-edge-v1.U2hvcA.c2hvcC1wYXNzLTIwMjQ.token";

// Runs the pairing against simulated Bluetooth whose state lives in a JSON file. Tests script the
// machine through that file and read from it what is being advertised. Time comes from a clock
// that the tests move themselves.
class BlePairingTest : public ::testing::Test {
 protected:
  BlePairingTest() : temp_("ble-pairing"), file_(temp_.path() / "machine.json") {
    machine_ = test::machine_with_hotspot(temp_.path());
    // A machine on which each step of a start succeeds; the tests break single members of it.
    machine_["bluetooth"] = {{"adapterPresent", true},
                             {"peripheralRoleSupported", true},
                             {"radioState", 1},
                             {"serviceProviderError", nullptr},
                             {"advertisementStatus", "started"},
                             {"serviceDataSupported", true}};
  }

  std::shared_ptr<BlePairing> pairing(std::chrono::milliseconds session = 60s) {
    // The file is written here, so changes to machine_ must come before this call. Later changes
    // have to go into the file itself.
    test::write_machine(file_, machine_);
    BlePairingOptions options;
    options.bluetooth = std::make_shared<platform::SimulatedBluetooth>(file_);
    // The length applies to two clocks: the expiry thread sleeps in real time, while whether a
    // session is due is judged by clock_.
    options.session_length = session;
    // Kept short so that the wait on the advertisement's status does not slow the tests down.
    options.advertisement_check = 1ms;
    options.now = [this] { return clock_.load(); };
    return BlePairing::create(std::move(options));
  }
  // The callbacks read the fixture's flags when they are called, not when they are built, so a
  // test may set a flag at any point before the start.
  BleStartServices services() {
    BleStartServices s;
    // An empty optional means that the caller is allowed; a payload is the refusal to hand back.
    s.authorize_caller = [this] { return caller_refusal_; };
    s.lock_pairing_session = [this]() -> Result<std::shared_ptr<void>> {
      ++asked_;
      if (pairing_busy_) {
        return fail_with_payload(json{{"code", "CONNECTION_SESSION_BUSY"}});
      }
      // A placeholder for the held lock: what matters to the start is a shared pointer that is not
      // null.
      return std::make_shared<int>(0);
    };
    s.build_bootstrap = [this]() -> Result<BleStartServices::Bootstrap> {
      ++asked_;
      return BleStartServices::Bootstrap{kBootstrap, "2026-12-14T09:10:00Z"};
    };
    s.resolve_network = [this]() -> Result<json> {
      ++asked_;
      if (!network_) return fail_with_payload(json{{"code", "HUB_NETWORK_UNAVAILABLE"}});
      return json{{"primaryPath", "lan"}};
    };
    return s;
  }
  json& bluetooth() { return machine_["bluetooth"]; }
  // Gives null when no service is being advertised, which is how the tests recognise that nothing
  // was left behind.
  json gatt_server() const {
    return test::read_machine(file_)["bluetooth"].value("gattServer", json());
  }

  test::TempFolder temp_;
  std::filesystem::path file_;
  json machine_;
  // Load and store are two separate steps. That is enough here, because the test's own thread is
  // the one that moves the clock.
  void advance(std::chrono::steady_clock::duration by) { clock_.store(clock_.load() + by); }

  // Atomic because the expiry threads read it while a test moves it.
  std::atomic<std::chrono::steady_clock::time_point> clock_{std::chrono::steady_clock::now()};
  bool pairing_busy_ = false;
  bool network_ = true;
  std::optional<ErrorPayload> caller_refusal_;
  int asked_ = 0;  // calls of the pairing lock, the bootstrap and the network
};

// The caller is checked before anything else, so a refusal costs a running session nothing: its id
// and its advertisement must be the same as before.
TEST_F(BlePairingTest, ARefusedCallerLeavesTheRunningSessionAndTouchesNothing) {
  auto ble = pairing();
  auto first = ble->start_ble_nearby(services());
  ASSERT_TRUE(first) << first.error().dump();
  const json advertised = gatt_server();
  ASSERT_FALSE(advertised.is_null());

  const json refusal{{"code", "PAIRING_MANAGER_AUTH_REQUIRED"}};
  caller_refusal_ = refusal;
  // The first start has already raised the count, so it is reset to measure the refused starts
  // alone.
  asked_ = 0;
  // The second set has no callbacks at all. A start without a check of the caller is refused with
  // the same code as a failed check, and not let through.
  for (BleStartServices given : {services(), BleStartServices{}}) {
    auto refused = ble->start_ble_nearby(given);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["code"], "PAIRING_MANAGER_AUTH_REQUIRED") << refused.error().dump();
  }
  EXPECT_EQ(asked_, 0) << "the pairing lock, the bootstrap or the network was asked";
  EXPECT_EQ(gatt_server(), advertised);
  EXPECT_EQ(ble->ble_nearby_status_snapshot()["sessionId"], (*first)["sessionId"]);
}

// Checks a successful start from two sides: the status handed to the caller and the service that
// the simulated machine really holds.
TEST_F(BlePairingTest, StartPublishesTheProtectedCharacteristicAndTheMarker) {
  auto ble = pairing();
  auto started = ble->start_ble_nearby(services());
  ASSERT_TRUE(started) << started.error().dump();
  const json& status = *started;
  EXPECT_EQ(status["advertising"], true);
  EXPECT_EQ(status["gattServiceActive"], true);
  EXPECT_EQ(status["pairingTransportReady"], true);
  EXPECT_EQ(status["gattProbeResult"], "service-provider-created");
  EXPECT_EQ(status["radioState"], "RadioState(1)");
  EXPECT_EQ(status["expiresInSeconds"], 60);
  EXPECT_EQ(status["pairingBootstrapExpiresAt"], "2026-12-14T09:10:00Z");
  EXPECT_EQ(status["networkTopology"], (json{{"primaryPath", "lan"}}));
  // The status gives the id without hyphens, whereas the machine's own record below has it with
  // them.
  EXPECT_EQ(status["serviceUuid"], "8d9a5f106a2f4b3a9d714cb831ec2a01");
  EXPECT_EQ(status["protection"], "encryption-and-authentication-required");
  EXPECT_TRUE(status["sessionId"].is_string() &&
              status["sessionId"].get<std::string>().size() == 8);

  const json server = gatt_server();
  // The whole object is compared, so an additional member would fail too. The bootstrap appears in
  // the value of the protected characteristic, while the service data, which goes out with the
  // advertisement, carries just the marker.
  EXPECT_EQ(server, (json{{"serviceUuid", "8d9a5f10-6a2f-4b3a-9d71-4cb831ec2a01"},
                          {"characteristics",
                           json::array({json{{"uuid", "8d9a5f11-6a2f-4b3a-9d71-4cb831ec2a01"},
                                             {"properties", 2},
                                             {"readProtectionLevel", 3},
                                             {"valueBase64", common::base64_encode(kBootstrap)}}})},
                          {"connectable", true},
                          {"discoverable", true},
                          {"serviceData", "QVP2"},
                          {"status", "started"}}));
  // Stop ends the session and the advertisement.
  auto stopped = ble->stop_ble_nearby();
  EXPECT_EQ(stopped["advertising"], false);
  // A null session id is how the status reports that no session is running.
  EXPECT_EQ(stopped["sessionId"], nullptr);
  EXPECT_TRUE(gatt_server().is_null());
}

// Breaks one step per case after a good first start. Whichever step fails, the caller gets that
// step's code and message, and neither the old session nor a part of the new one remains.
TEST_F(BlePairingTest, EveryFailingStepRefusesWithItsCodeAndLeavesNothingAdvertised) {
  struct Case {
    const char* name;
    // Edits the Bluetooth part of the machine's state just before the second start.
    std::function<void(json& bluetooth)> script;
    std::string code;
    std::string message;
  };
  // The member name is captured by value, because the returned function is called long after this
  // one has ended.
  auto failing = [](std::string member) {
    return [member](json& b) { b["failingCalls"] = {{member, "0x80070005"}}; };
  };
  // Several causes share a code; the three unsupported cases, for example, differ in their message
  // alone, so both are compared. A radio whose state cannot be read is treated like one that is
  // off.
  const std::vector<Case> cases = {
      {"no adapter", [](json& b) { b["adapterPresent"] = false; },
       "BLE_GATT_PERIPHERAL_UNSUPPORTED",
       "이 PC에서 Bluetooth 장치를 찾지 못했습니다. QR 연결을 사용해 주세요."},
      {"no peripheral role", [](json& b) { b["peripheralRoleSupported"] = false; },
       "BLE_GATT_PERIPHERAL_UNSUPPORTED",
       "이 PC의 Bluetooth 장치는 연결정보 전송을 지원하지 않습니다. QR 연결을 사용해 주세요."},
      {"no provider", [](json& b) { b["serviceProviderError"] = "0x8007048F"; },
       "BLE_GATT_PERIPHERAL_UNSUPPORTED",
       "이 PC에서 Bluetooth GATT 서비스를 열지 못했습니다. QR 연결을 사용해 주세요."},
      {"radio off", [](json& b) { b["radioState"] = 2; }, "BLUETOOTH_RADIO_OFF",
       "PC의 Bluetooth가 꺼져 있습니다. 켠 뒤 다시 눌러 주세요."},
      {"radio unreadable", [](json& b) { b["radioState"] = nullptr; }, "BLUETOOTH_RADIO_OFF",
       "PC의 Bluetooth가 꺼져 있습니다. 켠 뒤 다시 눌러 주세요."},
      {"DataWriter", failing("DataWriter"), "BLE_GATT_PAYLOAD_FAILED",
       "Bluetooth 연결정보를 준비하지 못했습니다."},
      {"WriteBytes", failing("WriteBytes"), "BLE_GATT_PAYLOAD_FAILED",
       "Bluetooth 연결정보를 기록하지 못했습니다."},
      {"DetachBuffer", failing("DetachBuffer"), "BLE_GATT_PAYLOAD_FAILED",
       "Bluetooth 연결정보를 확정하지 못했습니다."},
      {"parameters", failing("CharacteristicParameters"), "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 보안 특성을 만들지 못했습니다."},
      {"properties", failing("CharacteristicProperties"), "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 읽기 특성을 설정하지 못했습니다."},
      {"protection", failing("ReadProtectionLevel"), "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 암호화·인증을 강제하지 못했습니다."},
      {"static value", failing("StaticValue"), "BLE_GATT_PAYLOAD_FAILED",
       "Bluetooth 연결정보를 특성에 보관하지 못했습니다."},
      {"service", failing("Service"), "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 연결 특성을 만들지 못했습니다."},
      {"characteristic call", failing("CreateCharacteristicAsync"), "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 연결 특성을 만들지 못했습니다."},
      {"characteristic refused", [](json& b) { b["characteristicError"] = 5; },
       "BLE_GATT_PROVIDER_FAILED",
       "Bluetooth 연결 특성을 열 수 없습니다. QR 연결을 사용해 주세요."},
      {"advertising parameters", failing("AdvertisingParameters"), "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth 연결 광고를 준비하지 못했습니다."},
      {"connectable", failing("IsConnectable"), "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth 연결 허용 상태를 만들지 못했습니다."},
      {"discoverable", failing("IsDiscoverable"), "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth 검색 상태를 만들지 못했습니다."},
      {"marker buffer", failing("ServiceDataBuffer"), "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth 비밀 없는 광고 표지를 만들지 못했습니다."},
      {"start advertising", failing("StartAdvertisingWithParameters"),
       "BLE_GATT_ADVERTISEMENT_FAILED", "Bluetooth 연결 대기를 시작하지 못했습니다."},
      {"advertisement aborted", [](json& b) { b["advertisementStatus"] = "aborted"; },
       "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth GATT 연결 대기가 시작되지 않았습니다. QR 연결을 사용해 주세요."},
      {"status unreadable, stop refused too",
       [](json& b) {
         // Stopping fails as well here, yet the checks below still demand that no service is left
         // on the machine.
         b["failingCalls"] = {{"AdvertisementStatus", "0x80070005"},
                              {"StopAdvertising", "0x80070005"}};
       },
       "BLE_GATT_ADVERTISEMENT_FAILED",
       "Bluetooth GATT 연결 대기가 시작되지 않았습니다. QR 연결을 사용해 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A session from before is ended by the failing start, whatever fails.
    auto ble = pairing();
    // Without a session from before, the checks at the end could not tell "ended by the failing
    // start" from "was not there".
    ASSERT_TRUE(ble->start_ble_nearby(services()));
    // The file is read back instead of being written from machine_, because by now it also holds
    // the running advertisement, which must not be lost by the scripting.
    json scripted = test::read_machine(file_);
    c.script(scripted["bluetooth"]);
    test::write_machine(file_, scripted);
    auto refused = ble->start_ble_nearby(services());
    ASSERT_FALSE(refused);
    // Comparing the whole payload also pins the fixed flags that accompany each of these refusals.
    EXPECT_EQ(refused.error(), (json{{"capabilitySpikeOnly", false},
                                     {"code", c.code},
                                     {"message", c.message},
                                     {"realCustomerDataAllowed", false},
                                     {"syntheticDataOnly", true}}));
    EXPECT_TRUE(gatt_server().is_null()) << gatt_server().dump();
    EXPECT_EQ(ble->ble_nearby_status_snapshot()["sessionId"], nullptr);
  }
}

// The network's refusal must reach the caller unchanged, without the extra members that the
// Bluetooth failures carry.
TEST_F(BlePairingTest, NetworkFailureRefusesBeforeAnythingIsAdvertised) {
  auto ble = pairing();
  network_ = false;
  auto refused = ble->start_ble_nearby(services());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (json{{"code", "HUB_NETWORK_UNAVAILABLE"}}));
  // The network is resolved before the service goes up, so there is nothing to take down again.
  EXPECT_TRUE(gatt_server().is_null());
  EXPECT_EQ(ble->ble_nearby_status_snapshot()["advertising"], false);
}

// Unlike the Bluetooth failures above, a busy pairing lock must not end the session that is
// running. The lock therefore has to be asked for before the old session is stopped.
TEST_F(BlePairingTest, BusyPairingSessionLeavesARunningSessionAlone) {
  auto ble = pairing();
  auto first = ble->start_ble_nearby(services());
  ASSERT_TRUE(first);
  pairing_busy_ = true;
  auto refused = ble->start_ble_nearby(services());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["code"], "CONNECTION_SESSION_BUSY");
  EXPECT_EQ(ble->ble_nearby_status_snapshot()["sessionId"], (*first)["sessionId"]);
  EXPECT_FALSE(gatt_server().is_null());
}

TEST_F(BlePairingTest, StatusCountsDownAndEndsTheSessionAfter60sEvenWithoutTheExpiryThread) {
  // The expiry thread sleeps far longer than the test: it stands for a stalled one.
  auto ble = pairing(60s);
  auto started = ble->start_ble_nearby(services());
  ASSERT_TRUE(started);
  // 60 s less 20.5 s leaves 39.5 s, and the status shows whole seconds cut down, hence 39.
  advance(20500ms);
  auto during = ble->ble_nearby_status_snapshot();
  EXPECT_EQ(during["sessionId"], (*started)["sessionId"]);
  EXPECT_EQ(during["expiresInSeconds"], 39);
  EXPECT_EQ(during["gattProbeResult"], "active-service");
  // The clock is now 61.5 s past the start, beyond the length of 60 s.
  advance(41s);
  // Asking for the status is what ends the overdue session here, so the call has an effect on the
  // machine and is not a pure read.
  auto after = ble->ble_nearby_status_snapshot();
  EXPECT_EQ(after["sessionId"], nullptr);
  EXPECT_EQ(after["advertising"], false);
  EXPECT_EQ(after["gattProbeResult"], "service-provider-created");
  EXPECT_TRUE(gatt_server().is_null());
}

// Real time and the test's clock are used against each other: the threads wake after 50 ms of real
// time, but judge by a clock that moves when the test says so.
TEST_F(BlePairingTest, ExpiryThreadEndsOnlyItsOwnSession) {
  auto ble = pairing(50ms);
  ASSERT_TRUE(ble->start_ble_nearby(services()));
  // Makes the first session overdue by the test's clock before it is replaced. The second session
  // starts from this later moment.
  advance(10s);
  // A second start replaces the first; the first one's thread finds another id.
  auto second = ble->start_ble_nearby(services());
  ASSERT_TRUE(second);
  // Each expiry thread holds the pairing until it has looked at the session.
  ASSERT_TRUE(test::eventually([&] { return ble.use_count() == 1; }))
      << "the expiry threads did not end (" << test::load_note() << ")";
  // The second session has outlived both threads: the first thread met a session id that was not
  // its own, and the second one judged its session not yet due.
  EXPECT_FALSE(gatt_server().is_null());
  advance(10s);
  // Its own thread found it not yet due (the clock had not moved); once the
  // expiry has passed, the next status ends it.
  EXPECT_EQ(ble->ble_nearby_status_snapshot()["sessionId"], nullptr);
}

TEST_F(BlePairingTest, CapabilityWithoutAnAdapter) {
  // Changed before pairing() is called, since that is where the machine is written to the file.
  bluetooth()["adapterPresent"] = false;
  auto ble = pairing();
  const json status = ble->ble_nearby_capability_snapshot();
  EXPECT_EQ(status["gattProbeResult"], "adapter-not-found");
  EXPECT_EQ(status["supported"], false);
  EXPECT_EQ(status["fallbackRecommended"], true);
  // Without an adapter there is no radio to ask, so the state is null rather than a made-up value.
  EXPECT_EQ(status["radioState"], nullptr);
  EXPECT_EQ(status["fallbackReason"],
            "이 PC에서 Bluetooth 장치를 찾지 못했습니다. QR 연결을 사용해 주세요.");
}

TEST(BleSessionId, LowBitsOfTheClockXorTheProcessId) {
  // The low 32 bits of the clock are 0x0000BEEF, and XOR with the same process id gives 0. The
  // upper half, 0x12340000, drops out, and the result is padded to eight digits.
  EXPECT_EQ(make_ble_session_id(0x1234'0000'0000'BEEFULL, 0xBEEF), "00000000");
  // 0xFF XOR 0x0F is 0xF0, written in lower case. The bit set just above the low 32 has no
  // influence.
  EXPECT_EQ(make_ble_session_id(0x0000'0001'0000'00FFULL, 0x0F), "000000f0");
}

}  // namespace
}  // namespace qv::network
