/*
 * Seals bytes with AES-256-GCM under a key kept in a file, and opens them again. `protect` and
 * `unprotect` both take a copy of the key from `key`, which loads or makes the file and caches the
 * result under a mutex. The cipher steps then run in a fixed order, associated data, text, final,
 * with one `ok` flag that skips the rest after a failure. `current_user_data_protection` supplies
 * one shared instance.
 */
#include "platform/data_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "common/hex.h"
#include "platform/known_folders.h"
#include "platform/random.h"

namespace qv::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kBlobVersion = 1;
// Twelve bytes is the length OpenSSL assumes for a GCM nonce, so no call sets it; another size
// would need one.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::unexpected<Error> protection_failed(std::string detail) {
  return fail(kDataProtectionFailed, std::move(detail));
}

std::unexpected<Error> key_unavailable(std::string detail) {
  return fail(kDataProtectionKeyUnavailable, std::move(detail));
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The cipher is given its input in pieces no larger than an int can count.
constexpr std::size_t kCipherChunk = 1 << 30;

}  // namespace

DataProtection::DataProtection(fs::path key_file, FileIo& io)
    : key_file_(std::move(key_file)), io_(io) {}

DataProtection::~DataProtection() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

// Answers from the cache, else from the file, else, with `create`, from a newly made file. The
// lock is held throughout, so threads sharing this object cannot make two keys. Only a success is
// cached; after an error the next call tries again. The caller gets a copy and has to wipe it.
Result<DataProtection::Key> DataProtection::key(bool create) {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  // Tells three outcomes apart: a key, an empty optional for a missing file, and an error for the
  // rest. Only a missing file may lead to a new key; replacing a damaged one would hide the
  // problem and leave older blobs without their key.
  auto read_key = [&]() -> Result<std::optional<Key>> {
    auto fd = io_.open_for_reading(key_file_, Links::refuse);
    if (!fd) {
      if (names_missing_entry(fd.error())) return std::optional<Key>();
      return key_unavailable(fd.error().code + ": " + fd.error().detail);
    }
    auto info = io_.descriptor_status(fd->get());
    if (!info || info->kind != FileKind::regular) return key_unavailable("not a regular file");
    auto bytes = read_at_most(io_, fd->get(), kKeyBytes);
    if (!bytes) return key_unavailable(bytes.error().detail);
    // `read_at_most` can return one byte beyond its limit, so a 40-byte file shows up as 33 bytes
    // and is refused like a short one.
    if (bytes->size() != kKeyBytes) {
      wipe(*bytes);
      return key_unavailable("not a key file");
    }
    Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    wipe(*bytes);
    return std::optional<Key>(key);
  };
  auto existing = read_key();
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) {
    if (!create) return key_unavailable("no key file");
    if (auto folder = create_private_folders(key_file_.parent_path()); !folder) {
      return key_unavailable(folder.error().detail);
    }
    Key fresh{};
    if (auto random = platform::fill_random(fresh); !random) {
      return key_unavailable(random.error().detail);
    }
    auto suffix = platform::random_hex(16);
    if (!suffix) return key_unavailable(suffix.error().detail);
    const fs::path temp = key_file_.parent_path() / (".qv-" + *suffix + ".tmp");
    // The key gets its final name only once it is written, flushed and closed, so no reader finds
    // half a key. The rename must not replace an existing file: that would leave blobs made under
    // another process's key unreadable.
    const auto written = [&]() -> Result<void> {
      auto fd = io_.create_new(temp, 0600);
      if (!fd) return std::unexpected(fd.error());
      const std::string_view bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size());
      if (auto ok = io_.write_all(fd->get(), bytes); !ok) return ok;
      if (auto ok = io_.flush(fd->get()); !ok) return ok;
      if (auto ok = io_.close(std::move(*fd)); !ok) return ok;
      return io_.rename_no_replace(temp, key_file_);
    }();
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (!written) {
      (void)io_.remove(temp);
      // Another process made the key first: that one is the user's key.
      if (written.error().code != kFileExists) return key_unavailable(written.error().detail);
    } else {
      (void)io_.flush_folder(key_file_.parent_path());
    }
    // Reads the file even after writing it, so a process that lost the race ends up with the
    // winner's key.
    existing = read_key();
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return key_unavailable("key file vanished");
  }
  key_ = **existing;
  OPENSSL_cleanse((*existing)->data(), (*existing)->size());
  return *key_;
}

