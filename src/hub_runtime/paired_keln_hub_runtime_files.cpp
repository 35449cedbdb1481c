// Prepares the files a hub launch names; see paired_keln_hub_runtime_files.h.
// Every refusal is HUB_PREPARATION_FAILED with a Korean text.
#include "hub_runtime/paired_keln_hub_runtime_files.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "hub_runtime/paired_keln_hub_runtime_internal.h"
#include "platform/durable_write.h"
#include "platform/file_io.h"
#include "platform/random.h"

namespace qv::hub_runtime {

namespace {

namespace fs = std::filesystem;

// Checks the installed hub files, then creates or reuses the data folders, pepper, key and
// certificate of a hub launch and returns their paths. prepare_hub_runtime_files runs the steps in
// a fixed order, and the first refusal ends the run. Low-level helpers return bare error text, and
// the step functions put a user-facing sentence before it through refuse. The key step hands its
// key to the certificate step, which compares or signs with it, so the key must come first. No
// state is kept between calls: each run decides from what it finds on disk.
constexpr std::string_view kResourceMissingText =
    "설치 파일에서 Keln 연결 도우미를 찾지 못했습니다. 앱을 다시 설치해 주세요: ";
constexpr std::string_view kFolderText = "연결 도우미 폴더를 만들지 못했습니다: ";
constexpr std::string_view kPepperMetadataText = "연결 보안 파일을 확인하지 못했습니다: ";
constexpr std::string_view kPepperTooShortText =
    "기존 연결 보안 파일이 손상되어 자동으로 덮어쓰지 않았습니다.";
constexpr std::string_view kPepperWriteText = "연결 보안 파일을 저장하지 못했습니다: ";
constexpr std::string_view kCertificateWithoutKeyText =
    "고정 연결 개인키 없이 인증서만 남아 있어 자동으로 덮어쓰지 않았습니다.";
constexpr std::string_view kKeyReadText = "고정 연결 개인키를 읽지 못했습니다: ";
constexpr std::string_view kKeyDamagedText =
    "고정 연결 개인키가 손상되었습니다. 자동으로 덮어쓰지 않았습니다: ";
constexpr std::string_view kKeyGenerationText = "고정 연결 인증서 키를 만들지 못했습니다: ";
constexpr std::string_view kKeyWriteText = "고정 연결 개인키를 저장하지 못했습니다: ";
constexpr std::string_view kCertificateMetadataText = "연결 인증서 날짜를 확인하지 못했습니다: ";
constexpr std::string_view kCertificateGenerationText = "연결 인증서를 만들지 못했습니다: ";
constexpr std::string_view kCertificateWriteText = "연결 인증서를 저장하지 못했습니다: ";

constexpr std::string_view kStoreStartScript = "start-paired-synthetic-hub.mjs";
constexpr std::string_view kHeadquartersStartScript = "start-headquarters-desktop.mjs";
constexpr std::string_view kRuntimeManifest = "runtime-manifest.json";
constexpr std::string_view kKeyFileName = "paired-hub-stable-key.pem";
// Lives at namespace scope because the preparation builds a one-element span from its address, and
// that span must not outlive the array.
constexpr HubHost kLoopbackHost{127, 0, 0, 1};

// Certificate validity, fixed so that the hub's clients never see it expire
// and clock errors on the shop's PCs never make it "not yet valid".
constexpr const char* kNotBefore = "19750101000000Z";
// Written with a four-digit year because the two-digit UTCTime form ends in 2049;
// ASN1_TIME_set_string_X509 picks the right encoding for each of the two dates.
constexpr const char* kNotAfter = "40960101000000Z";

// Only the user may enter the hub's folders; the durable writes make every
// file 0600.
constexpr mode_t kFolderMode = 0700;

// A stored key or certificate PEM is a few hundred bytes; anything far larger
// is not one and is not read into memory.
constexpr std::size_t kPemReadCap = 1 << 20;

// Joins the two parts without a separator, so a text that takes a detail has to end in ": "
// itself. Texts used alone end as full sentences.
std::unexpected<Error> refuse(std::string_view text, std::string_view detail = {}) {
  std::string message(text);
  message += detail;
  return fail(std::string(kHubPreparationFailed), std::move(message));
}

// ---- File system ----------------------------------------------------------

struct Entry {
  // Starts as kMissing, so a default-made Entry means that nothing is at the path.
  enum Kind { kMissing, kRegular, kDirectory, kLink, kOther } kind = kMissing;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Looks at `path` itself, never at what a link there points to. Failures are
// the system's error text.
std::expected<Entry, std::string> look_at(const fs::path& path) {
  auto status = platform::system_file_io().status(path, platform::Links::refuse);
  if (!status) {
    // Absence is an ordinary answer here, because callers create what is missing. Other errors
    // stay failures, so an unreadable path is not mistaken for an empty one.
    if (status.error().code == platform::kFileNotFound) return Entry{};
    return std::unexpected(status.error().detail);
  }
  Entry entry;
  switch (status->kind) {
    case platform::FileKind::regular:
      entry.kind = Entry::kRegular;
      break;
    case platform::FileKind::folder:
      entry.kind = Entry::kDirectory;
      break;
    case platform::FileKind::reparse_point:
      entry.kind = Entry::kLink;
      break;
    case platform::FileKind::other:
      entry.kind = Entry::kOther;
      break;
  }
  entry.size = status->size;
  entry.modified = status->modified;
  return entry;
}

// Creates `path` and its missing parents (mode 0700); existing folders are
// fine. Links are followed above the hub data folder, which may legitimately
// live behind one, but never for the folders the hub's files go into.
std::expected<void, std::string> make_folder(const fs::path& path, bool refuse_link) {
  auto entry = look_at(path);
  if (!entry) return std::unexpected(entry.error());
  switch (entry->kind) {
    case Entry::kDirectory:
      return {};
    case Entry::kLink: {
      // ELOOP is the error POSIX systems give for a refused link, so the user sees a familiar
      // system message.
      if (refuse_link) return std::unexpected(system_text(ELOOP));
      // Asks again, this time through the link, and accepts it only when a folder is at its end. A
      // link whose target cannot be looked up is an error, and nothing is created behind it.
      auto target = platform::system_file_io().status(path, platform::Links::follow);
      if (!target) return std::unexpected(target.error().detail);
      if (target->kind == platform::FileKind::folder) return {};
      return std::unexpected(system_text(ENOTDIR));
    }
    case Entry::kMissing:
      break;
    default:
      return std::unexpected(system_text(ENOTDIR));
  }
  // Recurses until an existing folder is found. With only /a present, /a/b/c first makes /a/b and
  // then itself. The comparison with the parent stops at a root, whose parent is itself, and the
  // first test stops at a bare relative name. Parents are made with refuse_link off.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto made = make_folder(path.parent_path(), false); !made) return made;
  }
  auto created = platform::system_file_io().create_folder(path, kFolderMode);
  if (created) return {};
  if (created.error().code != platform::kFileExists) {
    return std::unexpected(created.error().detail);
  }
  {
    // Lost a race with another creator: accept it only if it is a folder.
    auto again = look_at(path);
    if (!again) return std::unexpected(again.error());
    // Stricter than the first look: a link that appeared in the meantime is refused even when
    // refuse_link is false.
    if (again->kind != Entry::kDirectory) return std::unexpected(system_text(ENOTDIR));
  }
  return {};
}

// Reads a key or certificate PEM; the caller has made sure no link is there.
std::expected<std::string, std::string> read_pem_file(const fs::path& path) {
  auto content = platform::read_file_limited(path, kPemReadCap);
  if (content) return std::move(*content);
  // Not-found and too-large are turned into the matching errno texts, so they read like the other
  // system messages; other failures keep their own detail.
  const std::string& code = content.error().code;
  if (code == platform::kFileNotFound) return std::unexpected(system_text(ENOENT));
  if (code == platform::kFileTooLarge) return std::unexpected(system_text(EFBIG));
  return std::unexpected(content.error().detail);
}

// Writes through a temporary file (created 0600), flushed and renamed over
// `path`: after a crash `path` holds its old content or all of the new one.
std::expected<void, std::string> write_durably(const fs::path& path, std::string_view content,
                                               const HubFilesServices& services) {
  // A null file_io means the real file system, so a caller may fill in only the clock.
  platform::FileIo& io = services.file_io ? *services.file_io : platform::system_file_io();
  auto written =
      platform::write_metadata_durably(path, content, platform::TempAfterFailure::remove, io);
  if (written) return {};
  // The nested file error is optional. A failure without one is reported as the random source
  // failing.
  if (written.error().error) return std::unexpected(std::move(written.error().error->detail));
  return std::unexpected(std::string("the system random source failed"));
}

// ---- OpenSSL ----------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct NamesFree {
  // Frees the list together with the entries in it, so an entry must not be freed separately once
  // it has been pushed.
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Names = std::unique_ptr<GENERAL_NAMES, NamesFree>;

// The most recent OpenSSL error as text; clears the thread's error queue.
std::string openssl_text(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  } else {
    // An empty queue means OpenSSL gave no reason, so the caller's own wording is used.
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

// An encrypted key is damaged for our purposes: nobody is there to type a
// passphrase, and OpenSSL must never prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

// The BIO reads straight from the caller's memory without copying it, so the text must outlive the
// BIO. The cast to int holds for files read under kPemReadCap, which is 1 MiB.
Bio memory_bio(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
  // freed.
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

bool is_p256(EVP_PKEY* key) {
  // The key type is tested first because the group name checked next has meaning only for curve
  // keys.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  // The same curve has two names, OpenSSL's prime256v1 and NIST's P-256, and either is accepted.
  return std::string_view(group, length) == "prime256v1" ||
         std::string_view(group, length) == "P-256";
}

std::expected<Pkey, std::string> parse_key(std::string_view pem) {
  // Emptied first so that a failure below reports its own cause and not an error left by earlier
  // work on this thread.
  ERR_clear_error();
  Bio bio = memory_bio(pem);
  if (!bio) return std::unexpected(openssl_text("out of memory"));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) return std::unexpected(openssl_text("no PEM private key found"));
  // A well-formed key of another type or curve is an error too, so ensure_key reports it as
  // damaged and does not replace it.
  if (!is_p256(key.get())) return std::unexpected(std::string("not an ECDSA P-256 private key"));
  return key;
}

std::expected<Pkey, std::string> generate_key() {
  ERR_clear_error();
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_text("key generation failed"));
  return key;
}

// Passes no cipher, so the PEM is unencrypted. parse_key depends on this, since it refuses to
// supply a passphrase.
std::expected<std::string, std::string> key_pem(EVP_PKEY* key) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(openssl_text("cannot encode the private key"));
  }
  return bio_text(bio.get());
}

