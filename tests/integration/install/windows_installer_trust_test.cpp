// Installer trust over installers signed at test time: paths, sizes, digests,
// Authenticode signatures against the trust folder, signer pins, the re-check
// of the held file, and agreement with `osslsigncode verify`.
#include "install/windows_installer_trust.h"

#include <gtest/gtest.h>

#include "support/signed_installer.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;

// The keys, trust folders and signed installers are built once for the suite and shared through
// static pointers, so tests must leave the shared files as they are. A test that needs to rename
// or link an installer works on its own copy. The verifier sees Windows paths, which drives_ maps
// to the temporary c folder, while the helpers below reach the same files by their real paths.
class InstallerTrust : public ::testing::Test {
 protected:
  // The order is binding: folder_ comes first because the path helpers read it, certificates exist
  // before they sign, and signer.exe is signed before it is altered or linked to.
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder("installer-trust");
    signing_ = new test::TestSigning(folder_->path() / "pki");
    signing_->make_signer("signer");
    signing_->make_signer("other");
    signing_->make_signer("revoked");
    signing_->make_signer("server", "root", "serverAuth");
    // This root is never copied into a trust folder, so the signature on stranger.exe is sound but
    // its chain ends at a root the verifier doesn't know.
    signing_->make_root("stranger-root", "QV Stranger Root");
    signing_->make_signer("stranger", "stranger-root");
    signing_->revoke("revoked");
    // Made after the revocation, so that the list names the revoked certificate.
    const auto crl = signing_->make_crl();
    const fs::path pki = signing_->folder();
    fs::create_directories(trust() / "with-crl");
    fs::create_directories(trust() / "without-crl");
    fs::copy_file(pki / "root.pem", trust() / "with-crl" / "root.pem");
    fs::copy_file(crl, trust() / "with-crl" / "root.crl.pem");
    // The root alone, without a list: here even the good signer.exe ends in
    // kInstallerSignatureUnavailable, because its revocation status can't be established.
    fs::copy_file(pki / "root.pem", trust() / "without-crl" / "root.pem");

    fs::create_directories(setup());
    // The temporary stream closes at the end of the statement, so the whole image is on disk
    // before the signing below reads it.
    std::ofstream(setup() / "unsigned.exe", std::ios::binary) << test::small_pe_image();
    for (const char* signer : {"signer", "other", "revoked", "server", "stranger"}) {
      signing_->sign(signer, setup() / "unsigned.exe", setup() / (std::string(signer) + ".exe"));
    }
    // One byte of the signed image changed after signing.
    std::string changed = test::file_bytes(setup() / "signer.exe");
    // Overwrites the byte at offset 512 and keeps the length. The table takes size and digest from
    // changed.exe itself, so those checks pass and only the signature can give the change away.
    changed[0x200] = static_cast<char>(0x90);
    std::ofstream(setup() / "changed.exe", std::ios::binary) << changed;
    // The target is a properly signed installer, so a refusal of link.exe can only come from its
    // being a link.
    fs::create_symlink(setup() / "signer.exe", setup() / "link.exe");
  }
  static void TearDownTestSuite() {
    // The signing object works inside the folder, so it goes first.
    delete signing_;
    delete folder_;
  }

  static fs::path drive() { return folder_->path() / "c"; }
  static fs::path setup() { return drive() / "setup"; }
  static fs::path trust() { return folder_->path() / "trust"; }
  static std::string sha_of(const std::string& file) {
    return common::sha256_hex(test::file_bytes(setup() / file));
  }
  static std::uint64_t size_of(const std::string& file) { return fs::file_size(setup() / file); }

  // Built anew for each test, after the suite setup has set folder_, which drive() needs.
  platform::DriveMap drives_{{{'C', drive()}}};
  static test::TempFolder* folder_;
  static test::TestSigning* signing_;
};

test::TempFolder* InstallerTrust::folder_ = nullptr;
test::TestSigning* InstallerTrust::signing_ = nullptr;

