#include "hub_runtime/paired_keln_hub_runtime.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/random.h"
#include "common/text.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "platform/simulated_machine.h"

namespace qv::hub_runtime {

namespace {

namespace fs = std::filesystem;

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

constexpr std::string_view kStoreRuntime = "quorvane-paired-hub.exe";
constexpr std::string_view kHeadquartersRuntime = "quorvane-headquarters-service.exe";
constexpr std::string_view kStoreStartScript = "start-paired-synthetic-hub.mjs";
constexpr std::string_view kHeadquartersStartScript = "start-headquarters-desktop.mjs";
constexpr std::string_view kRuntimeManifest = "runtime-manifest.json";
constexpr std::string_view kKeyFileName = "paired-hub-stable-key.pem";
constexpr HubHost kLoopbackHost{127, 0, 0, 1};

// Certificate validity, fixed so that the hub's clients never see it expire
// and clock errors on the shop's PCs never make it "not yet valid".
constexpr const char* kNotBefore = "19750101000000Z";
constexpr const char* kNotAfter = "40960101000000Z";

// Only the user may enter the hub's folders; the durable writes make every
// file 0600.
constexpr mode_t kFolderMode = 0700;

// A stored key or certificate PEM is a few hundred bytes; anything far larger
// is not one and is not read into memory.
constexpr std::size_t kPemReadCap = 1 << 20;

std::unexpected<Error> refuse(std::string_view text, std::string_view detail = {}) {
  std::string message(text);
  message += detail;
  return fail(std::string(kHubPreparationFailed), std::move(message));
}

std::string system_text(int error) { return std::generic_category().message(error); }

// ---- File system ----------------------------------------------------------

struct Entry {
  enum Kind { kMissing, kRegular, kDirectory, kLink, kOther } kind = kMissing;
  off_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Looks at `path` itself, never at what a link there points to.
std::expected<Entry, int> look_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Entry{};
    return std::unexpected(errno);
  }
  Entry entry;
  if (S_ISREG(st.st_mode)) {
    entry.kind = Entry::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = Entry::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = Entry::kLink;
  } else {
    entry.kind = Entry::kOther;
  }
  entry.size = st.st_size;
  entry.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return entry;
}

// Creates `path` and its missing parents (mode 0700); existing folders are
// fine. Links are followed above the hub data folder, which may legitimately
// live behind one, but never for the folders the hub's files go into.
std::expected<void, int> make_folder(const fs::path& path, bool refuse_link) {
  auto entry = look_at(path);
  if (!entry) return std::unexpected(entry.error());
  switch (entry->kind) {
    case Entry::kDirectory:
      return {};
    case Entry::kLink: {
      if (refuse_link) return std::unexpected(ELOOP);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
      if (S_ISDIR(st.st_mode)) return {};
      return std::unexpected(ENOTDIR);
    }
    case Entry::kMissing:
      break;
    default:
      return std::unexpected(ENOTDIR);
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto made = make_folder(path.parent_path(), false); !made) return made;
  }
  if (::mkdir(path.c_str(), kFolderMode) == 0) return {};
  if (errno != EEXIST) return std::unexpected(errno);
  {
    // Lost a race with another creator: accept it only if it is a folder.
    auto again = look_at(path);
    if (!again) return std::unexpected(again.error());
    if (again->kind != Entry::kDirectory) return std::unexpected(ENOTDIR);
  }
  return {};
}

// Reads a key or certificate PEM; the caller has made sure no link is there.
std::expected<std::string, std::string> read_pem_file(const fs::path& path) {
  auto content = common::read_file_limited(path, kPemReadCap);
  if (content) return std::move(*content);
  const std::string& code = content.error().code;
  if (code == common::kFileNotFound) return std::unexpected(system_text(ENOENT));
  if (code == common::kFileTooLarge) return std::unexpected(system_text(EFBIG));
  return std::unexpected(content.error().detail);
}

// Writes through a temporary file (created 0600), flushed and renamed over
// `path`: after a crash `path` holds its old content or all of the new one.
std::expected<void, std::string> write_durably(const fs::path& path, std::string_view content,
                                               const HubFilesServices& services) {
  common::FileOps& ops = services.file_ops ? *services.file_ops : common::FileOps::real();
  auto written =
      common::write_metadata_durably(path, content, common::TempAfterFailure::remove, ops);
  if (written) return {};
  if (written.error().error_number != 0) {
    return std::unexpected(system_text(written.error().error_number));
  }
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
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

// An encrypted key is damaged for our purposes: nobody is there to type a
// passphrase, and OpenSSL must never prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

Bio memory_bio(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return std::string_view(group, length) == "prime256v1" ||
         std::string_view(group, length) == "P-256";
}

std::expected<Pkey, std::string> parse_key(std::string_view pem) {
  ERR_clear_error();
  Bio bio = memory_bio(pem);
  if (!bio) return std::unexpected(openssl_text("out of memory"));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) return std::unexpected(openssl_text("no PEM private key found"));
  if (!is_p256(key.get())) return std::unexpected(std::string("not an ECDSA P-256 private key"));
  return key;
}

std::expected<Pkey, std::string> generate_key() {
  ERR_clear_error();
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_text("key generation failed"));
  return key;
}

std::expected<std::string, std::string> key_pem(EVP_PKEY* key) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(openssl_text("cannot encode the private key"));
  }
  return bio_text(bio.get());
}

std::vector<HubHost> ip_entries(X509* cert, bool* only_ip) {
  std::vector<HubHost> hosts;
  *only_ip = true;
  Names names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return hosts;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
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
  ERR_clear_error();
  if (!cert) return false;
  EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
  if (public_key == nullptr || EVP_PKEY_eq(public_key, key) != 1) return false;
  bool only_ip = true;
  std::vector<HubHost> named = ip_entries(cert.get(), &only_ip);
  return only_ip && std::equal(named.begin(), named.end(), hosts.begin(), hosts.end());
}

