// The proof that the installer a plan names may run: an ordinary local file
// reached through a canonical path, of exactly the prepared size and SHA-256,
// with a trusted Authenticode signature of exactly one signer whose
// certificate has the prepared SHA-256. The proof hands back the file and
// every folder above it held open, and a re-check tells just before the
// installer starts that the file behind the handle is still the same file.
//
// It reads the file and the trust folder; it writes nothing and has no
// user-facing text. Safe from any thread; one `VerifiedInstaller` is used by
// one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_io.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr const char* kInstallerInputInvalid = "WINDOWS_INSTALLER_INPUT_INVALID";
inline constexpr const char* kInstallerPathUnsafe = "WINDOWS_INSTALLER_PATH_UNSAFE";
inline constexpr const char* kInstallerFileUnavailable = "WINDOWS_INSTALLER_FILE_UNAVAILABLE";
inline constexpr const char* kInstallerFileChanged = "WINDOWS_INSTALLER_FILE_CHANGED";
inline constexpr const char* kInstallerHashMismatch = "WINDOWS_INSTALLER_HASH_MISMATCH";
inline constexpr const char* kInstallerSignatureUnavailable =
    "WINDOWS_INSTALLER_SIGNATURE_UNAVAILABLE";
inline constexpr const char* kInstallerSignatureUntrusted = "WINDOWS_INSTALLER_SIGNATURE_UNTRUSTED";
inline constexpr const char* kInstallerSignerMismatch = "WINDOWS_INSTALLER_SIGNER_MISMATCH";

// The installer held open: every folder from the drive's root down to its
// own, then the file; its final path and what the system said of it right
// after its path was proven.
struct VerifiedInstaller {
  std::vector<platform::UniqueFd> folders;
  std::string final_path;
  platform::UniqueFd file;
  platform::FileStatus status;
};

// Errors: the eight codes above.
Result<VerifiedInstaller> verify_installer_trust(platform::FileIo& io,
                                                 const platform::DriveMap& drives,
                                                 const std::filesystem::path& trust_folder,
                                                 std::string_view installer_path,
                                                 std::uint64_t expected_bytes,
                                                 std::string_view expected_sha256,
                                                 std::string_view expected_signer_sha256);

// The held handle still shows the same single-name plain file of the same
// size at the same final path. Errors: `kInstallerFileUnavailable`,
// `kInstallerFileChanged`, `kInstallerPathUnsafe`.
Result<void> recheck_installer_identity(platform::FileIo& io, const platform::DriveMap& drives,
                                        const VerifiedInstaller& installer);

}  // namespace qv::install
