/*
 * Finds the volume behind a folder and obtains evidence of its encryption state, either from a
 * recent elevated proof or by running a PowerShell script under a time limit. Paths are first
 * resolved to a lower-case volume id and a drive type, and evidence from either source must agree
 * with that drive type. A script that exits with failure sets a shared flag, after which evidence
 * comes only from an elevated proof while the flag stays set. The platform calls go through
 * replaceable functions, which the factory at the end fills from the simulated machine.
 */
#include "storage/clinic_storage_windows.h"

#include <chrono>

#include "common/text.h"
#include "platform/file_info.h"
#include "platform/simulated_machine.h"
#include "storage/volume_probe_broker.h"

namespace qv::storage {
namespace fs = std::filesystem;

// clang-format off
const std::string_view kVolumeEvidenceFunction =
    "function Get-QVVolumeEvidence([string]$VolumeId) {\n"
    "  if ($VolumeId -notmatch '^\\\\\\\\\\?\\\\Volume\\{[0-9a-fA-F-]{36}\\}\\\\$') { throw 'Invalid volume identifier' }\n"
    "  $qvDisk = Get-CimInstance -ClassName Win32_Volume | Where-Object { $_.DeviceID -eq $VolumeId } | Select-Object -First 1\n"
    "  $qvEncrypted = Get-CimInstance -Namespace 'root/CIMV2/Security/MicrosoftVolumeEncryption' -ClassName Win32_EncryptableVolume | Where-Object { $_.DeviceID -eq $VolumeId } | Select-Object -First 1\n"
    "  if ($null -eq $qvDisk -or $null -eq $qvEncrypted) { throw 'Volume unavailable' }\n"
    "  $qvConversion = Invoke-CimMethod -InputObject $qvEncrypted -MethodName GetConversionStatus\n"
    "  $qvProtection = Invoke-CimMethod -InputObject $qvEncrypted -MethodName GetProtectionStatus\n"
    "  $qvLock = Invoke-CimMethod -InputObject $qvEncrypted -MethodName GetLockStatus\n"
    "  if ($qvConversion.ReturnValue -ne 0 -or $qvProtection.ReturnValue -ne 0 -or $qvLock.ReturnValue -ne 0) { throw 'Status unavailable' }\n"
    "  [ordered]@{\n"
    "    volumeId = ([string]$qvDisk.DeviceID).ToLowerInvariant()\n"
    "    persistentId = [string]$qvEncrypted.PersistentVolumeID\n"
    "    fileSystem = [string]$qvDisk.FileSystem\n"
    "    driveType = [uint32]$qvDisk.DriveType\n"
    "    conversion = [uint32]$qvConversion.ConversionStatus\n"
    "    protection = [uint32]$qvProtection.ProtectionStatus\n"
    "    locked = [bool]($qvLock.LockStatus -ne 0)\n"
    "  }\n"
    "}\n";

namespace {
// The volume id arrives through the environment, so it never has to be quoted into the command
// text. Stop turns ordinary cmdlet errors into exceptions, which end in exit code 4. The $false
// asks for UTF-8 without a byte order mark, which would otherwise precede the JSON.
constexpr std::string_view kEvidenceMain =
    "\n"
    "$ErrorActionPreference = 'Stop'\n"
    "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)\n"
    "try {\n"
    "  Get-QVVolumeEvidence $env:QV_STORAGE_VOLUME_ID | ConvertTo-Json -Compress\n"
    "} catch { exit 4 }\n";

// The function text must come first, because PowerShell has to define it before the main part
// calls it.
std::string evidence_script_text() {
  return std::string(kVolumeEvidenceFunction) + std::string(kEvidenceMain);
}
}  // namespace
// clang-format on

const std::string_view kVolumeEvidenceScript = [] {
  // The static string lives until the program ends, which keeps the returned view valid.
  static const std::string text = evidence_script_text();
  return std::string_view(text);
}();

// Milliseconds since the Unix epoch. This clock can jump when the system time is set, so it does
// not suit measuring durations.
std::int64_t system_wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

}  // namespace