// Lists the IPv4 addresses in certificate order and clears only_ip when another kind of name is
// met. Without the extension the list is empty and only_ip stays true; the caller's comparison
// then fails, because the preparation passes at least one host.
std::vector<HubHost> ip_entries(X509* cert, bool* only_ip) {
  std::vector<HubHost> hosts;
  *only_ip = true;
  Names names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return hosts;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    // An IP entry may also hold a 16-byte IPv6 address, so the length is checked before four bytes
    // are read.
    if (name->type != GEN_IPADD || ASN1_STRING_length(name->d.iPAddress) != 4) {
      *only_ip = false;
      continue;
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
    hosts.push_back(HubHost{bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  return hosts;
}

// A certificate kept from an earlier launch is used only while it is the one
// this launch would make: it parses, it carries the stable key, and it names
// exactly these hosts in this order.
bool certificate_fits(std::string_view pem, EVP_PKEY* key, std::span<const HubHost> hosts) {
  Bio bio = memory_bio(pem);
  if (!bio) return false;
  Certificate cert(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr));
  // A stored file that does not parse is an expected case here, so its errors are dropped and
  // cannot surface in a later message.
  ERR_clear_error();
  if (!cert) return false;
  EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
  // EVP_PKEY_eq returns 1 only for a match; 0 and negative values mean different or not
  // comparable. The public key is borrowed from the certificate and must not be freed.
  if (public_key == nullptr || EVP_PKEY_eq(public_key, key) != 1) return false;
  bool only_ip = true;
  std::vector<HubHost> named = ip_entries(cert.get(), &only_ip);
  // The four-iterator form also compares lengths, so an extra or missing host fails the match, as
  // does the same set in another order.
  return only_ip && std::equal(named.begin(), named.end(), hosts.begin(), hosts.end());
}

// Builds a self-signed certificate: issuer and subject are the same name, and the key that signs
// is the one it carries.
std::expected<std::string, std::string> make_certificate(EVP_PKEY* key,
                                                         std::span<const HubHost> hosts) {
  ERR_clear_error();
  Certificate cert(X509_new());
  if (!cert) return std::unexpected(openssl_text("out of memory"));
  std::array<std::uint8_t, 16> serial{};
  if (auto got = platform::fill_random(serial); !got) return std::unexpected(got.error().detail);
  // The first byte is the most significant one. Clearing its top bit keeps the number positive,
  // and setting its lowest bit keeps it from being zero: 0x80 becomes 0x00 and then 0x01, so all
  // 16 bytes count.
  serial[0] &= 0x7f;  // a positive INTEGER
  serial[0] |= 0x01;  // of full length
  auto* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  bool ok = number != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
  // The certificate has its own copy of the serial by now, so the number is freed on success and
  // failure alike; BN_free accepts null.
  BN_free(number);
  ok = ok && ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) == 1 &&
       ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) == 1;
  // This is the certificate's own subject, not a copy, so adding the entry edits it in place. The
  // issuer is copied from it and must therefore be set after the entry is added.
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_NID(
           name, NID_commonName, MBSTRING_UTF8,
           reinterpret_cast<const unsigned char*>(kCertificateCommonName.data()),
           static_cast<int>(kCertificateCommonName.size()), -1, 0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1;
  if (!ok) return std::unexpected(openssl_text("cannot fill in the certificate"));

  Names names(GENERAL_NAMES_new());
  if (!names) return std::unexpected(openssl_text("out of memory"));
  for (const HubHost& host : hosts) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    ASN1_OCTET_STRING* address = ASN1_OCTET_STRING_new();
    if (entry == nullptr || address == nullptr ||
        ASN1_OCTET_STRING_set(address, host.data(), static_cast<int>(host.size())) != 1) {
      // The address does not belong to the entry yet, so both are freed. Either may be null, which
      // both free functions accept.
      GENERAL_NAME_free(entry);
      ASN1_OCTET_STRING_free(address);
      return std::unexpected(openssl_text("out of memory"));
    }
    // From here the entry owns the address, so freeing the entry is enough if the push fails.
    GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    // The push returns the new count, with 0 meaning failure. After success the list owns the
    // entry.
    if (sk_GENERAL_NAME_push(names.get(), entry) == 0) {
      GENERAL_NAME_free(entry);
      return std::unexpected(openssl_text("out of memory"));
    }
  }
  // The 0 marks the extension as not critical. The list is encoded into the certificate and
  // remains ours, so its owner still frees it.
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    return std::unexpected(openssl_text("cannot add the subject alternative names"));
  }
  // Signing comes last because the signature covers every field set above. The call returns the
  // signature's size, so failure is 0 and success is not 1.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) {
    return std::unexpected(openssl_text("cannot sign the certificate"));
  }
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return std::unexpected(openssl_text("cannot encode the certificate"));
  }
  return bio_text(bio.get());
}