std::expected<std::string, std::string> make_certificate(EVP_PKEY* key,
                                                         std::span<const HubHost> hosts) {
  ERR_clear_error();
  Certificate cert(X509_new());
  if (!cert) return std::unexpected(openssl_text("out of memory"));
  std::array<std::uint8_t, 16> serial{};
  if (auto got = common::fill_random(serial); !got) return std::unexpected(got.error().detail);
  serial[0] &= 0x7f;  // a positive INTEGER
  serial[0] |= 0x01;  // of full length
  auto* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  bool ok = number != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(number);
  ok = ok && ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) == 1 &&
       ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) == 1;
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
      GENERAL_NAME_free(entry);
      ASN1_OCTET_STRING_free(address);
      return std::unexpected(openssl_text("out of memory"));
    }
    GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    if (sk_GENERAL_NAME_push(names.get(), entry) == 0) {
      GENERAL_NAME_free(entry);
      return std::unexpected(openssl_text("out of memory"));
    }
  }
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    return std::unexpected(openssl_text("cannot add the subject alternative names"));
  }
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
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

// ---- Steps ------------------------------------------------------------------

Result<> check_resources(std::span<const fs::path> required) {
  for (const fs::path& path : required) {
    auto entry = look_at(path);
    if (!entry || entry->kind != Entry::kRegular)
      return refuse(kResourceMissingText, path.string());
  }
  return {};
}

Result<> make_folders(const fs::path& data, std::span<const std::string_view> names) {
  if (auto made = make_folder(data, false); !made) {
    return refuse(kFolderText, system_text(made.error()));
  }
  for (std::string_view name : names) {
    if (auto made = make_folder(data / name, true); !made) {
      return refuse(kFolderText, system_text(made.error()));
    }
  }
  return {};
}

Result<> ensure_pepper(const fs::path& pepper, const HubFilesServices& services) {
  auto entry = look_at(pepper);
  if (!entry) return refuse(kPepperMetadataText, system_text(entry.error()));
  if (entry->kind == Entry::kLink) return refuse(kPepperMetadataText, system_text(ELOOP));
  if (entry->kind == Entry::kRegular) {
    if (static_cast<std::size_t>(entry->size) < kPepperLength) return refuse(kPepperTooShortText);
    return {};
  }
  std::array<std::uint8_t, kPepperLength> bytes{};
  if (auto got = common::fill_random(bytes); !got) {
    return refuse(kPepperWriteText, got.error().detail);
  }
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = write_durably(pepper, content, services);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!written) return refuse(kPepperWriteText, written.error());
  return {};
}

Result<Pkey> ensure_key(const fs::path& key_file, const fs::path& certificate_file,
                        const HubFilesServices& services) {
  auto key_entry = look_at(key_file);
  bool key_exists = !key_entry || key_entry->kind != Entry::kMissing;
  if (!key_exists) {
    auto certificate_entry = look_at(certificate_file);
    if (!certificate_entry || certificate_entry->kind != Entry::kMissing) {
      return refuse(kCertificateWithoutKeyText);
    }
    auto key = generate_key();
    if (!key) return refuse(kKeyGenerationText, key.error());
    auto pem = key_pem(key->get());
    if (!pem) return refuse(kKeyGenerationText, pem.error());
    auto written = write_durably(key_file, *pem, services);
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) return refuse(kKeyWriteText, written.error());
    return std::move(*key);
  }
  if (key_entry && key_entry->kind == Entry::kLink) return refuse(kKeyReadText, system_text(ELOOP));
  auto pem = read_pem_file(key_file);
  if (!pem) return refuse(kKeyReadText, pem.error());
  auto key = parse_key(*pem);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!key) return refuse(kKeyDamagedText, key.error());
  return std::move(*key);
}

