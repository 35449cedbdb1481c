// The hub's address choice and the runtime's answers about its network.
#include "hub_runtime/paired_keln_hub_runtime_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_network_sources.h"

namespace qv::hub_runtime {
namespace {

using namespace fixture;

// Builds an adapter that meets all the conditions for a LAN candidate: up, hardware and with a
// gateway. A test then alters one trait and knows that this trait decided the outcome.
AdapterEntry entry(std::string label, std::uint64_t luid, HubHost address, std::uint32_t if_type,
                   std::uint32_t metric = 25) {
  return {.label = std::move(label),
          .luid = luid,
          .ipv4 = address,
          .if_type = if_type,
          .metric = metric,
          .up = true,
          .hardware = true,
          .gateway = true};
}

// Keeps the order of the entries, so a comparison covers both which adapters were chosen and how
// they were ranked.
std::vector<HubHost> addresses(const std::vector<AdapterEntry>& entries) {
  std::vector<HubHost> out;
  for (const auto& e : entries) out.push_back(e.ipv4);
  return out;
}

// Ethernet comes first although its metric, 50, is the worst of the four, so the kind of adapter
// outranks the metric. Among the Wi-Fi entries metric 35 beats 40, and the tie at 35 goes to luid
// 0x10 over 0x20, which gives 192.168.1.40. The other two Wi-Fi adapters are dropped, not listed
// as spares.
TEST(LanCandidates, OneEthernetThenTheBestWifi) {
  const std::vector<AdapterEntry> entries = {
      entry("Wi-Fi 2 Realtek", 0x30, {192, 168, 1, 30}, kIfTypeWifi, 40),
      entry("Wi-Fi Intel", 0x20, {192, 168, 1, 20}, kIfTypeWifi, 35),
      entry("Wi-Fi 3 Other", 0x10, {192, 168, 1, 40}, kIfTypeWifi, 35),  // same metric, lower luid
      entry("Ethernet Intel", 0x40, {10, 0, 0, 5}, kIfTypeEthernet, 50),
  };
  EXPECT_EQ(addresses(select_lan_candidates(entries, std::nullopt)),
            (std::vector<HubHost>{{10, 0, 0, 5}, {192, 168, 1, 40}}));
}

// Both entries carry luid 0x5 and the same metric. The lower address stands second in the input
// and still wins, so the result does not hang on the order in which the addresses are listed.
TEST(LanCandidates, TwoAddressesOfOneAdapterGiveTheLowerOne) {
  const std::vector<AdapterEntry> entries = {
      entry("Ethernet", 0x5, {192, 168, 0, 20}, kIfTypeEthernet),
      entry("Ethernet", 0x5, {192, 168, 0, 7}, kIfTypeEthernet),
  };
  EXPECT_EQ(addresses(select_lan_candidates(entries, std::nullopt)),
            (std::vector<HubHost>{{192, 168, 0, 7}}));
}

TEST(LanCandidates, ExclusionRules) {
  struct Case {
    const char* name;
    AdapterEntry adapter;
    bool candidate;
  };
  // Starts from a fresh acceptable adapter on every call, so no change leaks from one case into
  // the next.
  auto changed = [](auto change) {
    AdapterEntry e = entry("Ethernet Intel(R) I219-V", 0x1, {192, 168, 0, 10}, kIfTypeEthernet);
    change(e);
    return e;
  };
  const Case cases[] = {
      {"plain Ethernet", changed([](auto&) {}), true},
      {"Hyper-V switch", changed([](auto& e) {
         e.label = "vEthernet (Default Switch) Hyper-V Virtual Ethernet Adapter";
       }),
       false},
      {"TAP adapter", changed([](auto& e) { e.label = "Ethernet 3 TAP-Windows Adapter V9"; }),
       false},
      {"tap with a blank", changed([](auto& e) { e.label = "OpenVPN TAP adapter"; }), false},
      {"WireGuard", changed([](auto& e) { e.label = "wg0 WIREGUARD Tunnel"; }), false},
      {"Tailscale", changed([](auto& e) { e.label = "Tailscale Tailscale Tunnel"; }), false},
      {"ZeroTier", changed([](auto& e) { e.label = "ZeroTier One Virtual Port"; }), false},
      {"loopback", changed([](auto& e) { e.label = "Npcap Loopback Adapter"; }), false},
      {"WSL", changed([](auto& e) { e.label = "vEthernet (WSL)"; }), false},
      {"word inside another", changed([](auto& e) { e.label = "Ethernet laptop dock"; }), true},
      {"no gateway", changed([](auto& e) { e.gateway = false; }), false},
      {"not hardware", changed([](auto& e) { e.hardware = false; }), false},
      {"down", changed([](auto& e) { e.up = false; }), false},
      {"other interface type", changed([](auto& e) { e.if_type = 243; }), false},
      {"link-local", changed([](auto& e) {
         e.ipv4 = {169, 254, 3, 4};
       }),
       false},
      {"public address", changed([](auto& e) {
         e.ipv4 = {8, 8, 8, 8};
       }),
       false},
      {"172.15.0.1", changed([](auto& e) {
         e.ipv4 = {172, 15, 0, 1};
       }),
       false},
      {"172.32.0.1", changed([](auto& e) {
         e.ipv4 = {172, 32, 0, 1};
       }),
       false},
      {"172.16.0.1", changed([](auto& e) {
         e.ipv4 = {172, 16, 0, 1};
       }),
       true},
      {"172.31.255.1", changed([](auto& e) {
         e.ipv4 = {172, 31, 255, 1};
       }),
       true},
      {"10.x", changed([](auto& e) {
         e.ipv4 = {10, 1, 2, 3};
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_lan_candidates({c.adapter}, std::nullopt).size(), c.candidate ? 1u : 0u);
  }
  // The second argument names an address that may not be offered: the plain adapter accepted in
  // the first case disappears when its own address is passed here.
  EXPECT_TRUE(select_lan_candidates({changed([](auto&) {})}, HubHost{192, 168, 0, 10}).empty());
}

TEST(HubNetworkChoice, LanAndHotspot) {
  // The LAN adapter and the hotspot are both usable, so the LAN leads the ordered hosts and the
  // hotspot is the fallback.
  Sources sources{.adapters = {entry("Ethernet", 0x1a, {192, 168, 0, 10}, kIfTypeEthernet),
                               hosted({192, 168, 137, 1})},
                  .hotspot = HubHost{192, 168, 137, 1}};
  auto network = choose_hub_network(sources.get());
  // Two levels are checked: the outer result says that the adapters could be read, the inner
  // optional that an address was found among them.
  ASSERT_TRUE(network && *network);
  // The whole text is compared, which pins the member order as well as the values. The luid 0x1a
  // is written as 16 hexadecimal digits with leading zeros, and the listener identity joins one
  // part per path with "|".
  EXPECT_EQ(hub_network_json(**network).dump(),
            R"({"lanHost":"192.168.0.10","lanHosts":["192.168.0.10"],)"
            R"("lanInterfaceLuid":"000000000000001a","storeHotspotHost":"192.168.137.1",)"
            R"("orderedHosts":["192.168.0.10","192.168.137.1"],)"
            R"("listenerIdentity":"lan:000000000000001a@192.168.0.10|store-hotspot@192.168.137.1",)"
            R"("primaryPath":"lan","fallbackAvailable":true,"exactHostTlsOnly":true,)"
            R"("plainHttpAllowed":false,"syntheticDataOnly":true})");
}

// With no LAN adapter the hotspot moves up to primary path. It is then the sole path, so no
// fallback is reported, and the identity has one part without a separator.
TEST(HubNetworkChoice, HotspotOnly) {
  Sources sources{.adapters = {hosted({192, 168, 137, 1})}, .hotspot = HubHost{192, 168, 137, 1}};
  auto network = choose_hub_network(sources.get());
  ASSERT_TRUE(network && *network);
  EXPECT_TRUE((*network)->lan_hosts.empty());
  EXPECT_FALSE((*network)->lan_host.has_value());
  EXPECT_FALSE((*network)->lan_interface_luid.has_value());
  EXPECT_EQ((*network)->primary_path, "store-hotspot");
  EXPECT_FALSE((*network)->fallback_available);
  EXPECT_EQ((*network)->listener_identity, "store-hotspot@192.168.137.1");
}

TEST(HubNetworkChoice, HotspotAddressThatNoHostedAdapterCarriesIsIgnored) {
  Sources sources{.adapters = {entry("Ethernet", 0x1, {192, 168, 0, 10}, kIfTypeEthernet),
                               hosted({192, 168, 137, 1})},
                  .hotspot = HubHost{192, 168, 138, 1}};
  auto network = choose_hub_network(sources.get());
  ASSERT_TRUE(network && *network);
  EXPECT_FALSE((*network)->store_hotspot_host.has_value());
  EXPECT_EQ((*network)->listener_identity, "lan:0000000000000001@192.168.0.10");
}

TEST(HubNetworkChoice, HotspotIsAskedOnlyWhenAHostedAdapterExists) {
  Sources sources{.adapters = {entry("Ethernet", 0x1, {192, 168, 0, 10}, kIfTypeEthernet)},
                  .hotspot = HubHost{192, 168, 137, 1}};
  ASSERT_TRUE(choose_hub_network(sources.get()));
  // The hotspot source would have given an address, but without a hosted adapter it could not be
  // matched, so the question is not asked at all.
  EXPECT_EQ(sources.hotspot_questions, 0);
}

TEST(HubNetworkChoice, NoAddressMeansNoNetworkAndListErrorsAreWrapped) {
  // The address lies in a private range, yet the label rules the adapter out. Finding nothing is a
  // successful answer with an empty optional, unlike the failure to list adapters below.
  Sources none{.adapters = {entry("vEthernet (WSL)", 0x1, {172, 20, 0, 1}, kIfTypeEthernet)}};
  auto network = choose_hub_network(none.get());
  ASSERT_TRUE(network.has_value());
  EXPECT_FALSE(network->has_value());

  // The text of the source's error is kept at the end of the message, so the system's code 87
  // still reaches the reader.
  NetworkSources failing{.list_adapters =
                             [] {
                               return std::expected<std::vector<AdapterEntry>, std::string>(
                                   std::unexpected("GetAdaptersAddresses 조회 실패(87)"));
                             },
                         .store_hotspot_address = {}};
  EXPECT_EQ(choose_hub_network(failing).error(),
            "Windows의 실제 유선·무선 어댑터를 확인하지 못했습니다: GetAdaptersAddresses 조회 "
            "실패(87)");
}

// Every variant starts from the accepted `hosted` adapter and changes as little as is needed to
// turn the answer.
TEST(HostedNetworkAdapter, Rules) {
  EXPECT_TRUE(is_hosted_network_adapter(hosted({192, 168, 137, 1})));
  AdapterEntry with_gateway = hosted({192, 168, 137, 1});
  // A gateway counts against a hosted adapter, the reverse of the rule for LAN candidates.
  with_gateway.gateway = true;
  EXPECT_FALSE(is_hosted_network_adapter(with_gateway));
  AdapterEntry vpn = hosted({192, 168, 137, 1});
  vpn.label = "Wi-Fi Direct VPN bridge";
  EXPECT_FALSE(is_hosted_network_adapter(vpn));
  AdapterEntry hardware = hosted({192, 168, 137, 1});
  // A plain "Wi-Fi" label is not enough while the adapter is not marked as hardware; setting that
  // flag below, with the label unchanged, makes it count.
  hardware.label = "Wi-Fi";
  EXPECT_FALSE(is_hosted_network_adapter(hardware));
  hardware.hardware = true;
  EXPECT_TRUE(is_hosted_network_adapter(hardware));
}

// The edition is judged before the network: the first runtime has no adapters either, yet it
// answers with the edition's code.
TEST(ResolveHubNetwork, EditionAndNetworkRefusals) {
  Sources empty;
  std::unique_ptr<PairedKelnHubRuntime> holder;
  auto hq = resolve_hub_network(runtime_for(true, empty, holder));
  EXPECT_EQ(*hq.error().payload,
            hub_error_payload(EDITION_ACTION_UNAVAILABLE,
                              "이 설치판은 휴대폰 연결 서비스를 제공하지 않습니다."));
  // `holder` still has the runtime built for the call above. The code is the same as there, but
  // the message is that of the refused action.
  auto wifi = apply_store_wifi_to_hub(*holder, false, {"ssid", "pass"});
  EXPECT_EQ(*wifi.error().payload,
            hub_error_payload(EDITION_ACTION_UNAVAILABLE,
                              "이 설치판에서는 매장 Wi-Fi를 만들지 않습니다."));
  // With the first argument false the edition refusal falls away, and the empty adapter list is
  // what makes the call fail.
  auto none = resolve_pairing_hub_network(runtime_for(false, empty, holder));
  EXPECT_EQ(none.error().code, HUB_NETWORK_UNAVAILABLE);
  EXPECT_EQ(none.error().payload->at("managedByDesktopApp"), true);

  Sources hotspot_only{.adapters = {hosted({192, 168, 137, 1})},
                       .hotspot = HubHost{192, 168, 137, 1}};
  // The hotspot alone is enough for pairing; its address becomes the host of an https URL on port
  // 43181.
  EXPECT_EQ(resolve_pairing_hub_network(runtime_for(false, hotspot_only, holder)),
            "https://192.168.137.1:43181");
}

}  // namespace
}  // namespace qv::hub_runtime