// ---- Names ------------------------------------------------------------------

std::string dotted(const HubHost& host) {
  return std::to_string(host[0]) + "." + std::to_string(host[1]) + "." + std::to_string(host[2]) +
         "." + std::to_string(host[3]);
}

std::string certificate_file_name(std::span<const HubHost> hosts) {
  std::string name = "paired-hub-stable-";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) name += "_";
    name += dotted(hosts[i]);
  }
  return name + ".pem";
}

// Appends `text` as valid UTF-8: every maximal invalid subpart becomes U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    unsigned char lead = byte(i);
    std::size_t length = 0;
    // These limits apply to the second byte only; later bytes use the full 0x80 to 0xbf. Leads
    // 0xe0 and 0xf0 raise the lower limit to bar overlong forms, 0xed lowers the upper one to bar
    // surrogates, and 0xf4 lowers it to stop at U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    // Counts the bytes accepted so far, lead included. It is 0 for a byte that cannot start a
    // sequence, such as 0x80, 0xc0 or 0xf5.
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid > 0 && valid < length && i + valid < text.size()) {
      unsigned char next = byte(i + valid);
      unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xbf;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips just the accepted bytes, and at least one so that the loop ends. For E2 82 41, two
      // bytes fit the three-byte form, so both become one U+FFFD and 41 is then read as the letter
      // A.
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

// ---- Steps ------------------------------------------------------------------

Result<> check_resources(std::span<const fs::path> required) {
  for (const fs::path& path : required) {
    auto entry = look_at(path);
    // A link, a folder and a failed look all count as missing, and the text names the path
    // concerned.
    if (!entry || entry->kind != Entry::kRegular)
      return refuse(kResourceMissingText, path.string());
  }
  return {};
}

// The data folder comes first and may be a link; the folders inside it may not, so the hub's files
// stay within that folder.
Result<> make_folders(const fs::path& data, std::span<const std::string_view> names) {
  if (auto made = make_folder(data, false); !made) {
    return refuse(kFolderText, made.error());
  }
  for (std::string_view name : names) {
    if (auto made = make_folder(data / name, true); !made) {
      return refuse(kFolderText, made.error());
    }
  }
  return {};
}

Result<> ensure_pepper(const fs::path& pepper, const HubFilesServices& services) {
  auto entry = look_at(pepper);
  if (!entry) return refuse(kPepperMetadataText, entry.error());
  if (entry->kind == Entry::kLink) return refuse(kPepperMetadataText, system_text(ELOOP));
  if (entry->kind == Entry::kRegular) {
    // Only the length is checked: 31 bytes are refused, 32 or more are kept as they are. A short
    // file is not replaced, since that would silently change the pepper.
    if (static_cast<std::size_t>(entry->size) < kPepperLength) return refuse(kPepperTooShortText);
    return {};
  }
  std::array<std::uint8_t, kPepperLength> bytes{};
  if (auto got = platform::fill_random(bytes); !got) {
    return refuse(kPepperWriteText, got.error().detail);
  }
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = write_durably(pepper, content, services);
  // Wipes the secret before the result is tested, so it is cleared on both paths. It must follow
  // the write, because content is only a view of these bytes.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!written) return refuse(kPepperWriteText, written.error());
  return {};
}

Result<Pkey> ensure_key(const fs::path& key_file, const fs::path& certificate_file,
                        const HubFilesServices& services) {
  auto key_entry = look_at(key_file);
  // A failed look counts as an existing key. Otherwise a passing error could lead to a new key
  // being written over a good one; the read below reports the trouble instead.
  bool key_exists = !key_entry || key_entry->kind != Entry::kMissing;
  if (!key_exists) {
    auto certificate_entry = look_at(certificate_file);
    // A failed look at the certificate also refuses, so a new key is made only when the
    // certificate is known to be absent.
    if (!certificate_entry || certificate_entry->kind != Entry::kMissing) {
      return refuse(kCertificateWithoutKeyText);
    }
    auto key = generate_key();
    if (!key) return refuse(kKeyGenerationText, key.error());
    auto pem = key_pem(key->get());
    if (!pem) return refuse(kKeyGenerationText, pem.error());
    auto written = write_durably(key_file, *pem, services);
    // The PEM text holds the private key unencrypted, so it is wiped whether or not the write
    // succeeded. The parsed key object is what the caller receives.
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) return refuse(kKeyWriteText, written.error());
    return std::move(*key);
  }
  if (key_entry && key_entry->kind == Entry::kLink) return refuse(kKeyReadText, system_text(ELOOP));
  auto pem = read_pem_file(key_file);
  if (!pem) return refuse(kKeyReadText, pem.error());
  auto key = parse_key(*pem);
  // Waits until parsing is over, because parse_key reads directly from this buffer.
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!key) return refuse(kKeyDamagedText, key.error());
  return std::move(*key);
}

