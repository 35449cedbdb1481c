// Accepts of this test program that failed for want of a descriptor: the sign
// that a connection thread of the demo hub reached its accept pause. Counted
// by the accept every accept of the program passes through
// (synthetic_local_hub_bounds_test.cpp).
#pragma once

namespace qv::testing_http {

int accepts_out_of_descriptors();

}  // namespace qv::testing_http
