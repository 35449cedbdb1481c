// Taking JSON values apart without allocating, for code that must go on
// after a failed allocation.
#pragma once

#include "common/json.h"

namespace qv::common {

// Empties `value` (it is left an empty array or object, or as it was when it
// is neither) without allocating: the library's own destructor takes an
// array or object apart through a stack on the heap as large as it is, and
// an allocation that fails there, in a destructor, ends the process. Recurses
// as deep as the value nests (parse_strict bounds that by max_depth).
void take_apart(Json& value) noexcept;
void take_apart(OrderedJson& value) noexcept;

// Takes a value apart (take_apart) when it goes out of scope, however the
// scope is left, so that its end allocates nothing.
template <class BasicJson>
class TakenApartAtEnd {
 public:
  explicit TakenApartAtEnd(BasicJson& value) noexcept : value_(value) {}
  TakenApartAtEnd(const TakenApartAtEnd&) = delete;
  TakenApartAtEnd& operator=(const TakenApartAtEnd&) = delete;
  ~TakenApartAtEnd() { take_apart(value_); }

 private:
  BasicJson& value_;
};

}  // namespace qv::common