Result<> ensure_certificate(const fs::path& certificate_file, EVP_PKEY* key,
                            std::span<const HubHost> hosts, const HubFilesServices& services) {
  auto entry = look_at(certificate_file);
  if (!entry) return refuse(kCertificateMetadataText, entry.error());
  if (entry->kind == Entry::kLink) return refuse(kCertificateMetadataText, system_text(ELOOP));
  if (entry->kind != Entry::kMissing) {
    // The limit is 2,160,000 seconds, which is 25 days: a file 24 days old may be kept, one of
    // exactly 25 days is remade. A modification time in the future gives a negative age and counts
    // as young.
    auto age = services.now() - entry->modified;
    bool young = age < std::chrono::system_clock::duration(kCertificateRenewalAge);
    if (young) {
      auto pem = read_pem_file(certificate_file);
      // An unreadable or unfitting certificate is no refusal, unlike a bad key: the code falls
      // through and makes a new one from the stable key.
      if (pem && certificate_fits(*pem, key, hosts)) return {};
    }
  }
  auto pem = make_certificate(key, hosts);
  if (!pem) return refuse(kCertificateGenerationText, pem.error());
  auto written = write_durably(certificate_file, *pem, services);
  if (!written) return refuse(kCertificateWriteText, written.error());
  return {};
}

}  // namespace

