/*
 * Simulates a Bluetooth LE adapter and GATT server with the "bluetooth" section of a JSON machine
 * file. Calls that can answer an error go through `enter`, which asks for the section again each
 * time and turns a scripted failure into an HRESULT. `create_service_provider` hands out a
 * `SimulatedProvider` that collects characteristics in memory; starting to advertise writes them
 * to the file through `change_section`, and stopping or releasing the provider clears them there.
 * Adapter and provider share no memory, only the file.
 */
#include "platform/bluetooth.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/json.h"
#include "platform/simulated_machine.h"

namespace qv::platform {
namespace {

using common::Json;
namespace fs = std::filesystem;

constexpr std::string_view kSection = "bluetooth";
constexpr HResult kFail = 0x80004005;

// Takes "0x" and exactly eight more characters: "0x80070005" gives 2147942405. Text of another
// length or prefix gives nullopt, and each caller chooses what that means: `enter` lets the call
// proceed, `create_service_provider` falls back to `kFail`.
std::optional<HResult> parse_hresult(const std::string& text) {
  if (text.size() != 10 || !text.starts_with("0x")) return std::nullopt;
  return static_cast<HResult>(std::stoul(text.substr(2), nullptr, 16));
}

// The bluetooth section, or E_FAIL when the machine cannot be read; a
// missing or null section is a machine without an adapter.
WinRt<Json> read_section(const fs::path& file) {
  if (file.empty()) return std::unexpected(kSimulationUnavailable);
  auto machine = load_simulated_machine(file);
  if (!machine) return std::unexpected(kSimulationUnavailable);
  auto it = machine->document().find(kSection);
  if (it == machine->document().end()) return Json(nullptr);
  return *it;
}

// Reads the section and answers the member's scripted failure, if any.
WinRt<Json> enter(const fs::path& file, std::string_view member) {
  auto section = read_section(file);
  if (!section) return section;
  // Without a section there is no `failingCalls` to consult, so the caller gets the null and
  // decides what a missing adapter means for it.
  if (section->is_null()) return section;
  if (auto failing = section->find("failingCalls"); failing != section->end()) {
    if (auto it = failing->find(std::string(member)); it != failing->end()) {
      if (auto h = parse_hresult(it->get<std::string>())) return std::unexpected(*h);
    }
  }
  return section;
}

// Runs `change` on the section inside one document update, and only when the section is there and
// not null. The caller sees `kSimulationUnavailable` whatever the cause, not the code given in the
// callback.
WinRt<void> change_section(const fs::path& file, const std::function<void(Json&)>& change) {
  auto changed = update_simulated_machine(file, [&](Json& document) -> Result<void> {
    auto it = document.find(kSection);
    if (it == document.end() || it->is_null()) {
      return fail(kSimulatedMachineInvalid, "no bluetooth adapter");
    }
    change(*it);
    return {};
  });
  if (!changed) return std::unexpected(kSimulationUnavailable);
  return {};
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

AdvertisementStatus status_of_word(std::string_view word) {
  if (word == "created") return AdvertisementStatus::created;
  if (word == "stopped") return AdvertisementStatus::stopped;
  if (word == "aborted") return AdvertisementStatus::aborted;
  if (word == "startedWithoutAllAdvertisementData") {
    return AdvertisementStatus::started_without_all_advertisement_data;
  }
  return AdvertisementStatus::started;
}

// One service, held in memory until it is advertised. `characteristics_` grows with each
// successful create and reaches the file only in `start_advertising`, so a characteristic created
// later stays unseen until advertising is started again. `advertising_` tells whether this
// provider has something in the file to clear.
class SimulatedProvider final : public GattServiceProvider {
 public:
  SimulatedProvider(fs::path file, std::string service_uuid)
      : file_(std::move(file)), service_uuid_(std::move(service_uuid)) {}
  ~SimulatedProvider() override {
    if (advertising_) (void)unpublish();
  }

  // Passes two steps, so `failingCalls` can fail either one. A failed step is an HRESULT in the
  // error, while `characteristicError` is returned as a value; when it is not success, nothing is
  // added to the list.
  WinRt<std::uint32_t> create_characteristic(std::string_view uuid,
                                             const GattCharacteristicParameters& p) override {
    auto service = enter(file_, "Service");
    if (!service) return std::unexpected(service.error());
    auto section = enter(file_, "CreateCharacteristicAsync");
    if (!section) return std::unexpected(section.error());
    const std::uint32_t error = section->value("characteristicError", kBluetoothSuccess);
    if (error != kBluetoothSuccess) return error;
    characteristics_.push_back(
        Json{{"uuid", uuid},
             {"properties", p.properties},
             {"readProtectionLevel", p.read_protection_level},
             {"valueBase64", common::base64_encode(bytes_text(p.static_value))}});
    return kBluetoothSuccess;
  }

  // Uses `read_section`, so no scripted failure applies, and the plain bool has no room for an
  // error: an unreadable file, a missing section and a missing key all give false.
  bool service_data_supported() override {
    auto section = read_section(file_);
    return section && section->is_object() && section->value("serviceDataSupported", false);
  }

  WinRt<void> start_advertising(const GattAdvertisingParameters& parameters) override {
    auto section = enter(file_, "StartAdvertisingWithParameters");
    if (!section) return std::unexpected(section.error());
    const Json service_data =
        parameters.service_data ? Json(bytes_text(*parameters.service_data)) : Json(nullptr);
    const std::string status = section->value("advertisementStatus", std::string("started"));
    auto published = change_section(file_, [&](Json& bluetooth) {
      bluetooth["gattServer"] =
          Json{{"serviceUuid", service_uuid_},          {"characteristics", characteristics_},
               {"connectable", parameters.connectable}, {"discoverable", parameters.discoverable},
               {"serviceData", service_data},           {"status", status}};
    });
    if (!published) return published;
    // Set only after the write succeeded, so a first start that failed leaves nothing for the
    // destructor to withdraw.
    advertising_ = true;
    return {};
  }

  WinRt<AdvertisementStatus> advertisement_status() override {
    auto section = enter(file_, "AdvertisementStatus");
    if (!section) return std::unexpected(section.error());
    if (!advertising_) return AdvertisementStatus::created;
    return status_of_word(section->value("advertisementStatus", std::string("started")));
  }

  WinRt<void> stop_advertising() override {
    // A scripted failure returns before `unpublish`, so the service stays published and the
    // destructor still withdraws it later.
    auto section = enter(file_, "StopAdvertising");
    if (!section) return std::unexpected(section.error());
    if (!advertising_) return {};
    return unpublish();
  }

 private:
  WinRt<void> unpublish() {
    // Cleared before the write, so the destructor does not try a second time whatever the write
    // returns.
    advertising_ = false;
    return change_section(file_, [](Json& bluetooth) { bluetooth["gattServer"] = nullptr; });
  }

  fs::path file_;
  std::string service_uuid_;
  Json characteristics_ = Json::array();
  bool advertising_ = false;
};

}  // namespace

SimulatedBluetooth::SimulatedBluetooth(fs::path machine_file)
    : machine_file_(std::move(machine_file)) {}

WinRt<bool> SimulatedBluetooth::default_adapter() {
  auto section = enter(machine_file_, "GetDefaultAsync");
  if (!section) return std::unexpected(section.error());
  return section->is_object() && (*section)["adapterPresent"].get<bool>();
}

WinRt<bool> SimulatedBluetooth::is_peripheral_role_supported() {
  auto section = enter(machine_file_, "IsPeripheralRoleSupported");
  if (!section) return std::unexpected(section.error());
  if (!section->is_object()) return std::unexpected(kNoObject);
  return (*section)["peripheralRoleSupported"].get<bool>();
}

WinRt<std::uint32_t> SimulatedBluetooth::radio_state() {
  auto section = enter(machine_file_, "GetRadioAsync");
  if (!section) return std::unexpected(section.error());
  // A missing section and a null `radioState` both mean there is no radio to ask, which differs
  // from the value 0 of an unknown state.
  if (!section->is_object() || (*section)["radioState"].is_null()) {
    return std::unexpected(kNoObject);
  }
  return (*section)["radioState"].get<std::uint32_t>();
}

WinRt<std::unique_ptr<GattServiceProvider>> SimulatedBluetooth::create_service_provider(
    std::string_view service_uuid) {
  // Causes are checked in order: a scripted `CreateAsync` failure, no adapter, then
  // `serviceProviderError`, which can name its own HRESULT as text. A value there that is not a
  // string means no error.
  auto section = enter(machine_file_, "CreateAsync");
  if (!section) return std::unexpected(section.error());
  if (!section->is_object() || !(*section)["adapterPresent"].get<bool>()) {
    return std::unexpected(kFail);
  }
  if (const Json& error = (*section)["serviceProviderError"]; error.is_string()) {
    return std::unexpected(parse_hresult(error.get<std::string>()).value_or(kFail));
  }
  return std::make_unique<SimulatedProvider>(machine_file_, std::string(service_uuid));
}

WinRt<void> SimulatedBluetooth::step(std::string_view member) {
  auto section = enter(machine_file_, member);
  if (!section) return std::unexpected(section.error());
  return {};
}

std::shared_ptr<Bluetooth> system_bluetooth() {
  // The initialiser runs once, on first use, so the path stays fixed for the life of the program.
  // Without a path, the empty one makes `read_section` answer `kSimulationUnavailable`.
  static const std::shared_ptr<Bluetooth> bluetooth = [] {
    auto path = simulated_machine_path();
    return std::make_shared<SimulatedBluetooth>(path ? *path : fs::path());
  }();
  return bluetooth;
}

std::string hresult_text(HResult hresult) {
  std::array<char, 16> digits{};
  // Pads to eight digits, and the buffer has room for them and the closing zero. 0x80070005
  // becomes "0x80070005 Access is denied."
  std::snprintf(digits.data(), digits.size(), "%08X", static_cast<unsigned>(hresult));
  std::string message;
  switch (hresult) {
    case 0x80004005:
      message = "Unspecified error";
      break;
    case 0x80070005:
      message = "Access is denied.";
      break;
    case 0x8007048F:
      message = "The device is not connected.";
      break;
    case 0x80070015:
      message = "The device is not ready.";
      break;
    default:
      message = "Windows error";
      break;
  }
  return "0x" + std::string(digits.data()) + " " + message;
}

}  // namespace qv::platform
