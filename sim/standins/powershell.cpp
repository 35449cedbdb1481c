// Stand-in for Windows PowerShell. It knows the three scripts the program runs
// and does their job against the simulated machine:
// - the evidence script (-Command with the script text): prints the volume's
//   evidence as one line of compact JSON, or ends with exit code 4 when the
//   volume is missing, not encryptable or its status needs elevation;
// - the elevation launcher (-Command with the launcher line): reads the
//   encoded worker from standard input and asks the shell to start it
//   elevated; when the simulated user approves the consent prompt the worker
//   starts on its own, elevated, and the launcher ends with 0; a refusal makes
//   Start-Process fail, which the launcher's catch turns into exit code 3;
// - the elevated worker (-EncodedCommand): takes its key from its
//   configuration, connects to the program on 127.0.0.1, sends the "hello"
//   proof and a "status" proof every interval, HMAC-SHA256-signed, until the
//   program ends or the connection breaks (exit code 5). It reads a volume's
//   BitLocker status as an elevated process only when the shell elevated it.
// - the connection preparation runs (powershell_connection.cpp).
// Any other command line ends with exit code 1. Each run is recorded in the
// machine's event log.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/loopback_tcp.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "powershell_connection.h"
#include "storage/clinic_storage_windows.h"
#include "storage/volume_probe_broker.h"

