// The Bluetooth LE pairing peripheral: for 60 seconds the PC offers one GATT
// service whose single characteristic holds the compact pairing bootstrap
// (the store Wi-Fi values and the hub's pairing token). The characteristic is
// readable only over an encrypted, authenticated link; the advertisement
// carries only the marker "QVP2". Only a manager on the main window may
// open it: the start checks its caller before it touches the machine.
//
// One session at a time, guarded by the BLE state lock; the four commands run
// on the main thread, `stop_ble_nearby` also on a hotspot worker (a settings
// change ends the session whose bootstrap carries the old Wi-Fi values), and
// each session has an expiry thread. A start that fails leaves nothing
// advertised: the hub's network is resolved before the service is published.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"
#include "platform/bluetooth.h"

namespace qv::network {

inline constexpr std::string_view kBleServiceUuid = "8d9a5f10-6a2f-4b3a-9d71-4cb831ec2a01";
inline constexpr std::string_view kBleCharacteristicUuid = "8d9a5f11-6a2f-4b3a-9d71-4cb831ec2a01";
inline constexpr std::string_view kBleServiceUuidCompact = "8d9a5f106a2f4b3a9d714cb831ec2a01";
inline constexpr std::string_view kBleDiscoveryMarker = "QVP2";
inline constexpr std::string_view kBleProtection = "encryption-and-authentication-required";

inline constexpr std::string_view BLE_GATT_PERIPHERAL_UNSUPPORTED =
    "BLE_GATT_PERIPHERAL_UNSUPPORTED";
inline constexpr std::string_view BLUETOOTH_RADIO_OFF = "BLUETOOTH_RADIO_OFF";
inline constexpr std::string_view BLE_GATT_PROVIDER_FAILED = "BLE_GATT_PROVIDER_FAILED";
inline constexpr std::string_view BLE_GATT_PAYLOAD_FAILED = "BLE_GATT_PAYLOAD_FAILED";
inline constexpr std::string_view BLE_GATT_ADVERTISEMENT_FAILED = "BLE_GATT_ADVERTISEMENT_FAILED";

struct BleAdapterFacts {
  bool present = false;
  bool peripheral_role = false;
  std::optional<std::string> radio_state;  // "RadioState(1)"
};

struct BlePeripheralStatus {
  bool supported = false;
  bool peripheral_role_supported = false;
  bool gatt_peripheral_supported = false;
  std::string gatt_probe_result;
  std::optional<std::string_view> fallback_reason;
  std::optional<std::string> radio_state;
  bool active = false;  // advertising, gattServiceActive, connectable, pairingTransportReady
  std::optional<std::string> session_id;
  std::int64_t expires_in_seconds = 0;
  std::optional<std::string> pairing_bootstrap_expires_at;
};

// The members of the status, keys sorted.
nlohmann::json ble_peripheral_status_json(const BlePeripheralStatus& status);

// {capabilitySpikeOnly false, code, message, realCustomerDataAllowed false,
//  syntheticDataOnly true}.
ErrorPayload ble_error_payload(std::string_view code, std::string_view message);

// 8 lower-case hexadecimal digits: the low 32 bits of the Unix time in
// nanoseconds XOR the process id.
std::string make_ble_session_id(std::uint64_t unix_nanoseconds, std::uint32_t process_id);

// What a start uses of the hub and the pairing session.
struct BleStartServices {
  // Whether the caller may open a pairing window: nothing when it may, else
  // the refusal's payload. Asked before anything else, so a refused start
  // leaves the hotspot, the hub and any running session as they were.
  std::function<std::optional<ErrorPayload>()> authorize_caller;
  // The pairing-session lock, tried; its refusal carries the pairing payload.
  std::function<Result<std::shared_ptr<void>>()> lock_pairing_session;
  // A fresh compact bootstrap and its expiry text (the store hotspot made
  // sure and the hub running with the store Wi-Fi values).
  struct Bootstrap {
    std::string compact;
    std::string expires_at;
  };
  std::function<Result<Bootstrap>()> build_bootstrap;
  // The hub's network description (`networkTopology`), or its payload.
  std::function<Result<nlohmann::json>()> resolve_network;
};

struct BlePairingOptions {
  std::shared_ptr<platform::Bluetooth> bluetooth;  // default: platform::system_bluetooth()
  std::chrono::milliseconds session_length{60'000};
  std::chrono::milliseconds advertisement_check{250};
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock
  std::function<std::uint64_t()> unix_nanoseconds;             // default: system clock
};

class BlePairing : public std::enable_shared_from_this<BlePairing> {
 public:
  static std::shared_ptr<BlePairing> create(BlePairingOptions options = {});

  // The command bodies.
  std::expected<nlohmann::json, ErrorPayload> start_ble_nearby(const BleStartServices& services);
  nlohmann::json stop_ble_nearby();
  nlohmann::json ble_nearby_status_snapshot();
  nlohmann::json ble_nearby_capability_snapshot();

  BleAdapterFacts read_bluetooth_adapter();
  BlePeripheralStatus probe_ble_adapter();

 private:
  struct Session {
    std::string id;
    std::string bootstrap_expires_at;
    std::chrono::steady_clock::time_point expiry;
    std::unique_ptr<platform::GattServiceProvider> provider;
  };
  explicit BlePairing(BlePairingOptions options);
  void lock_ble_gatt_state(std::optional<Session> next);
  void expire_ble_session_if_due();
  void spawn_ble_session_expiry(const std::string& id);
  std::chrono::steady_clock::time_point now() const { return options_.now(); }

  BlePairingOptions options_;
  common::StateLock<std::optional<Session>> state_{"BLE_STATE_UNAVAILABLE"};
};

// The program's Bluetooth LE pairing, over `platform::system_bluetooth()`.
std::shared_ptr<BlePairing> ble_pairing();

}  // namespace qv::network
