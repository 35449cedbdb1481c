/*
 * Reports how this PC is connected to the local network and whether the hub's two firewall rules
 * are in place, and on request installs those rules or opens the Windows network settings page.
 * The command gathers the hub status call, adapter list, clock and PowerShell runner into one
 * services object and hands it to run_connection_preparation on a blocking call. There the
 * adapters become paths, the paths and the hub's program path become a configuration, and a
 * prepare installs before the shared inspection runs. Both steps compose a script and pass it to
 * run_connection_powershell, which polls the child process. Refusals travel as a payload holding a
 * code.
 */
#include "network/desktop_connection_preparation.h"

#include <thread>

#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/simulated_machine.h"
#include "storage/volume_probe_broker.h"

namespace qv::network {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Rule names carry the first 16 hex digits of the SHA-256 of the lower-cased program path, so a
// change of letter case keeps the names while another folder gives new ones. Installation throws
// if a rule with such a name differs, creates just the missing ones, then confirms both in the
// active store; on failure it removes only what this run created. Test-QvConnectionRule has
// several expected values written out, such as the Private profile, so a change to them in
// Get-QvConnectionRules must be made there too, or fresh rules count as different.
constexpr std::string_view kScriptBody = R"PS(Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

function Get-QvConnectionRules {
  param([string]$Program)
  if (-not [IO.Path]::IsPathRooted($Program) -or [IO.Path]::GetFileName($Program) -ne 'quorvane-paired-hub.exe') {
    throw 'INVALID_PROGRAM'
  }
  $sha = [Security.Cryptography.SHA256]::Create()
  try {
    $digest = $sha.ComputeHash([Text.Encoding]::UTF8.GetBytes($Program.ToLowerInvariant()))
  } finally {
    $sha.Dispose()
  }
  $id = (($digest | ForEach-Object { $_.ToString('X2') }) -join '').Substring(0, 16)
  $common = @{ Group = 'Quorvane.ConnectionPreparation.v1'; Program = $Program; Direction = 'Inbound';
    Action = 'Allow'; Enabled = 'True'; Profile = 'Private'; RemoteAddress = 'LocalSubnet';
    LocalAddress = 'Any'; RemotePort = 'Any'; InterfaceType = 'Wired,Wireless';
    EdgeTraversalPolicy = 'Block'; PolicyStore = 'PersistentStore' }
  $tcp = $common.Clone()
  $tcp.Name = "QV-Roradeve-LAN-$id-TCP"; $tcp.DisplayName = 'Quorvane shop connection (TCP)'
  $tcp.Protocol = 'TCP'; $tcp.LocalPort = @('43181', '43185')
  $udp = $common.Clone()
  $udp.Name = "QV-Roradeve-LAN-$id-UDP"; $udp.DisplayName = 'Quorvane shop discovery (UDP)'
  $udp.Protocol = 'UDP'; $udp.LocalPort = @('43183')
  return @($tcp, $udp)
}

function Test-QvConnectionRule {
  param($Rule, $Entry)
  $app = Get-NetFirewallApplicationFilter -AssociatedNetFirewallRule $Rule -ErrorAction Stop
  $port = Get-NetFirewallPortFilter -AssociatedNetFirewallRule $Rule -ErrorAction Stop
  $address = Get-NetFirewallAddressFilter -AssociatedNetFirewallRule $Rule -ErrorAction Stop
  $interface = Get-NetFirewallInterfaceTypeFilter -AssociatedNetFirewallRule $Rule -ErrorAction Stop
  $protocols = if ($Entry.Protocol -eq 'TCP') { @('6', 'TCP') } else { @('17', 'UDP') }
  $interfaceType = ([string]$interface.InterfaceType) -replace ' ', ''
  return ($Rule.Group -eq $Entry.Group) -and ([string]$Rule.Enabled -eq 'True') -and
    ([string]$Rule.Direction -eq 'Inbound') -and ([string]$Rule.Action -eq 'Allow') -and
    ([string]$Rule.Profile -eq 'Private') -and ([string]$Rule.EdgeTraversalPolicy -eq 'Block') -and
    ($app.Program -eq $Entry.Program) -and ([string]$port.Protocol -in $protocols) -and
    ((@($port.LocalPort | Sort-Object) -join ',') -eq (@($Entry.LocalPort | Sort-Object) -join ',')) -and
    ((@($port.RemotePort) -join ',') -eq 'Any') -and
    ((@($address.RemoteAddress) -join ',') -eq 'LocalSubnet') -and
    ((@($address.LocalAddress) -join ',') -eq 'Any') -and
    ($interfaceType -in @('Wired,Wireless', 'Wireless,Wired'))
}

function Get-QvMatchingRules {
  param($Entry, [string]$Store = 'PersistentStore')
  return @(Get-NetFirewallRule -PolicyStore $Store -ErrorAction Stop | Where-Object { $_.Name -eq $Entry.Name })
}

function Get-QvConnectionInspection {
  param($Config)
  $report = [ordered]@{ rules = 'unknown'; network = 'unknown'; privatePathCount = 0; publicPathCount = 0;
    phoneReachability = 'unverified' }
  try {
    $indices = @(Get-NetIPAddress -AddressFamily IPv4 -ErrorAction Stop |
      Where-Object { $_.IPAddress -in @($Config.addresses) } | ForEach-Object { $_.InterfaceIndex } |
      Select-Object -Unique)
    $profiles = @(Get-NetConnectionProfile -ErrorAction Stop | Where-Object { $_.InterfaceIndex -in $indices })
    $report.privatePathCount = @($profiles | Where-Object { [string]$_.NetworkCategory -eq 'Private' }).Count
    $report.publicPathCount = $profiles.Count - $report.privatePathCount
    if ($profiles.Count -eq 0) { $report.network = 'unknown' }
    elseif ($report.privatePathCount -eq 0) { $report.network = 'not_private' }
    elseif ($report.publicPathCount -gt 0) { $report.network = 'mixed' }
    else { $report.network = 'private' }
  } catch {
    $report.network = 'unknown'
  }
  try {
    $matched = 0; $drift = $false
    foreach ($entry in Get-QvConnectionRules $Config.program) {
      $rules = Get-QvMatchingRules $entry 'ActiveStore'
      if ($rules.Count -eq 1 -and (Test-QvConnectionRule $rules[0] $entry)) { $matched++ }
      elseif ($rules.Count -gt 0) { $drift = $true }
    }
    $report.rules = if ($drift) { 'different' } elseif ($matched -eq 2) { 'prepared' } else { 'not_prepared' }
  } catch {
    $report.rules = 'unknown'
  }
  return [pscustomobject]$report
}

function Install-QvConnectionRules {
  param($Config)
  $now = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()
  if ($now -gt [long]$Config.validUntil) { throw 'APPROVAL_EXPIRED' }
  if (-not (Test-Path -LiteralPath $Config.program -PathType Leaf)) { throw 'PROGRAM_MISSING' }
  $entries = Get-QvConnectionRules $Config.program
  $create = @()
  foreach ($entry in $entries) {
    $rules = Get-QvMatchingRules $entry 'PersistentStore'
    if ($rules.Count -eq 0) { $create += $entry }
    elseif (-not ($rules.Count -eq 1 -and (Test-QvConnectionRule $rules[0] $entry))) {
      throw 'EXISTING_POLICY_DIFFERS'
    }
  }
  $created = @()
  try {
    foreach ($entry in $create) {
      if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -gt [long]$Config.validUntil) {
        throw 'APPROVAL_EXPIRED'
      }
      New-NetFirewallRule @entry -ErrorAction Stop | Out-Null
      $created += $entry.Name
    }
    foreach ($entry in $entries) {
      $rules = Get-QvMatchingRules $entry 'ActiveStore'
      if (-not ($rules.Count -eq 1 -and (Test-QvConnectionRule $rules[0] $entry))) { throw 'POLICY_NOT_ACTIVE' }
    }
  } catch {
    foreach ($name in $created) {
      Remove-NetFirewallRule -PolicyStore PersistentStore -Name $name -ErrorAction SilentlyContinue
    }
    throw
  }
}
)PS";

