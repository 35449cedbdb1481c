// The simulated Windows machine: what only Windows has (volumes with their file
// system and BitLocker state, network adapters, the mobile hotspot, the
// Bluetooth LE adapter, firewall rules, the uninstall registration, the
// elevation consent answer, Android devices on USB and the Windows folder where
// the system's tools live) is one JSON file, documented in sim/README.md.
//
// The file is read strictly: an unknown member, a missing required member, a
// value of the wrong type or form, or a repeated member refuses the whole file.
// Paths in it are native; a relative path is taken relative to the file's own
// folder. The stand-in tools of sim/ answer from the same file and may change
// it; every change goes through `update_simulated_machine`, which replaces the
// file atomically, so a reader always sees one whole version.
//
// All functions are safe to call from any thread and in several processes at
// once. A `SimulatedMachine` is an immutable snapshot of one version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/loopback_tcp.h"
#include "platform/process.h"

namespace qv::platform {

// Error codes of this module.
inline constexpr const char* kSimulatedMachineUnavailable = "SIMULATED_MACHINE_UNAVAILABLE";
inline constexpr const char* kSimulatedMachineInvalid = "SIMULATED_MACHINE_INVALID";

inline constexpr std::string_view kSimulatedMachineSchema = "QV-SIMULATED-MACHINE-1";
inline constexpr std::string_view kSimulatedMachineVariable = "QV_SIMULATED_MACHINE";
inline constexpr std::size_t kSimulatedMachineMaxBytes = 4 << 20;

// Drive types as GetDriveTypeW reports them.
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;

struct SimulatedBitLocker {
  std::uint32_t conversion = 0;  // Win32_EncryptableVolume ConversionStatus
  std::uint32_t protection = 0;  // ProtectionStatus: 0 off, 1 on, 2 unknown
  bool locked = false;           // LockStatus != 0
  // Whether a process without elevation may read the status (on Windows it may
  // not, so the evidence script fails for a standard user).
  bool readable_without_elevation = false;
};

struct SimulatedVolume {
  std::optional<char> drive_letter;    // 'C'; absent for a volume mounted only in a folder
  std::filesystem::path mount_folder;  // absolute; stands for the volume's root
  std::string volume_id;               // "\\?\Volume{GUID}\" as Windows writes it (case kept)
  std::string persistent_id;           // Win32_EncryptableVolume PersistentVolumeID
  std::string file_system;             // "NTFS", "exFAT", ...
  std::uint32_t drive_type = kDriveFixed;
  std::optional<SimulatedBitLocker> bitlocker;  // absent: not an encryptable volume
};

struct SimulatedIpv4Unicast {
  Ipv4Address address;
  std::uint8_t prefix_length = 24;
  std::string dad_state;  // "preferred", "tentative", "duplicate", "deprecated", "invalid"
};

struct SimulatedAdapter {
  std::string friendly_name;
  std::string description;
  std::uint64_t luid = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t if_type = 6;                    // 6 Ethernet, 71 IEEE 802.11
  std::uint32_t metric = 0;                     // IPv4 route metric
  std::string oper_status;                      // "up", "down", ...
  std::optional<std::string> physical_address;  // "00-15-5D-01-02-03"; absent: none
  bool hardware_interface = false;              // GetIfEntry2's hardware-interface flag
  bool interface_row_available = true;          // false: GetIfEntry2 fails for it
  std::vector<SimulatedIpv4Unicast> ipv4;
  std::vector<Ipv4Address> gateways;
  std::string network_category;  // "Private", "Public", "DomainAuthenticated"
  bool hosted_network = false;   // the mobile hotspot's adapter (see sim/README.md)
};

struct SimulatedUninstallRegistration {
  std::string install_location;  // as stored: between double quotes
  std::string main_binary_name;
};

enum class ElevationConsent { approve, refuse };

class SimulatedMachine {
 public:
  SimulatedMachine(common::Json document, std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  // The whole validated document, for the sections whose typed view belongs
  // to the component that uses them.
  const common::Json& document() const { return document_; }

  // The Windows folder (what SystemRoot names on Windows).
  std::filesystem::path windows_folder() const;
  // Its "System32" folder, where the system's tools live.
  std::filesystem::path system_folder() const;
  // The file that stand-ins and simulated services append their events to.
  std::optional<std::filesystem::path> event_log() const;

  std::vector<SimulatedVolume> volumes() const;
  // The volume whose mount folder holds `path` (the longest match), as
  // GetVolumePathNameW finds the mount point; absent when none does.
  std::optional<SimulatedVolume> volume_for_path(const std::filesystem::path& path) const;

  // Absent: the adapter query succeeds; otherwise the Windows error code it fails with.
  std::optional<std::uint32_t> adapter_query_error() const;
  // The Windows error codes that the successive queries with a buffer fail
  // with, in order (111: the list grew since its size was reported); the
  // queries after them succeed. Empty: the first one succeeds.
  std::vector<std::uint32_t> adapter_list_errors() const;
  // The adapters in the order Windows lists them; a hosted-network adapter is
  // down and without addresses unless the mobile hotspot is on.
  std::vector<SimulatedAdapter> network_adapters() const;

  ElevationConsent elevation_consent() const;
  std::optional<SimulatedUninstallRegistration> uninstall_registration() const;

 private:
  std::filesystem::path resolve(std::string_view text) const;

  common::Json document_;
  std::filesystem::path file_;
};

// Checks a document against the schema. Error: `kSimulatedMachineInvalid`
// whose detail names the offending member by its JSON path.
Result<void> validate_simulated_machine(const common::Json& document);

// Reads and validates the file. Errors: `kSimulatedMachineUnavailable` (missing
// or unreadable), `kSimulatedMachineInvalid`.
Result<SimulatedMachine> load_simulated_machine(const std::filesystem::path& file);

// $QV_SIMULATED_MACHINE when set, else "sim/machine.json" in the resource folder.
Result<std::filesystem::path> simulated_machine_path();

// What a stand-in tool started by the program needs in its environment to
// answer from the same machine: QV_SIMULATED_MACHINE naming the file's
// absolute path. Empty when no machine file can be named.
std::vector<EnvironmentEdit> simulated_machine_environment();

// load_simulated_machine(simulated_machine_path()).
Result<SimulatedMachine> current_simulated_machine();

// Changes the file: under an exclusive lock shared by every process, reads and
// validates it, lets `change` edit the document, validates the result and
// replaces the file atomically. A failing `change` or an invalid result leaves
// the file as it was.
Result<void> update_simulated_machine(const std::filesystem::path& file,
                                      const std::function<Result<void>(common::Json&)>& change);

// Appends one event (a JSON object; "at", the Unix time in milliseconds, is
// added) as one line to the machine's event log. No event log named: nothing
// happens.
Result<void> append_machine_event(const SimulatedMachine& machine, common::Json event);

// The events of the machine's event log, oldest first.
Result<std::vector<common::Json>> read_machine_events(const SimulatedMachine& machine);

}  // namespace qv::platform
