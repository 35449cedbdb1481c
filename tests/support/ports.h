// Loopback ports for tests that run side by side.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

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

}  // namespace qv::test