Result<> ensure_certificate(const fs::path& certificate_file, EVP_PKEY* key,
                            std::span<const HubHost> hosts, const HubFilesServices& services) {
  auto entry = look_at(certificate_file);
  if (!entry) return refuse(kCertificateMetadataText, system_text(entry.error()));
  if (entry->kind == Entry::kLink) return refuse(kCertificateMetadataText, system_text(ELOOP));
  if (entry->kind != Entry::kMissing) {
    auto age = services.now() - entry->modified;
    bool young = age < std::chrono::system_clock::duration(kCertificateRenewalAge);
    if (young) {
      auto pem = read_pem_file(certificate_file);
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

HubFilesServices HubFilesServices::system() {
  return HubFilesServices{
      .now = [] { return std::chrono::system_clock::now(); },
      .file_ops = &common::FileOps::real(),
  };
}

Result<HubRuntimeFiles> prepare_hub_runtime_files(const fs::path& resources_folder,
                                                  const fs::path& hub_data_folder,
                                                  std::span<const HubHost> hosts,
                                                  bool headquarters_edition, bool trial_run,
                                                  const HubFilesServices& services) {
  HubRuntimeFiles files;
  files.runtime_executable =
      resources_folder / (headquarters_edition ? kHeadquartersRuntime : kStoreRuntime);
  files.start_script = resources_folder / "scripts" /
                       (headquarters_edition ? kHeadquartersStartScript : kStoreStartScript);
  const fs::path manifest = resources_folder / kRuntimeManifest;
  const fs::path required[] = {files.runtime_executable, files.start_script, manifest};
  if (auto checked = check_resources(required); !checked) return std::unexpected(checked.error());

  constexpr std::string_view kFolders[] = {"db", "secrets", "certificates", "logs"};
  if (auto made = make_folders(hub_data_folder, kFolders); !made) {
    return std::unexpected(made.error());
  }

  files.hub_database = hub_data_folder / "db" / "paired-keln-hub.sqlite";
  files.security_database = hub_data_folder / "db" / "paired-keln-security.sqlite";
  files.pepper_file = hub_data_folder / "secrets" / "security-pepper.bin";
  files.log_file = hub_data_folder / "logs" / "paired-keln-helper.log";
  if (auto pepper = ensure_pepper(files.pepper_file, services); !pepper) {
    return std::unexpected(pepper.error());
  }

  const std::span<const HubHost> certificate_hosts =
      hosts.empty() ? std::span<const HubHost>(&kLoopbackHost, 1) : hosts;
  files.certificate_file =
      hub_data_folder / "certificates" / certificate_file_name(certificate_hosts);
  files.key_file = hub_data_folder / "certificates" / kKeyFileName;
  if (headquarters_edition || trial_run) return files;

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
  if (text.starts_with(kUnc)) return fs::path("\\\\" + text.substr(kUnc.size()));
  if (text.starts_with(kVerbatim)) return fs::path(text.substr(kVerbatim.size()));
  return fs::path(path.native() == text ? path.native() : text);
}

}  // namespace qv::hub_runtime

// ===========================================================================
// LAN address choice
// ===========================================================================

namespace qv::hub_runtime {

namespace {

constexpr std::string_view kAdapterListText =
    "Windows의 실제 유선·무선 어댑터를 확인하지 못했습니다: ";
constexpr std::string_view kHeadquartersPairingText =
    "이 설치판은 휴대폰 연결 서비스를 제공하지 않습니다.";
constexpr std::string_view kNoNetworkText =
    "휴대폰과 연결할 매장 내부 네트워크가 없습니다. PC 업무와 본사 연결은 사용할 수 있습니다. "
    "휴대폰 연결은 PC와 같은 매장 공유기 Wi-Fi에서 다시 확인해주세요.";
constexpr std::string_view kHeadquartersWifiText = "이 설치판에서는 매장 Wi-Fi를 만들지 않습니다.";

constexpr std::string_view kVirtualAdapterWords[] = {
    "hyper-v", "vethernet", "virtual",   "wsl",      "vpn",      "tunnel",      "tap-",
    "tap ",    "tailscale", "wireguard", "zerotier", "loopback", "wi-fi direct"};
constexpr std::string_view kHostedNetworkExclusions[] = {"vpn", "tunnel", "hyper-v", "vethernet",
                                                         "wsl"};

std::string luid_text(std::uint64_t luid) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(luid));
  return text;
}

int interface_rank(std::uint32_t if_type) {
  return if_type == kIfTypeEthernet ? 0 : if_type == kIfTypeWifi ? 1 : 2;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_private_ipv4(const HubHost& host) {
  if (host == HubHost{0, 0, 0, 0}) return false;
  return host[0] == 10 || (host[0] == 172 && host[1] >= 16 && host[1] <= 31) ||
         (host[0] == 192 && host[1] == 168);
}

bool is_virtual_adapter_name(std::string_view label) {
  return contains_any(common::ascii_lower(label), kVirtualAdapterWords);
}

bool is_hosted_network_adapter(const AdapterEntry& entry) {
  const std::string label = common::ascii_lower(entry.label);
  const bool hosted_kind = entry.hardware || label.find("wi-fi direct") != std::string::npos ||
                           label.find("wireless hosted network") != std::string::npos;
  return entry.up && is_private_ipv4(entry.ipv4) && entry.if_type == kIfTypeWifi &&
         !entry.gateway && hosted_kind && !contains_any(label, kHostedNetworkExclusions);
}

std::vector<AdapterEntry> select_lan_candidates(std::vector<AdapterEntry> entries,
                                                std::optional<HubHost> excluded) {
  std::erase_if(entries, [&](const AdapterEntry& e) {
    return !(e.up && e.hardware && e.gateway &&
             (e.if_type == kIfTypeEthernet || e.if_type == kIfTypeWifi) &&
             is_private_ipv4(e.ipv4) && (!excluded || e.ipv4 != *excluded) &&
             !is_virtual_adapter_name(e.label));
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AdapterEntry& a, const AdapterEntry& b) {
                     return std::tuple(interface_rank(a.if_type), a.metric, a.luid, a.ipv4) <
                            std::tuple(interface_rank(b.if_type), b.metric, b.luid, b.ipv4);
                   });
  std::vector<AdapterEntry> kept;
  for (auto& entry : entries) {
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const AdapterEntry& k) {
      return k.if_type == entry.if_type || k.ipv4 == entry.ipv4;
    });
    if (!repeated) kept.push_back(std::move(entry));
  }
  return kept;
}

std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters(
    const platform::SimulatedMachine& machine) {
  if (const auto code = machine.adapter_query_error()) {
    return std::unexpected("GetAdaptersAddresses 준비 실패(" + std::to_string(*code) + ")");
  }
  std::vector<AdapterEntry> entries;
  for (const auto& adapter : machine.network_adapters()) {
    const std::string label(
        common::trim_white_space(adapter.friendly_name + " " + adapter.description));
    const bool hardware = adapter.physical_address.has_value() && adapter.interface_row_available &&
                          adapter.hardware_interface;
    const bool gateway =
        std::any_of(adapter.gateways.begin(), adapter.gateways.end(),
                    [](const auto& g) { return g.value != 0 && !g.is_loopback(); });
    for (const auto& unicast : adapter.ipv4) {
      if (unicast.dad_state != "preferred") continue;
      const std::uint32_t v = unicast.address.value;
      entries.push_back(AdapterEntry{
          .label = label,
          .luid = adapter.luid,
          .ipv4 = HubHost{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)},
          .if_type = adapter.if_type,
          .metric = adapter.metric,
          .up = adapter.oper_status == "up",
          .hardware = hardware,
          .gateway = gateway,
      });
    }
  }
  return entries;
}

std::expected<std::vector<AdapterEntry>, std::string> list_ipv4_adapters() {
  auto machine = platform::current_simulated_machine();
  if (!machine) return std::unexpected(machine.error().detail);
  return list_ipv4_adapters(*machine);
}

NetworkSources NetworkSources::system() {
  return NetworkSources{
      .list_adapters =
          [] {
            return std::expected<std::vector<AdapterEntry>, std::string>(
                std::vector<AdapterEntry>());
          },
      .store_hotspot_address = [] { return std::optional<HubHost>(); },
  };
}