// The elevated copy is the PowerShell that runs the launcher ($PSHOME), which
// the program started from the system folder: an environment variable the
// user can change never names the program behind the consent prompt.
constexpr std::string_view kLauncherHead =
    "$ErrorActionPreference='Stop'; try { $p = Start-Process -FilePath (Join-Path $PSHOME "
    "'powershell.exe') -Verb RunAs -WindowStyle Hidden "
    "-ArgumentList @('-NoProfile','-NonInteractive','-EncodedCommand','";
// The elevated process hands back just its exit code, which this part turns into a printed state.
// Failure and cancellation are also printed as JSON instead of ending the launcher with an error,
// so run_connection_powershell can parse them and the caller can tell them apart. Error 1223 from
// Start-Process becomes "cancelled"; other errors become "failed".
constexpr std::string_view kLauncherTail =
    "') -PassThru; $p.WaitForExit(); if ($p.ExitCode -eq 0) { '{\"state\":\"prepared\"}' } else { "
    "'{\"state\":\"failed\"}' } } catch { if ($_.Exception.NativeErrorCode -eq 1223) { "
    "'{\"state\":\"cancelled\"}' } else { '{\"state\":\"failed\"}' } }";

// Bounds both the captured output and the JSON parser, so the two must stay in step.
constexpr std::size_t kOutputLimit = 64 * 1024;

