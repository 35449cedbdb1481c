// The local recovery mode's own rules: the ready line, the launch paths, the
// stop of a helper, the command lines that ask for the mode.
#include "hub_runtime/local_recovery_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "config/app_config.h"
#include "support/temp_folder.h"

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;

const std::string kFragment = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJK-_0123";  // 43 characters

std::string line_of(std::string url, std::string extra = "") {
  return "{\"schema\":\"QV-LOCAL-RECOVERY-READY-1\",\"url\":\"" + url + "\"" + extra + "}";
}

TEST(RecoveryReadyLine, AcceptsOnlyTheLoopbackPageWithItsKey) {
  const std::string good = "http://127.0.0.1:8080/#" + kFragment;
  struct Case {
    std::string name;
    std::string line;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"valid", line_of(good), true},
      {"members the other way round",
       "{\"url\":\"" + good + "\",\"schema\":\"QV-LOCAL-RECOVERY-READY-1\"}", true},
      {"carriage return at the end", line_of(good) + "\r", true},
      {"port 65535", line_of("http://127.0.0.1:65535/#" + kFragment), true},
      {"port 1", line_of("http://127.0.0.1:1/#" + kFragment), true},
      {"localhost", line_of("http://localhost:8080/#" + kFragment), false},
      {"port 08080", line_of("http://127.0.0.1:08080/#" + kFragment), false},
      {"port +8080", line_of("http://127.0.0.1:+8080/#" + kFragment), false},
      {"port 0", line_of("http://127.0.0.1:0/#" + kFragment), false},
      {"port 65536", line_of("http://127.0.0.1:65536/#" + kFragment), false},
      {"no port", line_of("http://127.0.0.1:/#" + kFragment), false},
      {"42 fragment characters", line_of("http://127.0.0.1:8080/#" + kFragment.substr(1)), false},
      {"44 fragment characters", line_of(good + "A"), false},
      {"equals sign", line_of("http://127.0.0.1:8080/#" + kFragment.substr(1) + "="), false},
      {"a path", line_of("http://127.0.0.1:8080/page/#" + kFragment), false},
      {"https", line_of("https://127.0.0.1:8080/#" + kFragment), false},
      {"third member", line_of(good, ",\"pid\":1"), false},
      {"other schema", "{\"schema\":\"QV-LOCAL-RECOVERY-READY-2\",\"url\":\"" + good + "\"}",
       false},
      {"url not text", "{\"schema\":\"QV-LOCAL-RECOVERY-READY-1\",\"url\":1}", false},
      {"duplicate member", line_of(good, ",\"url\":\"" + good + "\""), false},
      {"not JSON", "ready " + good, false},
      {"empty", "", false},
      {"over 1,024 bytes", line_of(good) + std::string(1'024, ' '), false},
  };
  for (const auto& c : cases) {
    auto url = parse_recovery_ready_line(c.line);
    EXPECT_EQ(url.has_value(), c.accepted) << c.name;
    // The address exactly as written in the line.
    if (url) {
      EXPECT_NE(c.line.find("\"" + *url + "\""), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(split_hash_route("8080/#a/#b"),
            (std::pair<std::string_view, std::string_view>{"8080", "a/#b"}));
  EXPECT_FALSE(split_hash_route("8080#a"));
}

// The stream's content as the reader sees it.
std::optional<std::string> read_from(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  auto url = read_recovery_ready_record(platform::UniqueFd(fds[0]));
  writer.join();
  return url;
}

TEST(RecoveryReadyLine, TheReaderTakesOneLineOfAtMost1024Bytes) {
  const std::string good = line_of("http://127.0.0.1:8080/#" + kFragment);
  EXPECT_EQ(read_from(good + "\nmore output\n"), "http://127.0.0.1:8080/#" + kFragment);
  EXPECT_FALSE(read_from(good));                // the stream ended before the line feed
  EXPECT_FALSE(read_from("\n" + good + "\n"));  // an empty first line
  const std::string padded = good + std::string(1'024 - good.size(), ' ');
  EXPECT_TRUE(read_from(padded + "\n"));
  EXPECT_FALSE(read_from(padded + " \n"));
}

TEST(LaunchPath, RefusesLinksDotsAndTheWrongKind) {
  test::TempFolder dir{"recovery"};
  const fs::path folder = dir.path() / "program";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "file.exe") << "x";
  fs::create_directory_symlink(folder, dir.path() / "junction");
  fs::create_symlink(folder / "file.exe", folder / "linked.exe");
  struct Case {
    fs::path path;
    bool folder;
    bool refused;
  };
  const std::vector<Case> cases = {
      {folder / "file.exe", false, false},
      {folder, true, false},
      {folder / "sub", true, false},
      {folder / "file.exe", true, true},
      {folder / "sub", false, true},
      {folder / "linked.exe", false, true},
      {dir.path() / "junction", true, true},
      {dir.path() / "junction" / "file.exe", false, true},
      {folder / "missing.exe", false, true},
      {folder / "sub" / ".." / "file.exe", false, true},
      {folder / "." / "file.exe", false, true},
      {fs::path("program") / "file.exe", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_launch_path(c.path, c.folder), c.refused) << c.path;
}

// A child that never ends by itself; its status question can be made to fail.
class StubbornChild final : public platform::ChildProcess {
 public:
  bool status_fails = false;
  int exit_after_polls = -1;  // -1: never
  int polls = 0;
  int kills = 0;
  std::chrono::steady_clock::time_point killed_at{};
  int pid() const override { return 1; }
  Result<std::optional<platform::ExitStatus>> try_wait() override {
    ++polls;
    if (status_fails) return fail(platform::kProcessStatusFailed);
    if (exit_after_polls >= 0 && polls > exit_after_polls) return platform::ExitStatus{};
    return std::nullopt;
  }
  Result<std::optional<platform::ExitStatus>> wait_for(std::chrono::milliseconds) override {
    return std::nullopt;
  }
  Result<platform::ExitStatus> wait() override { return platform::ExitStatus{}; }
  Result<void> kill() override {
    ++kills;
    killed_at = std::chrono::steady_clock::now();
    return fail(platform::kProcessKillFailed);
  }
  bool has_stdin() const override { return false; }
  Result<void> write_stdin(std::string_view) override { return {}; }
  void close_stdin() override {}
  platform::UniqueFd take_stdout() override { return {}; }
  platform::UniqueFd take_stderr() override { return {}; }
  Result<platform::CapturedOutput> captured_stdout(std::chrono::milliseconds) override {
    return platform::CapturedOutput{};
  }
  Result<platform::CapturedOutput> captured_stderr(std::chrono::milliseconds) override {
    return platform::CapturedOutput{};
  }
};

TEST(StopRecoveryHelper, WaitsTheGraceThenKills) {
  using std::chrono::milliseconds;
  // Never killed before the grace has passed; between questions it pauses
  // (at most one question per pause of 20 ms plus the first), however slow the
  // machine is.
  StubbornChild stubborn;
  const auto start = std::chrono::steady_clock::now();
  stop_recovery_helper(stubborn, milliseconds(60), milliseconds(20));
  EXPECT_EQ(stubborn.kills, 1);  // a failing kill is ignored
  EXPECT_GE(stubborn.killed_at - start, milliseconds(60));
  EXPECT_GE(stubborn.polls, 1);
  EXPECT_LE(stubborn.polls, 4);

  // It keeps asking through the grace: a helper that ends at the third
  // question is never killed.
  StubbornChild quits;
  quits.exit_after_polls = 2;
  stop_recovery_helper(quits, milliseconds(10'000), milliseconds(1));
  EXPECT_EQ(quits.kills, 0);
  EXPECT_EQ(quits.polls, 3);

  StubbornChild unknown;
  unknown.status_fails = true;
  stop_recovery_helper(unknown, milliseconds(10'000), milliseconds(20));
  EXPECT_EQ(unknown.kills, 1);
  EXPECT_EQ(unknown.polls, 1);
}

TEST(LocalRecoveryMode, CommandLinesThatAskForItOrRefuseIt) {
  const std::string demo(config::kDemoApplicationIdentifier);
  const std::string headquarters(config::kHeadquartersApplicationIdentifier);
  struct Case {
    std::vector<std::string> args;
    std::string identifier;
    std::optional<int> code;
    bool launched;
  };
  const std::vector<Case> cases = {
      {{}, demo, std::nullopt, false},
      {{"--qv-local"}, demo, std::nullopt, false},
      {{"--qv-local-recovery-x"}, demo, std::nullopt, false},
      {{"--qv-local-recovery=\xff"}, demo, std::nullopt, false},  // not text: no prefix test
      {{"--qv-local-recovery=1"}, demo, 1, false},
      {{"--qv-local-recovery="}, demo, 1, false},
      {{"--qv-local-recovery", "x"}, demo, 1, false},
      {{"x", "--qv-local-recovery"}, demo, 1, false},
      {{"--qv-local-recovery"}, headquarters, 1, false},
      {{"--qv-local-recovery"}, demo, 1, true},  // launched, but the executable is refused
  };
  for (const auto& c : cases) {
    int boxes = 0;
    bool launched = false;
    LocalRecoveryOptions options;
    options.show_error_box = [&] { ++boxes; };
    options.executable_path = [&]() -> Result<fs::path> {
      launched = true;
      return fs::path("relative.exe");
    };
    EXPECT_EQ(run_local_recovery_helper(c.args, c.identifier, options), c.code) << c.args.size();
    EXPECT_EQ(boxes, c.code ? 1 : 0);
    EXPECT_EQ(launched, c.launched);
  }
  const auto box = local_recovery_error_box();
  EXPECT_EQ(box.title, "쿼베인 복구 도우미");
  EXPECT_EQ(box.icon, framework::MessageBoxIcon::Error);
  EXPECT_EQ(box.buttons, framework::MessageBoxButtons::Ok);
  EXPECT_FALSE(box.parent);
}

}  // namespace
}  // namespace qv::hub_runtime
