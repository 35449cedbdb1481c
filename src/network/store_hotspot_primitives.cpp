// The settings primitives of the store hotspot (read, change and restore the
// access point configuration), the revision token, the input rules and the
// address discovery that finds the hotspot adapter's IPv4 address.
#include <algorithm>
#include <thread>
#include <tuple>

#include "common/hex.h"
#include "common/text.h"
#include "network/store_hotspot.h"
#include "platform/random.h"

namespace qv::network {
namespace {

using platform::AuthenticationKind;
using platform::TetheringState;

// Windows gives its shared-connection adapter this address by default, so its presence settles the
// choice in `choose_hotspot_address`.
constexpr Ipv4Address kWindowsHotspotAddress = Ipv4Address::from_octets(192, 168, 137, 1);
constexpr std::size_t kRevisionBytes = 16;

// The result converts to an `expected` of any value type with this error, which lets all the
// primitives return it directly.
std::unexpected<HotspotSettingsError> settings_error(std::string_view code) {
  return std::unexpected(HotspotSettingsError{code, false, false});
}

// 192.168.0.0/16 ranks 0, 172.16.0.0/12 1, 10.0.0.0/8 2.
int range_rank(Ipv4Address a) {
  if ((a.value >> 16) == 0xC0A8) return 0;
  if ((a.value >> 20) == 0xAC1) return 1;
  return 2;
}

std::optional<Ipv4Address> smallest_by_key(const std::vector<Ipv4Address>& addresses,
                                           const AddressSet& baseline) {
  auto key = [&](Ipv4Address a) {
    return std::make_tuple(baseline.contains(a) ? 1 : 0, range_rank(a), a.value);
  };
  auto best = std::min_element(addresses.begin(), addresses.end(),
                               [&](Ipv4Address x, Ipv4Address y) { return key(x) < key(y); });
  if (best == addresses.end()) return std::nullopt;
  return *best;
}

}  // namespace

// A missing connection profile ends the attempt before a manager is made. The context starts with
// no saved configuration, which `read_access_point_state` fills in, and with an empty baseline,
// against which every address counts as new.
std::expected<TetheringContext, HotspotSettingsError> open_tethering_context(
    StoreHotspot& hotspot) {
  auto profile = hotspot.tethering().internet_connection_profile();
  if (!profile || !*profile) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto manager = hotspot.tethering().create_manager();
  if (!manager || !*manager) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  return TetheringContext{std::move(*manager), nullptr, {}};
}

SettingsRead read_access_point_state(StoreHotspot& hotspot, TetheringContext& context) {
  auto configuration = context.manager->current_access_point_configuration();
  if (!configuration || !*configuration) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto ssid = (*configuration)->ssid();
  if (!ssid) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto passphrase = (*configuration)->passphrase();
  if (!passphrase) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto kind = (*configuration)->authentication_kind();
  if (!kind) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto state = context.manager->operational_state();
  if (!state) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  // A state that is unknown or still changing is reported as busy, before anything is saved in the
  // context or a revision is issued.
  if (*state == TetheringState::unknown || *state == TetheringState::in_transition) {
    return settings_error(HOTSPOT_SETTINGS_BUSY);
  }
  // Only the first read of a context saves the configuration. A read after a change must not
  // replace it, or `restore_saved_configuration` would write back the new settings.
  if (!context.saved_configuration) context.saved_configuration = *configuration;
  const bool wpa2 = *kind == AuthenticationKind::wpa2;
  auto revision = settings_revision(hotspot, *ssid, *passphrase, wpa2);
  if (!revision) return std::unexpected(revision.error());
  const bool on = *state == TetheringState::on;
  // Tethering that is on but has no address yet is not ready. The address lookup is skipped while
  // it is off.
  const bool ready = on && current_hotspot_address(hotspot).has_value();
  std::optional<std::uint32_t> clients;
  // The client count is optional: if it cannot be read, the field stays empty and the read still
  // succeeds.
  if (auto count = context.manager->client_count()) clients = *count;
  return AccessPointState{
      std::move(*ssid), std::move(*passphrase), std::move(*revision), clients, on, wpa2, ready};
}

// Gives a random token that stands for the current settings without being derived from them, so it
// reveals nothing of the passphrase. The token stays the same while name, passphrase and WPA2 flag
// do. Only the latest triple is held, so going from A to B and back to A, with a call at each
// step, yields three tokens.
std::expected<std::string, HotspotSettingsError> settings_revision(StoreHotspot& hotspot,
                                                                   const std::string& ssid,
                                                                   const std::string& passphrase,
                                                                   bool wpa2) {
  auto cache = hotspot.settings_revision_cache.lock();
  if (!cache) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
  auto& held = **cache;
  const auto triple = std::make_tuple(ssid, passphrase, wpa2);
  if (!held.triple || *held.triple != triple) {
    // The token is made before the cache is touched, so a failed random call leaves the old triple
    // and token paired.
    auto token = platform::random_hex(kRevisionBytes);
    if (!token) return settings_error(HOTSPOT_SETTINGS_READ_FAILED);
    held.triple = triple;
    held.token = std::move(*token);
  }
  return held.token;
}

std::expected<void, HotspotSettingsError> stop_tethering(TetheringContext& context) {
  // Already off counts as stopped. A state that cannot be read does not end the attempt; the stop
  // is tried anyway.
  if (auto state = context.manager->operational_state(); state && *state == TetheringState::off) {
    return {};
  }
  // The operation's status is not consulted: the state read afterwards decides.
  if (auto stopped = context.manager->stop_tethering(); !stopped) {
    return settings_error(HOTSPOT_SETTINGS_STOP_FAILED);
  }
  auto state = context.manager->operational_state();
  if (!state || *state != TetheringState::off) return settings_error(HOTSPOT_SETTINGS_STOP_FAILED);
  return {};
}

// Builds a new configuration and hands it to the manager as the last step, so a failure in any
// earlier step leaves the access point as it was. Authentication is set to WPA2 whatever was used
// before.
std::expected<void, HotspotSettingsError> configure_access_point(StoreHotspot& hotspot,
                                                                 TetheringContext& context,
                                                                 const std::string& ssid,
                                                                 const std::string& passphrase) {
  auto made = hotspot.tethering().new_access_point_configuration();
  if (!made || !*made) return settings_error(HOTSPOT_SETTINGS_CONFIGURE_FAILED);
  auto& configuration = **made;
  auto supported = configuration.is_authentication_kind_supported(AuthenticationKind::wpa2);
  if (!supported || !*supported) return settings_error(HOTSPOT_SETTINGS_WPA2_UNSUPPORTED);
  if (!configuration.set_ssid(ssid) || !configuration.set_passphrase(passphrase) ||
      !configuration.set_authentication_kind(AuthenticationKind::wpa2)) {
    return settings_error(HOTSPOT_SETTINGS_CONFIGURE_FAILED);
  }
  // The band is carried over from the saved configuration, so changing the name or passphrase does
  // not change the band. Without a saved one, the new configuration keeps its own band.
  if (context.saved_configuration) {
    auto band = context.saved_configuration->band();
    if (!band || !configuration.set_band(*band)) {
      return settings_error(HOTSPOT_SETTINGS_CONFIGURE_FAILED);
    }
  }
  if (!context.manager->configure_access_point(configuration)) {
    return settings_error(HOTSPOT_SETTINGS_CONFIGURE_FAILED);
  }
  return {};
}

std::expected<void, HotspotSettingsError> start_tethering(StoreHotspot& hotspot,
                                                          TetheringContext& context) {
  auto status = context.manager->start_tethering();
  // Tethering that was already on is accepted as success, but the state read below must still say
  // on.
  if (!status ||
      (*status != platform::kTetheringSuccess && *status != platform::kTetheringAlreadyOn)) {
    return settings_error(HOTSPOT_SETTINGS_START_FAILED);
  }
  auto state = context.manager->operational_state();
  if (!state || *state != TetheringState::on) return settings_error(HOTSPOT_SETTINGS_START_FAILED);
  disable_hotspot_idle_timeout(hotspot);
  // Finding no address in time does not fail the start. It is just not remembered, and
  // `current_hotspot_address` can look again later.
  if (auto address = wait_for_hotspot_address(hotspot, context.baseline)) {
    remember_hotspot_address(hotspot, *address);
  }
  return {};
}

// Writes back the configuration that the context's first read saved. It does not start or stop
// tethering, and without a saved configuration it fails, as there is nothing to go back to.
std::expected<void, HotspotSettingsError> restore_saved_configuration(TetheringContext& context) {
  if (!context.saved_configuration) return settings_error(HOTSPOT_SETTINGS_ROLLBACK_FAILED);
  if (!context.manager->configure_access_point(*context.saved_configuration)) {
    return settings_error(HOTSPOT_SETTINGS_ROLLBACK_FAILED);
  }
  return {};
}

// Uses a context of its own, so the configuration saved by this read is dropped with it.
SettingsRead load_access_point_settings(StoreHotspot& hotspot) {
  auto context = open_tethering_context(hotspot);
  if (!context) return std::unexpected(context.error());
  return read_access_point_state(hotspot, *context);
}

// The name is checked first, so when both inputs are bad the name's error is the one reported.
std::expected<void, HotspotSettingsError> validate_hotspot_settings(std::string_view ssid,
                                                                    std::string_view passphrase) {
  if (!is_valid_hotspot_ssid(ssid)) return settings_error(HOTSPOT_SETTINGS_INVALID_SSID);
  if (!is_valid_hotspot_passphrase(passphrase)) {
    return settings_error(HOTSPOT_SETTINGS_INVALID_PASSPHRASE);
  }
  return {};
}

bool is_valid_hotspot_ssid(std::string_view ssid) {
  // The limit counts bytes, not characters: ten Korean syllables take 30 bytes and fit, eleven
  // take 33 and are refused.
  if (ssid.empty() || ssid.size() > 32 || !common::is_valid_utf8(ssid)) return false;
  if (common::is_blank(ssid)) return false;
  for (std::size_t i = 0; i < ssid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(ssid[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < ssid.size()) {
      const auto next = static_cast<unsigned char>(ssid[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool is_valid_hotspot_passphrase(std::string_view passphrase) {
  // WPA2 passphrases have 8 to 63 printable ASCII characters, so bytes and characters are the same
  // here.
  if (passphrase.size() < 8 || passphrase.size() > 63) return false;
  return std::all_of(passphrase.begin(), passphrase.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

bool is_private_address(Ipv4Address a) {
  return (a.value >> 24) == 10 || (a.value >> 20) == 0xAC1 || (a.value >> 16) == 0xC0A8;
}

// A failed host name query gives the same empty set as a host without private addresses. Names
// that are not IPv4 or do not parse are skipped.
AddressSet private_host_addresses(StoreHotspot& hotspot) {
  AddressSet addresses;
  auto names = hotspot.tethering().host_names();
  if (!names) return addresses;
  for (const auto& name : *names) {
    if (name.type != platform::kHostNameIpv4) continue;
    auto address = Ipv4Address::parse(name.canonical_name);
    if (address && is_private_address(*address)) addresses.insert(*address);
  }
  return addresses;
}

// Tries the choices from surest to weakest: the Windows default address, an address ending in .1,
// one that is not in the baseline, and last a sole remaining candidate. Several old addresses with
// none ending in .1 give no answer rather than a guess.
std::optional<Ipv4Address> choose_hotspot_address(const AddressSet& current,
                                                  const AddressSet& baseline,
                                                  std::optional<Ipv4Address> upstream) {
  if (current.contains(kWindowsHotspotAddress)) return kWindowsHotspotAddress;
  std::vector<Ipv4Address> gateways_like, fresh, usable;
  for (Ipv4Address a : current) {
    // The upstream LAN address belongs to the network the host is itself connected to, so it is no
    // candidate. An empty `upstream` equals no address and excludes nothing.
    if (!is_private_address(a) || a == upstream) continue;
    usable.push_back(a);
    if ((a.value & 0xFF) == 1) gateways_like.push_back(a);
    if (!baseline.contains(a)) fresh.push_back(a);
  }
  if (auto chosen = smallest_by_key(gateways_like, baseline)) return chosen;
  if (auto chosen = smallest_by_key(fresh, baseline)) return chosen;
  if (usable.size() == 1) return usable.front();
  return std::nullopt;
}

std::optional<Ipv4Address> wait_for_hotspot_address(StoreHotspot& hotspot,
                                                    const AddressSet& baseline) {
  // The deadline uses the steady clock, so a change of the system time does not stretch or cut the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + hotspot.limits().address_wait;
  const auto upstream = hotspot.tethering().upstream_lan_address();
  for (;;) {
    if (auto address =
            choose_hotspot_address(private_host_addresses(hotspot), baseline, upstream)) {
      return address;
    }
    // The deadline is tested after a lookup, so even a zero wait looks once. The last sleep can
    // run past the deadline by up to one poll interval, followed by one more lookup.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(hotspot.limits().address_poll);
  }
}

// The result is dropped on purpose: a timeout that cannot be switched off does not make the start
// fail.
void disable_hotspot_idle_timeout(StoreHotspot& hotspot) {
  (void)hotspot.tethering().disable_no_connections_timeout();
}

// Trusts the remembered address only while the host still has it, and otherwise chooses again and
// remembers the new choice. The empty baseline makes every usable address count as new, so an
// address can be picked even when several are present.
std::optional<Ipv4Address> current_hotspot_address(StoreHotspot& hotspot) {
  std::optional<Ipv4Address> remembered;
  // The lock is released at the end of this statement, before `remember_hotspot_address` below
  // takes it again.
  if (auto held = hotspot.remembered_hotspot_address.lock()) remembered = **held;
  if (remembered && private_host_addresses(hotspot).contains(*remembered)) return remembered;
  const AddressSet current = private_host_addresses(hotspot);
  auto chosen =
      choose_hotspot_address(current, AddressSet{}, hotspot.tethering().upstream_lan_address());
  if (chosen) remember_hotspot_address(hotspot, *chosen);
  return chosen;
}

// If the lock cannot be had, the address is simply not kept; a later lookup chooses it anew.
void remember_hotspot_address(StoreHotspot& hotspot, Ipv4Address address) {
  if (auto held = hotspot.remembered_hotspot_address.lock()) **held = address;
}

}  // namespace qv::network
