// The Windows mobile hotspot as the store network reaches it: the tethering
// manager of the internet connection profile, its access point configuration,
// the host names of the PC and the Windows Runtime apartment of the calling
// thread. Every call answers the HRESULT it failed with; a call that succeeds
// but hands back no object fails with `kNoObject` (HRESULT 0), as the callers
// report it.
//
// On Linux the implementation is `SimulatedTethering`: every call reads the
// simulated machine's "mobileHotspot" section (sim/README.md) afresh, and the
// calls that change Windows change that file. Its scripted failures
// (`failingCalls`), hangs (`hangingCalls`) and transitions (`transition`,
// `startTransitionReads`, `stopTransitionReads`) let a test stop any step.
//
// A `Tethering` is safe to call from any thread. A `TetheringManager` or an
// `AccessPointConfiguration` belongs to the thread that obtained it, as the
// Windows Runtime objects they stand for do.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loopback_tcp.h"

namespace qv::platform {

using HResult = std::uint32_t;
template <class T>
using WinRt = std::expected<T, HResult>;

// What a call that succeeded without handing back an object reports.
inline constexpr HResult kNoObject = 0;
// S_FALSE of RoInitialize: the apartment was already joined (a success).
inline constexpr HResult kApartmentAlreadyJoined = 1;

// `TetheringOperationalState`.
enum class TetheringState : std::int32_t { unknown = 0, on = 1, off = 2, in_transition = 3 };

// `TetheringWiFiAuthenticationKind`; the simulated "none" and "unknown" stand
// for kinds this program does not name.
enum class AuthenticationKind : std::int32_t {
  wpa2 = 0,
  wpa3_transition_mode = 1,
  wpa3 = 2,
  none = 100,
  unknown = 101,
};

// `TetheringOperationStatus` values the program tells apart.
inline constexpr std::uint32_t kTetheringSuccess = 0;
inline constexpr std::uint32_t kTetheringAlreadyOn = 9;

// `HostNameType.Ipv4`.
inline constexpr std::uint32_t kHostNameIpv4 = 1;

struct HostName {
  std::uint32_t type = 0;
  std::string canonical_name;
};

// Scripted behaviour of the simulated calls, by Windows Runtime member name.
struct TetheringScript {
  std::map<std::string, HResult, std::less<>> failing;
  std::map<std::string, std::uint32_t, std::less<>> hanging_ms;

  // Sleeps the call's hang, then answers its failure, if any.
  std::optional<HResult> enter(std::string_view call) const;
};

// One access point configuration object (`NetworkOperatorTetheringAccessPointConfiguration`).
class AccessPointConfiguration {
 public:
  struct Values {
    std::string ssid;
    std::string passphrase;
    AuthenticationKind authentication_kind = AuthenticationKind::wpa2;
    std::string band = "auto";
    bool wpa2_supported = true;
  };

  AccessPointConfiguration(Values values, std::shared_ptr<const TetheringScript> script);

  WinRt<std::string> ssid() const;
  WinRt<std::string> passphrase() const;
  WinRt<AuthenticationKind> authentication_kind() const;
  WinRt<bool> is_authentication_kind_supported(AuthenticationKind kind) const;
  WinRt<std::string> band() const;
  WinRt<void> set_ssid(std::string ssid);
  WinRt<void> set_passphrase(std::string passphrase);
  WinRt<void> set_authentication_kind(AuthenticationKind kind);
  WinRt<void> set_band(std::string band);

  const Values& values() const { return values_; }

 private:
  Values values_;
  std::shared_ptr<const TetheringScript> script_;
};

// The tethering manager of the internet connection profile
// (`NetworkOperatorTetheringManager`). The asynchronous operations block until
// Windows has answered; start and stop answer the operation result's status.
class TetheringManager {
 public:
  virtual ~TetheringManager() = default;
  virtual WinRt<TetheringState> operational_state() = 0;
  virtual WinRt<std::uint32_t> client_count() = 0;
  virtual WinRt<std::uint32_t> max_client_count() = 0;
  // `kNoObject` when Windows hands back no configuration.
  virtual WinRt<std::shared_ptr<AccessPointConfiguration>> current_access_point_configuration() = 0;
  virtual WinRt<void> configure_access_point(const AccessPointConfiguration& configuration) = 0;
  virtual WinRt<std::uint32_t> start_tethering() = 0;
  virtual WinRt<std::uint32_t> stop_tethering() = 0;
};

class Tethering {
 public:
  virtual ~Tethering() = default;

  // RoInitialize(RO_INIT_MULTITHREADED) on the calling thread: success, or
  // the failing HRESULT. `uninitialize_apartment` undoes a successful one.
  virtual WinRt<void> initialize_apartment() = 0;
  virtual void uninitialize_apartment() = 0;

  // `GetInternetConnectionProfile`: false when there is none.
  virtual WinRt<bool> internet_connection_profile() = 0;
  // `GetTetheringCapabilityFromConnectionProfile` (0 enabled).
  virtual WinRt<std::uint32_t> tethering_capability() = 0;
  // `CreateFromConnectionProfile`.
  virtual WinRt<std::unique_ptr<TetheringManager>> create_manager() = 0;
  // `DisableNoConnectionsTimeoutAsync`, waited for.
  virtual WinRt<void> disable_no_connections_timeout() = 0;
  // A new, empty access point configuration object (activation).
  virtual WinRt<std::unique_ptr<AccessPointConfiguration>> new_access_point_configuration() = 0;
  // `NetworkInformation.GetHostNames`.
  virtual WinRt<std::vector<HostName>> host_names() = 0;
  // The PC's own address on the route to the internet, when it is IPv4 and
  // private; nothing on any failure. Never sends a datagram.
  virtual std::optional<Ipv4Address> upstream_lan_address() = 0;
};

// The simulated machine's hotspot in the file `machine_file` (read on every
// call). A missing file or section fails every call with E_FAIL.
class SimulatedTethering final : public Tethering {
 public:
  explicit SimulatedTethering(std::filesystem::path machine_file);

  WinRt<void> initialize_apartment() override;
  void uninitialize_apartment() override;
  WinRt<bool> internet_connection_profile() override;
  WinRt<std::uint32_t> tethering_capability() override;
  WinRt<std::unique_ptr<TetheringManager>> create_manager() override;
  WinRt<void> disable_no_connections_timeout() override;
  WinRt<std::unique_ptr<AccessPointConfiguration>> new_access_point_configuration() override;
  WinRt<std::vector<HostName>> host_names() override;
  std::optional<Ipv4Address> upstream_lan_address() override;

  const std::filesystem::path& machine_file() const { return machine_file_; }

 private:
  std::filesystem::path machine_file_;
};

// E_FAIL: what the simulation answers when the machine cannot be read.
inline constexpr HResult kSimulationUnavailable = 0x80004005;

// The program's tethering: the simulated machine that `simulated_machine_path`
// names when first asked.
std::shared_ptr<Tethering> system_tethering();

// The authentication kind's word in the simulated machine ("wpa2", ...).
std::string_view authentication_kind_word(AuthenticationKind kind);

}  // namespace qv::platform
