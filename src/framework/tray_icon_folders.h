// The folders that hold the tray icon images of running programs. A run draws
// its icons into "qv-tray-<uid>-<pid>" under the temp folder; a run ended by a
// signal leaves its folder behind, so each start removes those of the user's
// processes that no longer exist.
#pragma once

#include <filesystem>

namespace qv::framework {

// The icon folder of this process under `temp`.
std::filesystem::path tray_icon_folder(const std::filesystem::path& temp);

// Removes every icon folder of this user under `temp` whose process does not
// exist; those of live processes and of other users stay. Failures are
// ignored: a leftover folder only costs space.
void remove_stale_tray_icon_folders(const std::filesystem::path& temp);

}  // namespace qv::framework
