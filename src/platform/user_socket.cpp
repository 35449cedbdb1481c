/*
 * Wraps Unix stream sockets, file locks and eventfd wake-ups, handing descriptors out as owning
 * `UniqueFd` objects. Connecting and listening both build their address with `socket_address`,
 * which also copes with paths too long for `sockaddr_un`. System errors become `kUserSocketFailed`
 * with the system's text, apart from an address in use and a failed connect.
 */
#include "platform/user_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv::platform {
namespace {

std::unexpected<Error> system_failure(int error) {
  return fail(kUserSocketFailed, std::strerror(error));
}

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  // A path too long for the address reaches its folder through this open
  // descriptor ("/proc/self/fd/<n>/<name>"); it stays open while the address
  // is used.
  UniqueFd folder;
};

bool fill(SocketAddress& out, const std::string& name) {
  // The `>=` leaves room for the closing zero byte: with Linux's 108-byte field, 107 bytes fit and
  // 108 do not. The zero itself comes from `addr` being zero-initialised.
  if (name.size() >= sizeof(out.addr.sun_path)) return false;
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, name.data(), name.size());
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

Result<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress out;
  if (fill(out, path.string())) return out;
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  out.folder = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Still fails when the file name alone is too long, since only the folder part is shortened.
  if (out.folder && fill(out, "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" +
                                  path.filename().string())) {
    return out;
  }
  return fail(kUserSocketFailed, path.string() + ": the socket path is too long");
}

}  // namespace

Result<void> check_user_socket_path(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  return {};
}

Result<UniqueFd> connect_user_socket(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return system_failure(errno);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address->addr), address->len) != 0) {
    // A failed connect is not an error but an empty descriptor, so callers must test the
    // descriptor as well as the result.
    return UniqueFd();
  }
  return fd;
}

Result<UniqueFd> listen_user_socket(const std::filesystem::path& path, int backlog) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return system_failure(errno);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address->addr), address->len) != 0) {
    // A socket file left behind by a process that has ended also gives this, because bind refuses
    // any existing path.
    if (errno == EADDRINUSE) return fail(kUserSocketTaken, std::strerror(errno));
    return system_failure(errno);
  }
  if (::listen(fd.get(), backlog) != 0) return system_failure(errno);
  return fd;
}

Result<UniqueFd> accept_user_socket(int listener) {
  UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return system_failure(errno);
  return peer;
}

bool socket_peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // When the credentials cannot be read, the peer counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

Result<void> remove_user_socket(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return system_failure(errno);
  return {};
}

Result<UniqueFd> lock_file_exclusively(const std::filesystem::path& path) {
  // A symbolic link at the path is refused. The lock lasts as long as the returned descriptor is
  // held.
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return system_failure(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    // A signal may interrupt the wait, so only other errors end it.
    if (errno != EINTR) return system_failure(errno);
  }
  return lock;
}

Result<UniqueFd> create_wake_event() {
  UniqueFd event(::eventfd(0, EFD_CLOEXEC));
  if (!event) return system_failure(errno);
  return event;
}

// Signals add up in the event's counter: three before a clear make 3, and one read sets it back to
// 0.
void signal_wake_event(int event) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(event, &one, sizeof(one));
}

void clear_wake_event(int event) {
  pollfd signalled{event, POLLIN, 0};
  // The event is a blocking one, so reading it at 0 would wait; the poll with no timeout returns
  // early instead.
  if (::poll(&signalled, 1, 0) != 1 || !(signalled.revents & POLLIN)) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(event, &count, sizeof(count));
}

}  // namespace qv::platform
