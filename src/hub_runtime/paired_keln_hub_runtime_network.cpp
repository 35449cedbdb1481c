// The hub's address choice (see paired_keln_hub_runtime_network.h) and the
// runtime's answers about its network: the pairing address and the store
// Wi-Fi relaunch, both refused in the headquarters edition.
#include "hub_runtime/paired_keln_hub_runtime_network.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "common/text.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/simulated_machine.h"

namespace qv::hub_runtime {

namespace {

constexpr std::string_view kAdapterListText =
    "Windows의 실제 유선·무선 어댑터를 확인하지 못했습니다: ";
constexpr std::string_view kHeadquartersPairingText =
    "이 설치판은 휴대폰 연결 서비스를 제공하지 않습니다.";
constexpr std::string_view kNoNetworkText =
    "휴대폰과 연결할 매장 내부 네트워크가 없습니다. PC 업무와 본사 연결은 사용할 수 있습니다. "
    "휴대폰 연결은 PC와 같은 매장 공유기 Wi-Fi에서 다시 확인해주세요.";
constexpr std::string_view kHeadquartersWifiText = "이 설치판에서는 매장 Wi-Fi를 만들지 않습니다.";
constexpr std::string_view kSizeQueryFailedText = "GetAdaptersAddresses 준비 실패(";
constexpr std::string_view kListQueryFailedText = "GetAdaptersAddresses 조회 실패(";
constexpr std::string_view kListKeptChangingText =
    "Windows 어댑터 목록 크기가 반복해서 변경되었습니다.";
// ERROR_BUFFER_OVERFLOW: the list grew since its size was reported.
constexpr std::uint32_t kBufferOverflow = 111;
// Asks with a buffer before a list that keeps growing is given up.
constexpr std::size_t kListAsks = 3;

// Matched as substrings of the lower-cased label. The character after "tap" matters: "TAP-Windows"
// matches, while a word such as "staple" does not.
constexpr std::string_view kVirtualAdapterWords[] = {
    "hyper-v", "vethernet", "virtual",   "wsl",      "vpn",      "tunnel",      "tap-",
    "tap ",    "tailscale", "wireguard", "zerotier", "loopback", "wi-fi direct"};
// Shorter than the list above on purpose: "virtual" and "wi-fi direct" are missing because Windows
// uses both words in the name of its own hotspot adapter.
constexpr std::string_view kHostedNetworkExclusions[] = {"vpn", "tunnel", "hyper-v", "vethernet",
                                                         "wsl"};

// Sixteen zero-padded digits and the terminator fill the 17 bytes; 0x2a becomes
// "000000000000002a".
std::string luid_text(std::uint64_t luid) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(luid));
  return text;
}

// Wired comes before wireless. The last rank does not occur after the filter in
// `select_lan_candidates`, which keeps only these two types.
int interface_rank(std::uint32_t if_type) {
  return if_type == kIfTypeEthernet ? 0 : if_type == kIfTypeWifi ? 1 : 2;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_private_ipv4(const HubHost& host) {
  if (host == HubHost{0, 0, 0, 0}) return false;
  return host[0] == 10 || (host[0] == 172 && host[1] >= 16 && host[1] <= 31) ||
         (host[0] == 192 && host[1] == 168);
}

bool is_virtual_adapter_name(std::string_view label) {
  return contains_any(common::ascii_lower(label), kVirtualAdapterWords);
}

bool is_hosted_network_adapter(const AdapterEntry& entry) {
  const std::string label = common::ascii_lower(entry.label);
  // The adapter may lack the hardware flag, so one of the two Windows names is accepted instead.
  const bool hosted_kind = entry.hardware || label.find("wi-fi direct") != std::string::npos ||
                           label.find("wireless hosted network") != std::string::npos;
  // The missing gateway separates this adapter from a LAN connection. LAN candidates must have a
  // gateway, so no entry can be both.
  return entry.up && is_private_ipv4(entry.ipv4) && entry.if_type == kIfTypeWifi &&
         !entry.gateway && hosted_kind && !contains_any(label, kHostedNetworkExclusions);
}

std::vector<AdapterEntry> select_lan_candidates(std::vector<AdapterEntry> entries,
                                                std::optional<HubHost> excluded) {
  // An entry must pass every test to stay. `excluded` takes out the hotspot's address, so it is
  // not offered a second time as a LAN address.
  std::erase_if(entries, [&](const AdapterEntry& e) {
    return !(e.up && e.hardware && e.gateway &&
             (e.if_type == kIfTypeEthernet || e.if_type == kIfTypeWifi) &&
             is_private_ipv4(e.ipv4) && (!excluded || e.ipv4 != *excluded) &&
             !is_virtual_adapter_name(e.label));
  });
  // Type decides first, then the lower metric; LUID and address break ties. The order therefore
  // does not depend on how the system lists the adapters, which keeps the listener identity steady
  // and avoids needless relaunches.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AdapterEntry& a, const AdapterEntry& b) {
                     return std::tuple(interface_rank(a.if_type), a.metric, a.luid, a.ipv4) <
                            std::tuple(interface_rank(b.if_type), b.metric, b.luid, b.ipv4);
                   });
  std::vector<AdapterEntry> kept;
  for (auto& entry : entries) {
    // The list is sorted, so the first entry of each type is its best. Ethernet with metrics 25
    // and 10 plus Wi-Fi with metric 5 leaves the Ethernet entry with 10, then the Wi-Fi entry.
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const AdapterEntry& k) {
      return k.if_type == entry.if_type || k.ipv4 == entry.ipv4;
    });
    if (!repeated) kept.push_back(std::move(entry));
  }
  return kept;
}

