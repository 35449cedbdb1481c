// Error values. Internal failures travel as `Error` (a code plus a detail for
// logs and messages) inside `std::expected`; they become a command's rejection
// payload (`ErrorPayload`) only at the command boundary.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// The JSON object that rejects a command. Built at run time, so its keys are
// written in byte order (nlohmann::json keeps keys sorted).
using ErrorPayload = nlohmann::json;

struct Error {
  std::string code;    // upper-case words joined by underscores
  std::string detail;  // free text for logs or a message; never a secret
  // When set, the rejection exactly as it must reach the web client (a peer's
  // error value that passes through unchanged); `code` then mirrors its code.
  std::optional<ErrorPayload> payload;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string code, std::string detail = {}) {
  return std::unexpected<Error>(Error{std::move(code), std::move(detail), std::nullopt});
}

// An error that carries a finished payload; its code is the payload's `code`
// member when that is a string.
std::unexpected<Error> fail_with_payload(ErrorPayload payload, std::string detail = {});

// {"code": code}: the rejection of the families that answer the code alone.
ErrorPayload code_only_payload(std::string_view code);

// The rejection for `error` at the command boundary: its carried payload, or
// what the family's builder makes of its code and detail.
template <class Builder>
ErrorPayload to_payload(const Error& error, Builder&& build) {
  if (error.payload) return *error.payload;
  return std::forward<Builder>(build)(error);
}

}  // namespace qv
