// The Windows volume probe: volume identity from the volume functions,
// BitLocker status from a fixed PowerShell evidence script, and the elevated
// probe (volume_probe_broker.h) whose authenticated proofs are preferred to
// running the script.
//
// On this platform the volume functions answer from the simulated machine and
// PowerShell is the stand-in found in the simulated Windows folder; the
// program builds the scripts and command lines exactly as for Windows.
//
// A `WindowsVolumeProbe` is shared by every holder of the storage state and
// safe to call from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/state_lock.h"
#include "platform/process.h"
#include "storage/clinic_storage.h"

namespace qv::storage {

inline constexpr std::string_view STORAGE_PROBE_APPROVAL_REQUIRED =
    "STORAGE_PROBE_APPROVAL_REQUIRED";
inline constexpr std::string_view STORAGE_PROBE_APPROVAL_CANCELLED =
    "STORAGE_PROBE_APPROVAL_CANCELLED";
inline constexpr std::string_view STORAGE_PROBE_UNAVAILABLE = "STORAGE_PROBE_UNAVAILABLE";
inline constexpr std::string_view STORAGE_PROBE_TIMEOUT = "STORAGE_PROBE_TIMEOUT";
inline constexpr std::string_view STORAGE_PROTECTION_UNVERIFIED = "STORAGE_PROTECTION_UNVERIFIED";
inline constexpr std::string_view STORAGE_VOLUME_UNAVAILABLE = "STORAGE_VOLUME_UNAVAILABLE";
inline constexpr std::string_view STORAGE_PROBE_PROOF_INVALID = "STORAGE_PROBE_PROOF_INVALID";
inline constexpr std::string_view STORAGE_CLOCK_UNAVAILABLE = "STORAGE_CLOCK_UNAVAILABLE";

inline constexpr std::string_view kVolumeIdVariable = "QV_STORAGE_VOLUME_ID";
inline constexpr std::string_view kPowerShellRelativePath =
    "System32/WindowsPowerShell/v1.0/powershell.exe";
inline constexpr std::size_t kEvidenceOutputLimit = 8'192;

// The evidence function, opening both the evidence script and the worker.
extern const std::string_view kVolumeEvidenceFunction;
// The whole evidence script (the function, an empty line, the main part).
extern const std::string_view kVolumeEvidenceScript;

// Time limits of the probe; tests scale them instead of waiting.
struct VolumeProbeLimits {
  std::chrono::milliseconds evidence_deadline{10'000};
  std::chrono::milliseconds evidence_poll{40};
  std::chrono::milliseconds launcher_deadline{90'000};
  std::chrono::milliseconds launcher_poll{50};
  std::chrono::milliseconds first_proof_deadline{15'000};
  std::chrono::milliseconds proof_poll{50};
  std::chrono::milliseconds worker_connect_deadline{120'000};
  std::chrono::milliseconds accept_poll{50};
  std::chrono::milliseconds proof_read_timeout{20'000};
};

// Milliseconds since 1970 by the system clock (negative before 1970).
using WallClockMs = std::function<std::int64_t()>;
std::int64_t system_wall_clock_ms();

struct ProbeRun;

// Where the volume functions and the system folder come from.
struct VolumeSystem {
  // GetVolumePathNameW / GetDriveTypeW / GetVolumeNameForVolumeMountPointW of
  // the folder's volume: {volume name as the system writes it, drive type}.
  std::function<Result<std::pair<std::string, std::uint32_t>>(const std::filesystem::path&)>
      volume_of;
  // The Windows folder (what SystemRoot names); absent: none is known.
  std::function<std::optional<std::filesystem::path>()> windows_folder;
  // Environment edits for PowerShell children (the simulated machine's file).
  std::function<std::vector<platform::EnvironmentEdit>()> child_environment;

  static VolumeSystem simulated();
};

class WindowsVolumeProbe : public VolumeProbe {
 public:
  WindowsVolumeProbe(VolumeSystem system, platform::ProcessLauncher& launcher,
                     VolumeProbeLimits limits, WallClockMs wall_clock);
  WindowsVolumeProbe(const WindowsVolumeProbe&) = delete;
  WindowsVolumeProbe& operator=(const WindowsVolumeProbe&) = delete;

  Result<VolumeEvidence> volume_evidence(const std::filesystem::path& folder) override;
  Result<std::string> volume_id(const std::filesystem::path& folder) override;
  Result<platform::UniqueFd> check_source_closed(const std::filesystem::path& file) override;
  Result<> start_elevated_probe(const std::filesystem::path& folder) override;

  struct VolumeOfPath {
    std::string id;  // lower case
    std::uint32_t drive_type = 0;
  };
  Result<VolumeOfPath> volume_of_path(const std::filesystem::path& path) const;
  // The PowerShell program: the Windows folder joined with the fixed path.
  Result<std::filesystem::path> powershell_path() const;

  // The elevated runs by volume identifier (volume_probe_broker.h).
  common::StateLock<std::map<std::string, std::shared_ptr<ProbeRun>>> runs;
  platform::ProcessLauncher& launcher() const { return launcher_; }
  const VolumeProbeLimits& limits() const { return limits_; }
  const WallClockMs& wall_clock() const { return wall_clock_; }
  std::vector<platform::EnvironmentEdit> child_environment() const;

 private:
  VolumeSystem system_;
  platform::ProcessLauncher& launcher_;
  VolumeProbeLimits limits_;
  WallClockMs wall_clock_;
  std::atomic<bool> approval_required_{false};
};

// The program's probe: simulated volume functions, the system launcher, the
// limits above and the system clock.
std::shared_ptr<VolumeProbe> make_windows_volume_probe();

// `load_active_storage` with a new Windows volume probe; a local data folder
// that cannot be given fails with `STORAGE_LOCAL_PATH_UNAVAILABLE`.
Result<std::shared_ptr<ActiveStorage>> init_active_storage(
    const Result<std::filesystem::path>& local_data_dir);

}  // namespace qv::storage
