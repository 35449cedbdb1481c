// Signed test installers made at test time: a small PE image, a root
// certificate authority with its revocation list, code-signing certificates
// issued by it, and Authenticode signatures by `osslsigncode`. No key or
// certificate is kept anywhere but the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/digest.h"
#include "platform/process.h"

namespace qv::test {

// Runs a tool and fails the test when it does not succeed.
inline void run_tool(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& folder) {
  platform::LaunchSpec spec;
  auto found = platform::find_program_on_path(program);
  ASSERT_TRUE(found.has_value()) << program << " is not installed (scripts/setup installs it)";
  spec.program = *found;
  spec.arguments = arguments;
  spec.working_folder = folder;
  spec.stdout_target = platform::OutputTarget::capture(1 << 16);
  spec.stderr_target = platform::OutputTarget::capture(1 << 16);
  auto run = platform::run_with_time_limit(platform::system_process_launcher(), spec,
                                           {.time_limit = std::chrono::seconds(60)});
  ASSERT_TRUE(run.has_value()) << program;
  ASSERT_TRUE(run->status.success())
      << program << " failed: " << run->stderr_output.bytes << run->stdout_output.bytes;
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A PE32+ image with one section: headers and one 512-byte section.
inline std::string small_pe_image() {
  std::string image(1024, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  image[0] = 'M';
  image[1] = 'Z';
  put32(60, 64);
  image.replace(64, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 68;
  put16(coff, 0x8664);     // machine
  put16(coff + 2, 1);      // one section
  put16(coff + 16, 240);   // optional header size
  put16(coff + 18, 0x22);  // executable, large address aware
  const std::size_t opt = coff + 20;
  put16(opt, 0x20B);        // PE32+
  put32(opt + 16, 0x1000);  // entry point
  put32(opt + 24, 0x40000000);
  put32(opt + 28, 0x1);     // image base 0x140000000 (high word)
  put32(opt + 32, 0x1000);  // section alignment
  put32(opt + 36, 0x200);   // file alignment
  put16(opt + 40, 6);
  put16(opt + 48, 6);
  put32(opt + 56, 0x2000);  // image size
  put32(opt + 60, 0x200);   // headers size
  put16(opt + 68, 3);       // console
  put32(opt + 108, 16);     // data directories
  const std::size_t section = opt + 240;
  image.replace(section, 5, ".text");
  put32(section + 8, 0x200);
  put32(section + 12, 0x1000);
  put32(section + 16, 0x200);
  put32(section + 20, 0x200);
  put32(section + 36, 0x60000020);
  image[0x200] = static_cast<char>(0xC3);  // ret
  return image;
}

// The image of a simulated installer (sim/standins/image_runner.cpp): the
// small image whose one section also carries the payload line, so the
// signature covers it.
inline std::string installer_image(const std::string& payload_json) {
  std::string image = small_pe_image();
  const std::string payload = "QV-SIM-INSTALLER-1\n" + payload_json + "\n";
  const std::uint32_t raw = static_cast<std::uint32_t>((1 + payload.size() + 0x1FF) & ~0x1FFu);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::size_t opt = 68 + 20;
  const std::size_t section = opt + 240;
  put32(opt + 56, 0x1000 + ((raw + 0xFFF) & ~0xFFFu));  // image size
  put32(section + 8, raw);                              // virtual size
  put32(section + 16, raw);                             // raw size
  image.resize(0x200 + raw, '\0');
  image.replace(0x201, payload.size(), payload);
  return image;
}

// A root authority, its revocation list and signers issued by it, in `folder`.
class TestSigning {
 public:
  explicit TestSigning(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "index.txt");
    std::ofstream(folder_ / "crlnumber") << "01\n";
    std::ofstream(folder_ / "ca.cnf") << "[ca]\ndefault_ca = CA_default\n[CA_default]\n"
                                         "database = index.txt\ncrlnumber = crlnumber\n"
                                         "default_md = sha256\ndefault_crl_days = 30\n";
    make_root("root", "QV Test Root");
  }

  const std::filesystem::path& folder() const { return folder_; }

  void make_root(const std::string& name, const std::string& subject) {
    run_tool(
        "openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
         name + ".pem", "-days", "30", "-subj", "/CN=" + subject, "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        folder_);
  }

  // A signer certificate issued by `issuer`; `usage` is its extended key usage.
  void make_signer(const std::string& name, const std::string& issuer = "root",
                   const std::string& usage = "codeSigning") {
    std::ofstream(folder_ / (name + ".ext"))
        << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage="
        << usage << "\n";
    run_tool("openssl",
             {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
              name + ".csr", "-subj", "/CN=QV Test " + name},
             folder_);
    run_tool(
        "openssl",
        {"x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
         "-CAcreateserial", "-out", name + ".pem", "-days", "30", "-extfile", name + ".ext"},
        folder_);
    run_tool("openssl", {"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"},
             folder_);
  }

  void revoke(const std::string& name) {
    run_tool("openssl",
             {"ca", "-config", "ca.cnf", "-revoke", name + ".pem", "-keyfile", "root.key", "-cert",
              "root.pem"},
             folder_);
  }

  // The root's revocation list as it is now.
  std::filesystem::path make_crl() {
    run_tool("openssl",
             {"ca", "-config", "ca.cnf", "-gencrl", "-keyfile", "root.key", "-cert", "root.pem",
              "-out", "root.crl.pem"},
             folder_);
    return folder_ / "root.crl.pem";
  }

  // `unsigned_file` signed by `signer` into `signed_file`.
  void sign(const std::string& signer, const std::filesystem::path& unsigned_file,
            const std::filesystem::path& signed_file) {
    run_tool("osslsigncode",
             {"sign", "-certs", signer + ".pem", "-key", signer + ".key", "-h", "sha256", "-in",
              unsigned_file.string(), "-out", signed_file.string()},
             folder_);
  }

  std::string certificate_sha256(const std::string& name) const {
    return common::sha256_hex(file_bytes(folder_ / (name + ".der")));
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace qv::test
