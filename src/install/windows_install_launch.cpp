/*
 * Turns the running program into its own install helper: copies it, starts the copy and walks it
 * through READY, COMMIT and ACK. Launch, commit and detach must follow one another, because each
 * relies on what the step before left in the link: the process and its input, then the committed
 * flag. Detaching moves the process to a waiting thread and the exit-status pipe into the one
 * object shared across threads, where the exit announcement finds it. Until the process leaves the
 * link, destroying the link sends CANCEL.
 */
#include "install/windows_install_launch.h"

#include <mutex>
#include <thread>

#include "common/digest.h"
#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_journals.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/random.h"

namespace qv::install {
namespace {

constexpr std::size_t kCopyChunkBytes = 65'536;
constexpr std::size_t kNonceBytes = 32;
// The helper copy runs, so it carries the owner's run bit.
constexpr unsigned kHelperCopyMode = 0700;

// Copies the held source into a new file and answers the bytes copied and
// their digest. Error: `kInstallHelperCopyFailed`.
Result<std::pair<std::uint64_t, std::string>> copy_helper(platform::FileIo& io, int source,
                                                          const std::filesystem::path& target) {
  auto copy = io.create_new(target, kHelperCopyMode);
  if (!copy) return fail(kInstallHelperCopyFailed, copy.error().detail);
  std::vector<char> buffer(kCopyChunkBytes);
  common::Sha256 digest;
  std::uint64_t count = 0;
  // The digest covers the bytes as read from the source, not as they landed in the copy; the
  // launch reads the copy back and compares it with this count and digest. An empty source gives a
  // count of 0 and the digest of no bytes.
  for (;;) {
    auto got = io.read(source, buffer);
    if (!got) return fail(kInstallHelperCopyFailed, got.error().detail);
    if (*got == 0) break;
    const std::string_view chunk(buffer.data(), *got);
    if (auto written = io.write_all(copy->get(), chunk); !written) {
      return fail(kInstallHelperCopyFailed, written.error().detail);
    }
    digest.update(chunk);
    count += *got;
  }
  // Flush and close are checked because a write error may show only there. The writing descriptor
  // must also be gone before the launch, since Linux refuses to execute a file that is open for
  // writing.
  if (auto flushed = io.flush(copy->get()); !flushed) {
    return fail(kInstallHelperCopyFailed, flushed.error().detail);
  }
  if (auto closed = io.close(std::move(*copy)); !closed) {
    return fail(kInstallHelperCopyFailed, closed.error().detail);
  }
  return std::pair{count, common::to_hex(digest.finish())};
}

// The exit-status pipe of the detached helper, kept until the program ends.
struct DetachedStatus {
  std::mutex mutex;
  platform::UniqueFd fd;
} detached_status;

// Adds a backslash only where no separator ends the folder: "C:\Work" with "a.exe" gives
// "C:\Work\a.exe", while "C:\" gives "C:\a.exe". An empty folder gives the bare name.
std::string join_windows(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(name);
}

}  // namespace

InstallHelperLink::InstallHelperLink(std::unique_ptr<platform::ChildProcess> process,
                                     LineReceiver receiver, std::string nonce)
    : process_(std::move(process)), receiver_(std::move(receiver)), nonce_(std::move(nonce)) {}

// A link that was moved from, or whose process was detached, holds a null process and stays
// silent. The write's result is ignored because the helper may already have ended.
InstallHelperLink::~InstallHelperLink() {
  if (process_ && process_->has_stdin()) {
    (void)write_json_line(*process_, serialize_signal(new_signal(nonce_, kSignalCancel)));
    process_->close_stdin();
  }
}

Result<InstallHelperLink> launch_install_helper(const HelperLaunchContext& context,
                                                const InstallPlan& plan, InstallAttempt& attempt) {
  if (!validate_install_plan(plan)) return fail(kInstallPlanInvalid);
  const auto given = serialize_install_plan(plan);
  const auto recorded = serialize_install_plan(attempt.plan);
  // The attempt must still be open and hold its journal, and its plan must equal the given one in
  // serialized form, so the helper never receives a plan other than the one recorded.
  if (attempt.commit_state != InstallAttempt::CommitState::open || !attempt.journal || !given ||
      !recorded || !common::strict_equal(*given, *recorded)) {
    return fail(kInstallJournalFailed, "not the attempt's plan");
  }
  if (!plan.startup) return fail(kInstallStartupBindingRequired);
  auto own = context.identity ? context.identity() : own_identity(context.drives);
  if (!own) return fail(kInstallParentUnknown, own.error().detail);
  if (auto registered =
          check_registration(context.machine, context.drives, own->image, plan, context.identifier);
      !registered) {
    return std::unexpected(registered.error());
  }
  auto work = open_checked_path(context.drives, plan.work_directory, true);
  if (!work) return std::unexpected(work.error());
  // Names the folder through its open handle, for example /proc/self/fd/7, so the checks and the
  // copy below reach the proven folder even if its path comes to name another.
  const std::filesystem::path folder =
      std::filesystem::path("/proc/self/fd") / std::to_string(work->entry.get());
  for (auto name : {kStartedJournalName, kHelperCopyName}) {
    auto status = context.io.status(folder / name, platform::Links::refuse);
    if (status) return fail(kInstallAttemptExists, std::string(name));
    // Only "not found" counts as absent. An entry whose status cannot be read stops the launch
    // instead of passing for a free name.
    if (status.error().code != platform::kFileNotFound) return fail(kInstallFileUnavailable);
  }
  auto source = open_checked_path(context.drives, own->image, false);
  if (!source) return std::unexpected(source.error());
  auto copied = copy_helper(context.io, source->entry.get(), folder / kHelperCopyName);
  if (!copied) return std::unexpected(copied.error());
  // Reopening by the Windows path proves that this path leads to the copy. The handle stays open
  // until the function returns, so it also covers the helper's start and its READY.
  auto copy =
      open_checked_path(context.drives, join_windows(plan.work_directory, kHelperCopyName), false);
  if (!copy) return std::unexpected(copy.error());
  if (auto verified =
          verify_open_file(context.io, copy->entry.get(), copied->first, copied->second);
      !verified) {
    return std::unexpected(verified.error());
  }
  auto nonce = platform::random_hex(kNonceBytes);
  if (!nonce) return fail(kInstallHelperStartFailed, nonce.error().detail);
  const InstallIpcEnvelope envelope{std::string(kInstallIpcSchema), *nonce, *own, plan};

  auto status_pipe = platform::create_pipe();
  if (!status_pipe) return fail(kInstallHelperStartFailed, "no pipe");
  auto& [status_read, status_write] = *status_pipe;

  platform::LaunchSpec spec;
  // Named through this process's own descriptor table, so the child's start
  // reaches the proven folder even though it keeps no descriptor of ours.
  spec.program = std::filesystem::path("/proc") / std::to_string(platform::current_process_id()) /
                 "fd" / std::to_string(work->entry.get()) / kHelperCopyName;
  spec.arguments = {std::string(kControlledInstallHelperFlag)};
  spec.stdin_source = platform::InputSource::pipe;
  spec.stdout_target = platform::OutputTarget::pipe();
  spec.stderr_target = platform::OutputTarget::null();
  spec.inherited_fd = status_read.get();
  auto child = context.launcher.start(spec);
  // The child has its own read end by now. Were this one kept, writing the exit status would still
  // succeed after the helper had gone.
  status_read.reset();
  if (!child) return fail(kInstallHelperStartFailed, child.error().detail);
  auto output = (*child)->take_stdout();
  if (!output || !(*child)->has_stdin()) return fail(kInstallIpcLost, "a pipe is missing");
  InstallHelperLink link(
      std::move(*child),
      spawn_stdout_line_reader(std::move(output), kHelperOutputLimit, context.io), *nonce);
  link.exit_status_ = std::move(status_write);
  // A failure from here drops the link, which sends CANCEL.
  if (auto written = write_json_line(*link.process_, serialize_install_ipc_envelope(envelope));
      !written) {
    return std::unexpected(written.error());
  }
  if (auto ready = expect_signal(*link.receiver_, *nonce, kSignalReady, context.signal_wait);
      !ready) {
    return std::unexpected(ready.error());
  }
  return link;
}

Result<void> commit_install(platform::FileIo& io, InstallHelperLink& link, InstallAttempt& attempt,
                            std::chrono::milliseconds ack_wait) {
  if (link.committed_ || attempt.commit_state != InstallAttempt::CommitState::open) {
    return fail(kInstallCommitReplay);
  }
  // Set before any step that can fail, so a second call after a failed commit gets
  // `kInstallCommitReplay` and cannot send COMMIT twice.
  attempt.commit_state = InstallAttempt::CommitState::commit_requested;
  if (!attempt.journal) return fail(kInstallJournalFailed, "no journal");
  // Written before COMMIT goes out: if the program dies in between, the journal already says that
  // the outcome is unknown.
  if (auto written = write_install_result(io, attempt.plan, attempt.journal.get(), kStateUnknown,
                                          kCodeCommitRequested);
      !written) {
    return std::unexpected(written.error());
  }
  // Closed here, so the helper can take the journal over.
  attempt.journal.reset();
  if (!link.process_ || !link.process_->has_stdin()) return fail(kInstallIpcLost, "no input");
  if (auto written =
          write_json_line(*link.process_, serialize_signal(new_signal(link.nonce_, kSignalCommit)));
      !written) {
    return std::unexpected(written.error());
  }
  // Without an ACK the committed flag stays false, so the link cannot be detached and dropping it
  // sends CANCEL.
  if (auto ack = expect_signal(*link.receiver_, link.nonce_, kSignalAck, ack_wait); !ack) {
    return std::unexpected(ack.error());
  }
  link.committed_ = true;
  return {};
}

// Takes the link by value, so it is used up on failure too.
Result<void> detach_install_helper(InstallHelperLink link) {
  if (!link.committed_) return fail(kInstallNotCommitted);
  if (!link.process_) return fail(kInstallIpcLost, "no helper process");
  {
    std::lock_guard lock(detached_status.mutex);
    detached_status.fd = std::move(link.exit_status_);
  }
  // The thread becomes the sole owner of the process, which leaves the link's destructor nothing
  // to cancel. Input is closed only after the wait, because the helper must not lose it while it
  // runs.
  std::thread([process = std::move(link.process_)]() mutable {
    (void)process->wait();
    process->close_stdin();
  }).detach();
  return {};
}

void announce_install_helper_exit(int code) {
  std::lock_guard lock(detached_status.mutex);
  if (!detached_status.fd) return;
  platform::announce_exit_status(detached_status.fd.get(), code);
  // Dropping the descriptor makes a later call return without writing.
  detached_status.fd.reset();
}

}  // namespace qv::install