// Wraps a code so that functions with different success types can return it directly.
std::unexpected<ErrorPayload> refuse(std::string_view code) {
  return std::unexpected(connection_error(code));
}

// Covers exactly the four white space characters of JSON, independent of the locale.
bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view connection_script_body() { return kScriptBody; }

// The argument must already be Base64: it lands between single quotes, and a quote inside it would
// end the literal early.
std::string connection_launcher_text(std::string_view encoded_installation) {
  return std::string(kLauncherHead) + std::string(encoded_installation) +
         std::string(kLauncherTail);
}

// The member names are the ones the script reads from $Config, so renaming one here means renaming
// it there.
std::string connection_configuration_json(const ConnectionConfiguration& configuration) {
  json value{{"addresses", configuration.addresses},
             {"program", configuration.program},
             {"validUntil", configuration.valid_until}};
  // The replace handler puts a substitute character in place of invalid UTF-8; the default handler
  // would throw on such a path or address.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The order matters: the functions come first, then the line that fills $qvConfig, and last the
// command, which uses both.
std::string compose_connection_script(const ConnectionConfiguration& configuration,
                                      std::string_view command) {
  std::string text(kScriptBody);
  text += '\n';
  text += kConfigLineHead;
  text += common::base64_encode(connection_configuration_json(configuration));
  text += kConfigLineTail;
  text += '\n';
  text += command;
  return text;
}

ErrorPayload connection_error(std::string_view code) { return json{{"code", code}}; }

// Leaves the launcher null, which makes the runs fall back to the system's process launcher. The
// folder is looked up at each run, and without a current machine it is absent, which the runs
// answer with a refusal.
ConnectionRunner ConnectionRunner::system() {
  ConnectionRunner runner;
  runner.windows_folder = []() -> std::optional<fs::path> {
    auto machine = platform::current_simulated_machine();
    if (!machine) return std::nullopt;
    return machine->windows_folder();
  };
  return runner;
}

// Starts the child, then alternates between asking for its exit and sleeping until it ends or the
// limit passes. A refusal to start, a non-zero exit, too much output and output that is not JSON
// all give the same CONNECTION_CHECK_FAILED; only the time limit has its own code.
std::expected<json, ErrorPayload> run_connection_powershell(const ConnectionRunner& runner,
                                                            std::string_view text,
                                                            std::chrono::seconds limit,
                                                            bool encoded) {
  // An empty function counts as no known folder, because calling it would throw.
  auto folder = runner.windows_folder ? runner.windows_folder() : std::nullopt;
  if (!folder) return refuse(CONNECTION_CHECK_FAILED);
  const std::string argument =
      encoded ? storage::encode_powershell_command(text) : std::string(text);
  // Windows counts command lines in UTF-16 units, so bytes would be the wrong measure. Encoding
  // makes the text grow: an ASCII character becomes two bytes and then 8/3 Base64 characters, so
  // 30,000 units hold a script of about 11,250 characters. Keep that in mind when extending the
  // script body.
  auto units = common::utf16_length(argument);
  if (!units || *units > kMaxPowerShellArgumentUnits) return refuse(CONNECTION_CHECK_FAILED);

  platform::LaunchSpec spec;
  spec.program = fs::path(folder->string() + "/" + std::string(kPowerShellRelative));
  spec.arguments = {"-NoProfile", "-NonInteractive", encoded ? "-EncodedCommand" : "-Command",
                    argument};
  // With no input to read and errors discarded, standard output is the sole channel back from the
  // child.
  spec.stdin_source = platform::InputSource::null;
  spec.stdout_target = platform::OutputTarget::capture(kOutputLimit);
  spec.stderr_target = platform::OutputTarget::null();
  platform::ProcessLauncher& launcher =
      runner.launcher ? *runner.launcher : platform::system_process_launcher();
  auto child = launcher.start(spec);
  if (!child) return refuse(CONNECTION_CHECK_FAILED);

  // The limit counts from after the start, on a clock that changes to the system time do not
  // affect.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // The outer result says whether the question could be asked, the inner one whether the child
    // has ended.
    auto status = (*child)->try_wait();
    if (!status) {
      (void)(*child)->kill();
      (void)(*child)->wait();
      return refuse(CONNECTION_CHECK_FAILED);
    }
    if (*status) {
      // The child has ended, but its last output may still be on the way, so up to 500 ms are
      // allowed for it.
      auto output = (*child)->captured_stdout(std::chrono::milliseconds(500));
      // Output over the limit is refused even after a successful exit, since JSON cut short cannot
      // be relied on.
      if (!(*status)->success() || !output || output->exceeded)
        return refuse(CONNECTION_CHECK_FAILED);
      // PowerShell ends its output with a line break. For example, {"state":"prepared"} plus CR LF
      // is 22 bytes, and the parser gets the first 20. The view points into output, which must
      // outlive the parsing.
      std::string_view bytes = output->bytes;
      while (!bytes.empty() && is_json_white_space(bytes.back())) bytes.remove_suffix(1);
      auto parsed = common::parse_strict(bytes, {.max_bytes = kOutputLimit});
      if (!parsed) return refuse(CONNECTION_CHECK_FAILED);
      return std::move(*parsed);
    }
    // Tested after the exit check, so a child that ended just at the limit still gets its answer
    // read. The child is killed and then waited for before the refusal is returned.
    if (std::chrono::steady_clock::now() - started >= limit) {
      (void)(*child)->kill();
      (void)(*child)->wait();
      return refuse(CONNECTION_CHECK_TIMEOUT);
    }
    std::this_thread::sleep_for(runner.poll);
  }
}

