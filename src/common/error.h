// Error values. Internal failures travel as `Error` (a code plus a detail for
// logs and messages) inside `std::expected`; they become a command's rejection
// payload only at the command boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qv {

struct Error {
  std::string code;    // upper-case words joined by underscores
  std::string detail;  // free text for logs or a message; never a secret
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string code, std::string detail = {}) {
  return std::unexpected<Error>(Error{std::move(code), std::move(detail)});
}

}  // namespace qv
