#include "install/committed_attempts.h"

#include <unistd.h>

#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_journals.h"
#include "install/windows_install_coordinator.h"
#include "install/windows_install_helper.h"
#include "platform/durable_write.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoteExtension = ".json";
// A note holds one plan; the plan travels in records of at most this size.
constexpr std::size_t kNoteMaxBytes = 8'388'608;
// Settled folders of one work folder; more than this many would mean the
// same preparation was retried and lost its helper that often.
constexpr int kSettledFoldersMax = 1000;

fs::path notes_folder(const fs::path& local_data) { return local_data / kCommittedAttemptsFolder; }

// The plan of a note named "<preparationId>.json", or nothing when the note
// does not read as one.
std::optional<InstallPlan> read_note(platform::FileIo& io, const fs::path& note,
                                     std::string_view preparation_id) {
  auto bytes = platform::read_file_limited(note, kNoteMaxBytes, io);
  if (!bytes) return std::nullopt;
  auto value = common::parse_strict(*bytes, common::ReadLimits{kNoteMaxBytes});
  if (!value) return std::nullopt;
  auto plan = read_install_plan(*value);
  if (!plan || !validate_install_plan(*plan) || plan->preparation_id != preparation_id) {
    return std::nullopt;
  }
  return std::move(*plan);
}

// The result journal holds exactly this plan's "installing" record.
bool left_installing(platform::FileIo& io, int journal, const InstallPlan& plan) {
  auto bytes = platform::read_at_most(io, journal, kResultJournalMaxBytes);
  if (!bytes || bytes->size() > kResultJournalMaxBytes) return false;
  auto value = common::parse_strict(*bytes, common::ReadLimits{kResultJournalMaxBytes});
  if (!value) return false;
  const common::Json* updated_at = common::find_member(*value, "updatedAt");
  if (updated_at == nullptr || !updated_at->is_string()) return false;
  return common::strict_equal(
      *value, install_result_record(plan, kStateInstalling, kCodeInstallerStarting, *updated_at));
}

// A new "settled-<n>" folder of the work folder.
std::optional<fs::path> new_settled_folder(platform::FileIo& io, const fs::path& work) {
  for (int n = 1; n <= kSettledFoldersMax; ++n) {
    const fs::path folder = work / (std::string(kSettledFolderPrefix) + std::to_string(n));
    auto made = io.create_folder(folder, platform::kPrivateFolderMode);
    if (made) return folder;
    if (made.error().code != platform::kFileExists) return std::nullopt;
  }
  return std::nullopt;
}

// Moves the attempt's files into the settled folder, the result journal last
// (while it is there no attempt can begin).
bool move_attempt_aside(platform::FileIo& io, const fs::path& work, const fs::path& settled) {
  for (auto name : {kStartedJournalName, kHelperCopyName, kResultJournalName}) {
    auto status = io.status(work / name, platform::Links::refuse);
    if (!status) {
      if (platform::names_missing_entry(status.error())) continue;
      return false;
    }
    if (!io.rename_no_replace(work / name, settled / name)) return false;
  }
  return io.flush_folder(settled).has_value() && io.flush_folder(work).has_value();
}

bool end_note(platform::FileIo& io, const fs::path& note) {
  if (auto removed = io.remove(note); !removed && !platform::names_missing_entry(removed.error())) {
    return false;
  }
  (void)io.flush_folder(note.parent_path());
  return true;
}

// One note: its outcome ("kept" leaves the note for the next start).
std::string settle_one(const SettleContext& context, const fs::path& note,
                       std::string_view preparation_id) {
  platform::FileIo& io = context.io;
  const auto plan = read_note(io, note, preparation_id);
  if (!plan) return end_note(io, note) ? "ended" : "kept";
  auto held = open_checked_path(context.drives, plan->work_directory, true);
  if (!held) return "kept";
  const fs::path work = fs::path("/proc/self/fd") / std::to_string(held->entry.get());
  auto journal = io.open_for_update(work / kResultJournalName, platform::Links::refuse);
  if (!journal) {
    if (platform::names_missing_entry(journal.error()))
      return end_note(io, note) ? "ended" : "kept";
    return "kept";
  }
  if (auto locked = io.try_lock_exclusive(journal->get()); !locked) {
    return locked.error().code == platform::kFileLocked ? "running" : "kept";
  }
  if (!left_installing(io, journal->get(), *plan)) return end_note(io, note) ? "ended" : "kept";

  // The installer's end was not observed: the installed files decide, judged
  // by the installed program itself.
  auto installation = check_registration(context.machine, context.drives, context.own_image, *plan,
                                         context.identifier);
  if (!installation) return "kept";
  const bool installed =
      verify_installed_files(context.drives, *installation, plan->installed_files, io).has_value();
  const auto state = installed ? kStateInstalledVerified : kStateUnknown;
  const auto code = installed ? kCodeInstalledFilesVerified : kCodeInstallerStartUnknown;
  if (!write_install_result(io, *plan, journal->get(), state, code)) return "kept";
  auto settled = new_settled_folder(io, work);
  if (!settled || !move_attempt_aside(io, work, *settled)) return "kept";
  (void)end_note(io, note);
  return std::string(state) + "/" + std::string(code);
}

}  // namespace

Result<void> note_committed_attempt(const fs::path& local_data, const InstallPlan& plan,
                                    platform::FileIo& io) {
  const fs::path folder = notes_folder(local_data);
  if (auto made = platform::create_private_folders(folder); !made) {
    return fail(kInstallJournalFailed, made.error().detail);
  }
  auto text = write_install_plan(plan);
  if (!text) return fail(kInstallJournalFailed, text.error().detail);
  if (auto written = platform::write_metadata_durably(
          folder / (plan.preparation_id + std::string(kNoteExtension)), *text,
          platform::TempAfterFailure::remove, io);
      !written) {
    return fail(
        kInstallJournalFailed,
        "the attempt's note: " + std::string(platform::write_step_name(written.error().step)));
  }
  return {};
}

std::vector<SettledAttempt> settle_committed_attempts(const SettleContext& context,
                                                      const fs::path& local_data) {
  std::vector<SettledAttempt> settled;
  const fs::path folder = notes_folder(local_data);
  auto names = context.io.list_folder(folder);
  if (!names) return settled;
  for (const auto& name : *names) {
    if (!name.ends_with(kNoteExtension)) continue;
    const std::string id = name.substr(0, name.size() - kNoteExtension.size());
    if (!common::is_lower_hex(id, 64)) continue;
    settled.push_back({id, settle_one(context, folder / name, id)});
  }
  return settled;
}

void settle_committed_attempts_at_start(std::string_view identifier, const fs::path& local_data) {
  auto& io = platform::system_file_io();
  auto names = io.list_folder(notes_folder(local_data));
  if (!names || names->empty()) return;
  auto machine = platform::current_simulated_machine();
  if (!machine) return;
  const auto drives = platform::DriveMap::of_machine(*machine);
  auto own = process_image_path(drives, static_cast<int>(::getpid()));
  if (!own) return;
  (void)settle_committed_attempts(SettleContext{io, *machine, drives, identifier, *own},
                                  local_data);
}

}  // namespace qv::install