TEST_F(InstallerTrust, Table) {
  const std::string pin = signing_->certificate_sha256("signer");
  // Path and file are separate so that a row can ask for one path while its size and digest come
  // from another file. The bad-path rows use signer.exe this way, as their own path may name
  // nothing that could be measured.
  struct Case {
    const char* name;
    std::string path;
    std::string file;  // whose size and digest the plan expects ("" for none)
    std::string trust_folder = "with-crl";
    std::string signer_pin;
    // Added to the real size: 1 makes the plan expect one byte more than the file has. A negative
    // value would work too, since the unsigned sum wraps back to the smaller size.
    std::int64_t size_change = 0;
    // Empty means the file's real digest is used.
    std::string sha_override;
    const char* code;
  };
  // Rows differ from the accepted first one in as little as possible, so that the expected code
  // points at a single check. For the revoked, server and stranger rows the pin is that signer's
  // own, otherwise a signer mismatch could be the reason for the refusal. The \xC2\xB9 in the
  // device name is a superscript one in UTF-8, which Windows reserves after COM just like the
  // plain digit.
  const Case cases[] = {
      {"signed by the expected signer", "C:\\setup\\signer.exe", "signer.exe", "with-crl", pin, 0,
       "", "ok"},
      {"the verbatim form of its path", "\\\\?\\C:\\setup\\signer.exe", "signer.exe", "with-crl",
       pin, 0, "", "ok"},
      {"its path in another letter case", "c:\\SETUP\\Signer.EXE", "signer.exe", "with-crl", pin, 0,
       "", "ok"},
      {"one byte changed", "C:\\setup\\changed.exe", "changed.exe", "with-crl", pin, 0, "",
       kInstallerSignatureUntrusted},
      {"a wrong size", "C:\\setup\\signer.exe", "signer.exe", "with-crl", pin, 1, "",
       kInstallerHashMismatch},
      {"a wrong digest", "C:\\setup\\signer.exe", "signer.exe", "with-crl", pin, 0,
       std::string(64, '0'), kInstallerHashMismatch},
      {"another trusted signer", "C:\\setup\\other.exe", "other.exe", "with-crl", pin, 0, "",
       kInstallerSignerMismatch},
      {"unsigned", "C:\\setup\\unsigned.exe", "unsigned.exe", "with-crl", pin, 0, "",
       kInstallerSignatureUntrusted},
      {"no revocation list", "C:\\setup\\signer.exe", "signer.exe", "without-crl", pin, 0, "",
       kInstallerSignatureUnavailable},
      {"a revoked signer", "C:\\setup\\revoked.exe", "revoked.exe", "with-crl",
       signing_->certificate_sha256("revoked"), 0, "", kInstallerSignatureUntrusted},
      {"a signer without the code-signing usage", "C:\\setup\\server.exe", "server.exe", "with-crl",
       signing_->certificate_sha256("server"), 0, "", kInstallerSignatureUntrusted},
      {"a signer of an untrusted root", "C:\\setup\\stranger.exe", "stranger.exe", "with-crl",
       signing_->certificate_sha256("stranger"), 0, "", kInstallerSignatureUntrusted},
      {"an upper-case digest", "C:\\setup\\signer.exe", "signer.exe", "with-crl", pin, 0,
       [] {
         std::string upper = sha_of("signer.exe");
         // Turns "ab3f" into "AB3F" and leaves digits alone. The value is still the right digest,
         // so the row shows that letter case is refused as bad input and not folded. The cast to
         // unsigned char is there because toupper is undefined for negative values.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       kInstallerInputInvalid},
      {"an upper-case signer pin", "C:\\setup\\signer.exe", "signer.exe", "with-crl",
       std::string(64, 'A'), 0, "", kInstallerInputInvalid},
      {"a forward slash", "C:/setup/signer.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a trailing separator", "C:\\setup\\", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a share", "\\\\server\\share\\signer.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a verbatim share", "\\\\?\\UNC\\server\\share\\signer.exe", "signer.exe", "with-crl", pin,
       0, "", kInstallerPathUnsafe},
      {"a dot name", "C:\\setup\\.\\signer.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a parent name", "C:\\setup\\..\\setup\\signer.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a colon in a name", "C:\\setup\\signer.exe:stream", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a device name", "C:\\setup\\com\xC2\xB9.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"an installer that is a link", "C:\\setup\\link.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerPathUnsafe},
      {"a missing installer", "C:\\setup\\missing.exe", "signer.exe", "with-crl", pin, 0, "",
       kInstallerFileUnavailable},
  };
  for (const auto& c : cases) {
    const std::uint64_t bytes = size_of(c.file) + static_cast<std::uint64_t>(c.size_change);
    const std::string sha = c.sha_override.empty() ? sha_of(c.file) : c.sha_override;
    auto verified =
        verify_installer_trust(platform::system_file_io(), drives_, trust() / c.trust_folder,
                               c.path, bytes, sha, c.signer_pin);
    const std::string code = verified ? "ok" : verified.error().code;
    EXPECT_EQ(code, c.code) << c.name << (verified ? "" : ": " + verified.error().detail);
    // The comparison goes one way: only accepted rows are run through the tool, and always with
    // the root and list from with-crl, the folder that the accepted rows use.
    if (verified) {
      // What this verifier accepts, osslsigncode accepts too.
      test::run_tool(
          "osslsigncode",
          {"verify", "-CAfile", (trust() / "with-crl" / "root.pem").string(), "-CRLfile",
           (trust() / "with-crl" / "root.crl.pem").string(), "-in", (setup() / c.file).string()},
          folder_->path());
    }
  }
  // A size of zero is refused as invalid input, not reported as a mismatch, although path, digest
  // and pin are those of the accepted first row.
  EXPECT_EQ(verify_installer_trust(platform::system_file_io(), drives_, trust() / "with-crl",
                                   "C:\\setup\\signer.exe", 0, sha_of("signer.exe"), pin)
                .error()
                .code,
            kInstallerInputInvalid);
}

TEST_F(InstallerTrust, RecheckSeesAnotherFileBehindTheHandle) {
  const std::string pin = signing_->certificate_sha256("signer");
  // Each block verifies its own copy, because renaming signer.exe or adding a hard link to it
  // would spoil the shared file for other tests. A copy has the same bytes, so the size and digest
  // of signer.exe still apply.
  const auto verify = [&](const std::string& name) {
    fs::copy_file(setup() / "signer.exe", setup() / name, fs::copy_options::overwrite_existing);
    return verify_installer_trust(platform::system_file_io(), drives_, trust() / "with-crl",
                                  "C:\\setup\\" + name, size_of("signer.exe"), sha_of("signer.exe"),
                                  pin);
  };
  auto& io = platform::system_file_io();
  {
    // The result has to stay alive until the recheck, which compares the file it holds with what
    // the path leads to now.
    auto held = verify("recheck-same.exe");
    ASSERT_TRUE(held.has_value()) << held.error().detail;
    EXPECT_TRUE(recheck_installer_identity(io, drives_, *held).has_value());
  }
  {
    auto held = verify("recheck-moved.exe");
    ASSERT_TRUE(held.has_value());
    // The held file itself is intact, but its path no longer leads to it, and that alone must fail
    // the recheck.
    fs::rename(setup() / "recheck-moved.exe", setup() / "recheck-elsewhere.exe");
    EXPECT_EQ(recheck_installer_identity(io, drives_, *held).error().code, kInstallerFileChanged);
  }
  {
    auto held = verify("recheck-linked.exe");
    ASSERT_TRUE(held.has_value());
    // Path and bytes stay the same here. What changes is that the file now has a second name,
    // through which it could be reached and altered, and the recheck reports this as a change too.
    fs::create_hard_link(setup() / "recheck-linked.exe", setup() / "recheck-second-name.exe");
    EXPECT_EQ(recheck_installer_identity(io, drives_, *held).error().code, kInstallerFileChanged);
  }
}

}  // namespace
}  // namespace qv::install
