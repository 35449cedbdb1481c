// The program's side of handing an install to its controlled install helper:
// a verified copy of the running program is started in the attempt's work
// folder with the plan, answers READY once its own checks pass, and is then
// committed (the journal records the commit request, COMMIT is answered by
// ACK) and detached: a thread keeps its input open while the program exits.
// A link dropped while it still holds the helper's input sends CANCEL; the
// helper is never stopped by the program.
//
// Runs on the release install command's blocking tasks, one step after
// another; one thread at a time writes the helper's input.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "install/install_ipc.h"
#include "install/install_messages.h"
#include "install/windows_install_coordinator.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr std::string_view kControlledInstallHelperFlag =
    "--qv-controlled-install-helper-v1";

inline constexpr const char* kInstallStartupBindingRequired = "INSTALL_STARTUP_BINDING_REQUIRED";
inline constexpr const char* kInstallHelperCopyFailed = "INSTALL_HELPER_COPY_FAILED";
inline constexpr const char* kInstallHelperStartFailed = "INSTALL_HELPER_START_FAILED";
inline constexpr const char* kInstallCommitReplay = "INSTALL_COMMIT_REPLAY";
inline constexpr const char* kInstallNotCommitted = "INSTALL_NOT_COMMITTED";

// What a launch takes from the machine it runs on.
struct HelperLaunchContext {
  platform::FileIo& io;
  platform::ProcessLauncher& launcher;
  const platform::DriveMap& drives;
  const platform::SimulatedMachine& machine;
  std::string_view identifier;  // the configured application identifier
  // The running program's identity; `own_identity` of this process unless a
  // test names another executable.
  std::function<Result<ParentIdentity>()> identity;
  std::chrono::milliseconds signal_wait = kSignalWait;
};

// The program's handle on a running helper.
class InstallHelperLink {
 public:
  InstallHelperLink(std::unique_ptr<platform::ChildProcess> process, LineReceiver receiver,
                    std::string nonce);
  InstallHelperLink(InstallHelperLink&&) noexcept = default;
  InstallHelperLink& operator=(InstallHelperLink&&) noexcept = delete;
  ~InstallHelperLink();

  bool committed() const { return committed_; }
  const std::string& nonce() const { return nonce_; }

 private:
  friend Result<void> commit_install(platform::FileIo&, InstallHelperLink&, InstallAttempt&,
                                     std::chrono::milliseconds);
  friend Result<void> detach_install_helper(InstallHelperLink);
  friend Result<InstallHelperLink> launch_install_helper(const HelperLaunchContext&,
                                                         const InstallPlan&, InstallAttempt&);

  std::unique_ptr<platform::ChildProcess> process_;  // holds the helper's input
  std::optional<LineReceiver> receiver_;
  std::string nonce_;
  bool committed_ = false;
  // The write end of the pipe on which the program announces its exit status
  // to the helper (the helper's descriptor 3).
  platform::UniqueFd exit_status_;
};

// Checks the plan against the attempt, the registration and the work folder,
// copies the program as "qv-update-helper.exe" there (verified byte for byte),
// starts it with the helper flag, hands it the envelope and waits for READY.
// Errors: `kInstallPlanInvalid`, `kInstallJournalFailed`,
// `kInstallStartupBindingRequired`, `kInstallParentUnknown`, the codes of
// `check_registration` and `open_checked_path`, `kInstallFileUnavailable`,
// `kInstallAttemptExists`, `kInstallHelperCopyFailed`, `kInstallFileMismatch`,
// `kInstallHelperStartFailed`, `kInstallIpcLost`, `kInstallIpcInvalid`.
Result<InstallHelperLink> launch_install_helper(const HelperLaunchContext& context,
                                                const InstallPlan& plan, InstallAttempt& attempt);

// Records the commit request, closes the journal, sends COMMIT and waits for
// ACK. Errors: `kInstallCommitReplay` (nothing done), `kInstallJournalFailed`,
// `kInstallIpcLost`, `kInstallIpcInvalid`.
Result<void> commit_install(platform::FileIo& io, InstallHelperLink& link, InstallAttempt& attempt,
                            std::chrono::milliseconds ack_wait = kSignalWait);

// Hands a committed helper's input and process to a detached thread that keeps
// the input open until the helper ends, and keeps the exit-status pipe for
// `announce_install_helper_exit`. Errors: `kInstallNotCommitted` (the link is
// dropped: CANCEL), `kInstallIpcLost`.
Result<void> detach_install_helper(InstallHelperLink link);

// Called by the program just before it ends: tells a detached helper the
// program's exit status (the helper runs the installer only after a 0). Does
// nothing when no helper was detached. Any thread, once.
void announce_install_helper_exit(int code);

}  // namespace qv::install