Result<std::string> DataProtection::protect(std::string_view plain, std::string_view entropy) {
  auto key = this->key(true);
  if (!key) return std::unexpected(key.error());
  // Five bytes of text give 1 + 12 + 5 + 16 = 34 bytes: version at 0, nonce at 1 to 12, ciphertext
  // at 13 to 17, tag at 18 to 33.
  std::string blob(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  blob[0] = static_cast<char>(kBlobVersion);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  // Each blob needs a new nonce: GCM loses secrecy and authenticity when one repeats under the
  // same key.
  if (auto random = platform::fill_random(std::span<std::uint8_t>(out + 1, kNonceBytes)); !random) {
    OPENSSL_cleanse(key->data(), key->size());
    return protection_failed(random.error().detail);
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                                          out + 1) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  int length = 0;
  // A null output pointer marks the input as associated data, which must go in before the text.
  // Empty entropy skips the loop.
  for (std::size_t at = 0; ok && at < entropy.size(); at += kCipherChunk) {
    const auto piece = entropy.substr(at, kCipherChunk);
    ok = EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(piece),
                           static_cast<int>(piece.size())) == 1;
  }
  unsigned char* cipher = out + 1 + kNonceBytes;
  std::size_t produced = 0;
  for (std::size_t at = 0; ok && at < plain.size(); at += kCipherChunk) {
    const auto piece = plain.substr(at, kCipherChunk);
    ok = EVP_EncryptUpdate(context.get(), cipher + produced, &length, bytes_of(piece),
                           static_cast<int>(piece.size())) == 1;
    produced += static_cast<std::size_t>(length);
  }
  // GCM adds no bytes here, but the tag can be fetched only after this call.
  ok = ok && EVP_EncryptFinal_ex(context.get(), cipher + produced, &length) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                 cipher + plain.size()) == 1;
  if (!ok) return protection_failed("the cipher refused");
  return blob;
}

Result<std::string> DataProtection::unprotect(std::string_view blob, std::string_view entropy) {
  // The shortest blob is 29 bytes, that of an empty text; anything less would make the length
  // subtraction below wrap around.
  if (blob.size() < 1 + kNonceBytes + kTagBytes ||
      static_cast<std::uint8_t>(blob[0]) != kBlobVersion) {
    return protection_failed("not a protected blob");
  }
  auto key = this->key(false);
  if (!key) return std::unexpected(key.error());
  const auto* in = bytes_of(blob);
  const std::string_view cipher =
      blob.substr(1 + kNonceBytes, blob.size() - 1 - kNonceBytes - kTagBytes);
  std::string plain(cipher.size(), '\0');
  CipherContext context(EVP_CIPHER_CTX_new());
  bool ok = context &&
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), in + 1) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  int length = 0;
  for (std::size_t at = 0; ok && at < entropy.size(); at += kCipherChunk) {
    const auto piece = entropy.substr(at, kCipherChunk);
    ok = EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(piece),
                           static_cast<int>(piece.size())) == 1;
  }
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t produced = 0;
  for (std::size_t at = 0; ok && at < cipher.size(); at += kCipherChunk) {
    const auto piece = cipher.substr(at, kCipherChunk);
    ok = EVP_DecryptUpdate(context.get(), out + produced, &length, bytes_of(piece),
                           static_cast<int>(piece.size())) == 1;
    produced += static_cast<std::size_t>(length);
  }
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(in + blob.size() - kTagBytes, in + blob.size(), tag.begin());
  // The expected tag has to be set before the final call, which checks it. Until that call
  // succeeds the decrypted bytes are unverified, so a failure wipes them.
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  ok = ok && EVP_DecryptFinal_ex(context.get(), out + produced, &length) == 1;
  if (!ok) {
    wipe(plain);
    return protection_failed("the blob does not open with this key and entropy");
  }
  return plain;
}

Result<DataProtection*> current_user_data_protection() {
  static std::mutex mutex;
  static std::unique_ptr<DataProtection> protection;
  std::lock_guard lock(mutex);
  // The object is kept only once the folder is known, so a failure is retried at the next call.
  // The static pointer keeps ownership; callers must not delete the result.
  if (!protection) {
    auto folder = local_app_data_folder();
    if (!folder) return std::unexpected(folder.error());
    protection =
        std::make_unique<DataProtection>(*folder / kDataProtectionFolder / kDataProtectionKeyFile);
  }
  return protection.get();
}

void wipe(std::string& bytes) {
  // Clearing alone would set the length to zero and could leave the bytes in memory, so they are
  // overwritten first.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace qv::platform
