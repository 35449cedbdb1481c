#include "platform/loopback_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string errno_text(int error) { return std::strerror(error); }

sockaddr_in to_sockaddr(Ipv4Address address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address.value);
  return sa;
}

// Waits for `events` on `fd`; a timeout of zero waits without limit. Returns
// true when ready, false on time-out.
Result<bool> wait_ready(int fd, short events, milliseconds timeout) {
  // The deadline is fixed once, so a poll restarted after a signal waits only for what is left. A
  // negative timeout counts as unlimited too.
  const bool limited = timeout > milliseconds::zero();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left < milliseconds::zero()) left = milliseconds::zero();
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, wait_ms);
    // poll also reports errors and hang-ups as ready; the caller's next system call on the socket
    // then brings out the actual error.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return fail(kTcpIoFailed, errno_text(errno));
  }
}

std::uint16_t bound_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Port 0 stands for "unknown" here, since a bound TCP socket never has it.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::size_t start = i;
    unsigned part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<unsigned>(text[i] - '0');
      // Checked at each digit, so part cannot overflow: "256" stops at its third digit and "0001"
      // at its fourth, where i - start is 3.
      if (part > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    // "0" alone is accepted but "01" is not, as some parsers would read it as octal.
    if (i - start > 1 && text[start] == '0') return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

std::string Ipv4Address::to_string() const {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xff) + "." +
         std::to_string((value >> 8) & 0xff) + "." + std::to_string(value & 0xff);
}

std::string loopback_host(std::uint16_t port) {
  return Ipv4Address::loopback().to_string() + ":" + std::to_string(port);
}

std::string loopback_http_origin(std::uint16_t port) {
  return std::string(kLoopbackHttpPrefix) + std::to_string(port);
}

Result<TcpStream> TcpStream::connect(Ipv4Address address, std::uint16_t port,
                                     milliseconds timeout) {
  if (!address.is_loopback()) {
    return fail(kTcpAddressNotLoopback, address.to_string() + " is not a loopback address");
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(kTcpConnectFailed, errno_text(errno));
  sockaddr_in sa = to_sockaddr(address, port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // After EINTR the connection attempt goes on in the kernel just as after EINPROGRESS, so both
    // wait for the outcome instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return fail(kTcpConnectFailed, errno_text(errno));
    auto ready = wait_ready(fd.get(), POLLOUT, timeout);
    if (!ready) return fail(kTcpConnectFailed, ready.error().detail);
    if (!*ready) return fail(kTcpTimedOut, "connect timed out");
    int error = 0;
    socklen_t len = sizeof error;
    // A socket becomes writable when the attempt fails as well; SO_ERROR tells a refused
    // connection from an established one.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return fail(kTcpConnectFailed, errno_text(error));
  }
  // Without TCP_NODELAY a small write could be held back until the peer acknowledges earlier data.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpStream(std::move(fd));
}

Result<std::size_t> read_some_before(TcpStream& stream, std::span<char> buffer,
                                     std::chrono::steady_clock::time_point deadline) {
  // Rounding up turns a remaining 0.4 ms into 1 ms instead of 0. A value of zero must not reach
  // set_read_timeout, where it would mean no limit. The time-out set here stays on the stream
  // after the call.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return fail(kTcpTimedOut, "deadline passed");
  stream.set_read_timeout(left);
  return stream.read_some(buffer);
}

Result<std::size_t> TcpStream::read_some(std::span<char> buffer) {
  if (!fd_) return fail(kTcpIoFailed, "stream is closed");
  for (;;) {
    // The buffer must not be empty: recv would then return 0, which callers take for the end of
    // the stream.
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(kTcpIoFailed, errno_text(errno));
    auto ready = wait_ready(fd_.get(), POLLIN, read_timeout_);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return fail(kTcpTimedOut, "read timed out");
  }
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  if (!fd_) return fail(kTcpIoFailed, "stream is closed");
  while (!bytes.empty()) {
    // send may take only part: if it takes 4 of 10 bytes, the next round sends the other 6. When a
    // later round fails, the earlier bytes are already on their way. The time-out starts anew for
    // each wait, so the whole call can last longer than it.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(kTcpIoFailed, errno_text(errno));
    }
    auto ready = wait_ready(fd_.get(), POLLOUT, write_timeout_);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return fail(kTcpTimedOut, "write timed out");
  }
  return {};
}

