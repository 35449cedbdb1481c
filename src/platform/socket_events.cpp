/*
 * Turns Linux epoll, eventfd and socket calls into `Result` values. A set is filled through
 * `control`, which stores the caller's tag in the kernel's event, and `wait` hands that tag back
 * when the descriptor is ready. The free functions then accept, receive or send; they treat "would
 * block" as a normal answer, so a caller returns to `wait` instead of blocking. A `WakeSignal`
 * joins a set like any other descriptor.
 */
#include "platform/socket_events.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qv::platform {
namespace {

std::unexpected<Error> system_failure(const char* code, int error) {
  return fail(code, std::strerror(error));
}

std::uint32_t events_of(SocketEvents::Interest interest) {
  switch (interest) {
    case SocketEvents::Interest::readable:
      return EPOLLIN;
    case SocketEvents::Interest::writable:
      return EPOLLOUT;
    case SocketEvents::Interest::peer_end:
      return EPOLLRDHUP;
  }
  return EPOLLIN;
}

}  // namespace

Result<SocketEvents> SocketEvents::create() {
  SocketEvents events;
  events.fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!events.fd_.valid()) return system_failure(kSocketEventsFailed, errno);
  return events;
}

Result<void> SocketEvents::watch_shared_listener(int fd, void* tag) {
  // The kernel allows `EPOLLEXCLUSIVE` just when a descriptor is added, so a listener watched this
  // way cannot be changed through `watch_again`.
  return control(EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLEXCLUSIVE, tag);
}

Result<void> SocketEvents::watch_signal(const WakeSignal& signal, void* tag) {
  return control(EPOLL_CTL_ADD, signal.fd(), EPOLLIN, tag);
}

Result<void> SocketEvents::watch(int fd, Interest interest, void* tag) {
  return control(EPOLL_CTL_ADD, fd, events_of(interest), tag);
}

Result<void> SocketEvents::watch_again(int fd, Interest interest, void* tag) {
  // Replaces both the interest and the tag, so the tag has to be passed again even if it is
  // unchanged.
  return control(EPOLL_CTL_MOD, fd, events_of(interest), tag);
}

Result<void> SocketEvents::control(int operation, int fd, std::uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  if (::epoll_ctl(fd_.get(), operation, fd, &event) != 0) {
    return system_failure(kSocketEventsFailed, errno);
  }
  return {};
}

void SocketEvents::forget(int fd) { ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr); }

Result<std::size_t> SocketEvents::wait(std::span<Ready> ready, int timeout_ms) {
  std::array<epoll_event, 64> events;
  // One call reports at most 64 descriptors. Watching is level-triggered, so those left over are
  // still ready at the next call. `ready` must not be empty: `epoll_wait` refuses a room of 0.
  const int room = static_cast<int>(std::min(ready.size(), events.size()));
  for (;;) {
    const int n = ::epoll_wait(fd_.get(), events.data(), room, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(kSocketEventsFailed, errno);
    for (int i = 0; i < n; ++i) {
      // epoll reports `EPOLLHUP` and `EPOLLERR` even though no interest here asks for them.
      ready[static_cast<std::size_t>(i)] = {
          events[i].data.ptr, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0};
    }
    return static_cast<std::size_t>(n);
  }
}

Result<WakeSignal> WakeSignal::create() {
  WakeSignal signal;
  // Starts at 0, hence not readable. `raise` adds 1, and as nothing here reads the counter back,
  // the signal stays up.
  signal.fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signal.fd_.valid()) return system_failure(kSocketEventsFailed, errno);
  return signal;
}

void WakeSignal::raise() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then it is raised already.
  [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

Result<void> make_non_blocking(int fd) {
  // The flags are read first so that setting `O_NONBLOCK` keeps the others.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return system_failure(kSocketEventsFailed, errno);
  }
  return {};
}

Result<std::optional<UniqueFd>> accept_available(int listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // asked for here.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      return std::optional<UniqueFd>();
    }
    return system_failure(kSocketAcceptFailed, errno);
  }
}

Result<std::optional<std::size_t>> receive_available(int fd, std::span<char> into) {
  for (;;) {
    // `into` must not be empty: a receive of 0 bytes returns 0, which a caller takes for the end
    // of the stream.
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return system_failure(kSocketReceiveFailed, errno);
  }
}

Result<std::size_t> bytes_waiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return system_failure(kSocketReceiveFailed, errno);
  return static_cast<std::size_t>(std::max(waiting, 0));
}

Result<std::size_t> send_before_end(int fd, std::string_view bytes) {
  // `MSG_MORE` holds back a partial segment, so `end_sending` should follow soon. The count may be
  // less than `bytes.size()`; the rest is the caller's to send.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE;
  for (;;) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), flags);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return system_failure(kSocketSendFailed, errno);
  }
}

void end_sending(int fd) { ::shutdown(fd, SHUT_WR); }

}  // namespace qv::platform
