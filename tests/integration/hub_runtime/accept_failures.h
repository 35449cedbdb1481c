// Accepts of this test program that failed for want of a descriptor: the sign
// that a connection thread of the demo hub reached its accept pause. Counted
// by the accept every accept of the program passes through
// (synthetic_local_hub_bounds_test.cpp). The same accept, and the close every
// close of the program passes through, count the connections accepted on a
// port that are open: exactly, not sampled from the outside.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::testing_http {

int accepts_out_of_descriptors();

// Connections accepted on `port` and not closed yet, and the most there were
// at once since the last reset_most_accepted(port).
std::size_t accepted_open(std::uint16_t port);
std::size_t most_accepted_open(std::uint16_t port);
void reset_most_accepted(std::uint16_t port);

}  // namespace qv::testing_http
