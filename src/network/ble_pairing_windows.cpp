/*
 * Runs one pairing session at a time on a GATT provider: a start checks the caller, takes the
 * pairing lock, ends the old session, probes the adapter, obtains the bootstrap and the network,
 * then publishes the characteristic and advertises. The live provider sits in `state_`, and
 * replacing or clearing that entry is what ends a session. A stop, a due expiry noticed by a
 * status or a start, and the session's own thread can each clear it. Answers are built from a
 * `BlePeripheralStatus`, filled by a probe or from the stored session.
 */
#include "network/ble_pairing_windows.h"

#include <array>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>

#include "hub_wire/desktop_paired_hub_errors.h"
#include "hub_wire/desktop_pairing_qr_client.h"
#include "platform/process.h"

namespace qv::network {
namespace {

using nlohmann::json;
using platform::GattAdvertisingParameters;
using platform::GattCharacteristicParameters;

constexpr std::string_view kNoAdapter =
    "이 PC에서 Bluetooth 장치를 찾지 못했습니다. QR 연결을 사용해 주세요.";
constexpr std::string_view kNoPeripheralRole =
    "이 PC의 Bluetooth 장치는 연결정보 전송을 지원하지 않습니다. QR 연결을 사용해 주세요.";
constexpr std::string_view kNoProvider =
    "이 PC에서 Bluetooth GATT 서비스를 열지 못했습니다. QR 연결을 사용해 주세요.";
constexpr std::string_view kRadioOff = "PC의 Bluetooth가 꺼져 있습니다. 켠 뒤 다시 눌러 주세요.";
constexpr std::string_view kProviderFailed =
    "Bluetooth 연결 서비스가 이 PC에서 열리지 않았습니다. QR 연결을 사용해 주세요.";
// Compared as text with what `read_bluetooth_adapter` builds from state 1, so the two spellings
// must change together or a start is refused as radio off.
constexpr std::string_view kRadioOn = "RadioState(1)";

// The steps of building the value, the characteristic and the advertisement,
// each with the refusal its failure gives.
struct Step {
  std::string_view member;
  std::string_view code;
  std::string_view message;
};
constexpr std::array<Step, 3> kValueSteps{{
    {"DataWriter", BLE_GATT_PAYLOAD_FAILED, "Bluetooth 연결정보를 준비하지 못했습니다."},
    {"WriteBytes", BLE_GATT_PAYLOAD_FAILED, "Bluetooth 연결정보를 기록하지 못했습니다."},
    {"DetachBuffer", BLE_GATT_PAYLOAD_FAILED, "Bluetooth 연결정보를 확정하지 못했습니다."},
}};
constexpr std::array<Step, 4> kParameterSteps{{
    {"CharacteristicParameters", BLE_GATT_PROVIDER_FAILED,
     "Bluetooth 보안 특성을 만들지 못했습니다."},
    {"CharacteristicProperties", BLE_GATT_PROVIDER_FAILED,
     "Bluetooth 읽기 특성을 설정하지 못했습니다."},
    {"ReadProtectionLevel", BLE_GATT_PROVIDER_FAILED,
     "Bluetooth 암호화·인증을 강제하지 못했습니다."},
    {"StaticValue", BLE_GATT_PAYLOAD_FAILED, "Bluetooth 연결정보를 특성에 보관하지 못했습니다."},
}};
constexpr std::string_view kCharacteristicFailed = "Bluetooth 연결 특성을 만들지 못했습니다.";
constexpr std::string_view kCharacteristicRefused =
    "Bluetooth 연결 특성을 열 수 없습니다. QR 연결을 사용해 주세요.";
// The `ServiceData` step is not listed, because a failure in this table refuses the start and that
// one only drops the marker.
constexpr std::array<Step, 4> kAdvertisingSteps{{
    {"AdvertisingParameters", BLE_GATT_ADVERTISEMENT_FAILED,
     "Bluetooth 연결 광고를 준비하지 못했습니다."},
    {"IsConnectable", BLE_GATT_ADVERTISEMENT_FAILED,
     "Bluetooth 연결 허용 상태를 만들지 못했습니다."},
    {"IsDiscoverable", BLE_GATT_ADVERTISEMENT_FAILED, "Bluetooth 검색 상태를 만들지 못했습니다."},
    {"ServiceDataBuffer", BLE_GATT_ADVERTISEMENT_FAILED,
     "Bluetooth 비밀 없는 광고 표지를 만들지 못했습니다."},
}};
constexpr std::string_view kStartAdvertisingFailed = "Bluetooth 연결 대기를 시작하지 못했습니다.";
constexpr std::string_view kNotAdvertising =
    "Bluetooth GATT 연결 대기가 시작되지 않았습니다. QR 연결을 사용해 주세요.";

std::unexpected<ErrorPayload> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(ble_error_payload(code, message));
}

// Runs the steps in table order and stops at the first failure, whose own code and message become
// the refusal; nothing returned means all passed.
std::optional<ErrorPayload> run_steps(platform::Bluetooth& bluetooth, std::span<const Step> steps) {
  for (const auto& step : steps) {
    if (!bluetooth.step(step.member)) return ble_error_payload(step.code, step.message);
  }
  return std::nullopt;
}

BlePeripheralStatus build_ble_peripheral_status(const BleAdapterFacts& facts, bool gatt,
                                                std::string probe_word) {
  BlePeripheralStatus status;
  status.supported = facts.present;
  status.peripheral_role_supported = facts.peripheral_role;
  status.gatt_peripheral_supported = gatt;
  status.gatt_probe_result = std::move(probe_word);
  status.radio_state = facts.radio_state;
  if (!gatt) {
    // The first missing requirement wins. With no adapter the role is false too, yet the reason is
    // `kNoAdapter`; `kNoProvider` is left for a present adapter with the role whose provider could
    // not be created.
    status.fallback_reason = !facts.present           ? kNoAdapter
                             : !facts.peripheral_role ? kNoPeripheralRole
                                                      : kNoProvider;
  }
  return status;
}

}  // namespace

