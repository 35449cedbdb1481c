// The two journal files of an install attempt, in its work folder:
// - "installation-result.json", the result journal: one record rewritten in
//   place at each new state (never through a temporary file: from offset 0,
//   the length set to the new record's, flushed to disk). The program writes
//   it until it commits; from then on the install helper is its only writer.
// - "installation-started.json", the started marker: created new, once, by the
//   helper when it accepts the commit; while it exists no further attempt can
//   begin in that folder.
//
// One writer at a time: a writer holds the result journal's exclusive lock
// (`FileIo::try_lock_exclusive`) for as long as it has the file open, so the
// helper cannot open it while the program still holds it.
//
// Files are reached through a `FileIo&` so a test fails one step. Functions
// are safe from any thread; one journal descriptor is used by one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "install/install_plan.h"
#include "platform/file_io.h"

namespace qv::install {

inline constexpr std::string_view kResultJournalName = "installation-result.json";
inline constexpr std::string_view kStartedJournalName = "installation-started.json";
inline constexpr std::string_view kInstallResultSchema = "QV-WINDOWS-INSTALL-RESULT-1";
inline constexpr std::string_view kInstallStartedSchema = "QV-WINDOWS-INSTALL-STARTED-1";
// The largest result journal the helper reads at the commit.
inline constexpr std::size_t kResultJournalMaxBytes = 16'384;
// The largest started record written.
inline constexpr std::size_t kStartedRecordMaxBytes = 8'388'608;

// States and codes of the result journal, in the order an attempt meets them.
inline constexpr std::string_view kStatePreparing = "preparing";
inline constexpr std::string_view kStateNotStarted = "not_started";
inline constexpr std::string_view kStateUnknown = "unknown";
inline constexpr std::string_view kStateParentWait = "parent_wait";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateInstalling = "installing";
inline constexpr std::string_view kStateInstalledVerified = "installed_verified";
inline constexpr std::string_view kStateRestartRequested = "restart_requested";
inline constexpr std::string_view kStateStartupVerified = "startup_verified";

inline constexpr std::string_view kCodePrecommit = "INSTALL_PRECOMMIT";
inline constexpr std::string_view kCodePrecommitFailed = "INSTALL_PRECOMMIT_FAILED";
inline constexpr std::string_view kCodeCommitRequested = "INSTALL_COMMIT_REQUESTED";
inline constexpr std::string_view kCodeCommitted = "COMMITTED";
inline constexpr std::string_view kCodeInstallerStarting = "INSTALLER_STARTING";
inline constexpr std::string_view kCodeInstallerStartUnknown = "INSTALLER_START_UNKNOWN";
inline constexpr std::string_view kCodeInstallerNonzero = "INSTALLER_NONZERO";
inline constexpr std::string_view kCodeInstalledFilesVerified = "INSTALLED_FILES_VERIFIED";
inline constexpr std::string_view kCodeRestartRequested = "RESTART_REQUESTED";
inline constexpr std::string_view kCodeStartupVerified = "INSTALL_STARTUP_VERIFIED";

// The result record: five members of the plan, the state, the code and
// `updated_at` (any JSON value; a text at every write).
common::Json install_result_record(const InstallPlan& plan, std::string_view state,
                                   std::string_view code, common::Json updated_at);

// RFC 3339 in UTC with the offset "+00:00"; a fraction of a second only when
// it is not zero, with 3, 6 or 9 digits, the fewest that show it exactly.
std::string format_updated_at(std::chrono::system_clock::time_point time);

// Rewrites the open result journal with the record and a line feed: from
// offset 0, the length set to the bytes written, flushed. Error:
// `kInstallJournalFailed` (the file then holds what the failed step left).
Result<void> write_install_result(
    platform::FileIo& io, const InstallPlan& plan, int journal, std::string_view state,
    std::string_view code,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Creates the result journal new in `work_folder` (the plan's work directory
// on this machine), takes its lock and writes "preparing" /
// `INSTALL_PRECOMMIT`. Error: `kInstallJournalFailed` (already there, not
// created, or the first write failed; the file is then closed).
Result<platform::UniqueFd> create_result_journal(platform::FileIo& io,
                                                 const std::filesystem::path& work_folder,
                                                 const InstallPlan& plan);

// Creates, writes, flushes and closes the started marker. Errors:
// `kInstallAttemptExists` (not created: there in any form, or creation
// failed), `kInstallIpcInvalid` (the record does not serialize or is longer
// than `kStartedRecordMaxBytes`), `kInstallIpcLost` (the write failed),
// `kInstallJournalFailed` (the flush failed).
Result<void> create_started_journal(platform::FileIo& io, const std::filesystem::path& work_folder,
                                    const InstallPlan& plan);

// The helper's opening of the result journal at the commit: it must exist
// (not a link, not a folder, one name only), be free of any other writer,
// hold at most `kResultJournalMaxBytes` of JSON equal to the record "unknown"
// / `INSTALL_COMMIT_REQUESTED` of this plan, with an RFC 3339 `updatedAt`.
// The open, locked descriptor is kept for the helper's later writes. Error:
// `kInstallJournalFailed` (the file is then closed).
Result<platform::UniqueFd> open_result_journal(platform::FileIo& io,
                                               const std::filesystem::path& work_folder,
                                               const InstallPlan& plan);

}  // namespace qv::install
