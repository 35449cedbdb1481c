/*
 * Draws bytes from the kernel: fill_random loops until the span is full, random_bytes sizes a
 * vector for it, and random_hex encodes that vector, with errors passed up unchanged.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/hex.h"

namespace qv::platform {

Result<> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(kRandomUnavailable, std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked, so the next round requests the rest.
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(filled.error());
  return bytes;
}

Result<std::string> random_hex(std::size_t byte_count) {
  auto bytes = random_bytes(byte_count);
  if (!bytes) return std::unexpected(bytes.error());
  return common::to_hex(*bytes);
}

}  // namespace qv::platform
