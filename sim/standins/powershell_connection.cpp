// The PowerShell stand-in's connection preparation runs: the inspection
// (-EncodedCommand with the composed script and the inspection command), the
// launcher (-Command with the launcher line, which asks the simulated user's
// consent and starts the elevated run) and the elevated installation
// (-EncodedCommand with the installation command). A script that is not
// exactly what the program composes is refused with exit code 1. The
// firewall rules and the networks' categories come from the simulated
// machine; what each run was asked goes to its event log.
#include "powershell_connection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "common/base64.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "network/desktop_connection_preparation.h"
#include "platform/process.h"
#include "storage/volume_probe_broker.h"

namespace qv::sim {
namespace {

using common::Json;
namespace fs = std::filesystem;

// `install` writes this text and `rule_matches` compares it without regard to case, so changing it
// makes rules already stored in a machine document count as different.
constexpr std::string_view kGroup = "Quorvane.ConnectionPreparation.v1";

// A document without the "powershell" member gives an empty object, so each reader falls back to
// the default it passes to `value`.
Json powershell_settings(const platform::SimulatedMachine& machine) {
  auto it = machine.document().find("powershell");
  return it == machine.document().end() ? Json::object() : *it;
}

// The result of the append is dropped on purpose: a log that can't be written must not change the
// answer or exit code of the run.
void log_event(const platform::SimulatedMachine& machine, Json event) {
  event["source"] = "powershell.exe";
  (void)platform::append_machine_event(machine, std::move(event));
}

void delay(const platform::SimulatedMachine& machine) {
  // Zero, a negative number and an absent setting all mean no wait.
  const auto ms = powershell_settings(machine).value("connectionDelayMs", std::int64_t{0});
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The configuration of a script that is exactly what the program composes
// with `command`, or nothing.
std::optional<Json> configuration_of(const std::string& script, std::string_view command) {
  // The program's script is three parts: the fixed body with the start of the configuration line,
  // the Base64 configuration, and the end of that line with the command. Building the outer parts
  // from the same constants the program uses keeps both sides in step.
  const std::string head =
      std::string(network::connection_script_body()) + "\n" + std::string(network::kConfigLineHead);
  const std::string tail = std::string(network::kConfigLineTail) + "\n" + std::string(command);
  // The length test stops head and tail from overlapping. With a head of 10 bytes and a tail of 6,
  // a script of 14 could pass both text tests, and 14 - 16 would then wrap to a huge length in the
  // `substr` below.
  if (!script.starts_with(head) || !script.ends_with(tail) ||
      script.size() < head.size() + tail.size()) {
    return std::nullopt;
  }
  const std::string encoded = script.substr(head.size(), script.size() - head.size() - tail.size());
  auto bytes = common::base64_decode(encoded);
  if (!bytes) return std::nullopt;
  auto config = common::parse_strict(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      {.max_bytes = bytes->size()});
  // Callers look members up by name, which needs an object, so valid JSON of another kind, such as
  // a list, is turned away here.
  if (!config || !config->is_object()) return std::nullopt;
  return *config;
}

std::string lower(std::string text) { return common::ascii_lower(text); }

// The first 16 digits of a lower-case hexadecimal digest, in upper case.
std::string upper_prefix(const std::string& hex) {
  std::string out = hex.substr(0, 16);
  // `std::toupper` is undefined for negative values, hence the step through `unsigned char`.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Holds just what differs between the two rules. The properties they share are spelled out in both
// `rule_matches` and `install`, and those two places must be changed together.
struct RuleEntry {
  std::string name;
  std::string display_name;
  std::string protocol;
  std::vector<std::string> ports;
};

// The two rules for a program path; nothing for an invalid path.
std::optional<std::vector<RuleEntry>> rule_set(const std::string& program) {
  const fs::path path(program);
  // The drive test accepts a path such as "C:\Apps\x.exe" on a host whose `fs::path` doesn't
  // regard it as absolute. `size() > 2` comes first so that index 2 exists.
  const bool rooted = path.is_absolute() || (program.size() > 2 && program[1] == ':' &&
                                             (program[2] == '\\' || program[2] == '/'));
  // Without a separator `find_last_of` gives `npos`, and `npos + 1` is 0, so the whole text is
  // taken as the file name.
  std::string file = program.substr(program.find_last_of("/\\") + 1);
  if (!rooted || lower(file) != lower(std::string(network::kHubExecutableName)))
    return std::nullopt;
  // Hashing the lower-case path gives one rule name to spellings that differ only in case. Slashes
  // aren't unified: "C:/a" and "C:\a" yield different names.
  const std::string id = upper_prefix(common::sha256_hex(lower(program)));
  // `inspection` reports "prepared" only when its count of matches reaches 2, so adding or
  // removing an entry here means changing that number too.
  return std::vector<RuleEntry>{
      {"QV-Roradeve-LAN-" + id + "-TCP",
       "Quorvane shop connection (TCP)",
       "TCP",
       {"43181", "43185"}},
      {"QV-Roradeve-LAN-" + id + "-UDP", "Quorvane shop discovery (UDP)", "UDP", {"43183"}}};
}

// The list is taken by value, so sorting leaves the caller's order alone. Sorted, {"43185",
// "43181"} becomes "43181,43185"; an empty list becomes an empty text.
std::string joined(std::vector<std::string> items, bool sorted) {
  if (sorted) std::sort(items.begin(), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// A rule matches only if every property compared here agrees, letter case aside; the display name
// is not compared. The rule must carry all the members read, since a lookup in a constant object
// can't supply a missing one.
bool rule_matches(const Json& rule, const RuleEntry& entry, const std::string& program) {
  auto text = [&](const char* member) { return lower(rule[member].get<std::string>()); };
  auto list = [&](const char* member) { return rule[member].get<std::vector<std::string>>(); };
  const std::string protocol = text("protocol");
  // The protocol may be stored as its IANA number or as its name, so "6" and "TCP" are equal, as
  // are "17" and "UDP".
  const bool protocol_ok = entry.protocol == "TCP" ? (protocol == "6" || protocol == "tcp")
                                                   : (protocol == "17" || protocol == "udp");
  // Spaces go first and both orders are accepted below, so "Wireless, Wired" becomes
  // "wireless,wired" and passes.
  std::string interface_type = rule["interfaceType"].get<std::string>();
  std::erase(interface_type, ' ');
  interface_type = lower(interface_type);
  return text("group") == lower(std::string(kGroup)) && text("enabled") == "true" &&
         text("direction") == "inbound" && text("action") == "allow" &&
         text("profile") == "private" && text("edgeTraversalPolicy") == "block" &&
         text("program") == lower(program) && protocol_ok &&
         joined(list("localPorts"), true) == joined(entry.ports, true) &&
         lower(joined(list("remotePorts"), false)) == "any" &&
         lower(joined(list("remoteAddresses"), false)) == "localsubnet" &&
         lower(joined(list("localAddresses"), false)) == "any" &&
         (interface_type == "wired,wireless" || interface_type == "wireless,wired");
}

// The rules of one name in a store ("ActiveStore" holds every rule).
std::vector<Json> matching_rules(const Json& document, const RuleEntry& entry,
                                 std::string_view store) {
  // Several rules can share a name, so all are collected and the callers insist on exactly one. A
  // document without rules gives an empty list.
  std::vector<Json> found;
  auto it = document.find("firewallRules");
  if (it == document.end()) return found;
  for (const auto& rule : *it) {
    if (lower(rule["name"].get<std::string>()) != lower(entry.name)) continue;
    // Only the store name "PersistentStore" filters; with another name, rules of every store are
    // kept. Unlike the rule name, the store is compared with its case.
    if (store == "PersistentStore" && rule["policyStore"] != "PersistentStore") continue;
    found.push_back(rule);
  }
  return found;
}

Json inspection(const platform::SimulatedMachine& machine, const Json& config) {
  // The answers start at their undecided values, so an early return still gives a full report.
  // "phoneReachability" is not changed afterwards.
  Json report{{"rules", "unknown"},
              {"network", "unknown"},
              {"privatePathCount", 0},
              {"publicPathCount", 0},
              {"phoneReachability", "unverified"}};
  // Adapters are remembered by interface index, so one holding several of the requested addresses
  // is still counted once below.
  std::set<std::uint32_t> indices;
  const auto addresses = config.value("addresses", std::vector<std::string>{});
  const auto adapters = machine.network_adapters();
  for (const auto& adapter : adapters) {
    for (const auto& unicast : adapter.ipv4) {
      if (std::find(addresses.begin(), addresses.end(), unicast.address.to_string()) !=
          addresses.end()) {
        indices.insert(adapter.interface_index);
      }
    }
  }
  int private_count = 0;
  int other_count = 0;
  for (const auto& adapter : adapters) {
    // Adapters that are down are left out of both counts. Any category other than the exact text
    // "Private" goes to the other count, which is reported as "publicPathCount".
    if (adapter.oper_status != "up" || !indices.contains(adapter.interface_index)) continue;
    (adapter.network_category == "Private" ? private_count : other_count)++;
  }
  report["privatePathCount"] = private_count;
  report["publicPathCount"] = other_count;
  // The empty case has to come first, because `private_count == 0` holds there as well. One
  // private and one other path give "mixed"; none and two give "not_private".
  if (private_count + other_count == 0) {
    report["network"] = "unknown";
  } else if (private_count == 0) {
    report["network"] = "not_private";
  } else if (other_count > 0) {
    report["network"] = "mixed";
  } else {
    report["network"] = "private";
  }
  const std::string program = config.value("program", std::string());
  auto entries = rule_set(program);
  // An invalid program path or a refused query leaves "rules" at "unknown", but the network part
  // found above is still returned.
  if (!entries || powershell_settings(machine).value("firewallQueryRefused", false)) return report;
  int matched = 0;
  bool drift = false;
  for (const auto& entry : *entries) {
    auto rules = matching_rules(machine.document(), entry, "ActiveStore");
    // Two rules of the same name count as drift even if both would match.
    if (rules.size() == 1 && rule_matches(rules[0], entry, program)) {
      ++matched;
    } else if (!rules.empty()) {
      drift = true;
    }
  }
  // Drift outweighs the count: a matching TCP rule beside an altered UDP rule gives "different",
  // while a matching TCP rule with no UDP rule gives "not_prepared".
  report["rules"] = drift ? "different" : matched == 2 ? "prepared" : "not_prepared";
  return report;
}

// Wall-clock time is needed because `install` compares it with a deadline that arrives in the
// configuration; a steady clock has no epoch shared between machines or restarts.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The elevated installation: 0 when the rules are in place, else 1.
int install(const platform::SimulatedMachine& machine, const Json& config) {
  // The reason goes only to the event log. The launcher that waits for this run sees exit code 1
  // and nothing more.
  auto refuse = [&](std::string word) {
    log_event(machine, {{"mode", "connection-install"}, {"error", std::move(word)}});
    return 1;
  };
  // A missing deadline reads as 0 and so has long expired. The millisecond of the deadline itself
  // still counts as valid.
  const std::int64_t valid_until = config.value("validUntil", std::int64_t{0});
  if (unix_ms() > valid_until) return refuse("APPROVAL_EXPIRED");
  const std::string program = config.value("program", std::string());
  std::error_code ec;
  // With the error code argument a path that can't be examined gives false instead of an
  // exception.
  if (!fs::is_regular_file(program, ec)) return refuse("PROGRAM_MISSING");
  auto entries = rule_set(program);
  if (!entries) return refuse("INVALID_PROGRAM");
  if (powershell_settings(machine).value("firewallQueryRefused", false))
    return refuse("ACCESS_DENIED");
  // All entries are checked before anything is written, so a conflict in the second rule leaves
  // the first uncreated. A rule that already matches is skipped: with TCP in place and UDP absent,
  // only UDP is listed, and a repeated installation creates nothing.
  std::vector<RuleEntry> create;
  for (const auto& entry : *entries) {
    auto rules = matching_rules(machine.document(), entry, "PersistentStore");
    if (rules.empty()) {
      create.push_back(entry);
    } else if (!(rules.size() == 1 && rule_matches(rules[0], entry, program))) {
      return refuse("EXISTING_POLICY_DIFFERS");
    }
  }
  // The simulated failure strikes the second creation, so it has no effect when one rule or none
  // is to be created.
  const bool creation_fails = powershell_settings(machine).value("ruleCreationFails", false);
  std::vector<std::string> created;
  auto changed =
      platform::update_simulated_machine(machine.file(), [&](Json& document) -> Result<void> {
        // Looking up an absent member inserts null, which the next line turns into an empty list
        // before rules are appended.
        Json& rules = document["firewallRules"];
        if (!rules.is_array()) rules = Json::array();
        for (const auto& entry : create) {
          // The second creation fails when the machine says so: the first is
          // removed again below.
          if (creation_fails && !created.empty()) return qv::fail("RULE_CREATION_FAILED");
          // These values must satisfy `rule_matches`, or the next inspection would call the
          // freshly created rules different.
          rules.push_back(Json{{"name", entry.name},
                               {"displayName", entry.display_name},
                               {"group", kGroup},
                               {"enabled", "True"},
                               {"direction", "Inbound"},
                               {"action", "Allow"},
                               {"profile", "Private"},
                               {"edgeTraversalPolicy", "Block"},
                               {"program", program},
                               {"protocol", entry.protocol},
                               {"localPorts", entry.ports},
                               {"remotePorts", {"Any"}},
                               {"localAddresses", {"Any"}},
                               {"remoteAddresses", {"LocalSubnet"}},
                               {"interfaceType", "Wired,Wireless"},
                               {"policyStore", "PersistentStore"}});
          created.push_back(entry.name);
        }
        return {};
      });
  if (!changed) {
    // Nothing of this call was kept: the machine file was not replaced.
    return refuse(creation_fails ? "RULE_CREATION_FAILED" : "POLICY_NOT_ACTIVE");
  }
  // The list is empty when both rules were already in place, which is a success too.
  log_event(machine, {{"mode", "connection-install"}, {"created", created}});
  return 0;
}

}  // namespace

std::optional<int> run_connection_encoded(const platform::SimulatedMachine& machine,
                                          const std::string& encoded) {
  auto script = storage::decode_powershell_command(encoded);
  if (!script) return std::nullopt;
  // Inspection and installation scripts differ in their closing command, so each is tried in turn.
  // The event is logged before the delay and is therefore on record while the caller still waits.
  if (auto config = configuration_of(*script, network::kInspectionCommand)) {
    log_event(machine, {{"mode", "connection-inspection"}, {"configuration", *config}});
    delay(machine);
    const std::string line =
        *common::write_compact(common::to_ordered(inspection(machine, *config)));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  if (auto config = configuration_of(*script, network::kInstallationCommand)) {
    return install(machine, *config);
  }
  return std::nullopt;
}

std::optional<int> run_connection_launcher(const platform::SimulatedMachine& machine,
                                           const std::string& command, const char* self) {
  // A marker byte stands in for the encoded script, so cutting the launcher text at the marker
  // yields the fixed parts before and after it. This relies on the first such byte in the text
  // being the marker.
  const std::string sentinel = "\x01";
  const std::string around = network::connection_launcher_text(sentinel);
  const std::string head = around.substr(0, around.find(sentinel));
  const std::string tail = around.substr(around.find(sentinel) + sentinel.size());
  if (!command.starts_with(head) || !command.ends_with(tail) ||
      command.size() < head.size() + tail.size()) {
    return std::nullopt;
  }
  // The payload isn't decoded here; the child run judges it in `run_connection_encoded`.
  const std::string encoded =
      command.substr(head.size(), command.size() - head.size() - tail.size());
  log_event(machine, {{"mode", "connection-launcher"}});
  delay(machine);
  // Each outcome exits with 0, so the caller has to read the state from the printed line. The
  // precision argument is needed because a `string_view` need not end in a null byte.
  auto report = [](std::string_view state) {
    std::printf("{\"state\":\"%.*s\"}\r\n", static_cast<int>(state.size()), state.data());
    std::fflush(stdout);
    return 0;
  };
  // Any answer other than approval counts as cancelled, and no child is started.
  if (machine.elevation_consent() != platform::ElevationConsent::approve)
    return report("cancelled");
  platform::LaunchSpec spec;
  // The elevated run is this same executable started again with -EncodedCommand, which leads to
  // `install`.
  spec.program = self;
  spec.arguments = {"-NoProfile", "-NonInteractive", "-EncodedCommand", encoded};
  spec.new_session = false;
  auto child = platform::system_process_launcher().start(spec);
  if (!child) return report("failed");
  auto status = (*child)->wait();
  // "prepared" needs a child that was waited for and succeeded; a refusal in `install` exits with
  // 1 and becomes "failed".
  return report(status && status->success() ? "prepared" : "failed");
}

}  // namespace qv::sim