json ble_peripheral_status_json(const BlePeripheralStatus& s) {
  auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
  return json{{"platform", "windows"},
              {"supported", s.supported},
              {"peripheralRoleSupported", s.peripheral_role_supported},
              {"gattPeripheralSupported", s.gatt_peripheral_supported},
              {"gattProbeResult", s.gatt_probe_result},
              {"fallbackRecommended", !s.gatt_peripheral_supported},
              {"fallbackReason", s.fallback_reason ? json(*s.fallback_reason) : json(nullptr)},
              {"radioState", text(s.radio_state)},
              {"advertising", s.active},
              {"gattServiceActive", s.active},
              {"connectable", s.active},
              {"sessionId", text(s.session_id)},
              {"expiresInSeconds", s.expires_in_seconds},
              {"serviceUuid", kBleServiceUuidCompact},
              {"discoveryMarker", kBleDiscoveryMarker},
              {"pairingBootstrapExpiresAt", text(s.pairing_bootstrap_expires_at)},
              {"protection", kBleProtection},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false},
              {"capabilitySpikeOnly", false},
              {"pairingTransportReady", s.active}};
}

ErrorPayload ble_error_payload(std::string_view code, std::string_view message) {
  return json{{"code", code},
              {"message", message},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false},
              {"capabilitySpikeOnly", false}};
}

std::string make_ble_session_id(std::uint64_t unix_nanoseconds, std::uint32_t process_id) {
  // The cast keeps the low 32 bits. For example, time 0x1000000ff and process id 0x10 give 0xff ^
  // 0x10 = 0xef, printed as "000000ef".
  const auto value = static_cast<std::uint32_t>(unix_nanoseconds) ^ process_id;
  std::array<char, 9> digits{};
  std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(value));
  return digits.data();
}

BlePairing::BlePairing(BlePairingOptions options) : options_(std::move(options)) {
  if (!options_.bluetooth) options_.bluetooth = platform::system_bluetooth();
  // Expiry is measured on the steady clock, so setting the PC's time neither shortens nor extends
  // a session.
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
  if (!options_.unix_nanoseconds) {
    options_.unix_nanoseconds = []() -> std::uint64_t {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      if (since.count() < 0) return 0;
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    };
  }
}

std::shared_ptr<BlePairing> BlePairing::create(BlePairingOptions options) {
  // The constructor is private, out of `make_shared`'s reach. Shared ownership is required, since
  // `spawn_ble_session_expiry` calls `shared_from_this`.
  return std::shared_ptr<BlePairing>(new BlePairing(std::move(options)));
}

BleAdapterFacts BlePairing::read_bluetooth_adapter() {
  auto& bluetooth = *options_.bluetooth;
  BleAdapterFacts facts;
  auto present = bluetooth.default_adapter();
  if (!present || !*present) return facts;
  facts.present = true;
  auto role = bluetooth.is_peripheral_role_supported();
  facts.peripheral_role = role && *role;
  // An unreadable radio leaves the state unset, which a start later treats like a radio that is
  // off.
  if (auto radio = bluetooth.radio_state()) {
    facts.radio_state = "RadioState(" + std::to_string(*radio) + ")";
  }
  return facts;
}