std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters(
    const platform::SimulatedMachine& machine) {
  if (const auto code = machine.adapter_query_error()) {
    return std::unexpected(std::string(kSizeQueryFailedText) + std::to_string(*code) + ")");
  }
  const auto adapters = machine.network_adapters();
  std::vector<AdapterEntry> entries;
  // A size of 0: no list to ask for.
  if (adapters.empty()) return entries;
  const auto list_errors = machine.adapter_list_errors();
  // Each recorded error answers one ask, and running out of errors means success. Two overflows
  // still succeed on the third ask, three give the "kept changing" text, and any other code fails
  // at once with its number.
  for (std::size_t ask = 0;; ++ask) {
    if (ask == kListAsks) return std::unexpected(std::string(kListKeptChangingText));
    if (ask >= list_errors.size()) break;
    if (list_errors[ask] != kBufferOverflow) {
      return std::unexpected(std::string(kListQueryFailedText) + std::to_string(list_errors[ask]) +
                             ")");
    }
  }
  for (const auto& adapter : adapters) {
    const std::string label(
        common::trim_white_space(adapter.friendly_name + " " + adapter.description));
    // If the interface row could not be read the adapter counts as not hardware, which rules it
    // out as a LAN candidate.
    const bool hardware = adapter.physical_address.has_value() && adapter.interface_row_available &&
                          adapter.hardware_interface;
    // One usable gateway is enough, even if others in the list are zero or loopback.
    const bool gateway =
        std::any_of(adapter.gateways.begin(), adapter.gateways.end(),
                    [](const auto& g) { return g.value != 0 && !g.is_loopback(); });
    for (const auto& unicast : adapter.ipv4) {
      // Addresses in any other state are skipped, so an adapter gives no entry, one or several.
      if (unicast.dad_state != "preferred") continue;
      // The highest byte is the first octet: 0xC0A80105 becomes 192.168.1.5.
      const std::uint32_t v = unicast.address.value;
      entries.push_back(AdapterEntry{
          .label = label,
          .luid = adapter.luid,
          .ipv4 = HubHost{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)},
          .if_type = adapter.if_type,
          .metric = adapter.metric,
          .up = adapter.oper_status == "up",
          .hardware = hardware,
          .gateway = gateway,
      });
    }
  }
  return entries;
}

std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters() {
  auto machine = platform::current_simulated_machine();
  if (!machine) return std::unexpected(machine.error().detail);
  return list_ipv4_adapters(*machine);
}

NetworkSources NetworkSources::system() {
  return NetworkSources{
      .list_adapters = [] { return list_ipv4_adapters(); },
      .store_hotspot_address = [] { return std::optional<HubHost>(); },
  };
}

