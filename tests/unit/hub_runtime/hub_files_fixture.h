// The hub files tests' fixture: a temporary installation with the hub's files
// and a data folder, a clock the test sets, and checks that a refusal names its
// text and changed nothing.
#pragma once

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

#include "hub_runtime/paired_keln_hub_runtime_files.h"

namespace qv::hub_runtime::fixture {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::HasSubstr;
using testing::StartsWith;

inline constexpr std::string_view kPreparationFailed = "HUB_PREPARATION_FAILED";

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline void set_mtime(const fs::path& path, system_clock::time_point when) {
  auto since = when.time_since_epoch();
  auto whole = std::chrono::floor<seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = whole.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

inline system_clock::time_point mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Runs a shell command and gives its standard output (standard error is
// appended), or nullopt when it exits with a non-zero status.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every entry below `root` with its kind, content and modification time, so a
// refusal can be shown to have changed nothing.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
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
inline void expect_untouched(const std::map<std::string, std::string>& before,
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

inline void expect_refusal(const Result<HubRuntimeFiles>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, kPreparationFailed);
  EXPECT_EQ(result.error().detail, text);
}

inline void expect_refusal_starting(const Result<HubRuntimeFiles>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, kPreparationFailed);
  EXPECT_THAT(result.error().detail, StartsWith(std::string(text)));
  EXPECT_GT(result.error().detail.size(), text.size()) << "the system's error text is missing";
}

}  // namespace qv::hub_runtime::fixture
