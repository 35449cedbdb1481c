/*
 * Runs the helper's side of an install: it takes one plan from its input, proves the starting
 * program, the folders and the installer, and then asks for the commit. Until the result journal
 * is open, a failure gives only an exit code; after that, the failures of the install steps are
 * journalled too. Each step relies on the ones before it, and what they opened stays in locals
 * until the run returns, so the objects used later are the ones that were checked.
 */
#include "install/controlled_install_helper.h"

#include <unistd.h>

#include <algorithm>

#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_journals.h"
#include "install/install_messages.h"
#include "install/install_plan.h"
#include "install/windows_install_coordinator.h"
#include "install/windows_install_helper.h"
#include "install/windows_install_launch.h"
#include "install/windows_installer_trust.h"
#include "install/windows_path_text.h"
#include "platform/authenticode.h"
#include "platform/windows_image.h"

namespace qv::install {
namespace {

constexpr int kHelperSucceeded = 0;
constexpr int kHelperFailed = 1;
constexpr std::size_t kNonceDigits = 64;

// The installer's arguments before the installation folder's "/D=".
constexpr std::string_view kInstallerArguments[] = {"/P", "/UPDATE", "/QV-CONTROLLED-UPDATE-v1"};

// Adds a backslash only when the folder is not empty and does not already end in a separator:
// "C:\work" and "a.exe" give "C:\work\a.exe", while "C:\" gives "C:\a.exe". An empty folder gives
// the name alone.
std::string join_windows(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(name);
}

// The journalled part of a run: the open result journal and the plan.
class Journal {
 public:
  // Takes over the descriptor but only refers to `io` and `plan`, so both must outlive the
  // journal.
  Journal(platform::FileIo& io, const InstallPlan& plan, platform::UniqueFd fd)
      : io_(io), plan_(plan), fd_(std::move(fd)) {}

  bool write(std::string_view state, std::string_view code) {
    return write_install_result(io_, plan_, fd_.get(), state, code).has_value();
  }
  // Journals the failure ("failed" with its code) and answers the exit code.
  int failed(std::string_view code) {
    (void)write(kStateFailed, code);
    // The exit code is the same whether or not the record could be written, since the run has
    // failed either way.
    return kHelperFailed;
  }

