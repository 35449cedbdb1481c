/*
 * Proves an installer file by walking to it and reading it through held handles. The path text is
 * split into names, and each is opened through the handle of the folder above it, while the final
 * path the system reports is compared with the path built so far. The file is then hashed, its
 * signature checked and the file hashed again, all on the one handle that the caller receives.
 * Each hash pass ends with the identity re-check, which compares against the status and final path
 * recorded before the first pass, so those two fields must be filled before hashing starts.
 */
#include "install/windows_installer_trust.h"

#include "common/hex.h"
#include "common/text.h"
#include "install/install_plan.h"
#include "platform/authenticode.h"

namespace qv::install {
namespace {

using platform::FileKind;

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::size_t kChunkBytes = 65'536;
constexpr std::size_t kWidePathMaxUnits = 32'766;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Equal as CompareStringOrdinal with case ignored compares: by simple
// upper-case mapping, character by character.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  // When either text has no upper-case mapping the answer is false, even for two equal texts, so a
  // doubtful path is refused.
  const auto upper_a = common::unicode_simple_upper(a);
  const auto upper_b = common::unicode_simple_upper(b);
  return upper_a && upper_b && *upper_a == *upper_b;
}

// The names of the plain path after "X:\", or absent when the text breaks a
// rule of an installer path.
std::optional<std::vector<std::string_view>> installer_names(std::string_view path) {
  if (path.size() < 4 || !common::is_valid_utf8(path)) return std::nullopt;
  std::string_view plain = path.starts_with(kVerbatimPrefix) ? path.substr(4) : path;
  // Four bytes are the least that can hold "X:\" and a name of one character; a bare drive root is
  // therefore refused.
  if (plain.size() < 4 || !is_ascii_letter(plain[0]) || plain[1] != ':' || plain[2] != '\\') {
    return std::nullopt;
  }
  if (plain.find('/') != std::string_view::npos || plain.ends_with('\\')) return std::nullopt;
  // The limit applies to UTF-16 units without the verbatim prefix, so a long path of non-ASCII
  // names is not judged by its larger UTF-8 byte count.
  const auto units = common::utf16_length(plain);
  if (!units || *units > kWidePathMaxUnits) return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t start = 3;
  // The loop runs one step past the text so that the last name is closed too. For "C:\a\b.exe", 10
  // bytes long, the separator at 4 closes "a" and the end at 10 closes "b.exe", which starts at 5.
  for (std::size_t i = 3; i <= plain.size(); ++i) {
    if (i < plain.size() && plain[i] != '\\') continue;
    const auto name = plain.substr(start, i - start);
    // Empty and "." names would name another entry than the text: the final
    // path of what they open never equals it, so they are refused here.
    if (name.empty() || name == "." || name == ".." || !is_safe_relative_path(name)) {
      return std::nullopt;
    }
    names.push_back(name);
    start = i + 1;
  }
  return names;
}

// `built` holds the plain form of the path, without the verbatim prefix; a difference in letter
// case alone is accepted.
Result<void> check_final_path(const platform::DriveMap& drives, int fd, std::string_view built) {
  auto final_path = platform::final_windows_path(drives, fd);
  if (!final_path || !same_ignoring_case(*final_path, built)) {
    return fail(kInstallerPathUnsafe, "final path differs");
  }
  return {};
}

Result<void> hash_installer_file(platform::FileIo& io, const platform::DriveMap& drives,
                                 const VerifiedInstaller& installer, std::uint64_t expected_bytes,
                                 std::string_view expected_sha256) {
  // The recorded size settles the common mismatch before a single byte is read.
  if (installer.status.size != expected_bytes) return fail(kInstallerHashMismatch, "size");
  // The same handle is hashed twice, and a finished pass leaves its position at the end; without
  // this step the second pass would read nothing.
  if (auto moved = io.set_position(installer.file.get(), 0); !moved) {
    return fail(kInstallerFileUnavailable, moved.error().detail);
  }
  std::vector<char> buffer(kChunkBytes);
  common::Sha256 digest;
  std::uint64_t count = 0;
  for (;;) {
    auto got = io.read(installer.file.get(), buffer);
    if (!got) return fail(kInstallerFileUnavailable, got.error().detail);
    if (*got == 0) break;
    count += *got;
    // Stops as soon as the file yields more than was prepared, so a file that grows while it is
    // read cannot keep the loop going.
    if (count > expected_bytes) return fail(kInstallerHashMismatch, "longer than expected");
    digest.update(std::string_view(buffer.data(), *got));
  }
  if (count != expected_bytes || common::to_hex(digest.finish()) != expected_sha256) {
    return fail(kInstallerHashMismatch, "digest");
  }
  // The identity is compared after the last read, so a digest counts only if the handle still
  // shows the recorded file.
  return recheck_installer_identity(io, drives, installer);
}

}  // namespace

