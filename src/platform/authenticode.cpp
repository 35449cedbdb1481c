/*
 * Checks a PE file's embedded signature in a chain of steps, each resting on the one before. The
 * headers give the certificate table, the table gives the PKCS#7 blob, and the blob gives the
 * digest that the file's own bytes must reproduce. Only then are the signature over that digest,
 * the signer's right to sign code and the signer's chain examined. All reads share one descriptor
 * and move its position, so each reader sets the position first. Failures leave through one helper
 * that also empties OpenSSL's error queue, except an undecided revocation status, which has its
 * own code.
 */
#include "platform/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <string>

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunkBytes = 65'536;
constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 2;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// The free function is a template argument, so the deleter holds no state and the pointers stay as
// small as raw ones. It must return void, which is why BIO_free_all is used rather than BIO_free.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// OpenSSL's error queue belongs to the thread and outlives the failed call; clearing it keeps old
// entries from being blamed on later, unrelated work.
std::unexpected<Error> untrusted(std::string detail) {
  ERR_clear_error();
  return fail(kAuthenticodeUntrusted, std::move(detail));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Exactly `count` bytes at `offset`, never past `file_size`.
Result<std::vector<std::uint8_t>> read_at(FileIo& io, int fd, std::uint64_t file_size,
                                          std::uint64_t offset, std::size_t count) {
  // Comparing with the space left after offset avoids computing offset + count, which could wrap
  // around for large header values.
  if (offset > file_size || count > file_size - offset) return untrusted("read beyond the file");
  if (auto moved = io.set_position(fd, offset); !moved) return untrusted("cannot position");
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    auto got =
        io.read(fd, std::span<char>(reinterpret_cast<char*>(bytes.data()) + done, count - done));
    // A read may return fewer bytes than asked, so the loop goes on until count is reached; zero
    // bytes means the file ended early and is a failure.
    if (!got || *got == 0) return untrusted("short read");
    done += *got;
  }
  return bytes;
}

// The image digest: the file up to its certificate table without the
// checksum and the table's directory entry.
Result<std::vector<std::uint8_t>> image_digest(FileIo& io, int fd, const CertificateTable& table,
                                               const EVP_MD* md) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return untrusted("digest");
  if (auto moved = io.set_position(fd, 0); !moved) return untrusted("cannot position");
  // Half-open ranges of absolute file positions. With the PE header at 128 in a PE32+ file, they
  // are 216 to 220 for the checksum and 296 to 304 for the directory entry.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> skipped = {
      std::pair{table.checksum_offset, table.checksum_offset + 4},
      std::pair{table.directory_offset, table.directory_offset + 8}};
  std::vector<char> buffer(kChunkBytes);
  std::uint64_t position = 0;
  const std::uint64_t end = table.offset;
  while (position < end) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, end - position));
    auto got = io.read(fd, std::span<char>(buffer.data(), want));
    if (!got || *got == 0) return untrusted("short read");
    // Cuts the chunk into runs that are wholly hashed or wholly skipped. With ranges 216 to 220
    // and 296 to 304, the first chunk is hashed for 216 bytes, skipped for 4, hashed for 76,
    // skipped for 8, then hashed to its end. Positions are absolute, so a range split between two
    // reads is still left out in full.
    for (std::size_t i = 0; i < *got;) {
      const std::uint64_t at = position + i;
      std::size_t run = *got - i;
      bool skip = false;
      for (const auto& [from, to] : skipped) {
        if (at >= from && at < to) {
          skip = true;
          run = std::min<std::size_t>(run, static_cast<std::size_t>(to - at));
        } else if (at < from) {
          run = std::min<std::size_t>(run, static_cast<std::size_t>(from - at));
        }
      }
      if (!skip && EVP_DigestUpdate(ctx.get(), buffer.data() + i, run) != 1) {
        return untrusted("digest");
      }
      i += run;
    }
    position += *got;
  }
  std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return untrusted("digest");
  digest.resize(length);
  return digest;
}

// Trusted roots and revocation lists of every PEM file in the folder.
Result<StorePtr> load_trust(const fs::path& folder) {
  StorePtr store(X509_STORE_new());
  if (!store) return untrusted("no store");
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields no entries. The store is then
  // empty and the chain check fails later, instead of this function. Files that cannot be opened
  // or parsed are passed over in the same way.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pem") continue;
    BioPtr bio(BIO_new_file(entry.path().c_str(), "r"));
    if (!bio) continue;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos == nullptr) continue;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr) X509_STORE_add_cert(store.get(), info->x509);
      if (info->crl != nullptr) X509_STORE_add_crl(store.get(), info->crl);
    }
    // The store keeps its own references to what was added, so the parsed list can be freed whole.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
  return store;
}

