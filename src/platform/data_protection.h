// Data protection for the current user: the program's stand-in for the
// Windows data protection API in its current-user scope.
//
// A blob is made with AES-256-GCM under one random 256-bit key per user. The
// key lives in a key file that only the user can read (created 0600 in an
// owner-only folder of the user's local data folder) and is made on the first
// protect; a blob therefore opens only for the same user on the same machine.
// The caller's entropy is bound in as associated data, so a blob opens only
// with the entropy it was made with. Blob layout: one version byte (1), the
// 12-byte nonce, the ciphertext, the 16-byte tag.
//
// Safe to call from any thread; the key is read once and kept in memory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_io.h"

namespace qv::platform {

// Codes: the key file cannot be made or read, or is not a key file
// (`detail` says which); the cipher refused (a blob of another user or
// entropy, damaged or truncated data).
inline constexpr const char* kDataProtectionKeyUnavailable = "DATA_PROTECTION_KEY_UNAVAILABLE";
inline constexpr const char* kDataProtectionFailed = "DATA_PROTECTION_FAILED";

// The key file below the user's local data folder.
inline constexpr std::string_view kDataProtectionFolder = "qv-data-protection";
inline constexpr std::string_view kDataProtectionKeyFile = "current-user.key";

class DataProtection {
 public:
  // `key_file`: where the user's key is kept. Its folder is created
  // owner-only when missing.
  explicit DataProtection(std::filesystem::path key_file, FileIo& io = system_file_io());
  ~DataProtection();
  DataProtection(const DataProtection&) = delete;
  DataProtection& operator=(const DataProtection&) = delete;

  // The blob of `plain` bound to `entropy`. Creates the key file when there
  // is none. Errors: `kDataProtectionKeyUnavailable`, `kDataProtectionFailed`.
  Result<std::string> protect(std::string_view plain, std::string_view entropy);

  // The plain bytes of a blob made by `protect` with the same key and
  // entropy. Never creates a key: without a key file nothing opens. Errors:
  // `kDataProtectionKeyUnavailable`, `kDataProtectionFailed`.
  Result<std::string> unprotect(std::string_view blob, std::string_view entropy);

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  using Key = std::array<std::uint8_t, 32>;
  Result<Key> key(bool create);

  std::filesystem::path key_file_;
  FileIo& io_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

// The current user's protection: the key file `kDataProtectionKeyFile` in
// `kDataProtectionFolder` of the local data folder as it is when first asked.
// Error: `kKnownFolderUnavailable` when there is no local data folder.
Result<DataProtection*> current_user_data_protection();

// Overwrites a buffer that held secret or personal bytes with zero bytes
// (a write the compiler keeps) and empties it.
void wipe(std::string& bytes);

}  // namespace qv::platform