// Runs without elevation and changes nothing. The report's network value comes from the profiles
// of the interfaces that own the configured addresses: one private and one other profile give
// "mixed", none found gives "unknown". Two exact rules in the active store give "prepared"; a rule
// with the right name but other content gives "different".
std::expected<json, ErrorPayload> inspect_connection_firewall(
    const ConnectionRunner& runner, const ConnectionConfiguration& configuration,
    std::chrono::seconds limit) {
  return run_connection_powershell(
      runner, compose_connection_script(configuration, kInspectionCommand), limit, true);
}

// Encodes the installation script and embeds it in the launcher line, which itself goes as a plain
// command; encoding it a second time would multiply its length by 8/3 again. A returned value does
// not mean success: the caller must read its "state".
std::expected<json, ErrorPayload> install_connection_firewall(
    const ConnectionRunner& runner, const ConnectionConfiguration& configuration,
    std::chrono::seconds limit) {
  const std::string installation = compose_connection_script(configuration, kInstallationCommand);
  return run_connection_powershell(
      runner, connection_launcher_text(storage::encode_powershell_command(installation)), limit,
      false);
}

// Every type other than Ethernet is labelled "wifi", so the candidates must already be narrowed to
// those two kinds. No candidates give an empty array, not null.
json connection_paths(const std::vector<hub_runtime::AdapterEntry>& candidates) {
  json paths = json::array();
  for (const auto& candidate : candidates) {
    paths.push_back(
        json{{"kind", candidate.if_type == hub_runtime::kIfTypeEthernet ? "ethernet" : "wifi"},
             {"address", hub_runtime::hub_host_text(candidate.ipv4)}});
  }
  return paths;
}

