// SHA-256 and HMAC-SHA256 (OpenSSL EVP), and a constant-time comparison.
// Digests travel as lower-case hexadecimal (`sha256_hex`).
// Objects are not shared between threads; the free functions are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qv::common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. `finish` ends the digest; the object may then be
// `reset` and reused. Feeding after finish without reset aborts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Lower-case hex of the SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// Equal length and equal bytes; the time taken does not depend on where the
// bytes differ (it does depend on the lengths).
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qv::common
