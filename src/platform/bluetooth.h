// The Bluetooth LE adapter and GATT server as the nearby pairing reaches
// them: the default adapter and its radio, a GATT service provider with one
// local characteristic, and its advertisement. Every call answers the HRESULT
// it failed with; a call that hands back no object fails with `kNoObject`.
//
// On Linux the implementation is `SimulatedBluetooth`: it reads the simulated
// machine's "bluetooth" section (sim/README.md) on every call; a provider that
// advertises publishes its service, characteristic and advertisement in that
// section's `gattServer` until it stops advertising or is released, so a test
// sees what a tablet nearby would see. `failingCalls` fails any named step.
//
// A `Bluetooth` is safe to call from any thread; a `GattServiceProvider`
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tethering.h"

namespace qv::platform {

// `GattCharacteristicProperties.Read`.
inline constexpr std::uint32_t kGattPropertyRead = 2;
// `GattProtectionLevel.EncryptionAndAuthenticationRequired`.
inline constexpr std::uint32_t kGattEncryptionAndAuthenticationRequired = 3;
// `BluetoothError.Success`.
inline constexpr std::uint32_t kBluetoothSuccess = 0;

enum class AdvertisementStatus : std::int32_t {
  created = 0,
  stopped = 1,
  started = 2,
  aborted = 3,
  started_without_all_advertisement_data = 4,
};

struct GattCharacteristicParameters {
  std::uint32_t properties = 0;
  std::uint32_t read_protection_level = 0;
  std::vector<std::uint8_t> static_value;
};

struct GattAdvertisingParameters {
  bool connectable = false;
  bool discoverable = false;
  std::optional<std::vector<std::uint8_t>> service_data;
};

// One `GattServiceProvider`. Releasing it stops its advertising.
class GattServiceProvider {
 public:
  virtual ~GattServiceProvider() = default;
  // The provider's `Service`, then `CreateCharacteristicAsync`: the
  // result's `BluetoothError` (kBluetoothSuccess when made).
  virtual WinRt<std::uint32_t> create_characteristic(std::string_view uuid,
                                                     const GattCharacteristicParameters& p) = 0;
  // Whether this system's advertising parameters offer `ServiceData`.
  virtual bool service_data_supported() = 0;
  virtual WinRt<void> start_advertising(const GattAdvertisingParameters& parameters) = 0;
  virtual WinRt<AdvertisementStatus> advertisement_status() = 0;
  virtual WinRt<void> stop_advertising() = 0;
};

class Bluetooth {
 public:
  virtual ~Bluetooth() = default;
  // `BluetoothAdapter.GetDefaultAsync`: false when there is none.
  virtual WinRt<bool> default_adapter() = 0;
  virtual WinRt<bool> is_peripheral_role_supported() = 0;
  // `GetRadioAsync` and the radio's `State` (0 unknown, 1 on, 2 off, 3 disabled).
  virtual WinRt<std::uint32_t> radio_state() = 0;
  // `GattServiceProvider.CreateAsync`; a result whose error is not success
  // fails with E_FAIL.
  virtual WinRt<std::unique_ptr<GattServiceProvider>> create_service_provider(
      std::string_view service_uuid) = 0;
  // One step of building a value or a parameter object (a new `DataWriter`,
  // `WriteBytes`, `DetachBuffer`, a new parameters object, a setter), by its
  // member name.
  virtual WinRt<void> step(std::string_view member) = 0;
};

class SimulatedBluetooth final : public Bluetooth {
 public:
  explicit SimulatedBluetooth(std::filesystem::path machine_file);

  WinRt<bool> default_adapter() override;
  WinRt<bool> is_peripheral_role_supported() override;
  WinRt<std::uint32_t> radio_state() override;
  WinRt<std::unique_ptr<GattServiceProvider>> create_service_provider(
      std::string_view service_uuid) override;
  WinRt<void> step(std::string_view member) override;

 private:
  std::filesystem::path machine_file_;
};

// The program's Bluetooth: the simulated machine that
// `simulated_machine_path` names when first asked.
std::shared_ptr<Bluetooth> system_bluetooth();

// A text form of a failing HRESULT: "0x" and 8 upper-case hexadecimal digits,
// a space and its message.
std::string hresult_text(HResult hresult);

}  // namespace qv::platform