std::expected<std::optional<HubNetwork>, std::string> choose_hub_network(
    const NetworkSources& sources) {
  auto entries = sources.list_adapters();
  if (!entries) return std::unexpected(std::string(kAdapterListText) + entries.error());
  std::optional<HubHost> hotspot;
  if (std::any_of(entries->begin(), entries->end(), is_hosted_network_adapter) &&
      sources.store_hotspot_address) {
    hotspot = sources.store_hotspot_address();
  }
  if (hotspot && !(is_private_ipv4(*hotspot) &&
                   std::any_of(entries->begin(), entries->end(), [&](const AdapterEntry& e) {
                     return e.ipv4 == *hotspot && is_hosted_network_adapter(e);
                   }))) {
    hotspot.reset();
  }
  const auto candidates = select_lan_candidates(std::move(*entries), hotspot);
  if (candidates.empty() && !hotspot) return std::optional<HubNetwork>();

  HubNetwork network;
  std::vector<std::string> identity;
  for (const auto& candidate : candidates) {
    network.lan_hosts.push_back(candidate.ipv4);
    identity.push_back("lan:" + luid_text(candidate.luid) + "@" + dotted(candidate.ipv4));
  }
  if (!candidates.empty()) {
    network.lan_host = candidates.front().ipv4;
    network.lan_interface_luid = luid_text(candidates.front().luid);
  }
  network.store_hotspot_host = hotspot;
  network.ordered_hosts = network.lan_hosts;
  if (hotspot) {
    if (std::find(network.ordered_hosts.begin(), network.ordered_hosts.end(), *hotspot) ==
        network.ordered_hosts.end()) {
      network.ordered_hosts.push_back(*hotspot);
    }
    identity.push_back("store-hotspot@" + dotted(*hotspot));
  }
  for (std::size_t i = 0; i < identity.size(); ++i) {
    if (i > 0) network.listener_identity += "|";
    network.listener_identity += identity[i];
  }
  network.primary_path = candidates.empty() ? "store-hotspot" : "lan";
  network.fallback_available = !candidates.empty() && hotspot.has_value();
  return std::optional<HubNetwork>(std::move(network));
}

common::OrderedJson hub_network_json(const HubNetwork& network) {
  auto host = [](const std::optional<HubHost>& h) {
    return h ? common::OrderedJson(dotted(*h)) : common::OrderedJson(nullptr);
  };
  auto hosts = [](const std::vector<HubHost>& list) {
    common::OrderedJson array = common::OrderedJson::array();
    for (const auto& h : list) array.push_back(dotted(h));
    return array;
  };
  common::OrderedJson json = common::OrderedJson::object();
  json["lanHost"] = host(network.lan_host);
  json["lanHosts"] = hosts(network.lan_hosts);
  json["lanInterfaceLuid"] = network.lan_interface_luid
                                 ? common::OrderedJson(*network.lan_interface_luid)
                                 : common::OrderedJson(nullptr);
  json["storeHotspotHost"] = host(network.store_hotspot_host);
  json["orderedHosts"] = hosts(network.ordered_hosts);
  json["listenerIdentity"] = network.listener_identity;
  json["primaryPath"] = network.primary_path;
  json["fallbackAvailable"] = network.fallback_available;
  json["exactHostTlsOnly"] = true;
  json["plainHttpAllowed"] = false;
  json["syntheticDataOnly"] = true;
  return json;
}

Result<HubNetwork> resolve_hub_network(PairedKelnHubRuntime& runtime) {
  if (runtime.headquarters_edition()) {
    return fail_with_payload(
        hub_error_payload(EDITION_ACTION_UNAVAILABLE, kHeadquartersPairingText));
  }
  auto network = choose_hub_network(runtime.services().network);
  if (!network)
    return fail_with_payload(hub_error_payload(HUB_NETWORK_UNAVAILABLE, network.error()));
  if (!*network)
    return fail_with_payload(hub_error_payload(HUB_NETWORK_UNAVAILABLE, kNoNetworkText));
  return std::move(**network);
}

Result<std::string> resolve_pairing_hub_network(PairedKelnHubRuntime& runtime) {
  auto network = resolve_hub_network(runtime);
  if (!network) return std::unexpected(network.error());
  return "https://" + dotted(network->ordered_hosts.front()) + ":" + std::to_string(kHubLanPort);
}

Result<void> apply_store_wifi_to_hub(PairedKelnHubRuntime& runtime, bool force,
                                     const StoreWifi& store_wifi) {
  if (runtime.headquarters_edition()) {
    return fail_with_payload(hub_error_payload(EDITION_ACTION_UNAVAILABLE, kHeadquartersWifiText));
  }
  return ensure_hub_running(runtime, force, store_wifi, std::nullopt);
}

}  // namespace qv::hub_runtime

// ===========================================================================
// Hub runtime state and launch
// ===========================================================================