BlePeripheralStatus BlePairing::probe_ble_adapter() {
  const BleAdapterFacts facts = read_bluetooth_adapter();
  if (!facts.present) return build_ble_peripheral_status(facts, false, "adapter-not-found");
  if (!facts.peripheral_role) {
    return build_ble_peripheral_status(facts, false, "peripheral-role-unsupported");
  }
  // Creating a provider is the actual test, as an adapter can report the role and still fail here.
  // This one is released on return, and a start creates its own.
  auto provider = options_.bluetooth->create_service_provider(kBleServiceUuid);
  if (!provider || !*provider) {
    const platform::HResult failure = provider ? platform::kNoObject : provider.error();
    return build_ble_peripheral_status(
        facts, false, "service-provider-failed:" + platform::hresult_text(failure));
  }
  (void)(*provider)->stop_advertising();
  return build_ble_peripheral_status(facts, true, "service-provider-created");
}

// Swaps in the next session, or none, and ends the previous one while the lock is held; the lock
// is released on return. The old provider is told to stop before it is destroyed.
void BlePairing::lock_ble_gatt_state(std::optional<Session> next) {
  auto held = state_.lock();
  if (!held) return;
  std::optional<Session> previous = std::exchange(**held, std::move(next));
  if (previous && previous->provider) {
    (void)previous->provider->stop_advertising();
    previous->provider.reset();
  }
}

void BlePairing::expire_ble_session_if_due() {
  auto held = state_.lock();
  if (!held) return;
  auto& session = **held;
  // The limit is inclusive: a 60,000 ms session is over at exactly 60 s.
  if (session && now() >= session->expiry) {
    if (session->provider) (void)session->provider->stop_advertising();
    session.reset();
  }
}

