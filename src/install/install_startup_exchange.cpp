/*
 * Relaunches a program and accepts it only after one exchange of lines over its pipes.
 * restart_for_startup_observation builds the envelope, starts the child and measures its identity;
 * await_startup_ready then sends the envelope and polls for the answer, which check_startup_ready
 * compares with it. StartupRelaunch carries the state from the first call to the second, so they
 * must run in that order.
 */
#include "install/install_startup_exchange.h"

#include "install/install_codes.h"
#include "install/windows_install_helper.h"
#include "install/windows_install_startup.h"
#include "install/windows_path_text.h"
#include "platform/random.h"

namespace qv::install {
namespace {

// Written as hexadecimal, 32 bytes give the 64 digits that check_startup_envelope demands of a
// nonce.
constexpr std::size_t kNonceBytes = 32;

// Whether the child has ended; a failed question counts as ended.
bool child_ended(platform::ChildProcess& child) {
  auto status = child.try_wait();
  return !status || status->has_value();
}

}  // namespace

Result<StartupRelaunch> restart_for_startup_observation(platform::ProcessLauncher& launcher,
                                                        const platform::DriveMap& drives,
                                                        const InstallPlan& plan,
                                                        std::string_view executable,
                                                        std::string_view installation_folder) {
  if (!plan.startup || !check_install_binding(*plan.startup)) {
    return fail(kInstallStartupBindingInvalid);
  }
  auto nonce = platform::random_hex(kNonceBytes);
  if (!nonce) return fail(kInstallRestartFailed, nonce.error().detail);
  const int own_pid = platform::current_process_id();
  // A process id can be reused once its process has ended, so the parent is described by id,
  // creation time and image together.
  auto own_created = process_creation_time(own_pid);
  if (!own_created) return fail(kInstallParentUnknown, own_created.error().detail);
  auto own_image = process_image_path(drives, own_pid);
  if (!own_image) return fail(kInstallStartupIdentityInvalid, own_image.error().detail);
  StartupRelaunch relaunch;
  relaunch.envelope =
      StartupEnvelope{std::string(kInstallStartupSchema), *nonce,
                      ParentIdentity{static_cast<std::uint32_t>(own_pid), *own_created, *own_image},
                      std::string(executable), plan};

  // Launching needs host paths, while the envelope keeps the Windows form of `executable`, which
  // the child compares with its own image.
  const auto program = drives.host_path(executable);
  const auto folder = drives.host_path(installation_folder);
  if (!program || !folder) return fail(kInstallRestartFailed, "no drive holds the program");
  platform::LaunchSpec spec;
  spec.program = *program;
  spec.arguments = {std::string(kInstallStartupObserveFlag)};
  spec.working_folder = *folder;
  spec.stdin_source = platform::InputSource::pipe;
  spec.stdout_target = platform::OutputTarget::pipe();
  spec.stderr_target = platform::OutputTarget::null();
  auto child = launcher.start(spec);
  if (!child) return fail(kInstallRestartFailed, child.error().detail);
  relaunch.child = std::move(*child);

  const int pid = relaunch.child->pid();
  auto created = process_creation_time(pid);
  auto image = process_image_path(drives, pid);
  // A child that cannot be identified is not an error yet: `created` stays empty, and
  // await_startup_ready then refuses before it writes the envelope.
  if (created && image && same_windows_path(*image, executable)) relaunch.created = *created;

  auto output = relaunch.child->take_stdout();
  if (!output) {
    // Ends the child's input, so that its read for the envelope line meets the end instead of
    // waiting.
    relaunch.child->close_stdin();
    return fail(kInstallStartupPipeLost, "no output pipe");
  }
  relaunch.output.emplace(spawn_stdout_line_reader(std::move(output), kStartupOutputLimit));
  return relaunch;
}

Result<void> await_startup_ready(StartupRelaunch& relaunch, std::chrono::milliseconds deadline) {
  if (!relaunch.created)
    return fail(kInstallStartupIdentityInvalid, "the child is not the program");
  if (!relaunch.child || !relaunch.child->has_stdin()) return fail(kInstallStartupPipeLost);
  if (auto written =
          write_json_line(*relaunch.child, serialize_startup_envelope(relaunch.envelope));
      !written) {
    return std::unexpected(written.error());
  }
  // The deadline starts after the envelope is written, so the time spent writing does not count
  // against it.
  const auto until = std::chrono::steady_clock::now() + deadline;
  if (child_ended(*relaunch.child)) return fail(kInstallStartupProcessExited);
  for (;;) {
    // Waiting in slices of 100 ms lets the loop notice an ended child or a passed deadline in
    // between. A line is handled before the clock is looked at, so an answer that arrives in the
    // last slice still counts, and the wait can exceed the deadline by about one slice.
    auto message = relaunch.output->receive(kStartupReadySlice);
    if (message.outcome == LineReceiver::Outcome::line) {
      auto ready = read_ready(message.line);
      if (!ready || !check_startup_ready(*ready, relaunch.envelope,
                                         static_cast<std::uint32_t>(relaunch.child->pid()),
                                         relaunch.created)) {
        return fail(kInstallStartupResponseInvalid, "not this program's Ready");
      }
      if (child_ended(*relaunch.child)) {
        return fail(kInstallStartupResponseInvalid, "the program ended after answering");
      }
      return {};
    }
    // The end of the output is tested before the child's state, so a child whose exit closes the
    // pipe may be reported as a lost pipe.
    if (message.outcome == LineReceiver::Outcome::end) return fail(kInstallStartupPipeLost);
    if (std::chrono::steady_clock::now() >= until) return fail(kInstallStartupTimeout);
    if (child_ended(*relaunch.child)) return fail(kInstallStartupProcessExited);
  }
}

// The id and creation time come from the helper's own measurement of the child, not from the
// envelope, so a Ready that merely repeats the envelope's values does not pass. An empty `created`
// matches nothing.
bool check_startup_ready(const Ready& ready, const StartupEnvelope& envelope, std::uint32_t pid,
                         std::optional<std::uint64_t> created) {
  const auto& plan = envelope.plan;
  return ready.schema == kInstallStartupSchema && ready.nonce == envelope.nonce &&
         ready.pid == pid && created && ready.created == *created &&
         ready.preparation_id == plan.preparation_id && ready.job_id == plan.job_id &&
         ready.operation_id == plan.operation_id && ready.evidence_hash == plan.evidence_hash;
}

}  // namespace qv::install
