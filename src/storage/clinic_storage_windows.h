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

// ---------------------------------------------------------------------------
// Storage command frame
// ---------------------------------------------------------------------------
//
// Every storage command rejects with the storage error value {code,
// originalsPreserved: true}, except where another component's error value
// passes unchanged (the session query of the manager gate, the storage-busy
// guard, the work-window exit probe, the store services). Bodies that block
// run on the blocking pool; a task that ends without a result rejects with the
// command's task-failure code.

inline constexpr std::string_view STORAGE_MAIN_REQUIRED = "STORAGE_MAIN_REQUIRED";
inline constexpr std::string_view STORAGE_MANAGER_REQUIRED = "STORAGE_MANAGER_REQUIRED";
inline constexpr std::string_view STORAGE_RESTART_NOT_ALLOWED = "STORAGE_RESTART_NOT_ALLOWED";
inline constexpr std::string_view STORAGE_CONFIRM_REQUIRED = "STORAGE_CONFIRM_REQUIRED";
using journal::kAppSessionStatusAction;

// {code, originalsPreserved: true}.
ErrorPayload storage_error_payload(std::string code);
ErrorPayload storage_manager_required_error();

// The signed-in manager.
struct ManagerIdentity {
  std::string staffId;
  std::string storeId;
  friend bool operator==(const ManagerIdentity&, const ManagerIdentity&) = default;
};

// The session tests of the manager gate on the hub's "app-session-status"
// result: authenticated, active, an active actor of role "hq" or "director"
// with a staff and a store id. Else STORAGE_MANAGER_REQUIRED.
Result<ManagerIdentity> manager_from_session(const nlohmann::json& session);

// "main" exactly, or a label longer than four characters beginning "work-".
bool storage_reader_window(std::string_view label);

}  // namespace qv::storage

namespace qv::framework {
class App;
class Call;
}  // namespace qv::framework

namespace qv::storage {

// The manager gate: "main" only, demo channel only, then the hub session.
// Runs on the command's task (it waits for a hub call). The error carries the
// rejection payload.
Result<ManagerIdentity> require_storage_manager(framework::App& app, std::string_view window);

// True when one of the seven work windows exists, shown or hidden.
bool any_storage_work_window_open(framework::App& app);

// The command bodies (command rows in app/commands.cpp).
std::expected<nlohmann::json, nlohmann::json> desktop_storage_status(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_approve_probe(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_restart(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_prepare(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_schedule(framework::Call& call);

}  // namespace qv::storage