void BlePairing::spawn_ble_session_expiry(const std::string& id) {
  try {
    // The detached thread owns a reference to the object, so `state_` is still there after the
    // sleep.
    std::thread([self = shared_from_this(), id] {
      std::this_thread::sleep_for(self->options_.session_length);
      auto held = self->state_.lock();
      if (!held) return;
      auto& session = **held;
      // The id ties the thread to its own session. If A is replaced by B after 20 s, A's thread
      // wakes at 60 s, sees B's id and leaves B to B's own thread.
      if (session && session->id == id && self->now() >= session->expiry) {
        if (session->provider) (void)session->provider->stop_advertising();
        session.reset();
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without its thread the session still ends: every status and start
    // checks the expiry first.
  }
}

std::expected<json, ErrorPayload> BlePairing::start_ble_nearby(const BleStartServices& services) {
  // The pairing window hands out the store Wi-Fi's passphrase: the caller is
  // checked before the hotspot is made sure, the hub relaunched or a running
  // session ended.
  // Without a way to check the caller, nobody passes.
  auto refused = services.authorize_caller
                     ? services.authorize_caller()
                     : hub_wire::pairing_manager_refusal(hub_wire::AUTH_REQUIRED);
  if (refused) return std::unexpected(std::move(*refused));
  // This local holds the pairing lock until the method returns, so the lock covers the publishing
  // below and is given up on a refusal as well.
  auto pairing = services.lock_pairing_session();
  if (!pairing) {
    return std::unexpected(to_payload(pairing.error(), [](const Error& e) {
      return json{{"code", e.code}};
    }));
  }
  expire_ble_session_if_due();
  // The old session ends before the probe, so a start refused from here on leaves no session
  // running.
  lock_ble_gatt_state(std::nullopt);

  // Probing comes before the bootstrap so that a PC that cannot serve is refused without bringing
  // up the hotspot or the hub.
  BlePeripheralStatus status = probe_ble_adapter();
  if (!status.gatt_peripheral_supported) {
    return refuse(BLE_GATT_PERIPHERAL_UNSUPPORTED, status.fallback_reason.value_or(kNoProvider));
  }
  if (status.radio_state != kRadioOn) return refuse(BLUETOOTH_RADIO_OFF, kRadioOff);

  auto bootstrap = services.build_bootstrap();
  if (!bootstrap) {
    return std::unexpected(to_payload(bootstrap.error(), [](const Error& e) {
      return json{{"code", e.code}};
    }));
  }
  // The network is settled before anything is published, so a refusal here
  // never leaves the bootstrap (and the Wi-Fi passphrase in it) advertised.
  auto topology = services.resolve_network();
  if (!topology) {
    return std::unexpected(to_payload(topology.error(), [](const Error& e) {
      return json{{"code", e.code}};
    }));
  }

  auto& bluetooth = *options_.bluetooth;
  auto made = bluetooth.create_service_provider(kBleServiceUuid);
  if (!made || !*made) return refuse(BLE_GATT_PROVIDER_FAILED, kProviderFailed);
  std::unique_ptr<platform::GattServiceProvider> provider = std::move(*made);

  if (auto refused = run_steps(bluetooth, kValueSteps)) return std::unexpected(*refused);
  // The whole bootstrap is copied in as the characteristic's static value, so no read handler is
  // needed.
  GattCharacteristicParameters parameters{
      platform::kGattPropertyRead, platform::kGattEncryptionAndAuthenticationRequired,
      std::vector<std::uint8_t>(bootstrap->compact.begin(), bootstrap->compact.end())};
  if (auto refused = run_steps(bluetooth, kParameterSteps)) return std::unexpected(*refused);
  auto characteristic = provider->create_characteristic(kBleCharacteristicUuid, parameters);
  if (!characteristic) return refuse(BLE_GATT_PROVIDER_FAILED, kCharacteristicFailed);
  if (*characteristic != platform::kBluetoothSuccess) {
    return refuse(BLE_GATT_PROVIDER_FAILED, kCharacteristicRefused);
  }

  if (auto refused = run_steps(bluetooth, kAdvertisingSteps)) return std::unexpected(*refused);
  GattAdvertisingParameters advertising{true, true, std::nullopt};
  // A system without `ServiceData` advertises without the marker.
  if (provider->service_data_supported() && bluetooth.step("ServiceData")) {
    advertising.service_data =
        std::vector<std::uint8_t>(kBleDiscoveryMarker.begin(), kBleDiscoveryMarker.end());
  }
  if (!provider->start_advertising(advertising)) {
    return refuse(BLE_GATT_ADVERTISEMENT_FAILED, kStartAdvertisingFailed);
  }
  // An accepted start request does not prove that advertising is running, so the status is read
  // after a short wait, 250 ms by default.
  std::this_thread::sleep_for(options_.advertisement_check);
  auto advertised = provider->advertisement_status();
  // Started without all data is accepted too: the service is up, though part of the advertisement,
  // such as the marker, may be missing.
  if (!advertised ||
      (*advertised != platform::AdvertisementStatus::started &&
       *advertised != platform::AdvertisementStatus::started_without_all_advertisement_data)) {
    (void)provider->stop_advertising();
    return refuse(BLE_GATT_ADVERTISEMENT_FAILED, kNotAdvertising);
  }

  const std::string id = make_ble_session_id(
      options_.unix_nanoseconds(), static_cast<std::uint32_t>(platform::current_process_id()));
  // Storing the provider keeps it advertising after this method returns. The session length counts
  // from here, not from the start of the command.
  lock_ble_gatt_state(
      Session{id, bootstrap->expires_at, now() + options_.session_length, std::move(provider)});
  // Must follow the store, because the thread acts only on a session whose id it finds there.
  spawn_ble_session_expiry(id);

  // The probe's status is reused, so the answer keeps `service-provider-created` as its probe
  // word, where a later status says `active-service`.
  status.active = true;
  status.session_id = id;
  status.expires_in_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(options_.session_length).count();
  status.pairing_bootstrap_expires_at = bootstrap->expires_at;
  json answer = ble_peripheral_status_json(status);
  answer["networkTopology"] = std::move(*topology);
  return answer;
}

json BlePairing::stop_ble_nearby() {
  lock_ble_gatt_state(std::nullopt);
  return ble_peripheral_status_json(probe_ble_adapter());
}

json BlePairing::ble_nearby_status_snapshot() {
  expire_ble_session_if_due();
  std::optional<BlePeripheralStatus> active;
  {
    // Only copies are taken under the lock; the adapter is queried after it is released, so a slow
    // radio does not hold up the expiry thread.
    auto held = state_.lock();
    if (held && **held) {
      const Session& session = ***held;
      BlePeripheralStatus status;
      status.active = true;
      status.session_id = session.id;
      status.pairing_bootstrap_expires_at = session.bootstrap_expires_at;
      const auto left = session.expiry - now();
      // Whole seconds, rounded down: 59,400 ms left gives 59. The clamp covers time running out
      // since the expiry check above.
      status.expires_in_seconds =
          left.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(left).count();
      active = std::move(status);
    }
  }
  if (!active) return ble_peripheral_status_json(probe_ble_adapter());
  const BleAdapterFacts facts = read_bluetooth_adapter();
  // The stored session already has a provider, so none is created for a probe and no fallback
  // reason is set.
  BlePeripheralStatus status = build_ble_peripheral_status(facts, true, "active-service");
  status.active = true;
  status.session_id = std::move(active->session_id);
  status.expires_in_seconds = active->expires_in_seconds;
  status.pairing_bootstrap_expires_at = std::move(active->pairing_bootstrap_expires_at);
  return ble_peripheral_status_json(status);
}

json BlePairing::ble_nearby_capability_snapshot() {
  // Reads no session, so the answer describes what the PC can do and shows `advertising` false
  // even during a session.
  return ble_peripheral_status_json(probe_ble_adapter());
}

std::shared_ptr<BlePairing> ble_pairing() {
  // Initialised once, even when the first calls come from several threads at the same time.
  static const std::shared_ptr<BlePairing> pairing = BlePairing::create();
  return pairing;
}

}  // namespace qv::network
