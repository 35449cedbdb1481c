// The secrets of the hub data folder: pepper, stable key and certificate, and
// writes that fail or crash half-way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hub_files_fixture.h"
#include "hub_runtime/paired_keln_hub_runtime_files.h"
#include "platform/file_io.h"

namespace qv::hub_runtime {
namespace {

using namespace fixture;

// ---- Pepper -----------------------------------------------------------------

TEST_F(HubFilesTest, ExistingPepperIsNeverRewritten) {
  struct Case {
    std::size_t length;
    bool accepted;
  } cases[] = {{0, false}, {31, false}, {32, true}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TearDown();
    SetUp();
    fs::create_directories(secrets());
    write_bytes(pepper(), std::string(c.length, '\x5a'));
    set_mtime(pepper(), now_ - std::chrono::hours(1000));
    auto before = snapshot(secrets());
    auto files = prepare();
    if (c.accepted) {
      EXPECT_TRUE(files) << files.error().detail;
    } else {
      expect_refusal(files, "기존 연결 보안 파일이 손상되어 자동으로 덮어쓰지 않았습니다.");
      EXPECT_FALSE(fs::exists(key())) << "the preparation ends at the pepper";
    }
    expect_untouched(before, snapshot(secrets()));
  }
}

TEST_F(HubFilesTest, PepperPlaceHoldingAFolderOrALinkIsRefused) {
  fs::create_directories(pepper());
  auto before = snapshot(data_);
  expect_refusal(prepare(), "연결 보안 파일을 저장하지 못했습니다: Is a directory");
  expect_untouched(before, snapshot(data_));  // no temporary file is left behind

  TearDown();
  SetUp();
  fs::create_directories(secrets());
  write_bytes(root_ / "pepper-elsewhere", std::string(32, 'p'));
  fs::create_symlink(root_ / "pepper-elsewhere", pepper());
  before = snapshot(root_);
  expect_refusal(prepare(),
                 "연결 보안 파일을 확인하지 못했습니다: Too many levels of symbolic links");
  expect_untouched(before, snapshot(root_));
}

TEST_F(HubFilesTest, PeppersDifferBetweenDataFolders) {
  prepared();
  std::string first = read_bytes(pepper());
  TearDown();
  SetUp();
  prepared();
  EXPECT_NE(read_bytes(pepper()), first);
}

// ---- Key --------------------------------------------------------------------

TEST_F(HubFilesTest, KeyWithoutCertificateGetsACertificateSignedWithIt) {
  ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                  quoted(root_ / "own.pem")));
  fs::create_directories(certificates());
  fs::copy_file(root_ / "own.pem", key());
  std::string key_pem = read_bytes(key());

  HubRuntimeFiles files = prepared({{10, 1, 2, 3}});
  EXPECT_EQ(read_bytes(key()), key_pem);
  auto from_certificate = run("openssl x509 -noout -pubkey -in " + quoted(files.certificate_file));
  auto from_key = run("openssl pkey -pubout -in " + quoted(root_ / "own.pem"));
  ASSERT_TRUE(from_certificate && from_key);
  EXPECT_EQ(*from_certificate, *from_key);
}

TEST_F(HubFilesTest, CertificateWithoutKeyIsRefused) {
  prepared();
  fs::remove(key());
  auto before = snapshot(data_);
  expect_refusal(prepare(),
                 "고정 연결 개인키 없이 인증서만 남아 있어 자동으로 덮어쓰지 않았습니다.");
  expect_untouched(before, snapshot(data_));
  EXPECT_FALSE(fs::exists(key()));
}

TEST_F(HubFilesTest, UnusableKeyIsRefusedAndLeftAlone) {
  ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                  quoted(root_ / "rsa.pem")));
  ASSERT_TRUE(
      run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
          "-aes-128-cbc -pass pass:secret -out " +
          quoted(root_ / "encrypted.pem")));
  const std::string damaged = "고정 연결 개인키가 손상되었습니다. 자동으로 덮어쓰지 않았습니다: ";
  const std::string unreadable = "고정 연결 개인키를 읽지 못했습니다: ";
  struct Case {
    const char* name;
    std::function<void()> place;
    std::string text;
  } cases[] = {
      {"empty", [&] { write_bytes(key(), ""); }, damaged},
      {"garbage", [&] { write_bytes(key(), "-----BEGIN PRIVATE KEY-----\nAAAA\n"); }, damaged},
      {"cut short",
       [&] {
         ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                         quoted(root_ / "whole.pem")));
         std::string whole = read_bytes(root_ / "whole.pem");
         write_bytes(key(), whole.substr(0, whole.size() / 2));
       },
       damaged},
      {"RSA key", [&] { fs::copy_file(root_ / "rsa.pem", key()); }, damaged},
      {"encrypted key", [&] { fs::copy_file(root_ / "encrypted.pem", key()); }, damaged},
      {"a folder", [&] { fs::create_directory(key()); }, unreadable + "Is a directory"},
      {"a link",
       [&] {
         ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                         quoted(root_ / "linked.pem")));
         fs::create_symlink(root_ / "linked.pem", key());
       },
       unreadable + "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    for (const char* folder : {"db", "secrets", "certificates", "logs"}) {
      fs::create_directories(data_ / folder);
    }
    write_bytes(pepper(), std::string(32, 'p'));
    c.place();
    auto before = snapshot(root_);
    auto files = prepare();
    if (c.text == damaged) {
      expect_refusal_starting(files, c.text);
    } else {
      expect_refusal(files, c.text);
    }
    expect_untouched(before, snapshot(root_));
  }
}