Result<VerifiedInstaller> verify_installer_trust(platform::FileIo& io,
                                                 const platform::DriveMap& drives,
                                                 const std::filesystem::path& trust_folder,
                                                 std::string_view installer_path,
                                                 std::uint64_t expected_bytes,
                                                 std::string_view expected_sha256,
                                                 std::string_view expected_signer_sha256) {
  // Digests must be 64 lower-case hex digits because they are compared as text with the output of
  // `to_hex`; an upper-case digest could never match.
  if (!common::is_lower_hex(expected_sha256, 64) ||
      !common::is_lower_hex(expected_signer_sha256, 64) || expected_bytes == 0) {
    return fail(kInstallerInputInvalid);
  }
  const auto names = installer_names(installer_path);
  if (!names) return fail(kInstallerPathUnsafe, "path text");
  const std::string_view plain =
      installer_path.starts_with(kVerbatimPrefix) ? installer_path.substr(4) : installer_path;

  VerifiedInstaller installer;
  auto root = platform::open_drive_root(drives, plain[0]);
  if (!root) return fail(kInstallerFileUnavailable, root.error().detail);
  std::string built(plain.substr(0, 3));
  if (root->kind != FileKind::folder) return fail(kInstallerPathUnsafe, "root is no folder");
  if (auto checked = check_final_path(drives, root->fd.get(), built); !checked) {
    return std::unexpected(checked.error());
  }
  platform::UniqueFd current = std::move(root->fd);
  for (std::size_t i = 0; i < names->size(); ++i) {
    const bool last = i + 1 == names->size();
    auto entry = platform::open_in_folder(current.get(), (*names)[i]);
    if (!entry) return fail(kInstallerFileUnavailable, entry.error().detail);
    // The root already ends in a separator and later folders do not: "C:\" becomes "C:\a", then
    // "C:\a\b.exe".
    if (built.back() != '\\') built += '\\';
    built += (*names)[i];
    // A regular file with a second hard link is refused, since it could also be reached under a
    // name this walk never checked.
    const bool kind_ok = last ? entry->kind == FileKind::regular && entry->links == 1
                              : entry->kind == FileKind::folder;
    if (!kind_ok) return fail(kInstallerPathUnsafe, "not what the path says");
    if (auto checked = check_final_path(drives, entry->fd.get(), built); !checked) {
      return std::unexpected(checked.error());
    }
    // The parent is handed over only after its entry was opened through it; from then on the
    // result keeps it open.
    installer.folders.push_back(std::move(current));
    current = std::move(entry->fd);
  }
  // `installer_names` returns at least one name or nothing, so the loop has run and `current` is
  // the file, not the root.
  installer.file = std::move(current);
  auto status = io.descriptor_status(installer.file.get());
  if (!status) return fail(kInstallerFileUnavailable, status.error().detail);
  installer.status = *status;
  auto final_path = platform::final_windows_path(drives, installer.file.get());
  if (!final_path) return fail(kInstallerPathUnsafe, final_path.error().detail);
  installer.final_path = *final_path;

  if (auto pass = hash_installer_file(io, drives, installer, expected_bytes, expected_sha256);
      !pass) {
    return std::unexpected(pass.error());
  }
  auto signer =
      platform::verify_authenticode(io, installer.file.get(), expected_bytes, trust_folder);
  if (!signer) {
    // A revocation state that could not be learned gets its own code; every other error of the
    // signature check counts as untrusted.
    const bool unknown = signer.error().code == platform::kAuthenticodeRevocationUnknown;
    return fail(unknown ? kInstallerSignatureUnavailable : kInstallerSignatureUntrusted,
                signer.error().detail);
  }
  if (common::to_hex(signer->certificate_sha256) != expected_signer_sha256) {
    return fail(kInstallerSignerMismatch);
  }
  // The signature check reads the file between the two passes, so a second matching digest ties
  // its verdict to the prepared bytes.
  if (auto pass = hash_installer_file(io, drives, installer, expected_bytes, expected_sha256);
      !pass) {
    return std::unexpected(pass.error());
  }
  return installer;
}

Result<void> recheck_installer_identity(platform::FileIo& io, const platform::DriveMap& drives,
                                        const VerifiedInstaller& installer) {
  auto status = io.descriptor_status(installer.file.get());
  if (!status) return fail(kInstallerFileUnavailable, status.error().detail);
  const auto& kept = installer.status;
  // Device and inode tell the recorded file from another of equal size, and the link count shows a
  // hard link added since.
  if (status->device != kept.device || status->inode != kept.inode ||
      status->kind != FileKind::regular || status->links != 1 || status->size != kept.size) {
    return fail(kInstallerFileChanged, "another file behind the handle");
  }
  auto final_path = platform::final_windows_path(drives, installer.file.get());
  if (!final_path) return fail(kInstallerPathUnsafe, final_path.error().detail);
  // Compared exactly, unlike the walk: both texts come from the same system query, so even a
  // rename that changes letter case shows up.
  if (*final_path != installer.final_path) return fail(kInstallerFileChanged, "moved");
  return {};
}

}  // namespace qv::install
