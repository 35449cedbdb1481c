// The folders that hold the tray icon images of running programs. They all
// live in one place, the user's runtime folder (whatever TMPDIR says): a run
// draws its icons into "qv-tray-<uid>-<pid>" there and removes that folder as
// it ends; a run ended by a signal leaves its folder behind, so each start
// removes those of the user's processes that no longer exist.
#pragma once

#include <filesystem>

#include "common/error.h"

namespace qv::framework {

// The one folder that holds every run's icon folder: the user's runtime
// folder (`platform::user_runtime_folder`).
Result<std::filesystem::path> tray_icon_root();

// The icon folder of this process under `root`.
std::filesystem::path tray_icon_folder(const std::filesystem::path& root);

// Removes every icon folder of this user under `root` whose process does not
// exist; those of live processes and of other users stay. Failures are
// ignored: a leftover folder only costs space.
void remove_stale_tray_icon_folders(const std::filesystem::path& root);

// Removes this process's icon folder under `root`, as the run ends.
void remove_tray_icon_folder(const std::filesystem::path& root);

}  // namespace qv::framework