// Created on the first call and shared by all later ones, so two prepares in this process cannot
// overlap.
common::StateLock<>& connection_preparation_lock() {
  static common::StateLock<> lock{std::string(CONNECTION_PREPARATION_BUSY)};
  return lock;
}

// Validates the action before any service is used. A check tolerates a silent hub, unreadable
// adapters or a failed inspection and reports them in its answer, while a prepare refuses unless
// the manager, network and installation steps succeed.
std::expected<json, ErrorPayload> run_connection_preparation(const ConnectionServices& services,
                                                             std::string_view action,
                                                             bool confirmed) {
  if (action == "prepare") {
    if (!confirmed) return refuse(CONNECTION_CONFIRM_REQUIRED);
  } else if (action != "check" && action != "network-settings") {
    return refuse(CONNECTION_INVALID_ACTION);
  }
  // Blocks all three actions, including opening the settings page.
  if (services.unavailable) return refuse(CONNECTION_PREPARATION_UNAVAILABLE);
  const fs::path program = services.hub_resources_folder / std::string(kHubExecutableName);

  // Returns before the hub, the adapters or PowerShell are consulted. The "opened" member means
  // that explorer.exe was started, not that the page was seen to appear.
  if (action == "network-settings") {
    auto folder = services.runner.windows_folder ? services.runner.windows_folder() : std::nullopt;
    if (!folder) return refuse(CONNECTION_SETTINGS_FAILED);
    platform::LaunchSpec spec;
    spec.program = *folder / "explorer.exe";
    spec.arguments = {std::string(kNetworkSettingsPage)};
    spec.stdin_source = platform::InputSource::inherit;
    spec.stdout_target = platform::OutputTarget::inherit();
    spec.stderr_target = platform::OutputTarget::inherit();
    platform::ProcessLauncher& launcher =
        services.runner.launcher ? *services.runner.launcher : platform::system_process_launcher();
    // Not waited for: the child is reaped in the background once it ends.
    if (!launcher.start(spec)) return refuse(CONNECTION_SETTINGS_FAILED);
    return json{{"networkChanged", false}, {"opened", true}};
  }

  json paths = json::array();
  // Tells an adapter list that could not be read from one that was read and held no usable
  // connection; paths is empty in both cases.
  bool adapters_checked = false;
  if (auto adapters = services.list_adapters()) {
    paths =
        connection_paths(hub_runtime::select_lan_candidates(std::move(*adapters), std::nullopt));
    adapters_checked = true;
  }
  bool services_ready = false;
  bool can_prepare = false;
  json service_code = nullptr;
  if (auto status = services.status()) {
    services_ready = true;
    const json& s = *status;
    // The object test must come first, because value() throws on other JSON types. Comparing whole
    // JSON values means that a missing member or one of another type simply fails:
    // "authenticated": 1 does not equal true. A signed-in "director" in the "store" edition
    // passes.
    can_prepare = s.is_object() && s.value("authenticated", json()) == json(true) &&
                  s.value("appEdition", json()) == json("store") &&
                  (s.value("actorRole", json()) == json("hq") ||
                   s.value("actorRole", json()) == json("director"));
  } else {
    // An error may carry its code in a payload or directly. The direct code is used only without a
    // payload; a payload lacking a text code leaves serviceCode null.
    const Error& error = status.error();
    if (error.payload && error.payload->is_object() && error.payload->contains("code") &&
        (*error.payload)["code"].is_string()) {
      service_code = (*error.payload)["code"];
    } else if (!error.payload && !error.code.empty()) {
      service_code = error.code;
    }
  }
  ConnectionConfiguration configuration;
  configuration.program = program.string();
  for (const auto& path : paths) configuration.addresses.push_back(path["address"]);
  // The elevated script compares this with its own clock at the start and before each new rule. If
  // the consent prompt is answered after 50 seconds, the 45,000 ms have passed, so the script
  // creates nothing and the launcher reports "failed". By default this expiry comes before the
  // launcher's 55-second limit, which starts counting later.
  configuration.valid_until = services.unix_ms() + kConfigurationValidityMs;

  // Declared outside the block so that the lock stays held through the inspection below, until the
  // function returns.
  std::optional<common::StateLock<>::Guard> held;
  if (action == "prepare") {
    // Also refuses when the hub's status could not be read, since can_prepare then stays false.
    if (!can_prepare) return refuse(CONNECTION_MANAGER_REQUIRED);
    if (paths.empty()) return refuse(CONNECTION_LAN_REQUIRED);
    // A second prepare is turned away at once instead of waiting behind a consent prompt.
    auto guard = connection_preparation_lock().try_lock();
    if (!guard) return refuse(CONNECTION_PREPARATION_BUSY);
    held.emplace(std::move(*guard));
    auto launched =
        install_connection_firewall(services.runner, configuration, services.launcher_limit);
    if (!launched) return std::unexpected(launched.error());
    // Anything without a "state" member becomes null here and ends as
    // CONNECTION_PREPARATION_FAILED.
    const json state = launched->is_object() ? launched->value("state", json()) : json();
    if (state == json("cancelled")) return refuse(CONNECTION_PREPARATION_CANCELLED);
    if (state != json("prepared")) return refuse(CONNECTION_PREPARATION_FAILED);
  }
  // Stays in the answer when the inspection fails, even after a successful installation; the path
  // counts are then absent.
  json firewall = json{{"network", "unknown"}, {"rules", "unknown"}};
  if (auto inspected =
          inspect_connection_firewall(services.runner, configuration, services.inspection_limit)) {
    firewall = std::move(*inspected);
  }
  // A prepare gets this far only after the installation reported "prepared", so preparedThisTime
  // can follow from the action alone. The checkedAt time is read anew, after the inspection.
  return json{{"adaptersChecked", adapters_checked},    {"canPrepare", can_prepare},
              {"checkedAt", services.unix_ms()},        {"externalRemoteAccess", false},
              {"firewall", std::move(firewall)},        {"paths", std::move(paths)},
              {"phoneReachability", "unverified"},      {"preparedThisTime", action == "prepare"},
              {"serviceCode", std::move(service_code)}, {"servicesReady", services_ready}};
}