// ---- Certificate renewal ----------------------------------------------------

TEST_F(HubFilesTest, CertificateIsRenewedByAgeAtTheBoundary) {
  using namespace std::chrono_literals;
  const system_clock::time_point written = system_clock::now() - 2000h;
  struct Case {
    const char* name;
    system_clock::duration age;
    bool renewed;
  } cases[] = {
      {"modified in the future", -1h, false},
      {"just modified", 0s, false},
      {"24 days old", 24 * 24h, false},
      {"one tick under 25 days", seconds(2'160'000) - system_clock::duration(1), false},
      {"exactly 25 days old", seconds(2'160'000), true},
      {"26 days old", 26 * 24h, true},
      {"ten years old", 3650 * 24h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    now_ = written;
    HubRuntimeFiles files = prepared({{192, 168, 0, 10}});
    set_mtime(files.certificate_file, written);
    const std::string old_pem = read_bytes(files.certificate_file);
    const std::string key_pem = read_bytes(key());

    now_ = written + c.age;
    prepared({{192, 168, 0, 10}});
    const std::string new_pem = read_bytes(files.certificate_file);
    EXPECT_EQ(read_bytes(key()), key_pem) << "the key is never renewed";
    if (!c.renewed) {
      EXPECT_EQ(new_pem, old_pem);
      EXPECT_EQ(mtime_of(files.certificate_file), written);
      continue;
    }
    EXPECT_NE(new_pem, old_pem);
    EXPECT_NE(mtime_of(files.certificate_file), written);
    auto text = run("openssl x509 -noout -text -in " + quoted(files.certificate_file));
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("IP Address:192.168.0.10\n"));
    auto from_certificate =
        run("openssl x509 -noout -pubkey -in " + quoted(files.certificate_file));
    auto from_key = run("openssl pkey -pubout -in " + quoted(key()));
    ASSERT_TRUE(from_certificate && from_key);
    EXPECT_EQ(*from_certificate, *from_key);
  }
}