Result<TcpStream::ReadToEnd> TcpStream::read_to_end(std::size_t limit, std::size_t chunk) {
  ReadToEnd result;
  // A chunk of 0 would give read_some an empty buffer and look like the end of the stream at once,
  // so it is replaced by 8192.
  std::string buffer(chunk == 0 ? 8192 : chunk, '\0');
  for (;;) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return result;
    result.bytes.append(buffer.data(), *n);
    // Exactly limit bytes are still within the limit. The last chunk is kept whole: with a limit
    // of 10 and a chunk of 8, two full reads return 16 bytes with exceeded set.
    if (result.bytes.size() > limit) {
      result.exceeded = true;
      return result;
    }
  }
}

void TcpStream::shutdown_write() {
  if (fd_) ::shutdown(fd_.get(), SHUT_WR);
}

void shutdown_stream(int fd) { ::shutdown(fd, SHUT_RDWR); }

std::uint16_t TcpStream::local_port() const { return fd_ ? bound_port(fd_.get()) : 0; }

Result<TcpListener> TcpListener::listen(Ipv4Address address, std::uint16_t port, int backlog) {
  if (!address.is_loopback()) {
    return fail(kTcpAddressNotLoopback, address.to_string() + " is not a loopback address");
  }
  // Non-blocking, so that accept4 returns EAGAIN when nobody is waiting and accept_from can apply
  // its time-out.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(kTcpListenFailed, errno_text(errno));
  int one = 1;
  // Set on every listener: the connections it accepts inherit it, so their
  // TIME_WAIT remains do not keep a later listener from the same fixed port.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = to_sockaddr(address, port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(kTcpListenFailed, errno_text(errno));
  }
  if (::listen(fd.get(), backlog) != 0) return fail(kTcpListenFailed, errno_text(errno));
  TcpListener listener;
  // Asked after the bind, because for port 0 the kernel picks the number only then.
  listener.port_ = bound_port(fd.get());
  listener.fd_ = std::move(fd);
  return listener;
}

Result<std::optional<TcpStream>> TcpListener::accept(milliseconds timeout) {
  auto accepted = accept_from(timeout);
  if (!accepted) return std::unexpected(accepted.error());
  if (!accepted->has_value()) return std::optional<TcpStream>{};
  return std::optional<TcpStream>(std::move((*accepted)->stream));
}

Result<std::optional<TcpListener::Accepted>> TcpListener::accept_from(milliseconds timeout) {
  if (!fd_) return fail(kTcpIoFailed, "listener is closed");
  // Unlike the stream time-outs, zero here means one attempt without waiting.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so the new stream
    // is blocking.
    int client = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (client >= 0) {
      Accepted accepted{.stream = TcpStream(UniqueFd(client)),
                        .peer = Ipv4Address{ntohl(sa.sin_addr.s_addr)},
                        .peer_port = ntohs(sa.sin_port)};
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::optional<Accepted>(std::move(accepted));
    }
    // ECONNABORTED means that the client gave up while queued; the listener itself still works, so
    // the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(kTcpIoFailed, errno_text(errno));
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) return std::optional<Accepted>{};
    pollfd p{fd_.get(), POLLIN, 0};
    // left was cut to whole milliseconds, so one is added: 4.6 ms becomes 4 and polls for 5.
    // Whatever poll reports, the loop tries accept4 again, since a waiting connection may be gone
    // by then.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (r < 0 && errno != EINTR) return fail(kTcpIoFailed, errno_text(errno));
  }
}

}  // namespace qv::platform