namespace {

using qv::common::Json;
using qv::common::OrderedJson;
namespace platform = qv::platform;
namespace storage = qv::storage;

std::int64_t setting(const platform::SimulatedMachine& machine, const char* name,
                     std::int64_t fallback) {
  const Json& doc = machine.document();
  auto it = doc.find("powershell");
  if (it == doc.end() || !it->contains(name)) return fallback;
  return (*it)[name].get<std::int64_t>();
}

void log_event(const platform::SimulatedMachine& machine, Json event) {
  event["source"] = "powershell.exe";
  (void)platform::append_machine_event(machine, std::move(event));
}

// The evidence of a volume as an elevated process reads it, or nothing
// (the script's "Volume unavailable").
std::optional<OrderedJson> evidence_of(const platform::SimulatedMachine& machine,
                                       const std::string& volume_id, bool elevated) {
  for (const auto& volume : machine.volumes()) {
    if (qv::common::ascii_lower(volume.volume_id) != qv::common::ascii_lower(volume_id)) continue;
    if (!volume.bitlocker) return std::nullopt;
    if (!elevated && !volume.bitlocker->readable_without_elevation) return std::nullopt;
    storage::VolumeEvidence evidence{qv::common::ascii_lower(volume.volume_id),
                                     volume.persistent_id,
                                     volume.file_system,
                                     volume.drive_type,
                                     volume.bitlocker->conversion,
                                     volume.bitlocker->protection,
                                     volume.bitlocker->locked};
    return storage::to_json(evidence);
  }
  return std::nullopt;
}

// The script's pattern, matched as PowerShell does: ignoring case.
bool valid_volume_id(const std::string& text) {
  static constexpr std::string_view prefix = "\\\\?\\volume{";
  const std::string id = qv::common::ascii_lower(text);
  if (id.size() != prefix.size() + 38 || !id.starts_with(prefix) || !id.ends_with("}\\")) {
    return false;
  }
  return true;
}

int run_evidence(const platform::SimulatedMachine& machine) {
  const std::string id =
      platform::environment_variable(std::string(storage::kVolumeIdVariable)).value_or("");
  log_event(machine, {{"mode", "evidence"}, {"volumeId", id}});
  if (auto delay = setting(machine, "evidenceDelayMs", 0); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  if (!valid_volume_id(id)) return 4;
  auto evidence = evidence_of(machine, id, false);
  if (!evidence) return 4;
  std::string line = *qv::common::write_compact(*evidence);
  line.append(static_cast<std::size_t>(setting(machine, "evidencePaddingBytes", 0)), ' ');
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// Windows elevates a process only when the shell starts it with the "RunAs"
// verb (Start-Process -Verb RunAs): the shell shows the consent prompt, and a
// refusal makes Start-Process fail. A process started without the shell (a
// ProcessStartInfo with UseShellExecute off, whatever its Verb) runs
// unelevated and no prompt appears. This is the launcher line that elevates
// the worker, as PowerShell reads it; the stand-in runs no other launcher.
constexpr std::string_view kShellElevationLauncher =
    "$ErrorActionPreference='Stop';try {$qvEncoded=[Console]::In.ReadToEnd(); "
    "$qvChild=Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList "
    "@('-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand',$qvEncoded) "
    "-Verb RunAs -WindowStyle Hidden -PassThru; if($null -eq $qvChild){exit 2}} catch {exit 3}";

// Marks a process that the simulated shell started elevated.
constexpr const char* kElevatedVariable = "QV_SIM_ELEVATED";

int run_launcher(const platform::SimulatedMachine& machine, const char* self) {
  std::string encoded((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  log_event(machine, {{"mode", "launcher"}});
  if (machine.elevation_consent() != platform::ElevationConsent::approve) return 3;
  platform::LaunchSpec spec;
  spec.program = self;
  spec.arguments = {"-NoProfile", "-NonInteractive", "-WindowStyle",
                    "Hidden",     "-EncodedCommand", encoded};
  spec.environment = {{kElevatedVariable, "1"}};
  spec.new_session = true;
  auto child = platform::system_process_launcher().start(spec);
  if (!child) return 3;
  return 0;
}

// The start time of a process (field 22 of /proc/<pid>/stat), or nothing.
std::optional<std::string> start_time_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return field;
  }
  return std::nullopt;
}

int run_worker(const std::string& encoded, const char*) {
  auto machine = platform::current_simulated_machine();
  if (!machine) return 5;
  auto script = storage::decode_powershell_command(encoded);
  if (!script || !script->starts_with(storage::kWorkerScriptHead) ||
      !script->ends_with(storage::kWorkerScriptTail)) {
    return 5;
  }
  const std::string config_b64 = script->substr(
      storage::kWorkerScriptHead.size(),
      script->size() - storage::kWorkerScriptHead.size() - storage::kWorkerScriptTail.size());
  auto config_bytes = qv::common::base64_decode(config_b64);
  if (!config_bytes) return 5;
  auto config = qv::common::parse_strict(
      std::string_view(reinterpret_cast<const char*>(config_bytes->data()), config_bytes->size()),
      {.max_bytes = 1 << 16});
  if (!config) return 5;
  const bool elevated =
      platform::environment_variable(kElevatedVariable).value_or("") == "1";
  log_event(*machine, {{"mode", "worker"},
                       {"volumeId", (*config)["volumeId"]},
                       {"pid", static_cast<int>(::getpid())},
                       {"elevated", elevated}});
  const int parent = (*config)["parentPid"].get<int>();
  const auto parent_start = start_time_of(parent);
  if (!parent_start) return 5;
  const auto* key_text = qv::common::find_member(*config, "key");
  if (key_text == nullptr || !key_text->is_string()) return 5;
  auto key = qv::common::base64_decode(key_text->get<std::string>());
  if (!key || key->size() != 32) return 5;
  auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(),
                                             (*config)["port"].get<std::uint16_t>(),
                                             std::chrono::milliseconds(5'000));
  if (!stream) return 5;
  stream->set_write_timeout(std::chrono::milliseconds(5'000));

  auto send = [&](const char* kind, std::optional<OrderedJson> evidence,
                  std::optional<std::string> code, std::int64_t sequence) {
    OrderedJson body = OrderedJson::object();
    body["schema"] = storage::kProofSchema;
    body["challenge"] = (*config)["challenge"];
    body["kind"] = kind;
    body["volumeId"] = (*config)["volumeId"];
    body["sequence"] = sequence;
    body["capturedAt"] = storage::system_wall_clock_ms();
    body["evidence"] = evidence ? *evidence : OrderedJson(nullptr);
    body["code"] = code ? OrderedJson(*code) : OrderedJson(nullptr);
    const std::string text = *qv::common::write_compact(body);
    const auto tag = qv::common::hmac_sha256(
        std::span<const std::uint8_t>(*key),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()));
    OrderedJson envelope = OrderedJson::object();
    envelope["body"] = text;
    envelope["mac"] = qv::common::base64_encode(std::span<const std::uint8_t>(tag));
    return stream->write_all(*qv::common::write_compact(envelope) + "\r\n").has_value();
  };
  if (!send("hello", std::nullopt, std::nullopt, 0)) return 5;
  std::int64_t sequence = 0;
  while (true) {
    if (start_time_of(parent) != parent_start) return 0;
    ++sequence;
    auto current = platform::current_simulated_machine();
    std::optional<OrderedJson> evidence;
    if (current) {
      evidence = evidence_of(*current, (*config)["volumeId"].get<std::string>(), elevated);
    }
    const bool sent = evidence ? send("status", evidence, std::nullopt, sequence)
                               : send("status", std::nullopt,
                                      std::string("STORAGE_PROTECTION_UNVERIFIED"), sequence);
    if (!sent) return 5;
    const auto interval = current ? setting(*current, "workerIntervalMs", 5'000) : 5'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "-NoProfile" && args[1] == "-NonInteractive" &&
      args[2] == "-WindowStyle" && args[3] == "Hidden" && args[4] == "-EncodedCommand") {
    return run_worker(args[5], argv[0]);
  }
  auto machine = platform::current_simulated_machine();
  if (!machine) return 1;
  if (args.size() == 5 && args[0] == "-NoLogo" && args[1] == "-NoProfile" &&
      args[2] == "-NonInteractive" && args[3] == "-Command" &&
      args[4] == storage::kVolumeEvidenceScript) {
    return run_evidence(*machine);
  }
  if (args.size() == 4 && args[0] == "-NoProfile" && args[1] == "-NonInteractive" &&
      args[2] == "-Command" && args[3] == kShellElevationLauncher) {
    auto self = platform::executable_path();
    return run_launcher(*machine, self ? self->c_str() : argv[0]);
  }
  if (args.size() == 4 && args[0] == "-NoProfile" && args[1] == "-NonInteractive" &&
      args[2] == "-EncodedCommand") {
    return qv::sim::run_connection_encoded(*machine, args[3]).value_or(1);
  }
  if (args.size() == 4 && args[0] == "-NoProfile" && args[1] == "-NonInteractive" &&
      args[2] == "-Command") {
    auto self = platform::executable_path();
    return qv::sim::run_connection_launcher(*machine, args[3], self ? self->c_str() : argv[0])
        .value_or(1);
  }
  return 1;
}
