// Waiting in a test for a condition that other threads or processes bring
// about: the wait ends as soon as the condition holds, and gives up after a
// limit that scales with the machine's load (load_scale.h).
#pragma once

#include <chrono>
#include <thread>

#include "support/load_scale.h"

namespace qv::test {

// True once `done()` holds; false when it still does not after `idle`
// scaled by the load. `done` is checked every few milliseconds.
template <class Done>
bool eventually(Done done, std::chrono::seconds idle = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + scaled_limit(idle);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qv::test
