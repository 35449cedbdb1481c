// Loopback ports for tests that run side by side.
#pragma once

#include <cstdint>

#include "platform/loopback_tcp.h"

namespace qv::test {

// A loopback port that was free a moment ago (the listener that found it is
// closed again).
inline std::uint16_t free_port() {
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  return listener->port();
}

}  // namespace qv::test
