// Authenticode signatures of PE files, verified with OpenSSL: the certificate
// table found through the PE headers, the image digest (the file without its
// checksum, its certificate-table entry and the table itself) against the
// digest the signature carries, the PKCS#7 signature over it, exactly one
// signer whose certificate allows code signing, and that certificate's chain
// to the machine's code-signing trust folder with revocation lists for the
// whole chain.
//
// The trust folder (`code_signing_trust_folder`) holds PEM files of the
// trusted root certificates and of the revocation lists of their issuers;
// it stands for the Windows certificate stores the signature is checked
// against.
//
// Everything is read through an open descriptor, never by reopening a path.
// Functions are safe from any thread; one descriptor is used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "platform/file_io.h"
#include "platform/simulated_machine.h"

namespace qv::platform {

// The file is not signed in a form this verifier accepts, the signature does
// not match the file, or its signer is not trusted (detail says which).
inline constexpr const char* kAuthenticodeUntrusted = "AUTHENTICODE_UNTRUSTED";
// The signer's revocation status could not be established.
inline constexpr const char* kAuthenticodeRevocationUnknown = "AUTHENTICODE_REVOCATION_UNKNOWN";

inline constexpr std::size_t kSignerCertificateMaxBytes = 1'048'576;

// Where the PE headers put the fields the image digest leaves out, and the
// certificate table.
struct CertificateTable {
  std::uint64_t checksum_offset = 0;
  std::uint64_t directory_offset = 0;  // the table's entry in the data directories
  std::uint32_t offset = 0;            // the table in the file
  std::uint32_t size = 0;
};

// Reads the headers and the first certificate's header (revision 2.0, PKCS#7
// signed data) of a file of `file_size` bytes. Error: `kAuthenticodeUntrusted`
// (any read that fails or would end beyond `file_size` included).
Result<CertificateTable> read_certificate_table(FileIo& io, int fd, std::uint64_t file_size);

// The signer's certificate (DER) and its SHA-256, once the signature is proven
// and trusted. Errors: `kAuthenticodeUntrusted`, `kAuthenticodeRevocationUnknown`.
struct AuthenticodeSigner {
  std::vector<std::uint8_t> certificate;
  common::Sha256Digest certificate_sha256{};
};
Result<AuthenticodeSigner> verify_authenticode(FileIo& io, int fd, std::uint64_t file_size,
                                               const std::filesystem::path& trust_folder);

// The machine's code-signing trust folder: "CodeSigningTrust" in its System32
// folder.
std::filesystem::path code_signing_trust_folder(const SimulatedMachine& machine);

}  // namespace qv::platform
