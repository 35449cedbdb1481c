// Loopback ports for tests that run side by side.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::test {

// A loopback port that was free a moment ago, for a program that binds it later.
// It is taken below the kernel's ephemeral range (32768 and up), so neither a
// bind to port 0 nor the source port of an outgoing connection elsewhere in a
// parallel run can take it in between; the pick is random per process and call,
// so two tests rarely even try the same one. 0 when none of the tries was free.
inline std::uint16_t free_port() {
  static std::atomic<unsigned> calls{0};
  std::minstd_rand pick(
      static_cast<unsigned>(::getpid()) * 2654435761u + calls++ +
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  constexpr std::uint16_t kFirst = 20000;
  constexpr std::uint16_t kCount = 12000;
  for (int attempt = 0; attempt < 256; ++attempt) {
    const auto port = static_cast<std::uint16_t>(kFirst + pick() % kCount);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// A port of `role` that another process took before the program bound it,
// and what showed it (the program's bind error, another listener there).
struct PortTaken {
  std::string role;
  std::uint16_t port = 0;
  std::string evidence;

  std::string text() const {
    return "the " + role + " port " + std::to_string(port) +
           " was taken before the program bound it: " + evidence;
  }
};

namespace detail {

// The places (in the order on_free_ports picks them) whose next pick a test
// takes itself (take_next_pick).
struct Takings {
  std::mutex mutex;
  std::vector<std::size_t> places;
};
inline Takings& takings() {
  static Takings takings;
  return takings;
}

// A listener of this process on 127.0.0.1:`port`, closed at the end of its scope.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
      close();
    }
  }
  PortHolder(PortHolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  PortHolder& operator=(PortHolder&&) = delete;
  ~PortHolder() { close(); }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace detail

// Test seam: in the next on_free_ports, the port picked at `place` (0: the
// first) is listened on by this process before the start runs, until that
// attempt has ended: what another process does that takes it between the pick
// and the program's bind.
inline void take_next_pick(std::size_t place) {
  std::lock_guard lock(detail::takings().mutex);
  detail::takings().places.push_back(place);
}

// What a start of on_free_ports gives when it went through.
template <class Start>
using StartedValue =
    typename std::invoke_result_t<Start&, const std::vector<std::uint16_t>&>::value_type;

// Starts something on `count` free ports: `start(ports)` returns its value, or
// PortTaken when a port was taken (having ended what it started); it is then
// called again on new ports, at most `attempts` times in all. The value, or a
// text naming every taken port.
template <class Start>
std::expected<StartedValue<Start>, std::string> on_free_ports(std::size_t count, Start&& start,
                                                              int attempts = 5) {
  std::string taken;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) {
      const std::uint16_t port = free_port();
      if (port == 0) return std::unexpected("no free loopback port");
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    std::vector<detail::PortHolder> holders;
    {
      std::lock_guard lock(detail::takings().mutex);
      auto& places = detail::takings().places;
      for (std::size_t place = 0; place < count; ++place) {
        if (auto found = std::find(places.begin(), places.end(), place); found != places.end()) {
          places.erase(found);
          holders.emplace_back(ports[place]);
        }
      }
    }
    auto started = start(std::as_const(ports));
    if (started) return std::move(*started);
    taken += "\nattempt " + std::to_string(attempt) + ": " + started.error().text();
  }
  return std::unexpected("no start on free ports in " + std::to_string(attempts) +
                         " attempts, each found a port taken:" + taken);
}

}  // namespace qv::test
