// The program while another process holds the hub service's RPC port: the
// hub it launches cannot listen, so every call that waits for the hub waits
// seconds for it (the launch's readiness, the bridge's time-out). The windows'
// periodic session checks must not take the blocking pool from the commands
// that need no hub, and the nearby pairing's start must not hold the main
// thread. The real program through qv-invoke; a listener of the test holds
// the port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "../shell/live_program.h"
#include "support/left_processes.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shell::testing::LiveProgram;
using namespace std::chrono_literals;

// A listener of this process on a free loopback port, which it never accepts
// on: what another process holding the hub's port looks like to the program.
class HeldPort {
 public:
  HeldPort() {
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      const std::uint16_t port = test::free_port();
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 64) == 0) {
        fd_ = fd;
        port_ = port;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (fd_ < 0) throw std::runtime_error("no free loopback port to hold");
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class HeldHubPort : public ::testing::Test {
 protected:
  void SetUp() override {
    test::adopt_left_processes();
    program_.emplace(folder_.path(),
                     std::vector<platform::EnvironmentEdit>{
                         {"QV_STANDIN_RPC_PORT", std::to_string(held_.port())},
                         {"QV_STANDIN_RECORD", (folder_.path() / "hub.jsonl").string()}});
    // The first command is answered once the start-up is over.
    program_->invoke_tagged("started", "main", "desktop_storage_status");
    const Json started = program_->tagged_answer("started", test::scaled_limit(180s));
    ASSERT_TRUE(started.contains("resolved")) << started.dump() << "\n" << program_->dump();
  }
  void TearDown() override {
    program_.reset();
    (void)test::end_left_processes();
  }

  // Sends `command` as the tagged call `tag` and waits `limit` scaled by the
  // load for its answer; nothing when none came.
  std::optional<Json> answer_within(const std::string& tag, const std::string& command,
                                    std::chrono::seconds limit) {
    const auto sent = std::chrono::steady_clock::now();
    program_->invoke_tagged(tag, "main", command);
    Json answer = program_->tagged_answer(tag, test::scaled_limit(limit));
    if (answer.contains("missing")) {
      ADD_FAILURE() << command << " (" << tag << ") was not answered within " << limit.count()
                    << " s scaled by the load (" << test::load_note() << ")";
      return std::nullopt;
    }
    std::cout << command << " (" << tag << ") answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - sent)
                     .count()
              << " ms\n";
    return answer;
  }

  test::TempFolder folder_{"held-hub-port"};
  HeldPort held_;
  std::optional<LiveProgram> program_;
};

// What the session checks of several windows add while the hub cannot start:
// each waits seconds for the hub, and more come every 2 s.
constexpr int kChecksAtOnce = 48;  // more than the blocking pool's 32 threads
constexpr int kRounds = 8;         // 2 s apart, as the windows check
constexpr int kChecksPerRound = 4;

TEST_F(HeldHubPort, StorageStatusAnswersWhileSessionChecksWaitForTheHub) {
  int tag = 0;
  const auto check = [&](const char* command) {
    program_->invoke_tagged("check-" + std::to_string(tag++), "main", command);
  };
  for (int i = 0; i < kChecksAtOnce; ++i)
    check(i % 4 == 0 ? "desktop_suite_activity" : "desktop_addon_status");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto round_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChecksPerRound; ++i) check("desktop_addon_status");
    check("desktop_suite_activity");
    auto status = answer_within("storage-" + std::to_string(round), "desktop_storage_status", 3s);
    ASSERT_TRUE(status) << program_->dump();
    EXPECT_TRUE(status->contains("resolved")) << status->dump();
    std::this_thread::sleep_until(round_start + 2s);
  }
  // The checks are answered too (the hub's unavailability), none left waiting for ever.
  for (int i = 0; i < tag; ++i) {
    const Json answer =
        program_->tagged_answer("check-" + std::to_string(i), test::scaled_limit(180s));
    EXPECT_TRUE(answer.contains("rejected") || answer.contains("resolved")) << answer.dump();
  }
}

TEST_F(HeldHubPort, TheMainThreadAnswersWhileANearbyStartWaitsForTheHub) {
  program_->invoke_tagged("start", "main", "ble_nearby_start");
  program_->invoke_tagged("status", "main", "ble_nearby_status");
  // A synchronous command answered on the main thread.
  auto other = answer_within("main-thread", "hub_local_staff_directory", 2s);
  ASSERT_TRUE(other) << program_->dump();
  EXPECT_EQ(other->value("rejected", Json::object()).value("code", ""), "PLATFORM_NOT_SUPPORTED")
      << other->dump();

  // The nearby commands keep their order: the status is answered after the start.
  const Json start = program_->tagged_answer("start", test::scaled_limit(300s));
  ASSERT_FALSE(start.contains("missing")) << program_->dump();
  const Json status = program_->tagged_answer("status", test::scaled_limit(60s));
  ASSERT_TRUE(status.contains("resolved")) << status.dump();
  const auto lines = program_->lines();
  const auto index_of = [&](const std::string& tag) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const Json& l) { return l.value("tag", Json()) == tag; }) -
           lines.begin();
  };
  EXPECT_LT(index_of("start"), index_of("status")) << program_->dump();
  // The start waited seconds for the hub; the main thread's command, sent after it, did not.
  EXPECT_LT(index_of("main-thread"), index_of("start")) << program_->dump();
}

}  // namespace
}  // namespace qv::app