// Separates "no usable revocation list" from a definite refusal. A certificate that a list names
// as revoked falls to the default and is reported as untrusted.
bool revocation_unknown(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<CertificateTable> read_certificate_table(FileIo& io, int fd, std::uint64_t file_size) {
  auto dos = read_at(io, fd, file_size, 0, 64);
  if (!dos) return std::unexpected(dos.error());
  if ((*dos)[0] != 'M' || (*dos)[1] != 'Z') return untrusted("no MZ header");
  // The last four bytes of the 64-byte DOS header hold the position of the PE header. The value
  // comes from the file, so read_at's bounds check is what limits it.
  const std::uint64_t pe = le32(dos->data() + 60);
  auto header = read_at(io, fd, file_size, pe, 24);
  if (!header) return std::unexpected(header.error());
  const auto& h = *header;
  if (h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0) return untrusted("no PE signature");
  // The 24 bytes are the 4-byte signature and the 20-byte COFF header, whose optional header size
  // sits at 4 + 16.
  const std::uint16_t optional_size = le16(h.data() + 20);
  if (optional_size < 2) return untrusted("no optional header");
  auto optional = read_at(io, fd, file_size, pe + 24, optional_size);
  if (!optional) return std::unexpected(optional.error());
  const auto& o = *optional;
  const std::uint16_t magic = le16(o.data());
  std::size_t entry = 0;
  std::size_t count_at = 0;
  if (magic == 0x10B) {
    // The data directories start at 96 in PE32 and at 112 in PE32+, because the latter has wider
    // fields. The certificate table is entry 4 at 8 bytes each, hence 96 + 32 = 128 and 112 + 32 =
    // 144. The number of entries is stored just before the first one.
    entry = 128;
    count_at = 92;
  } else if (magic == 0x20B) {
    entry = 144;
    count_at = 108;
  } else {
    return untrusted("unknown optional header");
  }
  if (o.size() < entry + 8) return untrusted("short optional header");
  // Entry 4 exists only if at least five entries are declared; otherwise those bytes belong to
  // something else.
  if (le32(o.data() + count_at) < 5) return untrusted("no certificate table entry");
  CertificateTable table;
  table.checksum_offset = pe + 24 + 64;
  table.directory_offset = pe + 24 + entry;
  // Unlike the other directory entries, this one holds a file offset and not a virtual address, so
  // it is used without mapping through sections.
  table.offset = le32(o.data() + entry);
  table.size = le32(o.data() + entry + 4);
  // The table must hold an 8-byte certificate header and at least one byte of content, hence 9.
  // The sum is taken in 64 bits because two 32-bit values could wrap.
  if (table.offset == 0 || table.offset % 8 != 0 || table.size < 9 ||
      static_cast<std::uint64_t>(table.offset) + table.size > file_size) {
    return untrusted("no certificate table");
  }
  auto first = read_at(io, fd, file_size, table.offset, 8);
  if (!first) return std::unexpected(first.error());
  const std::uint32_t length = le32(first->data());
  if (length < 9 || length > table.size || le16(first->data() + 4) != kCertificateRevision2 ||
      le16(first->data() + 6) != kCertificateTypePkcsSignedData) {
    return untrusted("not a PKCS#7 certificate");
  }
  if (auto moved = io.set_position(fd, 0); !moved) return untrusted("cannot position");
  return table;
}

// Two links are needed: the file must match the digest in the signed content, and that content
// must match the signer's signature. Either alone would leave the file unconnected to the signer.
// The descriptor's position is not restored on return.
Result<AuthenticodeSigner> verify_authenticode(FileIo& io, int fd, std::uint64_t file_size,
                                               const fs::path& trust_folder) {
  auto table = read_certificate_table(io, fd, file_size);
  if (!table) return std::unexpected(table.error());
  auto first = read_at(io, fd, file_size, table->offset, 8);
  if (!first) return std::unexpected(first.error());
  const std::uint32_t length = le32(first->data());
  // The certificate's length counts its own 8-byte header, so the DER data begins after it and is
  // 8 bytes shorter.
  auto der = read_at(io, fd, file_size, table->offset + 8, length - 8);
  if (!der) return std::unexpected(der.error());

  const unsigned char* cursor = der->data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der->size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return untrusted("not PKCS#7 signed data");
  PKCS7* contents = p7->d.sign->contents;
  char oid[64] = {};
  // OpenSSL does not know this content type and keeps it as a generic ASN.1 value, so the type tag
  // must be checked before the sequence member of the union is read.
  if (contents == nullptr || contents->type == nullptr ||
      OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 ||
      std::string(oid) != kSpcIndirectDataOid || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE) {
    return untrusted("not Authenticode content");
  }
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(sequence);
  const long total = ASN1_STRING_length(sequence);
  long inner = 0;
  int tag = 0;
  int xclass = 0;
  const unsigned char* body = p;
  // ASN1_get_object moves body past the tag and length and sets inner to the content size; bit
  // 0x80 in its result marks an error.
  if ((ASN1_get_object(&body, &inner, &tag, &xclass, total) & 0x80) != 0 ||
      tag != V_ASN1_SEQUENCE) {
    return untrusted("bad indirect data");
  }
  // The signed content is the sequence's body, without its tag and length.
  const unsigned char* signed_content = body;
  const long signed_length = inner;
  // Its first element (the data) is passed over; the second is the digest.
  const unsigned char* element = body;
  long element_length = 0;
  if ((ASN1_get_object(&element, &element_length, &tag, &xclass, inner) & 0x80) != 0) {
    return untrusted("bad indirect data");
  }
  // With 76 bytes inside and a first element of 2 + 23 bytes, 51 bytes remain, the size of a
  // SHA-256 DigestInfo. X509_SIG has the same layout, an algorithm and an octet string, so its
  // parser reads it.
  const unsigned char* digest_info = element + element_length;
  const long digest_info_length = static_cast<long>((body + inner) - digest_info);
  SigPtr sig(d2i_X509_SIG(nullptr, &digest_info, digest_info_length));
  if (!sig) return untrusted("no digest in the signature");
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signed_digest = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, &signed_digest);
  const ASN1_OBJECT* algorithm_oid = nullptr;
  X509_ALGOR_get0(&algorithm_oid, nullptr, nullptr, algorithm);
  const int nid = OBJ_obj2nid(algorithm_oid);
  if (nid == NID_md2 || nid == NID_md4 || nid == NID_md5) return untrusted("weak digest");
  const EVP_MD* md = EVP_get_digestbynid(nid);
  if (md == nullptr) return untrusted("unknown digest");
  auto actual = image_digest(io, fd, *table, md);
  if (!actual) return std::unexpected(actual.error());
  // Sizes are compared first because std::equal reads as many signed bytes as the computed digest
  // has.
  if (static_cast<std::size_t>(ASN1_STRING_length(signed_digest)) != actual->size() ||
      !std::equal(actual->begin(), actual->end(), ASN1_STRING_get0_data(signed_digest))) {
    return untrusted("the file does not match its signature");
  }

  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1) {
    return untrusted("not exactly one signer");
  }
  // PKCS#7 digests only the content octets, so the sequence's header must stay out or the
  // signature would not match.
  BioPtr content(BIO_new_mem_buf(signed_content, static_cast<int>(signed_length)));
  StorePtr no_store(X509_STORE_new());
  if (!content || !no_store ||
      PKCS7_verify(p7.get(), nullptr, no_store.get(), content.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return untrusted("the signature does not verify");
  }
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (signers == nullptr || sk_X509_num(signers) != 1) {
    sk_X509_free(signers);
    return untrusted("no single signer certificate");
  }
  X509* signer = sk_X509_value(signers, 0);
  // Frees the list but not its certificates; signer still belongs to p7 and is valid as long as p7
  // lives.
  sk_X509_free(signers);
  // The flag test is needed because OpenSSL reports all usages as allowed when the extension is
  // absent.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return untrusted("the signer may not sign code");
  }

  auto store = load_trust(trust_folder);
  if (!store) return std::unexpected(store.error());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  // The certificates in the signature serve only as untrusted links for building the chain. The
  // context borrows the store and the signer, and being declared after their owners it is
  // destroyed before them.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store->get(), signer, p7->d.sign->cert) != 1) {
    return untrusted("no verification context");
  }
  // The second flag extends the check from the signer to the whole chain and has no effect without
  // the first.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(ctx.get());
    const std::string text = X509_verify_cert_error_string(error);
    ERR_clear_error();
    if (revocation_unknown(error)) return fail(kAuthenticodeRevocationUnknown, text);
    return untrusted(text);
  }

  AuthenticodeSigner out;
  const int size = i2d_X509(signer, nullptr);
  if (size <= 0 || static_cast<std::size_t>(size) > kSignerCertificateMaxBytes) {
    return untrusted("signer certificate size");
  }
  out.certificate.resize(static_cast<std::size_t>(size));
  // i2d_X509 advances the pointer it is given, so it gets a copy; the earlier call with null only
  // measured the size.
  unsigned char* write = out.certificate.data();
  i2d_X509(signer, &write);
  out.certificate_sha256 = common::sha256(std::span<const std::uint8_t>(out.certificate));
  return out;
}

fs::path code_signing_trust_folder(const SimulatedMachine& machine) {
  return machine.system_folder() / "CodeSigningTrust";
}

}  // namespace qv::platform
