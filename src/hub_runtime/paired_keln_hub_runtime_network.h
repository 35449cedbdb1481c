// The hub's choice of LAN and store hotspot addresses from the machine's
// adapters, and its serialised form. Pure functions over the adapter list;
// the runtime's answers that need the running hub (`resolve_hub_network`...)
// are declared in paired_keln_hub_runtime.h.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "hub_runtime/paired_keln_hub_runtime_files.h"

namespace qv::platform {
class SimulatedMachine;
}

namespace qv::hub_runtime {

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeWifi = 71;

// One IPv4 unicast address of an adapter, as the hub's address choice sees it.
struct AdapterEntry {
  std::string label;  // friendly name, a space, description; trimmed
  std::uint64_t luid = 0;
  HubHost ipv4{};
  std::uint32_t if_type = 0;
  std::uint32_t metric = 0;
  bool up = false;
  bool hardware = false;  // asked only for adapters with a physical address
  bool gateway = false;   // a gateway that is neither 0.0.0.0 nor in 127.0.0.0/8

  friend bool operator==(const AdapterEntry&, const AdapterEntry&) = default;
};

// The hub's chosen LAN and hotspot addresses; at least one address.
struct HubNetwork {
  std::optional<HubHost> lan_host;
  std::vector<HubHost> lan_hosts;
  std::optional<std::string> lan_interface_luid;  // 16 lower-case hexadecimal digits
  std::optional<HubHost> store_hotspot_host;
  std::vector<HubHost> ordered_hosts;
  std::string listener_identity;
  std::string primary_path;  // "lan" or "store-hotspot"
  bool fallback_available = false;

  friend bool operator==(const HubNetwork&, const HubNetwork&) = default;
};

// The serialised form, members in the record's order (`lanHost`, `lanHosts`,
// `lanInterfaceLuid`, `storeHotspotHost`, `orderedHosts`, `listenerIdentity`,
// `primaryPath`, `fallbackAvailable`, `exactHostTlsOnly`, `plainHttpAllowed`,
// `syntheticDataOnly`); absent values are null.
common::OrderedJson hub_network_json(const HubNetwork& network);

// In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4(const HubHost& host);

// The label names a virtual adapter (tunnels, virtual switches, loopback...).
bool is_virtual_adapter_name(std::string_view label);

// The entry is the PC's own hosted network (the mobile hotspot's adapter).
bool is_hosted_network_adapter(const AdapterEntry& entry);

// The LAN candidates: at most one Ethernet and one Wi-Fi entry, real hardware
// with a private address and a gateway, in order of preference.
std::vector<AdapterEntry> select_lan_candidates(std::vector<AdapterEntry> entries,
                                                std::optional<HubHost> excluded);

// The adapters of the machine (the simulated Windows machine), one entry per
// IPv4 unicast address in the "preferred" state, in the order the system lists
// them; or the error text: "GetAdaptersAddresses 준비 실패(CODE)" when the
// size query fails, "GetAdaptersAddresses 조회 실패(CODE)" when a query with
// a buffer fails, "Windows 어댑터 목록 크기가 반복해서 변경되었습니다." when
// the list grew at each of the three queries with a buffer.
std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters(
    const platform::SimulatedMachine& machine);
// The same for the current simulated machine.
std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters();

// Where the address choice gets the adapters and the store hotspot's address.
struct NetworkSources {
  std::function<std::expected<std::vector<AdapterEntry>, std::string>()> list_adapters;
  // The hotspot worker's current hotspot address; nothing when there is none.
  std::function<std::optional<HubHost>()> store_hotspot_address;

  // `list_ipv4_adapters`, and no hotspot (the hotspot worker is not present).
  static NetworkSources system();
};

// A network, nothing when no address qualifies, or the Korean error text.
std::expected<std::optional<HubNetwork>, std::string> choose_hub_network(
    const NetworkSources& sources);

}  // namespace qv::hub_runtime
