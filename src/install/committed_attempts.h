// The program's notes of the install attempts it committed, and their settling
// at the next start.
//
// After the commit the helper is the result journal's only writer. A helper
// that ends while its installer runs (killed, or the machine went down)
// leaves the journal at "installing" / `INSTALLER_STARTING` for good, and its
// work folder, holding the started marker and the helper copy, refuses every
// further attempt of that preparation. The hub chooses the work folder, so
// the program notes each plan it commits in its local data folder
// ("install-attempts/<preparationId>.json"), and at its next start it settles
// the attempts whose helper and installer are gone:
// - a journal still held by a writer (the helper runs), or a process that
//   still runs the work folder's helper copy or the plan's installer (the
//   helper's end does not end the installer it started), leaves the attempt
//   alone for the next start;
// - a journal at "installing" / `INSTALLER_STARTING`: when the running
//   program is the registered main binary, the installed files are checked
//   against the plan, and the journal becomes "installed_verified" /
//   `INSTALLED_FILES_VERIFIED` when they all match, else "unknown" /
//   `INSTALLER_START_UNKNOWN`; then the attempt's three files move, unchanged
//   but for that record, into a "settled-<n>" folder of the work folder
//   (the result journal last), so a new attempt of the same preparation can
//   begin there;
// - a journal at either of those two ends (written by the helper as it ended,
//   or by a settling that stopped before all the files moved): the files
//   still in the work folder move the same way, into the settled folder that
//   lacks its journal when a settling began one;
// - a journal in any other state, or none, ends the note: its helper is done.
// Nothing of an attempt is ever deleted; only the program's note is, once the
// attempt's files are all aside.
//
// Runs once at start-up on the main thread, in the single running instance
// of its local data folder, so no other program writes the notes meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "install/install_plan.h"
#include "platform/file_io.h"
#include "platform/simulated_machine.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr std::string_view kCommittedAttemptsFolder = "install-attempts";
inline constexpr std::string_view kSettledFolderPrefix = "settled-";

// Notes the plan of an attempt about to be committed. Error:
// `kInstallJournalFailed` (the note was not written).
Result<void> note_committed_attempt(const std::filesystem::path& local_data,
                                    const InstallPlan& plan,
                                    platform::FileIo& io = platform::system_file_io());

// What the settling did with one note.
struct SettledAttempt {
  std::string preparation_id;
  std::string outcome;  // "running", "kept", "ended", the settled "state/code"
};

// What the settling needs of the running program and its machine.
struct SettleContext {
  platform::FileIo& io;
  const platform::SimulatedMachine& machine;
  const platform::DriveMap& drives;
  std::string_view identifier;  // the configured application identifier
  std::string own_image;        // the running executable's Windows path
};

// Settles every noted attempt as described above; a note whose work folder
// cannot be reached now, or whose settling failed half-way, stays for the
// next start.
std::vector<SettledAttempt> settle_committed_attempts(const SettleContext& context,
                                                      const std::filesystem::path& local_data);

// The start-up's call: settles the notes of `local_data` on the machine the
// program runs on; nothing without notes or without a simulated machine.
void settle_committed_attempts_at_start(std::string_view identifier,
                                        const std::filesystem::path& local_data);

}  // namespace qv::install
