// Unix-domain stream sockets between the user's own processes, at a path in
// the user's runtime folder (`user_runtime_folder`): a listener, a connection
// to it and the check that a peer runs as this user; beside them an exclusive
// lock on a file and a wake-up event for a thread that waits on a listener.
//
// Functions are safe to call from any thread. Every descriptor they return is
// close-on-exec and closed when its `UniqueFd` goes away. Errors carry the
// system's error text (or the path at fault) as their detail.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

// Error codes of this module.
inline constexpr const char* kUserSocketFailed = "USER_SOCKET_FAILED";
// An entry already lies at the path a listener was to take.
inline constexpr const char* kUserSocketTaken = "USER_SOCKET_TAKEN";

// Whether `path` can be bound or dialled. A path longer than a socket address
// holds is reached through an open descriptor of its folder, so only a file
// name too long for that fails. Errors: `kUserSocketFailed` ("<path>: the
// socket path is too long").
Result<void> check_user_socket_path(const std::filesystem::path& path);

// Connects to the socket at `path`. An invalid descriptor when nothing listens
// there (no entry, or one no process listens on). Errors: `kUserSocketFailed`
// when no socket can be made or the path does not fit.
Result<UniqueFd> connect_user_socket(const std::filesystem::path& path);

// Binds a socket at `path` and listens with `backlog`. Errors:
// `kUserSocketTaken` when an entry lies at `path` already (the caller decides
// whether it is a stale file to remove), `kUserSocketFailed` otherwise.
Result<UniqueFd> listen_user_socket(const std::filesystem::path& path, int backlog);

// Takes the next connection of `listener`, waiting for one. Errors:
// `kUserSocketFailed`.
Result<UniqueFd> accept_user_socket(int listener);

// Whether the process at the other end of the connected socket `fd` runs as
// this process's user; false when that cannot be learnt.
bool socket_peer_is_this_user(int fd);

// Removes the entry at `path` (a socket file a listener left). Errors:
// `kUserSocketFailed`.
Result<void> remove_user_socket(const std::filesystem::path& path);

// Opens `path` (created 0600 when missing; never through a link) and locks it
// exclusively, waiting while another holder has it. The lock lasts while the
// descriptor is open. Errors: `kUserSocketFailed`.
Result<UniqueFd> lock_file_exclusively(const std::filesystem::path& path);

// An event that becomes readable (for `FileIo::wait`) once signalled, to wake
// a thread waiting on a listener. Errors: `kUserSocketFailed`.
Result<UniqueFd> create_wake_event();

// Signals the event; any number of signals leave it readable.
void signal_wake_event(int event);

// Makes a signalled event unreadable again (one not signalled stays so); never
// waits. An event that tells whether work is waiting is signalled and cleared
// under the lock of that work.
void clear_wake_event(int event);

}  // namespace qv::platform
