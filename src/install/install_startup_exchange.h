// The install helper's side of the install-startup exchange: it restarts the
// installed program in its observe mode, writes it one install-startup
// envelope line and waits for the one Ready line that proves the restarted
// program is the installed one, runs for this attempt, and that its web
// client confirmed its start-up. The restarted program is never stopped by
// the helper.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "install/install_ipc.h"
#include "install/install_messages.h"
#include "install/install_plan.h"
#include "platform/process.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr std::string_view kInstallStartupObserveFlag = "--qv-install-startup-observe-v1";

inline constexpr const char* kInstallStartupIdentityInvalid = "INSTALL_STARTUP_IDENTITY_INVALID";
inline constexpr const char* kInstallRestartFailed = "INSTALL_RESTART_FAILED";
inline constexpr const char* kInstallStartupPipeLost = "INSTALL_STARTUP_PIPE_LOST";
inline constexpr const char* kInstallStartupProcessExited = "INSTALL_STARTUP_PROCESS_EXITED";
inline constexpr const char* kInstallStartupResponseInvalid = "INSTALL_STARTUP_RESPONSE_INVALID";
inline constexpr const char* kInstallStartupTimeout = "INSTALL_STARTUP_TIMEOUT";

inline constexpr std::chrono::milliseconds kStartupReadyDeadline{120'000};
inline constexpr std::chrono::milliseconds kStartupReadySlice{100};

// The restarted program as the helper holds it.
struct StartupRelaunch {
  std::unique_ptr<platform::ChildProcess> child;  // holds its input pipe
  std::optional<LineReceiver> output;
  StartupEnvelope envelope;
  std::optional<std::uint64_t> created;  // none: the child was not identified
};

// Starts `executable` (a Windows path) with the observe flag in the
// installation folder. Errors: `kInstallStartupBindingInvalid`,
// `kInstallParentUnknown`, `kInstallStartupIdentityInvalid`,
// `kInstallRestartFailed`, `kInstallStartupPipeLost`.
Result<StartupRelaunch> restart_for_startup_observation(platform::ProcessLauncher& launcher,
                                                        const platform::DriveMap& drives,
                                                        const InstallPlan& plan,
                                                        std::string_view executable,
                                                        std::string_view installation_folder);

// Writes the envelope and waits for the Ready. Errors:
// `kInstallStartupIdentityInvalid`, `kInstallStartupPipeLost`,
// `kInstallIpcInvalid`, `kInstallIpcLost`, `kInstallStartupProcessExited`,
// `kInstallStartupResponseInvalid`, `kInstallStartupTimeout`.
Result<void> await_startup_ready(StartupRelaunch& relaunch,
                                 std::chrono::milliseconds deadline = kStartupReadyDeadline);

// The Ready names this envelope's nonce and plan and the child's id and
// creation time, byte for byte.
bool check_startup_ready(const Ready& ready, const StartupEnvelope& envelope, std::uint32_t pid,
                         std::optional<std::uint64_t> created);

}  // namespace qv::install