std::expected<std::optional<HubNetwork>, std::string> choose_hub_network(
    const NetworkSources& sources) {
  auto entries = sources.list_adapters();
  if (!entries) return std::unexpected(std::string(kAdapterListText) + entries.error());
  std::optional<HubHost> hotspot;
  // The hotspot's address is asked for only when some adapter looks like a hosted network.
  if (std::any_of(entries->begin(), entries->end(), is_hosted_network_adapter) &&
      sources.store_hotspot_address) {
    hotspot = sources.store_hotspot_address();
  }
  // The reported address is kept only if a hosted adapter in this same list carries it. An
  // outdated address is dropped here and the choice goes on without a hotspot.
  if (hotspot && !(is_private_ipv4(*hotspot) &&
                   std::any_of(entries->begin(), entries->end(), [&](const AdapterEntry& e) {
                     return e.ipv4 == *hotspot && is_hosted_network_adapter(e);
                   }))) {
    hotspot.reset();
  }
  // This moves the entries away, so the hotspot checks that read them have to come first.
  const auto candidates = select_lan_candidates(std::move(*entries), hotspot);
  // Finding no address is a normal result, not an error; a launch then runs desktop-only.
  if (candidates.empty() && !hotspot) return std::optional<HubNetwork>();

  HubNetwork network;
  std::vector<std::string> identity;
  for (const auto& candidate : candidates) {
    network.lan_hosts.push_back(candidate.ipv4);
    identity.push_back("lan:" + luid_text(candidate.luid) + "@" + hub_host_text(candidate.ipv4));
  }
  if (!candidates.empty()) {
    network.lan_host = candidates.front().ipv4;
    network.lan_interface_luid = luid_text(candidates.front().luid);
  }
  network.store_hotspot_host = hotspot;
  // LAN addresses come first and the hotspot last, so the front entry is the preferred one and is
  // used for the pairing address.
  network.ordered_hosts = network.lan_hosts;
  if (hotspot) {
    if (std::find(network.ordered_hosts.begin(), network.ordered_hosts.end(), *hotspot) ==
        network.ordered_hosts.end()) {
      network.ordered_hosts.push_back(*hotspot);
    }
    identity.push_back("store-hotspot@" + hub_host_text(*hotspot));
  }
  for (std::size_t i = 0; i < identity.size(); ++i) {
    if (i > 0) network.listener_identity += "|";
    network.listener_identity += identity[i];
  }
  network.primary_path = candidates.empty() ? "store-hotspot" : "lan";
  // True only when both kinds of address exist, so the hotspot can stand in for the LAN.
  network.fallback_available = !candidates.empty() && hotspot.has_value();
  return std::optional<HubNetwork>(std::move(network));
}

common::OrderedJson hub_network_json(const HubNetwork& network) {
  auto host = [](const std::optional<HubHost>& h) {
    return h ? common::OrderedJson(hub_host_text(*h)) : common::OrderedJson(nullptr);
  };
  auto hosts = [](const std::vector<HubHost>& list) {
    common::OrderedJson array = common::OrderedJson::array();
    for (const auto& h : list) array.push_back(hub_host_text(h));
    return array;
  };
  common::OrderedJson json = common::OrderedJson::object();
  json["lanHost"] = host(network.lan_host);
  json["lanHosts"] = hosts(network.lan_hosts);
  json["lanInterfaceLuid"] = network.lan_interface_luid
                                 ? common::OrderedJson(*network.lan_interface_luid)
                                 : common::OrderedJson(nullptr);
  json["storeHotspotHost"] = host(network.store_hotspot_host);
  json["orderedHosts"] = hosts(network.ordered_hosts);
  json["listenerIdentity"] = network.listener_identity;
  json["primaryPath"] = network.primary_path;
  json["fallbackAvailable"] = network.fallback_available;
  // These last three members are fixed values and do not depend on the network passed in.
  json["exactHostTlsOnly"] = true;
  json["plainHttpAllowed"] = false;
  json["syntheticDataOnly"] = true;
  return json;
}

// Reads the adapters afresh on each call and neither starts nor checks the hub. Having no network
// is an error here, unlike at launch, so a caller that succeeds has at least one address.
Result<HubNetwork> resolve_hub_network(PairedKelnHubRuntime& runtime) {
  if (runtime.headquarters_edition()) {
    return fail_with_payload(
        hub_error_payload(EDITION_ACTION_UNAVAILABLE, kHeadquartersPairingText));
  }
  auto network = choose_hub_network(runtime.services().network);
  if (!network)
    return fail_with_payload(hub_error_payload(HUB_NETWORK_UNAVAILABLE, network.error()));
  if (!*network)
    return fail_with_payload(hub_error_payload(HUB_NETWORK_UNAVAILABLE, kNoNetworkText));
  return std::move(**network);
}

Result<std::string> resolve_pairing_hub_network(PairedKelnHubRuntime& runtime) {
  auto network = resolve_hub_network(runtime);
  if (!network) return std::unexpected(network.error());
  // `front` is valid because a resolved network has a LAN or hotspot address, and either one is in
  // the ordered list.
  return "https://" + hub_host_text(network->ordered_hosts.front()) + ":" +
         std::to_string(kHubLanPort);
}

Result<void> apply_store_wifi_to_hub(PairedKelnHubRuntime& runtime, bool force,
                                     const StoreWifi& store_wifi) {
  if (runtime.headquarters_edition()) {
    return fail_with_payload(hub_error_payload(EDITION_ACTION_UNAVAILABLE, kHeadquartersWifiText));
  }
  // A Wi-Fi that differs from the held one causes a relaunch even without `force`. With no ticket,
  // the call is refused while an update exit is in progress.
  return ensure_hub_running(runtime, force, store_wifi, std::nullopt);
}

}  // namespace qv::hub_runtime