// Each function looks up the current machine when called, not when built, so a machine installed
// later is still used. Without one, the volume lookup fails and the Windows folder is nullopt.
VolumeSystem VolumeSystem::simulated() {
  VolumeSystem system;
  system.volume_of = [](const fs::path& path) -> Result<std::pair<std::string, std::uint32_t>> {
    auto machine = platform::current_simulated_machine();
    if (!machine) return code(STORAGE_VOLUME_UNAVAILABLE);
    auto volume = machine->volume_for_path(path);
    if (!volume) return code(STORAGE_VOLUME_UNAVAILABLE);
    return std::pair{volume->volume_id, volume->drive_type};
  };
  system.windows_folder = []() -> std::optional<fs::path> {
    auto machine = platform::current_simulated_machine();
    if (!machine) return std::nullopt;
    return machine->windows_folder();
  };
  system.child_environment = platform::simulated_machine_environment;
  return system;
}

std::vector<platform::EnvironmentEdit> WindowsVolumeProbe::child_environment() const {
  if (!system_.child_environment) return {};
  return system_.child_environment();
}

// An empty wall_clock is replaced by system_wall_clock_ms, so the stored clock can be called
// without a test.
WindowsVolumeProbe::WindowsVolumeProbe(VolumeSystem system, platform::ProcessLauncher& launcher,
                                       VolumeProbeLimits limits, WallClockMs wall_clock)
    : runs(std::string(STORAGE_BUSY)),
      system_(std::move(system)),
      launcher_(launcher),
      limits_(limits),
      wall_clock_(wall_clock ? std::move(wall_clock) : WallClockMs(system_wall_clock_ms)) {}

Result<WindowsVolumeProbe::VolumeOfPath> WindowsVolumeProbe::volume_of_path(
    const fs::path& path) const {
  const std::string text = path.string();
  const std::string upper = [&] {
    std::string u = text;
    for (char& c : u) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return u;
  }();
  // Refuses relative paths, embedded NULs and network forms before the system is asked.
  // "\\server\share" fails the second test and "\\?\UNC\server\share" the third, while
  // "\\?\C:\data" passes both.
  if (!path.is_absolute() || text.find('\0') != std::string::npos ||
      (text.starts_with("\\\\") && !text.starts_with("\\\\?\\")) ||
      upper.starts_with("\\\\?\\UNC\\")) {
    return code(STORAGE_LOCAL_VOLUME_REQUIRED);
  }
  auto volume = system_.volume_of(path);
  if (!volume) return code(STORAGE_VOLUME_UNAVAILABLE);
  // Win32 drive types 2 (removable) and 3 (fixed) pass; a network drive, type 4, is refused.
  if (volume->second != 2 && volume->second != 3) return code(STORAGE_LOCAL_VOLUME_REQUIRED);
  if (volume->first.empty() || !common::is_valid_utf8(volume->first)) {
    return code(STORAGE_VOLUME_UNAVAILABLE);
  }
  // Lower case here matches the script's ToLowerInvariant, so ids can be compared as plain text.
  return VolumeOfPath{common::ascii_lower(volume->first), volume->second};
}

Result<fs::path> WindowsVolumeProbe::powershell_path() const {
  // The system folder comes from the platform layer, never from an
  // environment variable the same user could point at another program.
  auto folder = system_.windows_folder();
  if (!folder) return code(STORAGE_PROBE_UNAVAILABLE);
  return fs::path(folder->string() + "/" + std::string(kPowerShellRelativePath));
}

Result<std::string> WindowsVolumeProbe::volume_id(const fs::path& folder) {
  auto volume = volume_of_path(folder);
  if (!volume) return std::unexpected(volume.error());
  return volume->id;
}