namespace qv::hub_runtime {

namespace {

constexpr std::string_view kStorageText =
    "작업 저장장치를 확인해주세요. 다른 위치에 빈 자료를 만들지 않습니다.";
constexpr std::string_view kStorageRestartText =
    "저장장치를 다시 연결한 뒤 프로그램을 완전히 종료하고 다시 열어주세요.";
constexpr std::string_view kStateText = "PC 연결 도우미 상태를 확인하지 못했습니다.";
constexpr std::string_view kLivenessText =
    "PC 연결 도우미의 실행 상태를 확인하지 못했습니다. 진행 중인 작업과 연결은 유지됩니다. 잠시 "
    "뒤 다시 확인해주세요.";
constexpr std::string_view kNotAnsweringText =
    "PC 연결 도우미의 응답을 아직 확인하지 못했습니다. 진행 중인 작업과 연결은 유지됩니다. 잠시 "
    "뒤 같은 작업을 다시 확인해주세요.";
constexpr std::string_view kLogText = "연결 도우미 로그를 준비하지 못했습니다: ";
constexpr std::string_view kTokenText = "PC 내부 연결 토큰이 준비되지 않았습니다.";
constexpr std::string_view kStartText = "설치된 PC 연결 도우미를 시작하지 못했습니다: ";

constexpr std::string_view kHeadquartersLoopbackKey = "headquarters-loopback";
constexpr std::string_view kStoreDesktopOnlyKey = "store-desktop-only";
constexpr std::string_view kTrialStartScript = "scripts/start-clinic-recovery.mjs";

constexpr int kStopChecks = 30;
constexpr std::chrono::milliseconds kStopCheckPause{50};

// What a launch is for: the network key, the hosts, and the LAN network.
struct LaunchMode {
  std::string key;
  std::vector<HubHost> hosts;
  std::optional<HubNetwork> network;  // LAN mode only
  bool desktop_only() const { return !network.has_value(); }
};

std::unexpected<Error> hub_failure(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_error_payload(code, message), std::string(message));
}

std::unexpected<Error> hub_status_failure(std::string_view code) {
  return fail_with_payload(hub_update_status_payload(code));
}

bool same_wifi(const std::optional<StoreWifi>& held, const std::optional<StoreWifi>& given) {
  return !given || (held && *held == *given);
}

// The log file and a second handle to it, both close-on-exec.
std::expected<std::pair<platform::UniqueFd, platform::UniqueFd>, std::string> open_log(
    const fs::path& path) {
  platform::UniqueFd first(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!first.valid()) return std::unexpected(system_text(errno));
  platform::UniqueFd second(::fcntl(first.get(), F_DUPFD_CLOEXEC, 0));
  if (!second.valid()) return std::unexpected(system_text(errno));
  return std::pair(std::move(first), std::move(second));
}

platform::LaunchSpec launch_spec(const PairedKelnHubRuntime& runtime, const HubRuntimeFiles& files,
                                 const LaunchMode& mode, const std::string& token,
                                 const std::optional<StoreWifi>& store_wifi) {
  const HubRuntimeSetup& setup = runtime.setup();
  platform::LaunchSpec spec;
  spec.program = files.runtime_executable;
  auto& args = spec.arguments;
  args.push_back(runtime.trial_run() ? (setup.resources_folder / kTrialStartScript).string()
                                     : files.start_script.string());
  if (mode.network) {
    for (const auto& host : mode.network->lan_hosts) {
      args.insert(args.end(), {"--host", dotted(host)});
    }
    if (mode.network->store_hotspot_host) {
      args.insert(args.end(), {"--hotspot-host", dotted(*mode.network->store_hotspot_host)});
    }
    args.insert(args.end(),
                {"--port", std::to_string(kHubLanPort), "--realm", std::string(kHubRealm), "--cert",
                 files.certificate_file.string(), "--key", files.key_file.string()});
  } else if (!runtime.headquarters_edition() && !runtime.trial_run()) {
    args.insert(args.end(), {"--desktop-only", "--realm", std::string(kHubRealm), "--cert",
                             files.certificate_file.string(), "--key", files.key_file.string()});
  }
  args.insert(args.end(), {"--db", files.hub_database.string(), "--security-db",
                           files.security_database.string(), "--pepper-file",
                           files.pepper_file.string(), "--parent-pid", std::to_string(::getpid())});
  spec.working_folder = setup.resources_folder;

  auto& env = spec.environment;
  env = runtime.services().environment;
  env.push_back({"QV_DESKTOP_CHANNEL", "stable"});
  if (const auto& recovery = setup.recovery_data_set) {
    env.push_back({"QV_RECOVERY_ROOT", recovery->root.string()});
    env.push_back({"QV_RECOVERY_SET", recovery->set});
    env.push_back({"QV_RECOVERY_TRIAL", recovery->trial});
    env.push_back(
        {"QV_RECOVERY_EDITION", runtime.headquarters_edition() ? "headquarters" : "store"});
  }
  for (const char* removed : {"NODE_OPTIONS", "NODE_PATH", "QV_PAIRING_PIN"}) {
    env.push_back({removed, std::nullopt});
  }
  env.push_back({"QV_DESKTOP_BRIDGE_TOKEN", token});
  env.push_back({"QV_STORE_WIFI_SSID",
                 store_wifi ? std::optional<std::string>(store_wifi->first) : std::nullopt});
  env.push_back({"QV_STORE_WIFI_PASSPHRASE",
                 store_wifi ? std::optional<std::string>(store_wifi->second) : std::nullopt});
  spec.stdin_source = platform::InputSource::pipe;
  spec.new_session = true;
  return spec;
}

// Asks the child whether it still runs: true running, false exited.
Result<bool> child_running(platform::ChildProcess& child) {
  auto status = child.try_wait();
  if (!status) return std::unexpected(status.error());
  return !status->has_value();
}

void clear_launch_configuration(HubState& state) {
  state.launch_hosts.clear();
  state.network_key.clear();
  state.store_wifi.reset();
  state.bridge_token.reset();
}

}  // namespace

ErrorPayload hub_error_payload(std::string_view code, std::string_view message) {
  return ErrorPayload{
      {"code", std::string(code)},       {"managedByDesktopApp", true},
      {"message", std::string(message)}, {"realCustomerDataAllowed", false},
      {"syntheticDataOnly", true},
  };
}

ErrorPayload hub_update_status_payload(std::string_view code) {
  return ErrorPayload{
      {"code", std::string(code)},
      {"installation", "not_started"},
      {"nativeAvailable", true},
      {"servicesRestored", false},
  };
}

HubRuntimeServices HubRuntimeServices::system() {
  HubRuntimeServices services;
  services.launcher = &platform::system_process_launcher();
  services.new_token = [] { return new_desktop_bridge_token(); };
  services.probe_desktop_rpc = [](std::optional<std::string_view> token, std::uint16_t port) {
    return hub_bridge::probe_desktop_rpc(token, port);
  };
  services.probe_pairing_service = [] { return hub_bridge::probe_pairing_service(); };
  return services;
}

PairedKelnHubRuntime::PairedKelnHubRuntime(HubRuntimeSetup setup, HubRuntimeServices services)
    : setup_(std::move(setup)), services_(std::move(services)) {
  if (!services_.launcher) services_.launcher = &platform::system_process_launcher();
  if (!services_.new_token) services_.new_token = [] { return new_desktop_bridge_token(); };
}