 private:
  platform::FileIo& io_;
  const InstallPlan& plan_;
  platform::UniqueFd fd_;
};

}  // namespace

int run_controlled_install_helper(const ControlledHelperContext& context,
                                  const std::vector<std::string>& args) {
  // 1. The mode argument alone.
  if (args.size() != 1 || args[0] != kControlledInstallHelperFlag) return kHelperFailed;

  // 2, 3, 4. The envelope and its plan.
  auto input = spawn_stdin_line_reader(kHelperInputLimit, context.io);
  auto first = input.receive(context.envelope_wait);
  if (first.outcome != LineReceiver::Outcome::line) return kHelperFailed;
  auto envelope = read_install_ipc_envelope(first.line);
  // The nonce must be exactly 64 lowercase hex digits. It ties READY, COMMIT and ACK to this one
  // envelope.
  if (!envelope || envelope->schema != kInstallIpcSchema ||
      !common::is_lower_hex(envelope->nonce, kNonceDigits)) {
    return kHelperFailed;
  }
  // A reference into `envelope`, which therefore has to live as long as the journal that keeps the
  // plan.
  const InstallPlan& plan = envelope->plan;
  if (!validate_install_plan(plan)) return kHelperFailed;

  // 5. The program that started the helper, held until the helper ends.
  auto parent = verify_parent(context.drives, envelope->parent);
  if (!parent) return kHelperFailed;

  // 6. Started from the work folder's helper copy, and from nowhere else.
  auto own = process_image_path(context.drives, platform::current_process_id());
  if (!own || !same_windows_path(*own, join_windows(plan.work_directory, kHelperCopyName))) {
    return kHelperFailed;
  }

  // 7, 8, 9. The work folder, the registration and the installation folder.
  auto work = open_checked_path(context.drives, plan.work_directory, true);
  if (!work) return kHelperFailed;
  // The parent's image is checked against the registration, not the helper's own, because the
  // helper runs from a copy in the work folder.
  auto installation = check_registration(context.machine, context.drives, envelope->parent.image,
                                         plan, context.identifier);
  if (!installation) return kHelperFailed;
  auto installation_held = open_checked_path(context.drives, *installation, true);
  if (!installation_held) return kHelperFailed;

  // 10. The installer, held from here to the end.
  auto installer = verify_installer_trust(
      context.io, context.drives, platform::code_signing_trust_folder(context.machine),
      plan.installer_path, plan.expected_bytes, plan.expected_sha256, plan.expected_signer_sha256);
  if (!installer) return kHelperFailed;

  // 11, 12. READY, then the program's COMMIT.
  if (!write_json_line(context.io, STDOUT_FILENO,
                       serialize_signal(new_signal(envelope->nonce, kSignalReady)), true)) {
    return kHelperFailed;
  }
  // Nothing has been journalled yet, so a COMMIT that is missing, late or carries another nonce
  // ends the run before the attempt has begun.
  if (!expect_signal(input, envelope->nonce, kSignalCommit, context.signal_wait)) {
    return kHelperFailed;
  }

  // 13 to 16. The commit: the started marker, the journal taken over, ACK.
  const std::filesystem::path work_folder =
      std::filesystem::path("/proc/self/fd") / std::to_string(work->entry.get());
  // The path goes through the held folder's descriptor, so the marker and the journal land in the
  // folder that was checked even if its name now leads elsewhere. `work` must stay open for this.
  if (!create_started_journal(context.io, work_folder, plan)) return kHelperFailed;
  auto journal_fd = open_result_journal(context.io, work_folder, plan);
  if (!journal_fd) return kHelperFailed;
  Journal journal(context.io, plan, std::move(*journal_fd));
  // Written before ACK, so a program that receives ACK can count on the commit being on record.
  if (!journal.write(kStateParentWait, kCodeCommitted)) return kHelperFailed;
  if (!write_json_line(context.io, STDOUT_FILENO,
                       serialize_signal(new_signal(envelope->nonce, kSignalAck)), true)) {
    return kHelperFailed;
  }

  // 17. The program's end.
  if (auto ended = wait_parent_exit(input, envelope->nonce, *parent, context.exit_status,
                                    context.parent_exit);
      !ended) {
    return journal.failed(ended.error().code);
  }

  // 18. The registration as it is now still names the same folder.
  auto machine_now = platform::load_simulated_machine(context.machine.file());
  // Loads the machine again because `context.machine` was read before the wait, and the
  // registration may have changed since.
  if (!machine_now) return journal.failed(kInstallRegistrationRequired);
  auto again = read_registration(*machine_now, context.identifier);
  if (!again) return journal.failed(again.error().code);
  if (!same_windows_path(*again, *installation)) {
    return journal.failed(kInstallRegistrationMismatch);
  }

  // 19, 20. The held installer is still the proven file.
  if (auto same = recheck_installer_identity(context.io, context.drives, *installer); !same) {
    return journal.failed(same.error().code);
  }
  // Must precede the installer's start: if the helper dies while the installer runs,
  // `settle_committed_attempts` recognises the attempt by this very record. If it cannot be
  // written, the installer is not started.
  if (!journal.write(kStateInstalling, kCodeInstallerStarting)) return kHelperFailed;

  // 21. The installer, run from the held file.
  std::vector<std::string> arguments(std::begin(kInstallerArguments),
                                     std::end(kInstallerArguments));
  // For the folder "C:\App" the arguments end as /P, /UPDATE, /QV-CONTROLLED-UPDATE-v1, /D=C:\App.
  arguments.push_back("/D=" + *installation);
  const auto installation_host = context.drives.host_path(*installation);
  // A folder without a host path counts as a failed start, so it shares the handling below.
  auto started =
      installation_host
          ? platform::start_held_image(context.launcher, context.machine, installer->file.get(),
                                       arguments, *installation_host)
          : Result<platform::RunningImage>(fail(platform::kImageStartFailed));
  auto code =
      started ? platform::wait_held_image(*started) : Result<int>(fail(platform::kImageEndUnknown));
  // No exit code means the installer's effect is not known, so the state is "unknown" and not
  // "failed". An observed nonzero code, such as 2, is journalled as failed.
  if (!code) {
    (void)journal.write(kStateUnknown, kCodeInstallerStartUnknown);
    return kHelperFailed;
  }
  if (*code != 0) return journal.failed(kCodeInstallerNonzero);

  // 22, 23. The installed files, held to the end.
  auto installed =
      verify_installed_files(context.drives, *installation, plan.installed_files, context.io);
  if (!installed) return journal.failed(installed.error().code);
  // A helper that ends after this record leaves one that the settling accepts as final.
  if (!journal.write(kStateInstalledVerified, kCodeInstalledFilesVerified)) return kHelperFailed;

  // 24 to 26. The restart and the restarted program's Ready.
  auto relaunch = restart_for_startup_observation(context.launcher, context.drives, plan,
                                                  envelope->parent.image, *installation);
  if (!relaunch) return journal.failed(relaunch.error().code);
  if (!journal.write(kStateRestartRequested, kCodeRestartRequested)) return kHelperFailed;
  // Without Ready the state stays at the restart request and only the code changes, because the
  // files are already verified.
  if (auto ready = await_startup_ready(*relaunch, context.startup_deadline); !ready) {
    (void)journal.write(kStateRestartRequested, ready.error().code);
    return kHelperFailed;
  }

  // 27.
  if (!journal.write(kStateStartupVerified, kCodeStartupVerified)) return kHelperFailed;
  return kHelperSucceeded;
}

// Nothing is returned when the flag is absent, which tells the caller this is not a helper run.
// With the flag there is always an exit code: the flag plus one more argument gives 1.
std::optional<int> run_install_helper(std::string_view identifier,
                                      const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kControlledInstallHelperFlag) == args.end()) {
    return std::nullopt;
  }
  if (args.size() != 1) return kHelperFailed;
  auto machine = platform::current_simulated_machine();
  if (!machine) return kHelperFailed;
  const auto drives = platform::DriveMap::of_machine(*machine);
  const ControlledHelperContext context{platform::system_file_io(),
                                        platform::system_process_launcher(), *machine, drives,
                                        identifier};
  return run_controlled_install_helper(context, args);
}

}  // namespace qv::install
