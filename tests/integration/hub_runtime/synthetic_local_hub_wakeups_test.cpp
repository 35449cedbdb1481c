// How often the demo hub's threads go to sleep and are woken while they serve
// one client's requests one after another: a request is one wake-up of one
// connection thread (two when its bytes come after the connection), never one
// per thread nor one more for the peer's end of the connection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "http_client.h"
#include "hub_runtime/synthetic_local_hub.h"

namespace qv::hub_runtime {
namespace {

using namespace std::chrono_literals;

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return ids;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id != "." && id != "..") ids.insert(id);
  }
  ::closedir(tasks);
  return ids;
}

// The threads started after it was made (the hub's, when it is made just
// before the hub starts; threads of hubs stopped earlier may still be ending).
class NewThreads {
 public:
  // Times those threads went to sleep (each sleep ends in a wake-up); a
  // preempted thread does not count. -1 when none can be read.
  long sleeps() const {
    long total = -1;
    for (const std::string& id : thread_ids()) {
      if (before_.contains(id)) continue;
      std::ifstream status("/proc/self/task/" + id + "/status");
      for (std::string line; std::getline(status, line);) {
        constexpr std::string_view kKey = "voluntary_ctxt_switches:";
        if (line.starts_with(kKey))
          total = std::max(total, 0L) + std::stol(line.substr(kKey.size()));
      }
    }
    return total;
  }

 private:
  std::set<std::string> before_ = thread_ids();
};

// A hub on an ephemeral port with `threads` connection threads.
struct WatchedHub {
  explicit WatchedHub(std::size_t threads) {
    options.port = 0;
    options.threads = threads;
    hub = start_synthetic_hub(options);
    port = hub.wait_listening(5s).value_or(0);
  }
  NewThreads threads;  // made before the hub starts
  SyntheticHubOptions options;
  SyntheticHubHandle hub;
  std::uint16_t port = 0;
};

TEST(DemoHubWakeups, ARequestWakesOneConnectionThreadOnce) {
  WatchedHub watched(4);
  const auto port = watched.port;
  ASSERT_NE(port, 0);
  const std::string request = testing_http::request(port, "GET", "/health");

  constexpr int kRequests = 200;
  // A failed request would sleep no thread of the hub; each must be answered.
  const auto serve = [&] {
    for (int i = 0; i < kRequests; ++i) {
      testing_http::Connection connection(port);
      ASSERT_TRUE(connection.send(request)) << i;
      ASSERT_TRUE(connection.read_all().starts_with("HTTP/1.1 200 OK")) << i;
    }
  };
  serve();  // the threads' buffers and records are made
  const long before = watched.threads.sleeps();
  ASSERT_GT(before, 0) << "the hub's threads' switch counts cannot be read";
  const auto start = std::chrono::steady_clock::now();
  serve();
  const long sleeps = watched.threads.sleeps() - before;
  // A thread holding answered connections also wakes every 10 ms to drain
  // them, and the listener thread every poll interval: on a loaded machine,
  // where the requests take longer, these grow with the time taken, not with
  // the requests.
  const long elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  const long timed = static_cast<long>(watched.options.threads + 1) * (elapsed_ms / 10 + 1);
  EXPECT_LE(sleeps, 3 * kRequests + timed) << sleeps << " sleeps of the hub's threads for "
                                           << kRequests << " requests in " << elapsed_ms << " ms";
}

TEST(DemoHubWakeups, IdleConnectionThreadsSleepUntilAConnectionArrives) {
  WatchedHub watched(8);
  const auto port = watched.port;
  ASSERT_NE(port, 0);
  // One request, so that every thread has started and waits.
  EXPECT_EQ(testing_http::http_exchange(port, testing_http::request(port, "GET", "/health")).status,
            200);

  const long before = watched.threads.sleeps();
  ASSERT_GT(before, 0) << "the hub's threads' switch counts cannot be read";
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const long sleeps = watched.threads.sleeps() - before;
  const auto intervals =
      (std::chrono::steady_clock::now() - start) / watched.options.accept_poll + 1;
  // The listener thread looks at the stop flag once per poll interval; the
  // connection threads are woken by the stop itself, not by a timer.
  EXPECT_LE(sleeps, 2 * intervals)
      << sleeps << " sleeps of the hub's threads in " << intervals << " poll intervals";
}

}  // namespace
}  // namespace qv::hub_runtime
