/*
 * Builds errors around a finished JSON payload, copying out its code before the payload is moved;
 * without a string `code` member the error's code stays empty.
 */
#include "common/error.h"

namespace qv {

std::unexpected<Error> fail_with_payload(ErrorPayload payload, std::string detail) {
  std::string code;
  if (payload.is_object()) {
    const auto it = payload.find("code");
    if (it != payload.end() && it->is_string()) code = it->get<std::string>();
  }
  return std::unexpected<Error>(Error{std::move(code), std::move(detail), std::move(payload)});
}

ErrorPayload code_only_payload(std::string_view code) {
  return ErrorPayload{{"code", std::string(code)}};
}

}  // namespace qv
