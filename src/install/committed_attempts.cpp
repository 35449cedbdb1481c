#include "install/committed_attempts.h"

#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_journals.h"
#include "install/windows_install_coordinator.h"
#include "install/windows_install_helper.h"
#include "platform/durable_write.h"
#include "platform/process.h"
#include "platform/windows_image.h"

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

// A state and code of the result journal.
struct JournalRecord {
  std::string_view state;
  std::string_view code;
  bool operator==(const JournalRecord&) const = default;
};

// The record a helper that ended while its installer ran leaves.
constexpr JournalRecord kLeftInstalling{kStateInstalling, kCodeInstallerStarting};
// The records a settled attempt ends with: its installed files verified, or
// its installer's end unknown. The helper writes them too, as it ends.
constexpr JournalRecord kSettledRecords[] = {
    {kStateInstalledVerified, kCodeInstalledFilesVerified},
    {kStateUnknown, kCodeInstallerStartUnknown},
};

// Which of `kLeftInstalling` and `kSettledRecords` the result journal holds,
// as exactly this plan's record; nothing for anything else.
std::optional<JournalRecord> read_journal_record(platform::FileIo& io, int journal,
                                                 const InstallPlan& plan) {
  auto bytes = platform::read_at_most(io, journal, kResultJournalMaxBytes);
  if (!bytes || bytes->size() > kResultJournalMaxBytes) return std::nullopt;
  auto value = common::parse_strict(*bytes, common::ReadLimits{kResultJournalMaxBytes});
  if (!value) return std::nullopt;
  const common::Json* updated_at = common::find_member(*value, "updatedAt");
  if (updated_at == nullptr || !updated_at->is_string()) return std::nullopt;
  auto is = [&](const JournalRecord& record) {
    return common::strict_equal(
        *value, install_result_record(plan, record.state, record.code, *updated_at));
  };
  if (is(kLeftInstalling)) return kLeftInstalling;
  for (const auto& record : kSettledRecords) {
    if (is(record)) return record;
  }
  return std::nullopt;
}

// Whether a process of the attempt still runs: its helper (started from the
// work folder's copy) or its installer. The helper's end does not end the
// installer it started, and the installer holds no lock of the attempt.
Result<bool> attempt_runs(const SettleContext& context, const fs::path& work,
                          const InstallPlan& plan) {
  auto helper = platform::image_runs(context.machine, work / kHelperCopyName);
  if (!helper || *helper) return helper;
  auto installer = context.drives.host_path(plan.installer_path);
  if (!installer) return false;
  return platform::image_runs(context.machine, *installer);
}

// The "settled-<n>" folder of the work folder that the attempt's files go to:
// the one a settling that stopped half-way began (it lacks the result
// journal, which moves last), else a new one.
std::optional<fs::path> settled_folder(platform::FileIo& io, const fs::path& work) {
  for (int n = 1; n <= kSettledFoldersMax; ++n) {
    const fs::path folder = work / (std::string(kSettledFolderPrefix) + std::to_string(n));
    auto made = io.create_folder(folder, platform::kPrivateFolderMode);
    if (made) return folder;
    if (made.error().code != platform::kFileExists) return std::nullopt;
    auto journal = io.status(folder / kResultJournalName, platform::Links::refuse);
    if (journal) continue;
    if (!platform::names_missing_entry(journal.error())) return std::nullopt;
    auto status = io.status(folder, platform::Links::refuse);
    if (status && status->kind == platform::FileKind::folder) return folder;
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
  auto runs = attempt_runs(context, work, *plan);
  if (!runs) return "kept";
  if (*runs) return "running";
  auto record = read_journal_record(io, journal->get(), *plan);
  if (!record) return end_note(io, note) ? "ended" : "kept";

  if (*record == kLeftInstalling) {
    // The installer's end was not observed: the installed files decide,
    // judged by the installed program itself.
    auto installation = check_registration(context.machine, context.drives, context.own_image,
                                           *plan, context.identifier);
    if (!installation) return "kept";
    const bool installed =
        verify_installed_files(context.drives, *installation, plan->installed_files, io)
            .has_value();
    record = kSettledRecords[installed ? 0 : 1];
    if (!write_install_result(io, *plan, journal->get(), record->state, record->code)) {
      return "kept";
    }
  }
  // The journal ends the attempt while its files are still in the work
  // folder; a settling stopped before they all moved (a crash, a failed move)
  // finds it so at the next start and moves the rest.
  auto settled = settled_folder(io, work);
  if (!settled || !move_attempt_aside(io, work, *settled)) return "kept";
  (void)end_note(io, note);
  return std::string(record->state) + "/" + std::string(record->code);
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
  auto own = process_image_path(drives, platform::current_process_id());
  if (!own) return;
  (void)settle_committed_attempts(SettleContext{io, *machine, drives, identifier, *own},
                                  local_data);
}

}  // namespace qv::install
