// The files a launch gets: paths, folders and the installation's files.
#include "hub_runtime/paired_keln_hub_runtime_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub_files_fixture.h"

namespace qv::hub_runtime {
namespace {

using namespace fixture;

// ---- The files a store launch gets ----------------------------------------

TEST_F(HubFilesTest, StoreLaunchGetsPathsFoldersPepperKeyAndCertificate) {
  HubRuntimeFiles files = prepared({{192, 168, 0, 10}, {10, 0, 0, 5}});

  EXPECT_EQ(files.runtime_executable, resources_ / "quorvane-paired-hub.exe");
  EXPECT_EQ(files.start_script, resources_ / "scripts" / "start-paired-synthetic-hub.mjs");
  EXPECT_EQ(files.hub_database, data_ / "db" / "paired-keln-hub.sqlite");
  EXPECT_EQ(files.security_database, data_ / "db" / "paired-keln-security.sqlite");
  EXPECT_EQ(files.pepper_file, pepper());
  EXPECT_EQ(files.key_file, key());
  EXPECT_EQ(files.certificate_file, certificates() / "paired-hub-stable-192.168.0.10_10.0.0.5.pem");
  EXPECT_EQ(files.log_file, data_ / "logs" / "paired-keln-helper.log");

  for (const char* folder : {"db", "secrets", "certificates", "logs"}) {
    EXPECT_TRUE(fs::is_directory(data_ / folder)) << folder;
    EXPECT_EQ(mode_of(data_ / folder), 0700u) << folder;
  }
  EXPECT_FALSE(fs::exists(files.hub_database)) << "the hub creates its databases itself";
  EXPECT_FALSE(fs::exists(files.log_file)) << "the launch creates the log";
  EXPECT_EQ(read_bytes(pepper()).size(), 32u);
  EXPECT_EQ(mode_of(pepper()), 0600u);
  EXPECT_EQ(mode_of(key()), 0600u);
  EXPECT_THAT(read_bytes(key()), StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  // No temporary files are left behind.
  for (const fs::path& folder : {secrets(), certificates()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_THAT(entry.path().filename().string(), testing::Not(StartsWith(".qv-")));
    }
  }
}

TEST_F(HubFilesTest, OpensslReadsTheCertificateAndKeyWithTheirContent) {
  HubRuntimeFiles files = prepared({{192, 168, 0, 10}, {10, 0, 0, 5}});

  auto text = run("openssl x509 -noout -text -in " + quoted(files.certificate_file));
  ASSERT_TRUE(text) << "openssl cannot read the certificate";
  EXPECT_THAT(*text, HasSubstr("Subject: CN = Quorvane Synthetic Paired Hub\n"));
  EXPECT_THAT(*text, HasSubstr("Issuer: CN = Quorvane Synthetic Paired Hub\n"));
  EXPECT_THAT(*text, HasSubstr("Not Before: Jan  1 00:00:00 1975 GMT"));
  EXPECT_THAT(*text, HasSubstr("Not After : Jan  1 00:00:00 4096 GMT"));
  EXPECT_THAT(*text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_THAT(*text, HasSubstr("ASN1 OID: prime256v1"));
  EXPECT_THAT(*text, HasSubstr("X509v3 Subject Alternative Name: \n"
                               "                IP Address:192.168.0.10, IP Address:10.0.0.5\n"));
  EXPECT_THAT(*text, testing::Not(HasSubstr("DNS:")));

  auto key_text = run("openssl pkey -noout -text -in " + quoted(files.key_file));
  ASSERT_TRUE(key_text) << "openssl cannot read the key";
  EXPECT_THAT(*key_text, HasSubstr("ASN1 OID: prime256v1"));

  // Self-signed with the stable key: the public keys agree and the signature verifies.
  auto from_certificate = run("openssl x509 -noout -pubkey -in " + quoted(files.certificate_file));
  auto from_key = run("openssl pkey -pubout -in " + quoted(files.key_file));
  ASSERT_TRUE(from_certificate && from_key);
  EXPECT_EQ(*from_certificate, *from_key);
  auto verified = run("openssl verify -check_ss_sig -CAfile " + quoted(files.certificate_file) +
                      " -partial_chain " + quoted(files.certificate_file));
  ASSERT_TRUE(verified) << "self-signature does not verify";
}

TEST_F(HubFilesTest, EmptyHostListGivesTheLoopbackCertificate) {
  HubRuntimeFiles files = prepared({});
  EXPECT_EQ(files.certificate_file, loopback_certificate());
  auto text = run("openssl x509 -noout -ext subjectAltName -in " + quoted(files.certificate_file));
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("IP Address:127.0.0.1\n"));
  EXPECT_THAT(*text, testing::Not(HasSubstr(",")));
}

TEST_F(HubFilesTest, LaterLaunchesKeepPepperKeyAndCertificate) {
  HubRuntimeFiles first = prepared({{192, 168, 0, 10}});
  auto before = snapshot(data_);
  now_ += std::chrono::hours(24);
  HubRuntimeFiles second = prepared({{192, 168, 0, 10}});
  EXPECT_EQ(snapshot(data_), before);
  EXPECT_EQ(second.certificate_file, first.certificate_file);
}

TEST_F(HubFilesTest, EachHostListHasItsOwnCertificateWithTheOneKey) {
  HubRuntimeFiles lan = prepared({{192, 168, 0, 10}});
  std::string key_pem = read_bytes(key());
  HubRuntimeFiles two = prepared({{192, 168, 0, 10}, {192, 168, 137, 1}});
  HubRuntimeFiles swapped = prepared({{192, 168, 137, 1}, {192, 168, 0, 10}});
  EXPECT_EQ(read_bytes(key()), key_pem);
  EXPECT_NE(lan.certificate_file, two.certificate_file);
  EXPECT_EQ(swapped.certificate_file.filename(),
            "paired-hub-stable-192.168.137.1_192.168.0.10.pem");
  for (const fs::path& path :
       {lan.certificate_file, two.certificate_file, swapped.certificate_file}) {
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  auto text =
      run("openssl x509 -noout -ext subjectAltName -in " + quoted(swapped.certificate_file));
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("IP Address:192.168.137.1, IP Address:192.168.0.10\n"));
}

TEST_F(HubFilesTest, HeadquartersAndTrialRunsMakeNoKeyOrCertificate) {
  struct Case {
    bool headquarters, trial;
    const char* runtime;
    const char* script;
  } cases[] = {
      {true, false, "quorvane-headquarters-service.exe", "start-headquarters-desktop.mjs"},
      {false, true, "quorvane-paired-hub.exe", "start-paired-synthetic-hub.mjs"},
      {true, true, "quorvane-headquarters-service.exe", "start-headquarters-desktop.mjs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runtime) + (c.trial ? " trial" : ""));
    fs::remove_all(data_);
    auto files = prepare({{192, 168, 0, 10}}, c.headquarters, c.trial);
    ASSERT_TRUE(files) << files.error().detail;
    EXPECT_EQ(files->runtime_executable, resources_ / c.runtime);
    EXPECT_EQ(files->start_script, resources_ / "scripts" / c.script);
    EXPECT_EQ(files->key_file, key());
    EXPECT_EQ(files->certificate_file, certificates() / "paired-hub-stable-192.168.0.10.pem");
    EXPECT_TRUE(fs::is_directory(certificates()));
    EXPECT_TRUE(fs::is_empty(certificates()));
    EXPECT_EQ(read_bytes(pepper()).size(), 32u);
  }
}

TEST_F(HubFilesTest, HeadquartersDoesNotNeedTheStoreFiles) {
  fs::remove(resources_ / "quorvane-paired-hub.exe");
  fs::remove(resources_ / "scripts" / "start-paired-synthetic-hub.mjs");
  EXPECT_TRUE(prepare({}, true, false));
}

// ---- Resources --------------------------------------------------------------

TEST_F(HubFilesTest, MissingInstallationFileIsNamedInOrder) {
  const std::string text =
      "설치 파일에서 Keln 연결 도우미를 찾지 못했습니다. 앱을 다시 설치해 주세요: ";
  const std::string runtime = "quorvane-paired-hub.exe";
  const std::string script = "scripts/start-paired-synthetic-hub.mjs";
  const std::string manifest = "runtime-manifest.json";
  struct Case {
    const char* name;
    std::function<void(const fs::path& resources)> damage;
    std::string named;
  } cases[] = {
      {"runtime missing", [&](const fs::path& r) { fs::remove(r / runtime); }, runtime},
      {"runtime and manifest missing",
       [&](const fs::path& r) {
         fs::remove(r / runtime);
         fs::remove(r / manifest);
       },
       runtime},
      {"script is a folder",
       [&](const fs::path& r) {
         fs::remove(r / script);
         fs::create_directory(r / script);
       },
       script},
      {"manifest missing", [&](const fs::path& r) { fs::remove(r / manifest); }, manifest},
      {"runtime is a link",
       [&](const fs::path& r) {
         fs::rename(r / runtime, r / "real.exe");
         fs::create_symlink(r / "real.exe", r / runtime);
       },
       runtime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.damage(resources_);
    expect_refusal(prepare(), text + (resources_ / c.named).string());
    EXPECT_FALSE(fs::exists(data_)) << "nothing is prepared for a broken installation";
  }
}

// ---- Folders ----------------------------------------------------------------

TEST_F(HubFilesTest, FolderThatIsALinkOrAFileIsRefused) {
  const std::string text = "연결 도우미 폴더를 만들지 못했습니다: ";
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* system_text;
  } cases[] = {
      {"secrets is a link",
       [this] {
         fs::create_directories(root_ / "elsewhere");
         fs::create_directories(data_);
         fs::create_directory_symlink(root_ / "elsewhere", secrets());
       },
       "Too many levels of symbolic links"},
      {"certificates is a dangling link",
       [this] {
         fs::create_directories(data_);
         fs::create_directory_symlink(root_ / "nowhere", certificates());
       },
       "Too many levels of symbolic links"},
      {"db is a file",
       [this] {
         fs::create_directories(data_);
         write_bytes(data_ / "db", "not a folder");
       },
       "Not a directory"},
      {"data folder is a file",
       [this] {
         fs::create_directories(data_.parent_path());
         write_bytes(data_, "not a folder");
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.damage();
    auto before = snapshot(root_);
    expect_refusal(prepare(), text + c.system_text);
    expect_untouched(before, snapshot(root_));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "security-pepper.bin"));
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  }
}

TEST_F(HubFilesTest, DataFolderBehindALinkIsUsed) {
  // An installation may keep its data behind a link; only the hub's own folders must be real.
  fs::create_directories(root_ / "real-data");
  fs::create_directory_symlink(root_ / "real-data", root_ / "data");
  HubRuntimeFiles files = prepared();
  EXPECT_TRUE(
      fs::is_regular_file(root_ / "real-data" / "paired-hub" / "secrets" / "security-pepper.bin"));
  EXPECT_EQ(files.pepper_file, pepper());
}

// ---- Paths ------------------------------------------------------------------

TEST(StripVerbatimPrefix, RemovesOnlyTheExtendedLengthPrefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(\\?\C:\Users\shop\AppData\Local\hub)", R"(C:\Users\shop\AppData\Local\hub)"},
      {R"(\\?\UNC\server\share\hub)", R"(\\server\share\hub)"},
      {R"(\\server\share\hub)", R"(\\server\share\hub)"},
      {R"(C:\plain)", R"(C:\plain)"},
      {R"(\\?\)", ""},
      {R"(\\.\C:\device)", R"(\\.\C:\device)"},
      {"/home/shop/.local/share/hub", "/home/shop/.local/share/hub"},
      {"\\\\?\\C:\\caf\xC3\xA9", "C:\\caf\xC3\xA9"},
      {"\\\\?\\C:\\bad\xFF\xC3", "C:\\bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/tmp/\xE2\x82", "/tmp/\xEF\xBF\xBD"},
      {"/tmp/\xED\xA0\x80", "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_verbatim_prefix(fs::path(c.in)).native(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace qv::hub_runtime