// Answers the evidence as read, without judging conversion, protection or locked; that is the
// caller's task.
Result<VolumeEvidence> WindowsVolumeProbe::volume_evidence(const fs::path& folder) {
  if (auto ok = check_storage_path(folder); !ok) return std::unexpected(ok.error());
  auto volume = volume_of_path(folder);
  if (!volume) return std::unexpected(volume.error());
  // Looked up before the approval flag, because this method never clears the flag: after a refused
  // script run, an elevated proof is the way to an answer.
  if (auto proof = latest_volume_proof(*this, volume->id); proof) {
    // A proof from the elevated worker is compared by drive type as the
    // script's evidence is, so that both paths judge the volume alike.
    if (proof->driveType != volume->drive_type) return code(STORAGE_WRONG_VOLUME);
    return proof;
  }
  if (approval_required_.load()) return code(STORAGE_PROBE_APPROVAL_REQUIRED);
  auto program = powershell_path();
  if (!program) return std::unexpected(program.error());

  platform::LaunchSpec spec;
  spec.program = *program;
  spec.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                    std::string(kVolumeEvidenceScript)};
  spec.environment = child_environment();
  // The name must be the one the script reads as $env:QV_STORAGE_VOLUME_ID.
  spec.environment.push_back({std::string(kVolumeIdVariable), volume->id});
  spec.stdin_source = platform::InputSource::null;
  // Read while the script runs: output larger than a pipe holds must not
  // stall it into a false time-out. One byte over the limit is enough to
  // refuse it.
  spec.stdout_target = platform::OutputTarget::capture(kEvidenceOutputLimit + 1);
  spec.stderr_target = platform::OutputTarget::null();
  spec.new_session = true;
  platform::TimedRunLimits run_limits{.time_limit = limits_.evidence_deadline,
                                      .poll_interval = limits_.evidence_poll,
                                      .output_grace = std::chrono::milliseconds(1'000)};
  auto run = platform::run_with_time_limit(launcher_, spec, run_limits);
  if (!run) return code(STORAGE_PROBE_UNAVAILABLE);
  // A time-out or failed launch leaves the approval flag alone, so the next call runs the script
  // again.
  if (run->timed_out) return code(STORAGE_PROBE_TIMEOUT);
  // Covers the script's exit 4 and every other unsuccessful end. Later calls then skip the script
  // while the flag is set.
  if (!run->status.success()) {
    approval_required_.store(true);
    return code(STORAGE_PROBE_APPROVAL_REQUIRED);
  }
  const auto& output = run->stdout_output;
  if (output.exceeded || output.bytes.size() > kEvidenceOutputLimit) {
    return code(STORAGE_PROTECTION_UNVERIFIED);
  }
  auto evidence = parse_volume_evidence(output.bytes);
  if (!evidence) return code(STORAGE_PROTECTION_UNVERIFIED);
  evidence->volumeId = common::ascii_lower(evidence->volumeId);
  // Proves that the answer concerns the volume asked about, on both id and drive type.
  if (evidence->volumeId != volume->id || evidence->driveType != volume->drive_type) {
    return code(STORAGE_WRONG_VOLUME);
  }
  return *evidence;
}

// The caller gets the exclusive descriptor and must keep it for as long as the file has to stay
// closed to others. Any failure to open, a missing file included, gives the same code.
Result<platform::UniqueFd> WindowsVolumeProbe::check_source_closed(const fs::path& file) {
  auto fd = platform::open_exclusive_for_reading(file);
  if (!fd) return code(STORAGE_SOURCE_STILL_OPEN);
  return std::move(*fd);
}

// Returns only success or an error; the evidence itself is fetched by a later volume_evidence
// call. The approval flag is not touched.
Result<> WindowsVolumeProbe::start_elevated_probe(const fs::path& folder) {
  auto volume = volume_of_path(folder);
  if (!volume) return std::unexpected(volume.error());
  auto program = powershell_path();
  if (!program) return std::unexpected(program.error());
  return run_elevated_volume_probe(*this, *program, volume->id);
}

std::shared_ptr<VolumeProbe> make_windows_volume_probe() {
  return std::make_shared<WindowsVolumeProbe>(VolumeSystem::simulated(),
                                              platform::system_process_launcher(),
                                              VolumeProbeLimits{}, system_wall_clock_ms);
}

Result<std::shared_ptr<ActiveStorage>> init_active_storage(
    const Result<std::filesystem::path>& local_data_dir) {
  // The error test must come first, since there is no path to look at in a failed result. A failed
  // lookup and an empty path end in the same code.
  if (!local_data_dir || local_data_dir->empty()) {
    return fail(std::string(STORAGE_LOCAL_PATH_UNAVAILABLE));
  }
  return load_active_storage(*local_data_dir, make_windows_volume_probe());
}

}  // namespace qv::storage
