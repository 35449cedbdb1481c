// How long a test may wait on this machine now. A limit is what the awaited
// thing takes on an idle machine, with room to spare; on a loaded machine
// every process gets a smaller share of the processors, so the limit grows
// with the 1-minute load average per processor (never below the idle limit).
// The stand-in hub's and the web client's tests have the same rule in
// loadScale.mjs.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace qv::test {

// The load average per processor now, at least 1.
inline double load_factor() {
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1) return 1;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1.0, load[0] / processors);
}

// `idle` scaled by the machine's load now.
inline std::chrono::seconds scaled_limit(std::chrono::seconds idle) {
  return std::chrono::seconds(
      static_cast<long long>(std::ceil(static_cast<double>(idle.count()) * load_factor())));
}

// How a wait that gave up names the load it was scaled for.
inline std::string load_note() {
  double load[1] = {0};
  (void)::getloadavg(load, 1);
  char text[96];
  std::snprintf(text, sizeof text, "load average %.1f on %u processors", load[0],
                std::max(1u, std::thread::hardware_concurrency()));
  return text;
}

}  // namespace qv::test
