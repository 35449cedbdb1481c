// Known folders of the user and of the installation, as the program finds them
// on Linux: the per-user local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share), the user profile ($HOME), the program's own executable and
// the installation's resource folder (the executable's folder).
//
// Every function is safe to call from any thread and reads the environment at
// the time of the call. The Windows folder and its System32 come from the
// simulated machine (simulated_machine.h), never from an environment variable.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.h"

namespace qv::platform {

inline constexpr const char* kKnownFolderUnavailable = "KNOWN_FOLDER_UNAVAILABLE";

// $XDG_DATA_HOME when it is set to an absolute path, else the user profile
// joined with ".local/share". The folder need not exist.
Result<std::filesystem::path> local_app_data_folder();

inline constexpr const char* kRuntimeFallbackName = "qv-runtime";

// The folder for the user's sockets, which only the user can create entries
// in: $XDG_RUNTIME_DIR when it is set to an absolute path, else
// "qv-runtime" in the local application-data folder (inside the user's own
// folders, so no other account can make it first), created 0700 when missing.
// An existing fallback folder that is a link, is not owned by the user or
// allows others anything is refused. Errors: `kKnownFolderUnavailable`.
Result<std::filesystem::path> user_runtime_folder();

// $HOME when set to an absolute path, else the home folder of the user account.
Result<std::filesystem::path> user_profile_folder();

// The absolute path of the running program's executable file.
Result<std::filesystem::path> executable_path();

// The installation's resource folder: the folder of the executable.
Result<std::filesystem::path> resource_folder();

// The folder for temporary files: $TMPDIR when it is set to an absolute path,
// else "/tmp". The folder need not exist.
std::filesystem::path temporary_folder();

// The process's current working folder; absent when the system cannot tell
// it (the folder was removed, or a component cannot be read).
std::optional<std::filesystem::path> working_folder();

}  // namespace qv::platform