std::uint16_t PairedKelnHubRuntime::desktop_rpc_port() const {
  if (services_.desktop_rpc_port != 0) return services_.desktop_rpc_port;
  return setup_.headquarters_edition ? kHeadquartersDesktopRpcPort : kStoreDesktopRpcPort;
}

Result<std::string> new_desktop_bridge_token() { return common::random_hex(32); }

void stop_hub_child(HubState& state) {
  if (std::shared_ptr<platform::ChildProcess> child = std::move(state.child)) {
    state.child.reset();
    child->close_stdin();
    bool exited = false;
    for (int check = 0; check < kStopChecks && !exited; ++check) {
      auto running = child_running(*child);
      exited = running && !*running;
      if (!exited) std::this_thread::sleep_for(kStopCheckPause);
    }
    if (!exited) {
      (void)child->kill();
      (void)child->wait();
    }
  }
  clear_launch_configuration(state);
}

void stop_hub(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  if (!state) return;
  if (!runtime.update_exit_in_progress.load()) stop_hub_child(**state);
}

Result<void> ensure_hub_running(PairedKelnHubRuntime& runtime, bool force,
                                const std::optional<StoreWifi>& store_wifi,
                                const std::optional<std::string>& ticket) {
  const HubRuntimeSetup& setup = runtime.setup();
  const HubRuntimeServices& services = runtime.services();
  if (!ticket && runtime.update_exit_in_progress.load()) {
    return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }

  // Storage, recovery files and the network are settled before the state
  // lock: they may wait on other components.
  if (services.check_active_volume) {
    if (auto volume = services.check_active_volume(); !volume) {
      if (!ticket) stop_hub(runtime);
      return hub_failure(volume.error().code, kStorageText);
    }
    if (!setup.recovery_data_set) return hub_failure(STORAGE_RESTART_REQUIRED, kStorageRestartText);
  }
  if (setup.recovery_data_set && services.check_recovery_files) {
    if (auto files = services.check_recovery_files(*setup.recovery_data_set); !files) {
      return hub_failure(ARCHIVE_RECOVERY_NOT_READY, files.error().detail);
    }
  }
  LaunchMode mode;
  if (setup.headquarters_edition) {
    mode.key = kHeadquartersLoopbackKey;
  } else if (runtime.trial_run()) {
    mode.key = kStoreDesktopOnlyKey;
  } else {
    auto network = choose_hub_network(services.network);
    if (!network) return hub_failure(HUB_NETWORK_UNAVAILABLE, network.error());
    if (!*network) {
      mode.key = kStoreDesktopOnlyKey;
    } else {
      mode.key = (*network)->listener_identity;
      mode.hosts = (*network)->ordered_hosts;
      mode.network = std::move(**network);
    }
  }

  auto locked = runtime.state.lock();
  if (!locked) return hub_failure(HUB_STATE_UNAVAILABLE, kStateText);
  HubState& state = **locked;

  const bool recovery_launch = ticket && state.update_exit &&
                               state.update_exit->ticket == *ticket &&
                               state.update_exit->recovery_requested;
  if (!recovery_launch && (ticket || runtime.update_exit_in_progress.load())) {
    return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }

  bool alive = false;
  if (recovery_launch && state.child) return hub_status_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (state.child) {
    auto running = child_running(*state.child);
    if (running) {
      alive = *running;
    } else if (!force) {
      state.last_failure = std::string(kLivenessText);
      return hub_failure(HUB_RESPONSE_UNCONFIRMED, kLivenessText);
    }
  }

  const bool same_configuration = state.launch_hosts == mode.hosts &&
                                  state.network_key == mode.key &&
                                  same_wifi(state.store_wifi, store_wifi);
  if (alive && !force && same_configuration) {
    if (hub_is_ready(runtime, state, mode.desktop_only())) return {};
    auto running = child_running(*state.child);
    if (!running || *running) {
      // A live hub that does not answer may be busy with work; never kill it here.
      state.last_failure = std::string(kNotAnsweringText);
      return hub_failure(HUB_RESPONSE_UNCONFIRMED, kNotAnsweringText);
    }
  }

  // Relaunch.
  if (!recovery_launch) stop_hub_child(state);
  auto files =
      prepare_hub_runtime_files(setup.resources_folder, setup.hub_data_folder, mode.hosts,
                                setup.headquarters_edition, runtime.trial_run(), services.files);
  if (!files) return hub_failure(kHubPreparationFailed, files.error().detail);
  auto log = open_log(files->log_file);
  if (!log) return hub_failure(HUB_LOG_UNAVAILABLE, std::string(kLogText) + log.error());
  auto token = services.new_token();
  if (!token) return hub_failure(HUB_START_FAILED, std::string(kStartText) + token.error().detail);

  platform::LaunchSpec spec = launch_spec(runtime, *files, mode, *token, store_wifi);
  spec.stdout_target = platform::OutputTarget::to_descriptor(log->first.get());
  spec.stderr_target = platform::OutputTarget::to_descriptor(log->second.get());
  auto child = services.launcher->start(spec);
  if (!child) return hub_failure(HUB_START_FAILED, std::string(kStartText) + child.error().detail);

  state.child = std::shared_ptr<platform::ChildProcess>(std::move(*child));
  state.launch_hosts = mode.hosts;
  state.network_key = mode.key;
  state.store_wifi = store_wifi;
  state.bridge_token = *token;
  state.last_failure.reset();

  auto failure = wait_for_hub_readiness(runtime, state.child.get(), *token, mode.desktop_only(),
                                        runtime.desktop_rpc_port());
  if (!failure) return {};
  state.last_failure = *failure;
  if (recovery_launch) {
    state.child->close_stdin();
  } else {
    stop_hub_child(state);
  }
  return hub_failure(HUB_READINESS_TIMEOUT, *failure);
}

