#include "hub_runtime/paired_keln_hub_runtime.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kPreparationFailed = "HUB_PREPARATION_FAILED";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void set_mtime(const fs::path& path, system_clock::time_point when) {
  auto since = when.time_since_epoch();
  auto whole = std::chrono::floor<seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = whole.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

system_clock::time_point mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Runs a shell command and gives its standard output (standard error is
// appended), or nullopt when it exits with a non-zero status.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every entry below `root` with its kind, content and modification time, so a
// refusal can be shown to have changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    std::string state;
    if (it->is_symlink()) {
      state = "link:" + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      state = "folder";  // its time changes with every temporary file made and removed in it
    } else {
      state = "file:" + read_bytes(path);
    }
    if (state != "folder") state += "@" + std::to_string(mtime_of(path).time_since_epoch().count());
    entries[fs::relative(path, root).string()] = state;
  }
  return entries;
}

// A refusal changes nothing that was there and adds at most the hub's folders
// (made before the failing step).
void expect_untouched(const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after) {
  for (const auto& [path, state] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      ADD_FAILURE() << path << " was removed";
    } else {
      EXPECT_EQ(found->second, state) << path << " changed";
    }
  }
  for (const auto& [path, state] : after) {
    if (!before.contains(path)) {
      EXPECT_EQ(state, "folder") << path << " was added";
    }
  }
}

class HubFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hub-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    resources_ = root_ / "resources";
    data_ = root_ / "data" / "paired-hub";
    fs::create_directories(resources_ / "scripts");
    for (const char* name : {"quorvane-paired-hub.exe", "quorvane-headquarters-service.exe",
                             "scripts/start-paired-synthetic-hub.mjs",
                             "scripts/start-headquarters-desktop.mjs", "runtime-manifest.json"}) {
      write_bytes(resources_ / name, "x");
    }
    services_ = HubFilesServices::system();
    services_.now = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<HubRuntimeFiles> prepare(std::vector<HubHost> hosts = {}, bool headquarters = false,
                                  bool trial = false) {
    return prepare_hub_runtime_files(resources_, data_, hosts, headquarters, trial, services_);
  }

  // Prepares once and gives the files; fails the test when refused.
  HubRuntimeFiles prepared(std::vector<HubHost> hosts = {}) {
    auto files = prepare(std::move(hosts));
    EXPECT_TRUE(files.has_value()) << files.error().detail;
    return files.value_or(HubRuntimeFiles{});
  }

  fs::path secrets() const { return data_ / "secrets"; }
  fs::path certificates() const { return data_ / "certificates"; }
  fs::path pepper() const { return secrets() / "security-pepper.bin"; }
  fs::path key() const { return certificates() / "paired-hub-stable-key.pem"; }
  fs::path loopback_certificate() const {
    return certificates() / "paired-hub-stable-127.0.0.1.pem";
  }

  fs::path root_, resources_, data_;
  system_clock::time_point now_ = system_clock::now();
  HubFilesServices services_;
};

void expect_refusal(const Result<HubRuntimeFiles>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, kPreparationFailed);
  EXPECT_EQ(result.error().detail, text);
}

void expect_refusal_starting(const Result<HubRuntimeFiles>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, kPreparationFailed);
  EXPECT_THAT(result.error().detail, StartsWith(std::string(text)));
  EXPECT_GT(result.error().detail.size(), text.size()) << "the system's error text is missing";
}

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
class HalfWriteOps : public common::FileOps {
 public:
  explicit HalfWriteOps(bool crash) : crash_(crash) {}
  int write_all(int fd, std::string_view bytes) override {
    common::FileOps::write_all(fd, bytes.substr(0, bytes.size() / 2));
    if (crash_) ::_exit(7);
    return EIO;
  }

 private:
  bool crash_;
};

TEST_F(HubFilesTest, FailedWriteLeavesNoShortPepperAndTheNextLaunchWritesIt) {
  HalfWriteOps failing(false);
  services_.file_ops = &failing;
  auto before = snapshot(root_);
  expect_refusal(prepare(), "연결 보안 파일을 저장하지 못했습니다: Input/output error");
  EXPECT_FALSE(fs::exists(pepper()));
  EXPECT_TRUE(fs::is_empty(secrets())) << "the temporary file is removed";

  services_.file_ops = &common::FileOps::real();
  prepared();
  EXPECT_EQ(read_bytes(pepper()).size(), 32u);
}

TEST_F(HubFilesTest, FailedKeyOrCertificateWriteIsReportedAndRetried) {
  prepared();  // pepper in place
  fs::remove_all(certificates());
  HalfWriteOps failing(false);
  services_.file_ops = &failing;
  expect_refusal(prepare(), "고정 연결 개인키를 저장하지 못했습니다: Input/output error");
  EXPECT_TRUE(fs::is_empty(certificates()));

  services_.file_ops = &common::FileOps::real();
  prepared();
  const std::string key_pem = read_bytes(key());
  fs::remove(loopback_certificate());
  services_.file_ops = &failing;
  expect_refusal(prepare(), "연결 인증서를 저장하지 못했습니다: Input/output error");
  EXPECT_FALSE(fs::exists(loopback_certificate()));

  services_.file_ops = &common::FileOps::real();
  prepared();
  EXPECT_EQ(read_bytes(key()), key_pem);
  EXPECT_TRUE(run("openssl x509 -noout -in " + quoted(loopback_certificate())));
}

using HubFilesDeathTest = HubFilesTest;

TEST_F(HubFilesDeathTest, CrashWhileWritingNeverLeavesAShortFile) {
  // The child must crash in this test's folder, not in one of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  HalfWriteOps crashing(true);
  services_.file_ops = &crashing;
  // Crash while the pepper is written.
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(pepper()));
  EXPECT_FALSE(fs::is_empty(secrets())) << "the crash left its temporary file";

  services_.file_ops = &common::FileOps::real();
  prepared();
  const std::string pepper_bytes = read_bytes(pepper());
  EXPECT_EQ(pepper_bytes.size(), 32u);

  // Crash while the key is written, then while the certificate is written.
  fs::remove_all(certificates());
  services_.file_ops = &crashing;
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(key()));
  services_.file_ops = &common::FileOps::real();
  prepared();
  fs::remove(loopback_certificate());
  services_.file_ops = &crashing;
  EXPECT_EXIT(prepare(), testing::ExitedWithCode(7), "");
  EXPECT_FALSE(fs::exists(loopback_certificate()));

  // The leftovers of the crashes are temporary files only; the next launch succeeds.
  services_.file_ops = &common::FileOps::real();
  HubRuntimeFiles files = prepared();
  EXPECT_EQ(read_bytes(pepper()), pepper_bytes);
  EXPECT_TRUE(run("openssl x509 -noout -in " + quoted(files.certificate_file)));
  EXPECT_TRUE(run("openssl pkey -noout -in " + quoted(files.key_file)));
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