// The file_io pointer is borrowed, not owned; anything put in its place must live as long as the
// preparation runs.
HubFilesServices HubFilesServices::system() {
  return HubFilesServices{
      .now = [] { return std::chrono::system_clock::now(); },
      .file_io = &platform::system_file_io(),
  };
}

Result<HubRuntimeFiles> prepare_hub_runtime_files(const fs::path& resources_folder,
                                                  const fs::path& hub_data_folder,
                                                  std::span<const HubHost> hosts,
                                                  bool headquarters_edition, bool trial_run,
                                                  const HubFilesServices& services) {
  HubRuntimeFiles files;
  files.runtime_executable =
      resources_folder / (headquarters_edition ? kHeadquartersHubExecutable : kStoreHubExecutable);
  files.start_script = resources_folder / "scripts" /
                       (headquarters_edition ? kHeadquartersStartScript : kStoreStartScript);
  const fs::path manifest = resources_folder / kRuntimeManifest;
  const fs::path required[] = {files.runtime_executable, files.start_script, manifest};
  // Runs before anything is created, so an incomplete installation leaves the data folder
  // untouched. The array's order decides which missing file is named.
  if (auto checked = check_resources(required); !checked) return std::unexpected(checked.error());

  constexpr std::string_view kFolders[] = {"db", "secrets", "certificates", "logs"};
  if (auto made = make_folders(hub_data_folder, kFolders); !made) {
    return std::unexpected(made.error());
  }

  // The databases and the log are only named here; just their folders are created.
  files.hub_database = hub_data_folder / "db" / "paired-keln-hub.sqlite";
  files.security_database = hub_data_folder / "db" / "paired-keln-security.sqlite";
  files.pepper_file = hub_data_folder / "secrets" / "security-pepper.bin";
  files.log_file = hub_data_folder / "logs" / "paired-keln-helper.log";
  // Done for both editions and for trial runs, since it stands before the early return below.
  if (auto pepper = ensure_pepper(files.pepper_file, services); !pepper) {
    return std::unexpected(pepper.error());
  }

  const std::span<const HubHost> certificate_hosts =
      hosts.empty() ? std::span<const HubHost>(&kLoopbackHost, 1) : hosts;
  files.certificate_file =
      hub_data_folder / "certificates" / certificate_file_name(certificate_hosts);
  files.key_file = hub_data_folder / "certificates" / kKeyFileName;
  // The key and certificate paths are already filled in at this point, but for these launches the
  // files are neither checked nor created.
  if (headquarters_edition || trial_run) return files;

  // The key object stays owned here until the function returns; the certificate step only borrows
  // it.
  auto key = ensure_key(files.key_file, files.certificate_file, services);
  if (!key) return std::unexpected(key.error());
  if (auto certificate =
          ensure_certificate(files.certificate_file, key->get(), certificate_hosts, services);
      !certificate) {
    return std::unexpected(certificate.error());
  }
  return files;
}

std::string hub_host_text(const HubHost& host) { return dotted(host); }

fs::path strip_verbatim_prefix(const fs::path& path) {
  std::string text = lossy_utf8(path.native());
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // The longer prefix must be tested first, because it also starts with the shorter one.
  // \\?\UNC\server\share becomes \\server\share, whereas the shorter rule would leave
  // UNC\server\share.
  if (text.starts_with(kUnc)) return fs::path("\\\\" + text.substr(kUnc.size()));
  if (text.starts_with(kVerbatim)) return fs::path(text.substr(kVerbatim.size()));
  return fs::path(path.native() == text ? path.native() : text);
}

}  // namespace qv::hub_runtime
