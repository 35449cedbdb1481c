/*
 * Finds the installer's files below the resource folder and decides whether the bundled package
 * may be used. Paths are built first without a disk access; check_resource_apk then tests that the
 * files exist, parses the manifest, applies the contract, and compares size and digest with the
 * real package. Cheap tests come before the hashing of the whole file, and the first refusal ends
 * the check. The manifest handed back has both digests in upper case, so later code can compare
 * them as plain text.
 */
#include "android/android_package.h"

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "config/app_config.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "platform/file_io.h"

namespace qv::android {
namespace fs = std::filesystem;
namespace {

// Wraps code and message in the command error payload, so a refusal can be returned from a
// function with any Result type.
std::unexpected<Error> refuse(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_wire::command_error_payload(code, message));
}

constexpr std::string_view kPackageOrManifestMissing =
    "번들 Android APK 또는 manifest를 찾지 못했습니다.";
constexpr std::string_view kPackageMissing = "번들 Android APK를 찾지 못했습니다.";
constexpr std::string_view kPackageUnreadable = "번들 Android APK를 읽지 못했습니다.";

// "Exists": names a file or a folder; unreadable information counts as missing.
bool names_something(platform::FileIo& io, const fs::path& path) {
  return io.status(path, platform::Links::follow).has_value();
}

// Reads a file of at most `limit` bytes; nothing when it cannot be read or is larger.
std::optional<std::string> read_small_file(platform::FileIo& io, const fs::path& path,
                                           std::size_t limit) {
  auto fd = io.open_for_reading(path, platform::Links::follow);
  if (!fd) return std::nullopt;
  auto text = platform::read_at_most(io, fd->get(), limit);
  // A text of exactly `limit` bytes passes; anything longer is refused, never cut short and
  // parsed.
  if (!text || text->size() > limit) return std::nullopt;
  return std::move(*text);
}

// The pointer refers into `object` and is valid only while that value lives unchanged. Null covers
// both a missing member and one of another type.
const std::string* text_of(const common::Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The optional keeps a missing or non-boolean member apart from a stated false, which matters
// because both flags of the manifest are required.
std::optional<bool> boolean_of(const common::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::uint64_t> whole_number_of(const common::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return common::unsigned_integer_form(*it);
}

}  // namespace

Result<AndroidUsbResources> locate_android_resources(
    const std::optional<fs::path>& resource_folder) {
  if (!resource_folder) {
    return refuse(ANDROID_USB_RESOURCE_UNAVAILABLE, "설치 리소스를 찾지 못했습니다.");
  }
  // A reference into the caller's optional, used only until the paths are joined.
  const fs::path& root = *resource_folder;
  const fs::path package = root / "paired-hub" / "server" / "android-package";
  return AndroidUsbResources{
      .adb = root / "android-installer" / "platform-tools" / "adb.exe",
      .apk = package / "app.apk",
      .manifest = package / "manifest.json",
  };
}

// The length is tested after trimming, so a digest followed by a line break still passes. "ab"
// followed by 62 zeros becomes "AB" and the same zeros, while 63 or 65 characters, or a "g" among
// them, give nothing.
std::optional<std::string> normalize_sha256_hex(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.size() != 64) return std::nullopt;
  std::optional<std::string> digest(std::in_place, trimmed);
  for (char& c : *digest) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return digest;
}

// The comparison is exact and case-sensitive, and an empty list gives false.
bool has_arm64_abi(const std::vector<std::string>& abi) {
  for (const auto& name : abi) {
    if (name == "arm64-v8a") return true;
  }
  return false;
}

// Works in two stages: all members are looked up and checked for type, then copied into the
// record. The looked-up texts are pointers into `document`, so the copies must be made before it
// goes out of scope. Values are not judged here: a versionCode of 0 or an odd file name still
// parses, and check_resource_apk refuses it.
std::optional<AndroidPackageManifest> parse_android_manifest(std::string_view text) {
  auto document = common::parse_strict(text, {.max_bytes = kManifestMaxBytes});
  if (!document || !document->is_object()) return std::nullopt;
  const common::Json& object = *document;
  AndroidPackageManifest manifest;
  const std::string* package_id = text_of(object, "packageId");
  const std::string* version_name = text_of(object, "versionName");
  const std::string* sha256 = text_of(object, "sha256");
  const std::string* signer = text_of(object, "signerSha256");
  const std::string* file_name = text_of(object, "fileName");
  const auto version_code = whole_number_of(object, "versionCode");
  const auto bytes = whole_number_of(object, "bytes");
  const auto synthetic = boolean_of(object, "syntheticDataOnly");
  const auto real_data = boolean_of(object, "realCustomerDataAllowed");
  auto abi = object.find("abi");
  if (!package_id || !version_name || !sha256 || !signer || !file_name || !version_code || !bytes ||
      !synthetic || !real_data || abi == object.end() || !abi->is_array()) {
    return std::nullopt;
  }
  // One entry that is not text refuses the whole manifest. An empty array parses, but
  // has_arm64_abi then fails the contract.
  for (const auto& name : *abi) {
    if (!name.is_string()) return std::nullopt;
    manifest.abi.push_back(name.get<std::string>());
  }
  manifest.package_id = *package_id;
  manifest.version_name = *version_name;
  manifest.version_code = *version_code;
  manifest.bytes = *bytes;
  manifest.sha256 = *sha256;
  manifest.signer_sha256 = *signer;
  manifest.file_name = *file_name;
  manifest.synthetic_data_only = *synthetic;
  manifest.real_customer_data_allowed = *real_data;
  return manifest;
}

// Reads until the end of the file through one reused buffer, so memory use does not grow with the
// package. The digits come out in upper case, the same form normalize_sha256_hex produces, which
// lets check_resource_apk compare the two directly.
Result<std::string> apk_sha256_hex(const fs::path& file, platform::FileIo& io) {
  auto fd = io.open_for_reading(file, platform::Links::follow);
  if (!fd) return refuse(ANDROID_USB_PACKAGE_INVALID, kPackageUnreadable);
  common::Sha256 digest;
  std::vector<char> buffer(kPackageReadChunk);
  for (;;) {
    auto got = io.read(fd->get(), buffer);
    if (!got) return refuse(ANDROID_USB_PACKAGE_INVALID, kPackageUnreadable);
    // A read of zero bytes marks the end; an empty file therefore gets the digest of no data and
    // is not an error.
    if (*got == 0) break;
    // Only the first *got bytes are fresh. A short read leaves data of the previous chunk behind
    // them, and hashing the full buffer would spoil the digest.
    digest.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
  }
  return common::to_upper_hex(digest.finish());
}

// The order of the steps decides which code the user sees: a missing adb is reported before a
// missing package, and a malformed manifest before a package that does not match it.
Result<AndroidPackageManifest> check_resource_apk(const AndroidUsbResources& resources,
                                                  platform::FileIo& io) {
  if (!names_something(io, resources.adb))
    return refuse(ANDROID_USB_ADB_MISSING, "번들 ADB를 찾지 못했습니다.");
  if (!names_something(io, resources.manifest) || !names_something(io, resources.apk)) {
    return refuse(ANDROID_USB_PACKAGE_MISSING, kPackageOrManifestMissing);
  }
  auto text = read_small_file(io, resources.manifest, kManifestMaxBytes);
  // An unreadable, oversized or badly encoded manifest gives the same refusal, before the parser
  // sees the text.
  if (!text || !common::is_valid_utf8(*text)) {
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest를 읽지 못했습니다.");
  }
  auto manifest = parse_android_manifest(*text);
  if (!manifest)
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest 형식이 올바르지 않습니다.");
  // The package must carry the demo application's identifier with ".debug" appended; the bare
  // identifier is refused.
  std::string expected_id(config::kDemoApplicationIdentifier);
  expected_id += ".debug";
  // All conditions must hold together. Refusing version code 0 also serves install_android_update,
  // where 0 stands for an installed version that could not be read.
  if (manifest->file_name != "app.apk" || !manifest->synthetic_data_only ||
      manifest->real_customer_data_allowed || manifest->package_id != expected_id ||
      manifest->version_code == 0 || !has_arm64_abi(manifest->abi)) {
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest 계약이 올바르지 않습니다.");
  }
  auto sha256 = normalize_sha256_hex(manifest->sha256);
  if (!sha256) {
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest의 SHA-256 형식이 올바르지 않습니다.");
  }
  // The normalized text replaces the manifest's own, so a lower-case digest can equal the
  // upper-case one computed below.
  manifest->sha256 = std::move(*sha256);
  auto signer = normalize_sha256_hex(manifest->signer_sha256);
  if (!signer) {
    return refuse(ANDROID_USB_PACKAGE_INVALID,
                  "APK manifest의 signer SHA-256 형식이 올바르지 않습니다.");
  }
  manifest->signer_sha256 = std::move(*signer);
  // The existence test above accepts a folder too; this one demands a regular file and supplies
  // the size for the next comparison.
  const auto apk = io.status(resources.apk, platform::Links::follow);
  if (!apk || apk->kind != platform::FileKind::regular) {
    return refuse(ANDROID_USB_PACKAGE_MISSING, kPackageMissing);
  }
  // A differing size already proves a mismatch, so the package need not be read. An equal size
  // proves nothing yet, hence the digest.
  if (apk->size != manifest->bytes) {
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest의 파일 크기가 실제 APK와 다릅니다.");
  }
  auto actual = apk_sha256_hex(resources.apk, io);
  // apk_sha256_hex has already formed the refusal, so it is passed on as it is.
  if (!actual) return std::unexpected(actual.error());
  if (*actual != manifest->sha256) {
    return refuse(ANDROID_USB_PACKAGE_INVALID, "APK manifest의 SHA-256이 실제 APK와 다릅니다.");
  }
  return std::move(*manifest);
}

}  // namespace qv::android
