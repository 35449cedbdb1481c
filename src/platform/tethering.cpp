/*
 * Plays a Windows mobile hotspot out of a section of a JSON machine file. A scripted call first
 * passes through the free function `enter`, which loads the file, sleeps any hang and yields
 * either the scripted failure or a `Snapshot` to answer from. Calls that change the hotspot then
 * edit the file through `change_section` and log an event with `record`. `SimulatedTethering` and
 * `SimulatedManager` hold nothing but the path, so objects on the same file see each other's
 * changes. An `AccessPointConfiguration` is a detached copy instead: its setters touch only the
 * object until `configure_access_point` writes the values back.
 */
#include "platform/tethering.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/json.h"
#include "platform/simulated_machine.h"

namespace qv::platform {
namespace {

using common::Json;
namespace fs = std::filesystem;

constexpr std::string_view kSection = "mobileHotspot";

std::optional<HResult> parse_hresult(const std::string& text) {
  // Accepts exactly "0x" and eight more characters: "0x80004005" gives 2147500037, while "0x1"
  // gives nothing because its length is 3. `script_of` drops an entry that gives nothing, so that
  // call then runs without a failure.
  if (text.size() != 10 || !text.starts_with("0x")) return std::nullopt;
  return static_cast<HResult>(std::stoul(text.substr(2), nullptr, 16));
}

// Both members are optional, and a section with neither gives an empty script under which no call
// hangs or fails. The keys must match, letter for letter, the names the methods below pass to
// `enter`.
std::shared_ptr<const TetheringScript> script_of(const Json& section) {
  auto script = std::make_shared<TetheringScript>();
  if (auto it = section.find("failingCalls"); it != section.end()) {
    for (const auto& [name, value] : it->items()) {
      if (auto h = parse_hresult(value.get<std::string>())) script->failing[name] = *h;
    }
  }
  if (auto it = section.find("hangingCalls"); it != section.end()) {
    for (const auto& [name, value] : it->items()) {
      script->hanging_ms[name] = value.get<std::uint32_t>();
    }
  }
  return script;
}

// The hotspot section and its script, read afresh.
struct Snapshot {
  // Kept beside the section because `record` appends its event to this machine and `host_names`
  // reads its adapters.
  std::optional<SimulatedMachine> machine;
  // A copy of the file's section as it was when read; changing it does not change the file, which
  // is what `change_section` is for.
  Json section;
  // Shared, so that an `AccessPointConfiguration` can go on playing the script after the snapshot
  // is gone.
  std::shared_ptr<const TetheringScript> script;
};

// An empty path, a file that does not load and a missing or null section all end in the same
// `kSimulationUnavailable`, so callers cannot tell them apart.
WinRt<Snapshot> read_snapshot(const fs::path& file) {
  if (file.empty()) return std::unexpected(kSimulationUnavailable);
  auto machine = load_simulated_machine(file);
  if (!machine) return std::unexpected(kSimulationUnavailable);
  auto it = machine->document().find(kSection);
  if (it == machine->document().end() || it->is_null()) {
    return std::unexpected(kSimulationUnavailable);
  }
  // The section and script are taken while `it` still points into the local machine's document;
  // the machine is moved into the snapshot only afterwards. Moving it first would leave `it`
  // referring to a moved-from object.
  Snapshot snapshot{std::nullopt, *it, script_of(*it)};
  snapshot.machine.emplace(std::move(*machine));
  return snapshot;
}

// Reads the section and plays the call's script.
WinRt<Snapshot> enter(const fs::path& file, std::string_view call) {
  auto snapshot = read_snapshot(file);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The file has been read before the scripted hang starts, so the snapshot shows the state from
  // before the sleep, not after it.
  if (auto failure = snapshot->script->enter(call)) return std::unexpected(*failure);
  return snapshot;
}

// Changes the hotspot section of the file.
WinRt<void> change_section(const fs::path& file, const std::function<void(Json&)>& change) {
  auto changed = update_simulated_machine(file, [&](Json& document) -> Result<void> {
    auto it = document.find(kSection);
    // Checked again because this works on the document handed to the update, not on the caller's
    // earlier snapshot. `change` can therefore rely on a section being there. The detail of this
    // error goes no further: the caller sees `kSimulationUnavailable`.
    if (it == document.end() || it->is_null()) return fail(kSimulatedMachineInvalid, "no hotspot");
    change(*it);
    return {};
  });
  if (!changed) return std::unexpected(kSimulationUnavailable);
  return {};
}

// The result of the append is dropped on purpose: an event that cannot be logged does not turn a
// finished call into a failed one.
void record(const Snapshot& snapshot, Json event) {
  event["source"] = "tethering";
  (void)append_machine_event(*snapshot.machine, std::move(event));
}

// Inverts `authentication_kind_word` by trying each kind, so the words are spelled in one place. A
// new kind has to be added to this list as well as to that switch. The match is exact: "wpa2" is
// found, "WPA2" gives nothing.
std::optional<AuthenticationKind> kind_of_word(std::string_view word) {
  for (auto kind :
       {AuthenticationKind::wpa2, AuthenticationKind::wpa3_transition_mode,
        AuthenticationKind::wpa3, AuthenticationKind::none, AuthenticationKind::unknown}) {
    if (authentication_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

// Expects all five members to be present with the right types. Only the authentication word is
// lenient: one that is not recognised becomes `unknown`.
AccessPointConfiguration::Values values_of(const Json& access_point) {
  return AccessPointConfiguration::Values{
      .ssid = access_point["ssid"].get<std::string>(),
      .passphrase = access_point["passphrase"].get<std::string>(),
      .authentication_kind = kind_of_word(access_point["authenticationKind"].get<std::string>())
                                 .value_or(AuthenticationKind::unknown),
      .band = access_point["band"].get<std::string>(),
      .wpa2_supported = access_point["wpa2Supported"].get<bool>(),
  };
}

TetheringState state_of_word(std::string_view word) {
  if (word == "on") return TetheringState::on;
  if (word == "off") return TetheringState::off;
  if (word == "inTransition") return TetheringState::in_transition;
  return TetheringState::unknown;
}

bool is_private(Ipv4Address a) {
  const std::uint32_t v = a.value;
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
}

// A start or stop that Windows accepted: the state word it leads to, at once
// or after the scripted number of reads in transition.
void move_state(Json& section, std::string_view to, std::string_view reads_member) {
  // A missing member counts as 0 reads, which lands at once. With 2, the next two calls of
  // `operational_state` answer in transition, the second of them stores `to`, and the third
  // answers the new state.
  std::uint64_t reads = 0;
  if (auto it = section.find(reads_member); it != section.end()) reads = it->get<std::uint64_t>();
  if (reads == 0) {
    section["operationalState"] = to;
    // Drops a transition left pending by an earlier start or stop; otherwise the next read would
    // follow it and overwrite the state just set.
    section.erase("transition");
  } else {
    section["operationalState"] = "inTransition";
    section["transition"] = Json{{"to", to}, {"reads", reads}};
  }
}

class SimulatedManager final : public TetheringManager {
 public:
  explicit SimulatedManager(fs::path file) : file_(std::move(file)) {}

  WinRt<TetheringState> operational_state() override {
    auto snapshot = enter(file_, "TetheringOperationalState");
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!snapshot->section.contains("transition")) {
      return state_of_word(snapshot->section["operationalState"].get<std::string>());
    }
    // Each read in transition uses up one scripted read; the last one lands.
    TetheringState answer = TetheringState::in_transition;
    // The answer is settled inside the update, since another reader may have landed the transition
    // after the snapshot was taken. In that case the stored state is answered instead of in
    // transition.
    auto changed = change_section(file_, [&](Json& section) {
      auto it = section.find("transition");
      if (it == section.end()) {
        answer = state_of_word(section["operationalState"].get<std::string>());
        return;
      }
      const std::uint64_t left = (*it)["reads"].get<std::uint64_t>();
      // Covers 0 as well as 1, so the unsigned `left - 1` below cannot wrap around.
      if (left <= 1) {
        // Must come before the erase, which ends the life of the object `it` points to.
        section["operationalState"] = (*it)["to"];
        section.erase("transition");
      } else {
        (*it)["reads"] = left - 1;
      }
    });
    if (!changed) return std::unexpected(changed.error());
    return answer;
  }

  WinRt<std::uint32_t> client_count() override {
    auto snapshot = enter(file_, "ClientCount");
    if (!snapshot) return std::unexpected(snapshot.error());
    return snapshot->section["clientCount"].get<std::uint32_t>();
  }

  WinRt<std::uint32_t> max_client_count() override {
    auto snapshot = enter(file_, "MaxClientCount");
    if (!snapshot) return std::unexpected(snapshot.error());
    return snapshot->section["maxClientCount"].get<std::uint32_t>();
  }

  WinRt<std::shared_ptr<AccessPointConfiguration>> current_access_point_configuration() override {
    auto snapshot = enter(file_, "GetCurrentAccessPointConfiguration");
    if (!snapshot) return std::unexpected(snapshot.error());
    // The object gets the script as read now, so later edits to the file do not alter how its
    // getters hang or fail.
    return std::make_shared<AccessPointConfiguration>(values_of(snapshot->section["accessPoint"]),
                                                      snapshot->script);
  }

  WinRt<void> configure_access_point(const AccessPointConfiguration& configuration) override {
    auto snapshot = enter(file_, "ConfigureAccessPointAsync");
    if (!snapshot) return std::unexpected(snapshot.error());
    // Taken straight from the values rather than through the getters, so a failure scripted for
    // "Ssid" or "Passphrase" does not strike here.
    const auto& values = configuration.values();
    auto changed = change_section(file_, [&](Json& section) {
      // Four members are overwritten; `wpa2Supported` stays as the file has it, because it
      // describes the machine and not the chosen settings.
      Json& access_point = section["accessPoint"];
      access_point["ssid"] = values.ssid;
      access_point["passphrase"] = values.passphrase;
      access_point["authenticationKind"] = authentication_kind_word(values.authentication_kind);
      access_point["band"] = values.band;
    });
    // Leaving here keeps the event log to changes that were really written.
    if (!changed) return changed;
    // The passphrase is a secret: the log names only that it was set.
    record(*snapshot,
           Json{{"call", "ConfigureAccessPointAsync"},
                {"ssid", values.ssid},
                {"authenticationKind", authentication_kind_word(values.authentication_kind)},
                {"band", values.band}});
    return {};
  }

  WinRt<std::uint32_t> start_tethering() override {
    auto snapshot = enter(file_, "StartTetheringAsync");
    if (!snapshot) return std::unexpected(snapshot.error());
    std::uint32_t status = snapshot->section.value("startStatus", std::uint32_t{0});
    // A scripted status other than success takes precedence over "already on". Only the word "on"
    // counts: a start during "inTransition" is accepted and begins the transition anew.
    if (status == kTetheringSuccess && snapshot->section["operationalState"] == "on") {
      status = kTetheringAlreadyOn;
    }
    if (status == kTetheringSuccess) {
      auto changed = change_section(
          file_, [](Json& section) { move_state(section, "on", "startTransitionReads"); });
      if (!changed) return std::unexpected(changed.error());
    }
    // Refused starts are logged too, with their status, though they leave the section unchanged.
    // The status is returned as a value; the error side is kept for calls that failed outright.
    record(*snapshot, Json{{"call", "StartTetheringAsync"}, {"status", status}});
    return status;
  }

  WinRt<std::uint32_t> stop_tethering() override {
    auto snapshot = enter(file_, "StopTetheringAsync");
    if (!snapshot) return std::unexpected(snapshot.error());
    // Unlike a start, a stop does not look at the current state, so stopping a hotspot that is
    // already off succeeds again.
    const std::uint32_t status = snapshot->section.value("stopStatus", std::uint32_t{0});
    if (status == kTetheringSuccess) {
      auto changed = change_section(file_, [](Json& section) {
        move_state(section, "off", "stopTransitionReads");
        // The clients are gone at once, even when the state itself still has reads in transition
        // to go through.
        section["clientCount"] = 0;
      });
      if (!changed) return std::unexpected(changed.error());
    }
    record(*snapshot, Json{{"call", "StopTetheringAsync"}, {"status", status}});
    return status;
  }

 private:
  fs::path file_;
};

}  // namespace

std::optional<HResult> TetheringScript::enter(std::string_view call) const {
  // The hang comes first, so a name in both maps is slow and then fails: 50 ms with "0x80004005"
  // sleeps 50 ms and returns that code.
  if (auto hang = hanging_ms.find(call); hang != hanging_ms.end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(hang->second));
  }
  // A scripted code of 0 is still a failure, because callers test whether the optional holds
  // something and not its value. This is how "0x00000000" plays `kNoObject`.
  if (auto failure = failing.find(call); failure != failing.end()) return failure->second;
  return std::nullopt;
}

// A null script is replaced by an empty one, which lets every getter use `script_` without a
// check.
AccessPointConfiguration::AccessPointConfiguration(Values values,
                                                   std::shared_ptr<const TetheringScript> script)
    : values_(std::move(values)),
      script_(script ? std::move(script) : std::make_shared<const TetheringScript>()) {}

WinRt<std::string> AccessPointConfiguration::ssid() const {
  if (auto failure = script_->enter("Ssid")) return std::unexpected(*failure);
  return values_.ssid;
}
WinRt<std::string> AccessPointConfiguration::passphrase() const {
  if (auto failure = script_->enter("Passphrase")) return std::unexpected(*failure);
  return values_.passphrase;
}
WinRt<AuthenticationKind> AccessPointConfiguration::authentication_kind() const {
  if (auto failure = script_->enter("AuthenticationKind")) return std::unexpected(*failure);
  return values_.authentication_kind;
}
WinRt<bool> AccessPointConfiguration::is_authentication_kind_supported(
    AuthenticationKind kind) const {
  if (auto failure = script_->enter("IsAuthenticationKindSupported")) {
    return std::unexpected(*failure);
  }
  // Only WPA2 can be unsupported; the other kinds, `none` and `unknown` included, answer true.
  return kind != AuthenticationKind::wpa2 || values_.wpa2_supported;
}
WinRt<std::string> AccessPointConfiguration::band() const {
  if (auto failure = script_->enter("Band")) return std::unexpected(*failure);
  return values_.band;
}
// This setter and the next two do not consult the script and cannot fail; only `set_band` can, and
// it then keeps the old band.
WinRt<void> AccessPointConfiguration::set_ssid(std::string ssid) {
  values_.ssid = std::move(ssid);
  return {};
}
WinRt<void> AccessPointConfiguration::set_passphrase(std::string passphrase) {
  values_.passphrase = std::move(passphrase);
  return {};
}
WinRt<void> AccessPointConfiguration::set_authentication_kind(AuthenticationKind kind) {
  values_.authentication_kind = kind;
  return {};
}
WinRt<void> AccessPointConfiguration::set_band(std::string band) {
  if (auto failure = script_->enter("SetBand")) return std::unexpected(*failure);
  values_.band = std::move(band);
  return {};
}

SimulatedTethering::SimulatedTethering(fs::path machine_file)
    : machine_file_(std::move(machine_file)) {}

// Keeps no count of joined apartments; the call exists to play the script for "RoInitialize",
// which is why undoing it below has nothing to do.
WinRt<void> SimulatedTethering::initialize_apartment() {
  auto snapshot = enter(machine_file_, "RoInitialize");
  if (!snapshot) return std::unexpected(snapshot.error());
  return {};
}

void SimulatedTethering::uninitialize_apartment() {}

WinRt<bool> SimulatedTethering::internet_connection_profile() {
  auto snapshot = enter(machine_file_, "GetInternetConnectionProfile");
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot->section["internetProfile"].get<bool>();
}

WinRt<std::uint32_t> SimulatedTethering::tethering_capability() {
  auto snapshot = enter(machine_file_, "GetTetheringCapabilityFromConnectionProfile");
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot->section["capability"].get<std::uint32_t>();
}

WinRt<std::unique_ptr<TetheringManager>> SimulatedTethering::create_manager() {
  auto snapshot = enter(machine_file_, "CreateFromConnectionProfile");
  if (!snapshot) return std::unexpected(snapshot.error());
  // The manager gets the path and not the snapshot, so each of its calls reads the file again.
  return std::make_unique<SimulatedManager>(machine_file_);
}

WinRt<void> SimulatedTethering::disable_no_connections_timeout() {
  auto snapshot = enter(machine_file_, "DisableNoConnectionsTimeoutAsync");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto changed =
      change_section(machine_file_, [](Json& section) { section["idleTimeoutEnabled"] = false; });
  if (!changed) return changed;
  record(*snapshot, Json{{"call", "DisableNoConnectionsTimeoutAsync"}});
  return {};
}

WinRt<std::unique_ptr<AccessPointConfiguration>>
SimulatedTethering::new_access_point_configuration() {
  auto snapshot = enter(machine_file_, "ActivateAccessPointConfiguration");
  if (!snapshot) return std::unexpected(snapshot.error());
  // The SSID and passphrase start empty and the band starts as "auto", from the defaults in
  // `Values`. Only WPA2 support comes from the machine.
  AccessPointConfiguration::Values values;
  values.authentication_kind = AuthenticationKind::wpa2;
  values.wpa2_supported = snapshot->section["accessPoint"]["wpa2Supported"].get<bool>();
  return std::make_unique<AccessPointConfiguration>(std::move(values), snapshot->script);
}

WinRt<std::vector<HostName>> SimulatedTethering::host_names() {
  auto snapshot = enter(machine_file_, "GetHostNames");
  if (!snapshot) return std::unexpected(snapshot.error());
  std::vector<HostName> names;
  for (const auto& adapter : snapshot->machine->network_adapters()) {
    // An adapter that is not up, or an address not yet "preferred", is left out. The rest keep the
    // order of the file's adapters as handed out, and an empty list is a valid answer.
    if (adapter.oper_status != "up") continue;
    for (const auto& unicast : adapter.ipv4) {
      if (unicast.dad_state != "preferred") continue;
      names.push_back(HostName{kHostNameIpv4, unicast.address.to_string()});
    }
  }
  return names;
}

std::optional<Ipv4Address> SimulatedTethering::upstream_lan_address() {
  // The route to the internet leaves through the up adapter with a gateway
  // and the lowest metric; its address is the socket's local address.
  auto machine = machine_file_.empty()
                     ? Result<SimulatedMachine>(fail(kSimulatedMachineUnavailable))
                     : load_simulated_machine(machine_file_);
  // This call does not go through `enter`, so no scripted hang or failure applies to it, and it
  // needs no hotspot section.
  if (!machine) return std::nullopt;
  std::optional<SimulatedAdapter> route;
  for (auto& adapter : machine->network_adapters()) {
    const bool gateway = std::any_of(adapter.gateways.begin(), adapter.gateways.end(),
                                     [](const Ipv4Address& g) { return g.value != 0; });
    if (adapter.oper_status != "up" || !gateway || adapter.ipv4.empty()) continue;
    // The strict comparison keeps the earlier adapter on a tie: metrics 25, 10, 10 choose the
    // second.
    if (!route || adapter.metric < route->metric) route = std::move(adapter);
  }
  if (!route) return std::nullopt;
  for (const auto& unicast : route->ipv4) {
    if (unicast.dad_state == "preferred") {
      // The first preferred address decides. If it is public the answer is nothing, without a look
      // at further addresses or adapters.
      return is_private(unicast.address) ? std::optional(unicast.address) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::shared_ptr<Tethering> system_tethering() {
  // Built once, on the first call, even when several threads arrive together. Without a path the
  // object still exists, but its scripted calls answer `kSimulationUnavailable`.
  static const std::shared_ptr<Tethering> tethering = [] {
    auto path = simulated_machine_path();
    return std::make_shared<SimulatedTethering>(path ? *path : fs::path());
  }();
  return tethering;
}

// These words are stored in the machine file, so changing one makes existing files read back as
// `unknown`.
std::string_view authentication_kind_word(AuthenticationKind kind) {
  switch (kind) {
    case AuthenticationKind::wpa2:
      return "wpa2";
    case AuthenticationKind::wpa3_transition_mode:
      return "wpa3TransitionMode";
    case AuthenticationKind::wpa3:
      return "wpa3";
    case AuthenticationKind::none:
      return "none";
    case AuthenticationKind::unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace qv::platform