hub_bridge::HubRuntimeAccess hub_runtime_access(std::shared_ptr<PairedKelnHubRuntime> runtime) {
  return hub_bridge::HubRuntimeAccess{
      .ensure_hub_running =
          [runtime] { return ensure_hub_running(*runtime, false, std::nullopt, std::nullopt); },
      .desktop_bridge_token = [runtime] { return desktop_bridge_token(*runtime); },
      .desktop_rpc_port = [runtime] { return runtime->desktop_rpc_port(); },
      .check_hub_for_install_startup =
          [runtime] { return check_hub_for_install_startup(*runtime); },
  };
}

Result<std::string> desktop_bridge_token(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  if (!state) return hub_failure(HUB_BRIDGE_TOKEN_UNAVAILABLE, kTokenText);
  const auto& token = (*state)->bridge_token;
  if (!token || token->size() != 64 ||
      !std::all_of(token->begin(), token->end(),
                   [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return hub_failure(HUB_BRIDGE_TOKEN_UNAVAILABLE, kTokenText);
  }
  return *token;
}

std::optional<std::string> last_hub_failure(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  if (!state) return std::nullopt;
  return (*state)->last_failure;
}

Result<std::string> check_hub_for_install_startup(PairedKelnHubRuntime& runtime) {
  if (runtime.headquarters_edition() || runtime.trial_run()) {
    return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  }
  auto locked = runtime.state.lock();
  if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  if (!state.child || runtime.update_exit_in_progress.load() || state.update_exit ||
      !state.bridge_token || state.bridge_token->empty()) {
    return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  }
  auto running = child_running(*state.child);
  if (!running || !*running) return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  return *state.bridge_token;
}

// ===========================================================================
// Hub readiness and supervision
// ===========================================================================

namespace {

constexpr std::string_view kNoChildText = "PC 연결 도우미 프로세스가 시작되지 않았습니다.";
constexpr std::string_view kExitQuestionText = "PC 연결 도우미 준비 상태를 확인하지 못했습니다: ";
constexpr std::string_view kExitedText = "PC 연결 도우미가 준비되기 전에 종료되었습니다: ";
constexpr std::string_view kDeadlineText =
    "PC 연결 도우미가 6초 안에 응답하지 않아 자동 재시작을 중단했습니다.";
constexpr std::string_view kMonitorStartText = "PC 연결 도우미 자동 감시를 시작하지 못했습니다: ";

bool probe_desktop(const PairedKelnHubRuntime& runtime, std::optional<std::string_view> token) {
  const auto& probe = runtime.services().probe_desktop_rpc;
  return probe && probe(token, runtime.desktop_rpc_port());
}

bool probe_pairing(const PairedKelnHubRuntime& runtime) {
  const auto& probe = runtime.services().probe_pairing_service;
  return probe && probe();
}

std::string exit_status_text(const platform::ExitStatus& status) {
  const auto code = static_cast<std::uint32_t>(status.code_or_signal());
  if (code & 0x8000'0000u) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return std::string("exit code: ") + text;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace

bool hub_is_ready_with_token(PairedKelnHubRuntime& runtime, bool desktop_only,
                             std::optional<std::string_view> token) {
  if (desktop_only) return probe_desktop(runtime, token);
  const bool pairing = probe_pairing(runtime);
  if (!probe_desktop(runtime, token)) return false;
  return pairing || probe_pairing(runtime);
}

bool hub_is_ready(PairedKelnHubRuntime& runtime, HubState& state, bool desktop_only) {
  return hub_is_ready_with_token(
      runtime, desktop_only,
      state.bridge_token ? std::optional<std::string_view>(*state.bridge_token) : std::nullopt);
}

std::optional<std::string> wait_for_hub_readiness(PairedKelnHubRuntime& runtime,
                                                  platform::ChildProcess* child,
                                                  std::string_view token, bool desktop_only,
                                                  std::uint16_t port) {
  const ReadinessLimits& limits = runtime.services().readiness;
  const auto deadline = std::chrono::steady_clock::now() + limits.limit;
  const auto& desktop_probe = runtime.services().probe_desktop_rpc;
  for (;;) {
    const bool ready = desktop_only
                           ? desktop_probe && desktop_probe(token, port)
                           : probe_pairing(runtime) && desktop_probe && desktop_probe(token, port);
    if (ready) return std::nullopt;
    if (!child) return std::string(kNoChildText);
    auto status = child->try_wait();
    if (!status) return std::string(kExitQuestionText) + status.error().detail;
    if (*status) return std::string(kExitedText) + exit_status_text(**status);
    if (std::chrono::steady_clock::now() >= deadline) return std::string(kDeadlineText);
    std::this_thread::sleep_for(limits.pause);
  }
}

Result<void> hub_monitor_step(PairedKelnHubRuntime& runtime) {
  std::string ticket;
  {
    auto locked = runtime.state.lock();
    if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
    const auto& exit = (*locked)->update_exit;
    if (!exit || !exit->recovery_requested) return {};
    ticket = exit->ticket;
  }
  auto recovered = recover_hub_after_update(runtime, ticket);
  if (!recovered) return std::unexpected(recovered.error());
  return {};
}

struct HubMonitor::Control {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

HubMonitor::~HubMonitor() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(control_->mutex);
    control_->stop = true;
  }
  control_->wake.notify_all();
  thread_.join();
}

void HubMonitor::detach() {
  if (thread_.joinable()) thread_.detach();
}

Result<HubMonitor> start_hub_monitor(std::shared_ptr<PairedKelnHubRuntime> runtime,
                                     std::chrono::milliseconds period) {
  HubMonitor monitor;
  monitor.control_ = std::make_shared<HubMonitor::Control>();
  try {
    monitor.thread_ =
        std::thread([runtime = std::move(runtime), control = monitor.control_, period] {
          // Linux keeps 15 bytes of a thread's name.
          const std::string name(kHubMonitorThreadName.substr(0, 15));
          pthread_setname_np(pthread_self(), name.c_str());
          for (;;) {
            (void)hub_monitor_step(*runtime);
            (void)ensure_hub_running(*runtime, false, std::nullopt, std::nullopt);
            std::unique_lock lock(control->mutex);
            if (control->wake.wait_for(lock, period, [&] { return control->stop; })) return;
          }
        });
  } catch (const std::system_error& error) {
    return fail("HUB_MONITOR_START_FAILED", std::string(kMonitorStartText) + error.what());
  }
  return monitor;
}

}  // namespace qv::hub_runtime

// ===========================================================================
// Hub stop, update drain and recovery
// ===========================================================================

namespace qv::hub_runtime {

namespace {

constexpr std::chrono::milliseconds kDrainCheckPause{50};

std::unexpected<Error> update_failure(std::string_view code) {
  return fail_with_payload(hub_update_status_payload(code));
}

// Whether the child exited with code 0 once its input closed, within the
// drain limit.
Result<bool> wait_hub_exit_after_drain(const PairedKelnHubRuntime& runtime,
                                       platform::ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + runtime.services().drain_limit;
  for (;;) {
    auto status = child.try_wait();
    if (!status) return update_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
    if (*status) return (*status)->success();
    if (std::chrono::steady_clock::now() >= deadline) {
      return update_failure(HUB_UPDATE_DRAIN_TIMEOUT);
    }
    std::this_thread::sleep_for(kDrainCheckPause);
  }
}

Result<void> drain_hub_for_update(const PairedKelnHubRuntime& runtime, HubState& state) {
  if (!state.child) return update_failure(HUB_UPDATE_NOT_READY);
  auto status = state.child->try_wait();
  if (!status) return update_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (*status) {
    state.child.reset();
    return update_failure(HUB_UPDATE_EXIT_BEFORE_DRAIN);
  }
  if (!state.child->has_stdin()) return update_failure(HUB_UPDATE_DRAIN_FAILED);
  state.child->close_stdin();
  auto clean = wait_hub_exit_after_drain(runtime, *state.child);
  if (!clean) return std::unexpected(clean.error());
  state.child.reset();
  if (!*clean) return update_failure(HUB_UPDATE_DRAIN_FAILED);
  return {};
}

Result<void> begin_hub_update_exit(PairedKelnHubRuntime& runtime, const std::string& request_id) {
  auto locked = runtime.state.lock();
  if (!locked) return update_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  if (state.update_exit) return update_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  if (!state.child) return update_failure(HUB_UPDATE_NOT_READY);
  auto running = child_running(*state.child);
  if (!running) return update_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (!state.bridge_token || state.bridge_token->empty() || !*running ||
      !hub_is_ready_with_token(runtime, state.launch_hosts.empty(), *state.bridge_token)) {
    return update_failure(HUB_UPDATE_NOT_READY);
  }
  state.update_exit = UpdateExitRecord{.ticket = request_id,
                                       .token_at_exit = *state.bridge_token,
                                       .store_wifi = state.store_wifi,
                                       .recovery_requested = false};
  if (auto drained = drain_hub_for_update(runtime, state); !drained) return drained;
  clear_launch_configuration(state);
  return {};
}

}  // namespace

Result<void> request_hub_update_exit(PairedKelnHubRuntime& runtime, const std::string& request_id,
                                     const std::atomic<bool>& cancelled) {
  if (runtime.headquarters_edition() || runtime.trial_run()) {
    return update_failure(HUB_UPDATE_EXIT_UNAVAILABLE);
  }
  if (const auto& check = runtime.services().check_active_volume) {
    if (auto volume = check(); !volume) return update_failure(volume.error().code);
  }
  auto gate = runtime.update_gate.lock();
  if (!gate) return update_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
  if (cancelled.load()) return update_failure(HUB_UPDATE_EXIT_CANCELLED);
  bool expected = false;
  if (!runtime.update_exit_in_progress.compare_exchange_strong(expected, true)) {
    return update_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }
  if (auto begun = begin_hub_update_exit(runtime, request_id); !begun) {
    // Without a record nothing was drained: the hub goes on as before.
    auto locked = runtime.state.lock();
    if (locked && !(*locked)->update_exit) runtime.update_exit_in_progress = false;
    return begun;
  }
  return {};
}

Result<bool> recover_hub_after_update(PairedKelnHubRuntime& runtime,
                                      const std::string& request_id) {
  auto gate = runtime.update_gate.lock();
  if (!gate) return update_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
  std::optional<StoreWifi> store_wifi;
  std::string token_at_exit;
  {
    auto locked = runtime.state.lock();
    if (!locked) return update_failure(HUB_STATE_UNAVAILABLE);
    HubState& state = **locked;
    if (!state.update_exit) {
      if (!runtime.update_exit_in_progress.load()) return false;
      return update_failure(HUB_UPDATE_RECOVERY_UNAVAILABLE);
    }
    if (state.update_exit->ticket != request_id) return update_failure(HUB_UPDATE_EXIT_STALE);
    state.update_exit->recovery_requested = true;
    store_wifi = state.update_exit->store_wifi;
    token_at_exit = state.update_exit->token_at_exit;
    if (state.child) {
      auto exited = wait_hub_exit_after_drain(runtime, *state.child);
      if (!exited) return std::unexpected(exited.error());
    }
    state.child.reset();
    clear_launch_configuration(state);
  }

  if (auto launched = ensure_hub_running(runtime, false, store_wifi, request_id); !launched) {
    return std::unexpected(launched.error());
  }

  auto locked = runtime.state.lock();
  if (!locked) return update_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  if (!state.update_exit || state.update_exit->ticket != request_id) {
    return update_failure(HUB_UPDATE_EXIT_STALE);
  }
  bool confirmed = state.bridge_token && !state.bridge_token->empty() &&
                   *state.bridge_token != token_at_exit && state.child;
  if (confirmed) {
    auto running = child_running(*state.child);
    confirmed = running && *running && probe_desktop(runtime, *state.bridge_token) &&
                (state.launch_hosts.empty() || probe_pairing(runtime));
  }
  if (!confirmed) {
    if (state.child) state.child->close_stdin();
    return update_failure(HUB_UPDATE_RECOVERY_UNCONFIRMED);
  }
  state.update_exit.reset();
  runtime.update_exit_in_progress = false;
  return true;
}

}  // namespace qv::hub_runtime