TEST_F(HubFilesTest, YoungCertificateThatDoesNotFitIsReplaced) {
  ASSERT_TRUE(
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "
          "'/CN=Quorvane Synthetic Paired Hub' -addext subjectAltName=IP:127.0.0.1 "
          "-keyout " +
          quoted(root_ / "other-key.pem") + " -out " + quoted(root_ / "other.pem")));
  HubRuntimeFiles files = prepared();
  const std::string good = read_bytes(files.certificate_file);
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"empty (a crash while writing)", [&] { write_bytes(loopback_certificate(), ""); }},
      {"cut short", [&] { write_bytes(loopback_certificate(), good.substr(0, good.size() / 2)); }},
      {"for another key",
       [&] {
         fs::copy_file(root_ / "other.pem", loopback_certificate(),
                       fs::copy_options::overwrite_existing);
       }},
      {"for other hosts",
       [&] {
         fs::copy_file(certificates() / "paired-hub-stable-10.0.0.1.pem", loopback_certificate(),
                       fs::copy_options::overwrite_existing);
       }},
      {"with a DNS name",
       [&] {
         // Signed with the stable key so that only the names differ.
         ASSERT_TRUE(run("openssl req -x509 -key " + quoted(key()) +
                         " -subj '/CN=x' -addext subjectAltName=IP:127.0.0.1,DNS:localhost -out " +
                         quoted(loopback_certificate())));
       }},
  };
  prepared({{10, 0, 0, 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    set_mtime(loopback_certificate(), now_ - std::chrono::hours(1));
    const std::string damaged = read_bytes(loopback_certificate());
    prepared();
    const std::string now_pem = read_bytes(loopback_certificate());
    EXPECT_NE(now_pem, damaged);
    auto text =
        run("openssl x509 -noout -ext subjectAltName -in " + quoted(loopback_certificate()));
    ASSERT_TRUE(text) << "a renewed certificate parses";
    EXPECT_THAT(*text, HasSubstr("IP Address:127.0.0.1\n"));
    auto from_certificate =
        run("openssl x509 -noout -pubkey -in " + quoted(loopback_certificate()));
    auto from_key = run("openssl pkey -pubout -in " + quoted(key()));
    ASSERT_TRUE(from_certificate && from_key);
    EXPECT_EQ(*from_certificate, *from_key);
  }
}

TEST_F(HubFilesTest, CertificatePlaceHoldingALinkOrAFolderIsRefused) {
  prepared();
  const fs::path real = root_ / "real-certificate.pem";
  fs::rename(loopback_certificate(), real);
  fs::create_symlink(real, loopback_certificate());
  auto before = snapshot(root_);
  expect_refusal(prepare(),
                 "연결 인증서 날짜를 확인하지 못했습니다: Too many levels of symbolic links");
  expect_untouched(before, snapshot(root_));

  fs::remove(loopback_certificate());
  fs::create_directory(loopback_certificate());
  before = snapshot(data_);
  expect_refusal(prepare(), "연결 인증서를 저장하지 못했습니다: Is a directory");
  expect_untouched(before, snapshot(data_));
}

// ---- Interrupted writes -----------------------------------------------------

// Writes only the first half of every file, then fails or ends the process
// as a power cut or crash would.
class HalfWriteOps : public platform::FileIoWrapper {
 public:
  explicit HalfWriteOps(bool crash)
      : platform::FileIoWrapper(platform::system_file_io()), crash_(crash) {}
  Result<void> write_all(int fd, std::string_view bytes) override {
    (void)platform::FileIoWrapper::write_all(fd, bytes.substr(0, bytes.size() / 2));
    if (crash_) ::_exit(7);
    return fail(platform::kFileWriteFailed, std::strerror(EIO));
  }

 private:
  bool crash_;
};

TEST_F(HubFilesTest, FailedWriteLeavesNoShortPepperAndTheNextLaunchWritesIt) {
  HalfWriteOps failing(false);
  services_.file_io = &failing;
  auto before = snapshot(root_);
  expect_refusal(prepare(), "연결 보안 파일을 저장하지 못했습니다: Input/output error");
  EXPECT_FALSE(fs::exists(pepper()));
  EXPECT_TRUE(fs::is_empty(secrets())) << "the temporary file is removed";

  services_.file_io = &platform::system_file_io();
  prepared();
  EXPECT_EQ(read_bytes(pepper()).size(), 32u);
}

TEST_F(HubFilesTest, FailedKeyOrCertificateWriteIsReportedAndRetried) {
  prepared();  // pepper in place
  fs::remove_all(certificates());
  HalfWriteOps failing(false);
  services_.file_io = &failing;
  expect_refusal(prepare(), "고정 연결 개인키를 저장하지 못했습니다: Input/output error");
  EXPECT_TRUE(fs::is_empty(certificates()));

  services_.file_io = &platform::system_file_io();
  prepared();
  const std::string key_pem = read_bytes(key());
  fs::remove(loopback_certificate());
  services_.file_io = &failing;
  expect_refusal(prepare(), "연결 인증서를 저장하지 못했습니다: Input/output error");
  EXPECT_FALSE(fs::exists(loopback_certificate()));

  services_.file_io = &platform::system_file_io();
  prepared();
  EXPECT_EQ(read_bytes(key()), key_pem);
  EXPECT_TRUE(run("openssl x509 -noout -in " + quoted(loopback_certificate())));
}

using HubFilesDeathTest = HubFilesTest;

TEST_F(HubFilesDeathTest, CrashWhileWritingNeverLeavesAShortFile) {
  // The child must crash in this test's folder, not in one of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  HalfWriteOps crashing(true);
  services_.file_io = &crashing;
  // Crash while the pepper is written.
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(pepper()));
  EXPECT_FALSE(fs::is_empty(secrets())) << "the crash left its temporary file";

  services_.file_io = &platform::system_file_io();
  prepared();
  const std::string pepper_bytes = read_bytes(pepper());
  EXPECT_EQ(pepper_bytes.size(), 32u);

  // Crash while the key is written, then while the certificate is written.
  fs::remove_all(certificates());
  services_.file_io = &crashing;
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(key()));
  services_.file_io = &platform::system_file_io();
  prepared();
  fs::remove(loopback_certificate());
  services_.file_io = &crashing;
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(loopback_certificate()));

  // The leftovers of the crashes are temporary files only; the next launch succeeds.
  services_.file_io = &platform::system_file_io();
  HubRuntimeFiles files = prepared();
  EXPECT_EQ(read_bytes(pepper()), pepper_bytes);
  EXPECT_TRUE(run("openssl x509 -noout -in " + quoted(files.certificate_file)));
  EXPECT_TRUE(run("openssl pkey -noout -in " + quoted(files.key_file)));
}

}  // namespace
}  // namespace qv::hub_runtime
