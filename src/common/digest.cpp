/*
 * Computes SHA-256 digests and HMAC-SHA-256 through OpenSSL and compares byte strings. A failing
 * primitive aborts the process, so callers have no error to handle. The incremental object takes
 * updates, then one finish, and needs a reset before it is used again. The text overloads view the
 * same bytes as unsigned and forward to the span versions.
 */
#include "common/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "common/hex.h"

namespace qv::common {

namespace {

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// A failing digest primitive means a broken crypto library; nothing sensible
// can continue.
void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

// Owns the OpenSSL context and frees it on destruction. The flag enforces the call order, since a
// finalised context accepts no more data until it is initialised again.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) std::abort();
  // Does the first initialisation too, so a new object is ready for update.
  reset();
}

// Defaulted here, where State is complete and can be destroyed. A moved-from object has no state:
// assign to it or destroy it, but do not call update, finish or reset on it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_->finished) std::abort();
  require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) { update({bytes_of(bytes), bytes.size()}); }

Sha256Digest Sha256::finish() {
  if (state_->finished) std::abort();
  Sha256Digest digest;
  unsigned int length = 0;
  // Writes 32 bytes, which the digest type must hold; the reported length is fixed for SHA-256 and
  // is not used.
  require(EVP_DigestFinal_ex(state_->context, digest.data(), &length));
  state_->finished = true;
  return digest;
}

// Keeps the allocated context and drops whatever was hashed so far, so it also works in the middle
// of a message.
void Sha256::reset() {
  require(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
  state_->finished = false;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  unsigned int length = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr));
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256({bytes_of(bytes), bytes.size()}); }

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }
std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest digest;
  unsigned int length = 0;
  // HMAC() with a null key pointer misbehaves for empty keys; pass a valid pointer.
  static const std::uint8_t empty = 0;
  // HMAC reports failure by a null pointer, not by a status of 1, hence no require here. Its key
  // length is an int, so the key size must fit in one.
  if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
            data.empty() ? &empty : data.data(), data.size(), digest.data(), &length)) {
    std::abort();
  }
  return digest;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(std::span<const std::uint8_t>(bytes_of(key), key.size()),
                     std::span<const std::uint8_t>(bytes_of(data), data.size()));
}

// Different lengths return at once, so the timing depends on length but, for equal lengths, not on
// where the contents differ. Two empty inputs are equal and return before their possibly null
// pointers are used.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return constant_time_equal(std::span<const std::uint8_t>(bytes_of(a), a.size()),
                             std::span<const std::uint8_t>(bytes_of(b), b.size()));
}

}  // namespace qv::common