// Reads the arguments and checks the window before touching the hub runtime, then moves the slow
// work into a blocking call.
framework::CommandResult desktop_connection_preparation(framework::Call& call) {
  auto action = call.text("action");
  if (!action) return std::unexpected(action.error());
  auto confirmed = call.optional_boolean("confirmed");
  if (!confirmed) return std::unexpected(confirmed.error());
  if (call.window() != config::kMainWindowLabel) {
    return std::unexpected(connection_error(CONNECTION_MAIN_REQUIRED));
  }
  auto runtime = call.state<hub_runtime::PairedKelnHubRuntime>();
  if (!runtime) return std::unexpected(runtime.error());
  ConnectionServices services;
  framework::App* app = &call.app();
  services.status = [app]() -> Result<json> {
    return hub_bridge::call_desktop_bridge(*app, "status", json{{"readinessProbe", true}});
  };
  services.list_adapters = [] { return hub_runtime::list_ipv4_adapters(); };
  services.unix_ms = []() -> std::int64_t {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives 0, keeping the promise of a non-negative time.
    return ms < 0 ? 0 : ms;
  };
  services.hub_resources_folder = (*runtime)->setup().resources_folder;
  services.unavailable = (*runtime)->headquarters_edition() || (*runtime)->trial_run();
  services.runner = ConnectionRunner::system();
  // Capturing services by reference relies on the call finishing before this function returns. A
  // missing "confirmed" counts as false, so a prepare without it is refused.
  auto outcome =
      call.blocking([&services, action = *action, confirmed = confirmed->value_or(false)] {
        return run_connection_preparation(services, action, confirmed);
      });
  // The outer result tells whether the blocking call itself completed, the inner one whether the
  // preparation was refused; a refusal keeps its own code.
  if (!outcome) return std::unexpected(connection_error(CONNECTION_CHECK_FAILED));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return std::move(**outcome);
}

}  // namespace qv::network
