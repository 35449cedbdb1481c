/*
 * Carries one release install from the window's request to the program's exit. A first blocking
 * stage asks the hub, opens the attempt and starts the helper; the command then claims the exit
 * and probes the work windows, and a second blocking stage repeats the checks against the first
 * answers and drains the hub. Only then is the helper committed and detached. From the third phase
 * up to the commit, a failure cancels the helper and is recorded in the attempt; afterwards the
 * answer can only call the installation unconfirmed.
 */
#include "install/windows_install_received_release.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "config/app_config.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "install/committed_attempts.h"
#include "install/install_bindings.h"
#include "install/windows_install_coordinator.h"
#include "install/windows_install_launch.h"
#include "install/windows_install_startup.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"
#include "storage/clinic_storage.h"

namespace qv::install {
namespace {

using common::Json;
using framework::Call;
using framework::CommandResult;

constexpr std::string_view kPrepareAction = "update-install-prepare";

// One install at a time in the process; cleared by the command that set it.
std::atomic<bool> install_in_progress{false};

// The exchange returns the old value: the first holder reads false and owns the flag, while a
// second one reads true, holds nothing and leaves the flag alone when destroyed. Copies are
// forbidden because a copy would clear the flag while the original still counts on it.
class InProgress {
 public:
  InProgress() : held_(!install_in_progress.exchange(true)) {}
  ~InProgress() {
    if (held_) install_in_progress.store(false);
  }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

ErrorPayload payload_of(const Error& error) {
  return to_payload(error, [](const Error& e) { return install_error_payload(e.code); });
}

// What the first stage hands to the rest of the command.
struct FirstStage {
  // Kept behind a pointer so that a failure path can drop the link, and with it send CANCEL, while
  // the attempt lives on to be recorded.
  std::unique_ptr<InstallHelperLink> link;
  InstallAttempt attempt;
  // The hub's first answer, kept for the comparison in phase 4.
  Json record;
  Formats formats;
  Bindings bindings;
};

// The machine the program runs on, as the install steps need it.
struct Machine {
  platform::SimulatedMachine machine;
  platform::DriveMap drives;
};

Result<Machine> current_machine() {
  auto machine = platform::current_simulated_machine();
  if (!machine) return std::unexpected(machine.error());
  // The drive map must be built before the next line moves the machine away.
  auto drives = platform::DriveMap::of_machine(*machine);
  return Machine{std::move(*machine), std::move(drives)};
}

Result<Json> ask_hub(framework::App& app, const Json& request) {
  auto runtime = app.state<hub_wire::HubRuntimeAccess>();
  // Registered during setup; its absence is a programming error that ends the stage.
  if (!runtime) throw std::logic_error("hub runtime access is not registered");
  return hub_bridge::dispatch_bridge_action(*runtime, kPrepareAction, request);
}

// The bindings of the storage, the embedded formats and this record.
std::expected<Bindings, ErrorPayload> storage_bindings(framework::App& app,
                                                       const platform::DriveMap* drives,
                                                       const Json& record, const Json& request) {
  auto storage = app.state<storage::ActiveStorage>();
  auto formats = app.state<EmbeddedClientFormats>();
  // Null drives mean that the machine could not be read; this is reported as unavailable storage,
  // just like a state that was never registered.
  if (!storage || !formats || drives == nullptr) {
    return std::unexpected(install_startup_error_payload(kInstallStartupStorageUnavailable));
  }
  auto bindings = install_startup_storage_readiness(*storage, *formats, *drives, record, request);
  if (!bindings) return std::unexpected(payload_of(bindings.error()));
  return *bindings;
}

std::optional<Formats> embedded_formats(framework::App& app) {
  auto formats = app.state<EmbeddedClientFormats>();
  // Formats that were not registered and a registered entry without formats both come out as
  // nullopt, and the release check deals with them alike.
  return formats ? formats->formats : std::nullopt;
}

// Phase 2: the record, the plan, the attempt and a helper that answered READY.
std::expected<FirstStage, ErrorPayload> prepare_release_install(framework::App& app,
                                                                const Json& request) {
  auto record = ask_hub(app, request);
  if (!record) return std::unexpected(payload_of(record.error()));
  auto plan = parse_install_preparation(*record, request);
  if (!plan) {
    auto answer = payload_of(plan.error());
    answer["installation"] = kInstallationUnconfirmed;
    return std::unexpected(std::move(answer));
  }
  auto machine = current_machine();
  // An unreadable machine does not end the stage here. The attempt is begun with an empty drive
  // map, and the bindings go in unchecked, as a value or an error, so that `begin_install_attempt`
  // sees a storage failure too.
  const platform::DriveMap* drives = machine ? &machine->drives : nullptr;
  const auto bindings = storage_bindings(app, drives, *record, request);
  auto& io = platform::system_file_io();
  const platform::DriveMap no_drives({});
  auto attempt = begin_install_attempt(io, drives ? *drives : no_drives, *plan, bindings);
  if (!attempt) return std::unexpected(payload_of(attempt.error()));
  // An attempt exists from here on, so each later failure in this function goes through
  // `record_precommit_failure` instead of being returned bare.
  auto formats = check_release_client_formats(embedded_formats(app), *record);
  if (!formats) {
    return std::unexpected(record_precommit_failure(io, *attempt, payload_of(formats.error())));
  }
  if (!machine) {
    return std::unexpected(
        record_precommit_failure(io, *attempt, install_error_payload(kInstallHelperStartFailed)));
  }
  // The context refers to `machine`, which must outlive the launch. The empty last member makes
  // the launch use this process's own identity.
  const HelperLaunchContext context{io,
                                    platform::system_process_launcher(),
                                    machine->drives,
                                    machine->machine,
                                    app.config().identifier,
                                    {}};
  // Passes the attempt's own plan, because the launch refuses one that differs from it.
  auto link = launch_install_helper(context, attempt->plan, *attempt);
  if (!link) {
    return std::unexpected(
        record_precommit_failure(io, *attempt, install_error_payload(link.error().code)));
  }
  // Moving the link empties the local one, so its destructor sends no CANCEL when this function
  // returns.
  return FirstStage{std::make_unique<InstallHelperLink>(std::move(*link)), std::move(*attempt),
                    std::move(*record), *formats, *bindings};
}

// Phase 4: the hub asked again, the same checks compared, the hub drained.
std::expected<void, ErrorPayload> recheck_release_for_exit(
    framework::App& app, const Json& request, const Json& first_record,
    const Bindings& first_bindings, const std::string& exit_request_id,
    const std::shared_ptr<std::atomic<bool>>& cancelled) {
  auto record = ask_hub(app, request);
  if (!record) return std::unexpected(payload_of(record.error()));
  if (auto formats = check_release_client_formats(embedded_formats(app), *record); !formats) {
    return std::unexpected(payload_of(formats.error()));
  }
  auto machine = current_machine();
  auto bindings = storage_bindings(app, machine ? &machine->drives : nullptr, *record, request);
  // Unlike in the first stage, missing bindings fail at once: the attempt already exists, and the
  // caller records the failure in it.
  if (!bindings) return std::unexpected(bindings.error());
  if (!same_bindings(first_bindings, *bindings)) {
    return std::unexpected(install_error_payload(kInstallStartupBindingChanged));
  }
  if (auto same = check_preparation_unchanged(first_record, *record); !same) {
    return std::unexpected(payload_of(same.error()));
  }
  auto hub = app.state<hub_runtime::PairedKelnHubRuntime>();
  if (!hub)
    return std::unexpected(shell::suite_error_payload(shell::DESKTOP_UPDATE_EXIT_UNCONFIRMED));
  // Draining comes last, so a changed release, format or binding is found while the hub has not
  // yet been asked to stop. The cancel flag is shared with the exit guard, and the shared pointer
  // keeps it alive for this stage.
  if (auto drained = hub_runtime::request_hub_update_exit(*hub, exit_request_id, *cancelled);
      !drained) {
    return std::unexpected(payload_of(drained.error()));
  }
  return {};
}

// The failure path of phases 3 and 4: the helper is cancelled and the attempt
// records that nothing was started.
ErrorPayload fail_before_commit(FirstStage& first, ErrorPayload answer) {
  first.link.reset();  // CANCEL
  return record_precommit_failure(platform::system_file_io(), first.attempt, std::move(answer));
}

// For failures after the exit was claimed. The rollback runs first because its outcome becomes
// part of the answer, which is then recorded once the helper has been cancelled. Before the claim
// there is nothing to roll back, and `fail_before_commit` is enough.
ErrorPayload fail_update_exit(FirstStage& first, shell::UpdateExitGuard& guard,
                              ErrorPayload answer) {
  const auto recovery = shell::rollback_update_exit(guard);
  return fail_before_commit(first, shell::update_exit_failure_payload(std::move(answer), recovery));
}

}  // namespace

CommandResult windows_install_received_release(Call& call) {
  framework::App& app = call.app();
  // Phase 1.
  if (app.config().identifier != config::kDemoApplicationIdentifier || call.window() != "main") {
    return std::unexpected(install_error_payload(kWindowsInstallUnavailable));
  }
  auto payload = call.value("payload");
  if (!payload) return std::unexpected(payload.error());
  auto request = validate_install_request(*payload);
  if (!request) return std::unexpected(payload_of(request.error()));
  // Taken after the request is validated, so a malformed request is refused for its own fault even
  // while an install runs. The flag stays held through all later phases, until this function
  // returns.
  InProgress in_progress;
  if (!in_progress.held()) return std::unexpected(install_error_payload(kWindowsInstallInProgress));

  // Phase 2.
  auto staged =
      call.blocking([&app, request = *request] { return prepare_release_install(app, request); });
  // There are two layers of result: the outer one is empty when the stage ended without an answer,
  // the inner one carries the stage's own error. With no answer it is unknown how far the stage
  // came, hence the unconfirmed installation.
  if (!staged) {
    return std::unexpected(ErrorPayload{{"code", kWindowsInstallPreparationFailed},
                                        {"installation", kInstallationUnconfirmed},
                                        {"resultSaved", false}});
  }
  if (!*staged) return std::unexpected(std::move(staged->error()));
  FirstStage first = std::move(**staged);

  // Phase 3.
  auto addons = app.state<shell::DesktopAddonsRuntime>();
  // An add-on runtime that is not registered counts as no add-on running.
  if (addons && shell::any_addon_running(*addons)) {
    return std::unexpected(fail_before_commit(
        first, shell::suite_error_payload(shell::DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN)));
  }
  // The claim must precede the probe, which is tied to the guard's request id.
  auto claimed = shell::claim_update_exit(app);
  if (!claimed) return std::unexpected(fail_before_commit(first, payload_of(claimed.error())));
  shell::UpdateExitGuard guard = std::move(*claimed);
  if (auto probed = shell::probe_work_windows_for_exit(
          app, guard.request_id(), shell::ExitReason::UpdateInstall, first.formats.clinic_database);
      !probed) {
    return std::unexpected(fail_update_exit(first, guard, payload_of(probed.error())));
  }

  // Phase 4.
  guard.set_hub_drain_started();
  auto rechecked =
      call.blocking([&app, request = *request, record = first.record, bindings = first.bindings,
                     id = guard.request_id(), cancelled = guard.cancel_flag()] {
        return recheck_release_for_exit(app, request, record, bindings, id, cancelled);
      });
  if (!rechecked) {
    return std::unexpected(fail_update_exit(
        first, guard, shell::suite_error_payload(shell::DESKTOP_UPDATE_EXIT_UNCONFIRMED)));
  }
  if (!*rechecked) return std::unexpected(fail_update_exit(first, guard, rechecked->error()));

  // Phase 5. The plan is noted first, so the next start can settle an
  // attempt whose helper ended while its installer ran.
  if (auto noted = note_committed_attempt(app.local_data_dir(), first.attempt.plan); !noted) {
    return std::unexpected(
        fail_update_exit(first, guard, install_error_payload(noted.error().code)));
  }
  auto committed = commit_install(platform::system_file_io(), *first.link, first.attempt);
  // After a failed commit the link is not detached, and its error is passed on as the outcome of
  // both steps.
  Result<void> handed = committed ? detach_install_helper(std::move(*first.link)) : committed;
  // Sends CANCEL if the commit failed. After a detach the link is already empty and this does
  // nothing more.
  first.link.reset();
  if (!handed) {
    // `record_precommit_failure` is not used here, because COMMIT may already have reached the
    // helper and the journal may have been closed for it. The user gets the program back if the
    // rollback succeeds; otherwise the answer reports recovery as pending.
    const auto recovery = shell::rollback_update_exit(guard);
    ErrorPayload answer = install_error_payload(handed.error().code);
    answer["installation"] = kInstallationUnconfirmed;
    answer["recoveryState"] = recovery ? "restored" : "pending";
    return std::unexpected(std::move(answer));
  }
  // The guard moves into the exit, so the claim is not given up here. The answer below cannot
  // confirm the installation, because the helper runs the installer only after this program has
  // ended with status 0.
  shell::remove_tray_and_exit(std::move(guard));
  return Json{{"installation", "not_confirmed"}, {"state", "exiting"}};
}

}  // namespace qv::install
