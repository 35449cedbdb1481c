// The demo hub's bounds on what a process gives it, each seen from outside:
// in a process of its own (forked from the test), the memory it takes for
// large push bodies and for their answers, and the processor time of a hub
// stopped while it had paused accepting for want of descriptors; and the
// connection threads that large bodies waiting for their turn leave free.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "demo_push.h"
#include "http_client.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "support/load_scale.h"

namespace {
// Accepts of this test program that failed for want of a descriptor: the
// sign that a connection thread of the hub reached its accept pause.
std::atomic<int> accepts_out_of_descriptors{0};
// The C library's accept, looked up at start, before any test forks.
using Accept = int (*)(int, sockaddr*, socklen_t*, int);
const Accept library_accept4 = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
}  // namespace

// Every accept of this test program passes through here to the C library's,
// unchanged; it only counts the failures above.
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  const int taken = library_accept4(fd, address, length, flags);
  if (taken < 0 && (errno == EMFILE || errno == ENFILE)) ++accepts_out_of_descriptors;
  return taken;
}

namespace qv::hub_runtime {
namespace {

using nlohmann::json;
using testing_http::program_op;
using testing_http::push_body;
using testing_http::request;
using namespace std::chrono_literals;

std::chrono::milliseconds scaled(std::chrono::milliseconds idle) {
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(idle.count()) * qv::test::load_factor()));
}

// A process forked from the test running `body`, which talks back through
// `report` and ends when `control` reaches its end (see `release`). Killed
// and reaped when dropped.
class Child {
 public:
  explicit Child(std::function<void(int report, int control)> body) {
    int report[2] = {-1, -1};
    int control[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(control[1]);
      body(report[1], control[0]);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(control[0]);
    report_ = report[0];
    control_ = control[1];
  }
  Child(const Child&) = delete;
  ~Child() {
    release();
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The next line the child reports (without its line feed); nullopt when it
  // ended first or `limit` passed.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{report_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(report_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Tells the child to end.
  void release() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int control_ = -1;
  std::string pending_;
};

void report_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
}

void wait_for_end(int control) {
  char c;
  while (::read(control, &c, 1) > 0) {
  }
}

// A field of /proc/PID/status in kB ("VmRSS:", "VmHWM:"); -1 when unreadable.
long status_kib(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// A push of one operation whose payload member "cells" is `cell` repeated
// until the request is just under the request cap: compact text that takes
// many times its size once read.
std::string push_of_cells(std::uint16_t port, const std::string& id, std::string_view cell) {
  json op = program_op(id);
  op["payload"]["cells"] = "@";
  const std::string frame = push_body(json::array({op}));
  const std::size_t room = kSyntheticRequestCap - 512 - frame.size();
  std::string cells = "[";
  while (cells.size() + cell.size() + 2 < room) {
    if (cells.size() > 1) cells += ',';
    cells += cell;
  }
  cells += ']';
  std::string body = frame;
  body.replace(body.find("\"@\""), 3, cells);
  return request(port, "POST", "/sync/v1/push", body);
}

// Pushes of a megabyte of empty arrays each, one after another and then 64
// at once, keep the hub's memory within what its bounds allow: the store's
// bytes and operations, the bodies being received, and the values of the few
// bodies read at once.
TEST(DemoHubMemory, BodiesThatTakeManyTimesTheirSizeOnceReadStayWithinTheBounds) {
  constexpr std::size_t kAtOnce = 64;
  Child hub_process([](int report, int control) {
    SyntheticHubOptions options;
    options.port = 0;
    SyntheticHubHandle hub = start_synthetic_hub(options);
    report_line(report, std::to_string(hub.wait_listening(60s).value_or(0)));
    wait_for_end(control);
    ::_exit(0);  // the hub's threads end with the process
  });
  ASSERT_GT(hub_process.pid(), 0);
  const auto reported = hub_process.read_line(scaled(30s));
  ASSERT_TRUE(reported) << "the hub process reported no port";
  const auto port = static_cast<std::uint16_t>(std::stoul(*reported));
  ASSERT_NE(port, 0);
  const long before_kib = status_kib(hub_process.pid(), "VmRSS:");
  ASSERT_GT(before_kib, 0);

  const std::string_view shapes[] = {"[]", "[[[[]]]]", "{}", "[[],[]]"};
  std::vector<std::string> pushes;
  for (std::size_t i = 0; i < kAtOnce; ++i) {
    pushes.push_back(push_of_cells(port, "op-" + std::to_string(i), shapes[i % std::size(shapes)]));
  }
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  auto answered = [&](const std::string& text) {
    testing_http::Connection connection(port);
    connection.send(text);
    connection.shutdown_write();
    return testing_http::parse_answer(connection.read_all(limit)).status != 0;
  };
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(answered(pushes[i])) << "push " << i;
  std::vector<std::thread> clients;
  std::atomic<std::size_t> unanswered{0};
  for (const std::string& text : pushes) {
    clients.emplace_back([&, text] {
      if (!answered(text)) ++unanswered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(unanswered.load(), 0u) << "pushes sent at once that got no answer";

  // What the hub may take beyond what it had when it started listening: the
  // requests being received, the store at its bounds (with a bookkeeping cost
  // per operation), the bodies read at once (their values, the change records
  // built from them and their answers), what each connection thread's
  // allocator arena keeps of the largest read it made (freed memory stays in
  // the arena of the thread that freed it) and 64 MiB for the threads' stacks
  // and the arenas' own room.
  constexpr std::size_t kMiB = 1 << 20;
  const std::size_t bound = kAtOnce * kSyntheticRequestCap + kSyntheticMaxStoredBytes +
                            kSyntheticMaxStoredOperations * 512 +
                            static_cast<std::size_t>(kSyntheticLargeReadsAtOnce) *
                                (2 * kSyntheticMaxReadMemory + 2 * kSyntheticRequestCap) +
                            SyntheticHubOptions{}.threads * kSyntheticMaxReadMemory + 64 * kMiB;
  const long peak_kib = status_kib(hub_process.pid(), "VmHWM:");
  ASSERT_GT(peak_kib, 0);
  EXPECT_LE(static_cast<std::size_t>(peak_kib - before_kib) * 1024, bound)
      << "the hub process grew from " << before_kib / 1024 << " MiB to a peak of "
      << peak_kib / 1024 << " MiB; its bound is " << bound / kMiB << " MiB more than at the start";
}

// How often `needle` occurs in `text`.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A record whose payload holds as many empty arrays as a push may carry, a
// conflicting operation kept with that payload as its current one, then
// small pushes naming that operation a hundred times each (one push alone,
// then several at once): every copy is answered from the kept text, and one
// answer repeats no more than the store holds, so the hub's memory stays
// within what its bounds allow.
TEST(DemoHubMemory, AConflictNamedAgainAndAgainIsAnsweredWithinTheBounds) {
  constexpr std::size_t kAtOnce = 4;
  constexpr std::size_t kCopies = kSyntheticMaxOperations;
  Child hub_process([](int report, int control) {
    SyntheticHubOptions options;
    options.port = 0;
    SyntheticHubHandle hub = start_synthetic_hub(options);
    report_line(report, std::to_string(hub.wait_listening(60s).value_or(0)));
    wait_for_end(control);
    ::_exit(0);  // the hub's threads end with the process
  });
  ASSERT_GT(hub_process.pid(), 0);
  const auto reported = hub_process.read_line(scaled(30s));
  ASSERT_TRUE(reported) << "the hub process reported no port";
  const auto port = static_cast<std::uint16_t>(std::stoul(*reported));
  ASSERT_NE(port, 0);
  const long before_kib = status_kib(hub_process.pid(), "VmRSS:");
  ASSERT_GT(before_kib, 0);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  auto exchange = [&](const std::string& text) {
    testing_http::Connection connection(port);
    connection.send(text);
    connection.shutdown_write();
    return testing_http::parse_answer(connection.read_all(limit));
  };

  // 115,000 empty arrays: 345 KB of text, just under what one body may take
  // once read.
  json stored = program_op("stored", "rec-big", 0);
  stored["payload"]["cells"] = "@";
  std::string cells = "[";
  for (int i = 0; i < 115'000; ++i) cells += i == 0 ? "[]" : ",[]";
  cells += ']';
  std::string body = push_body(json::array({stored}));
  body.replace(body.find("\"@\""), 3, cells);
  const auto applied = exchange(request(port, "POST", "/sync/v1/push", body));
  ASSERT_EQ(applied.status, 200) << applied.raw.substr(0, 300);
  ASSERT_NE(applied.body.find(R"("status":"applied")"), std::string::npos)
      << applied.body.substr(0, 300);
  const json stale = program_op("stale", "rec-big", 0);
  const auto conflict =
      exchange(request(port, "POST", "/sync/v1/push", push_body(json::array({stale}))));
  ASSERT_NE(conflict.body.find(R"("status":"conflict")"), std::string::npos)
      << conflict.body.substr(0, 300);

  const std::string again =
      request(port, "POST", "/sync/v1/push", push_body(json::array_t(kCopies, stale)));
  // Every copy is answered: as a duplicate carrying the current payload, or
  // refused once the answer repeats as much as the store holds.
  auto check = [&](const testing_http::Answer& answer, const std::string& what) {
    ASSERT_EQ(answer.status, 200) << what << ": " << answer.raw.substr(0, 300);
    const std::size_t duplicates = occurrences(answer.body, R"("status":"duplicate")");
    EXPECT_GE(duplicates, 1u) << what;
    EXPECT_EQ(occurrences(answer.body, cells), duplicates) << what;
    EXPECT_EQ(duplicates + occurrences(answer.body, R"("errorCode":"REQUEST_TOO_LARGE")"), kCopies)
        << what;
    EXPECT_LE(duplicates * cells.size(), kSyntheticMaxStoredBytes) << what;
  };
  check(exchange(again), "the push alone");
  std::vector<testing_http::Answer> answers(kAtOnce);
  std::vector<std::thread> clients;
  for (auto& answer : answers) {
    clients.emplace_back([&] { answer = exchange(again); });
  }
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < kAtOnce; ++i) check(answers[i], "push " + std::to_string(i));

  // What the hub may take beyond what it had when it started listening: the
  // store at its byte bound, the values of the stored payload read once, for
  // each answer being made at once its text, its room to grow and its copy on
  // the wire, and 64 MiB for the threads' stacks and the arenas' own room.
  constexpr std::size_t kMiB = 1 << 20;
  const std::size_t bound = kSyntheticMaxStoredBytes + kSyntheticMaxReadMemory +
                            kAtOnce * 3 * kSyntheticMaxStoredBytes + 64 * kMiB;
  const long peak_kib = status_kib(hub_process.pid(), "VmHWM:");
  ASSERT_GT(peak_kib, 0);
  EXPECT_LE(static_cast<std::size_t>(peak_kib - before_kib) * 1024, bound)
      << "the hub process grew from " << before_kib / 1024 << " MiB to a peak of "
      << peak_kib / 1024 << " MiB; its bound is " << bound / kMiB << " MiB more than at the start";
}

// --- Stopped while accepting was paused ---

// Process processor time so far, read again from a /proc/self/stat opened
// beforehand (no descriptor is free when it is read).
std::chrono::milliseconds processor_time(int stat) {
  char text[1024];
  const ssize_t n = ::pread(stat, text, sizeof text - 1, 0);
  if (n <= 0) return std::chrono::milliseconds(-1);
  text[n] = '\0';
  // After the command name in parentheses: state is field 3, utime 14, stime 15.
  const char* at = std::strrchr(text, ')');
  if (!at) return std::chrono::milliseconds(-1);
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
      2) {
    return std::chrono::milliseconds(-1);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool connect_and_send(int fd, std::uint16_t port, const std::string& text) {
  const sockaddr_in address = loopback(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// Out of descriptors: the lowest free one is the limit.
bool exhaust_descriptors(const rlimit& original) {
  const int lowest_free = ::dup(0);
  if (lowest_free < 0) return false;
  ::close(lowest_free);
  rlimit exhausted = original;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  return ::setrlimit(RLIMIT_NOFILE, &exhausted) == 0;
}

// True once an accept failed for want of a descriptor after the `before`
// failures counted; false when none did within `limit`.
bool accept_fails_after(int before, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (accepts_out_of_descriptors.load() <= before) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Holds the operation being applied on its connection thread, once armed.
struct ApplyGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, entered = false, released = false;

  std::chrono::system_clock::time_point now() {
    std::unique_lock lock(mutex);
    if (armed) {
      entered = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
    return std::chrono::system_clock::now();
  }
};

// The hub's two connection threads: one takes a pull whose answer its client
// does not read, so the thread stays with a connection being written; the
// other is held applying a push. Out of descriptors, a new connection pauses
// the first thread's accepting; the hub is stopped then. Once its pause ends,
// the first thread must not watch the listening socket again: it no longer
// accepts, the connection would stay waiting, and the thread would wake for
// it again and again. Returns what went wrong, empty when nothing did.
std::string stop_while_accepting_is_paused() {
  auto gate = std::make_shared<ApplyGate>();
  SyntheticHubOptions options;
  options.port = 0;
  options.threads = 2;
  options.accept_poll = 200ms;
  options.request_deadline = 120s;
  options.write_deadline = 120s;
  options.clock = [gate] { return gate->now(); };
  auto hub = std::make_unique<SyntheticHubHandle>(start_synthetic_hub(options));
  const std::uint16_t port = hub->wait_listening(60s).value_or(0);
  if (port == 0) return "the hub did not listen";

  // 500 changes of 14 KB: a pull answer of 7 MB, more than the sockets hold.
  const std::string name(14000, 'n');
  for (int batch = 0; batch < 10; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 50; ++i) {
      json op = program_op("fill-" + std::to_string(batch * 50 + i));
      op["payload"]["name"] = name;
      ops.push_back(std::move(op));
    }
    const auto answer =
        testing_http::http_exchange(port, request(port, "POST", "/sync/v1/push", push_body(ops)));
    if (answer.status != 200) return "a filling push was answered " + answer.raw.substr(0, 200);
  }
  const auto limit = scaled(30s);
  const int writing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(writing, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (!connect_and_send(writing, port,
                        request(port, "GET", "/sync/v1/pull?realmId=demo-localhost&limit=500"))) {
    return "the pull was not sent";
  }
  if (!readable_within(writing, limit)) return "the pull's answer did not start";

  // Everything that is used while no descriptor is free is made beforehand.
  const int stat = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit original{};
  if (stat < 0 || first < 0 || held < 0 || waiting < 0 ||
      ::getrlimit(RLIMIT_NOFILE, &original) != 0) {
    return "descriptors for the test could not be made";
  }
  const std::string health = request(port, "GET", "/health");

  // The thread that took the pull pauses accepting: the next connection goes
  // to the other thread (a thread that watches the listening socket again
  // waits behind those that did not stop watching it).
  if (!exhaust_descriptors(original)) return "the descriptor limit could not be lowered";
  const int failed_before = accepts_out_of_descriptors.load();
  const bool first_sent = connect_and_send(first, port, health);
  const bool first_paused = first_sent && accept_fails_after(failed_before, limit);
  ::setrlimit(RLIMIT_NOFILE, &original);
  if (!first_sent) return "the first health request was not sent";
  if (!first_paused) return "no accept of the first connection failed for want of descriptors";
  if (!readable_within(first, limit)) return "the first health request failed";

  // The other thread is held applying a push, and so keeps accepting.
  {
    std::lock_guard lock(gate->mutex);
    gate->armed = true;
  }
  const json held_op = program_op("held");
  if (!connect_and_send(
          held, port, request(port, "POST", "/sync/v1/push", push_body(json::array({held_op}))))) {
    return "the held push was not sent";
  }
  {
    std::unique_lock lock(gate->mutex);
    if (!gate->changed.wait_for(lock, limit, [&] { return gate->entered; })) {
      return "the held push was not applied";
    }
  }

  // Out of descriptors again: the writing thread pauses, then the hub stops.
  std::string failure;
  if (!exhaust_descriptors(original)) return "the descriptor limit could not be lowered";
  const int paused_before = accepts_out_of_descriptors.load();
  if (!connect_and_send(waiting, port, health)) {
    failure = "the waiting connection failed";
  } else if (!accept_fails_after(paused_before, limit)) {
    failure = "no accept of the waiting connection failed for want of descriptors";
  }
  std::thread stopper([&hub] { hub.reset(); });
  // The stop reaches the paused thread within a poll interval, and its pause
  // ends within another one.
  std::this_thread::sleep_for(scaled(3 * options.accept_poll));
  const auto spent_before = processor_time(stat);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const auto spent = processor_time(stat) - spent_before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  ::setrlimit(RLIMIT_NOFILE, &original);
  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  for (const int fd : {writing, first, held, waiting, stat}) ::close(fd);
  stopper.join();
  if (!failure.empty()) return failure;
  if (spent_before.count() < 0) return "the processor time could not be read";
  if (spent * 4 > elapsed) {
    return "the stopped hub used " + std::to_string(spent.count()) + " ms of processor time in " +
           std::to_string(elapsed.count()) + " ms";
  }
  return "";
}

TEST(DemoHubStop, AThreadWhoseAcceptingWasPausedDoesNotWatchTheListenerAfterTheStop) {
  Child process([](int report, int) {
    report_line(report, "done " + stop_while_accepting_is_paused());
    ::_exit(0);
  });
  ASSERT_GT(process.pid(), 0);
  const auto reported = process.read_line(scaled(120s));
  ASSERT_TRUE(reported) << "the child reported nothing";
  EXPECT_EQ(*reported, "done ");
}

// --- Large bodies waiting for their turn ---

// Large pushes sent at once, while the first one is held being applied: two
// are read in their turns, the others wait for theirs without holding a
// connection thread, so the threads left answer /health meanwhile; once the
// held push goes on, every push is answered.
TEST(DemoHubLargeReads, PushesWaitingForTheirTurnLeaveTheThreadsFree) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kPushes = 4 * kThreads;
  auto gate = std::make_shared<ApplyGate>();
  gate->armed = true;
  SyntheticHubOptions options;
  options.port = 0;
  options.threads = kThreads;
  options.request_deadline = 120s;
  options.write_deadline = 120s;
  options.clock = [gate] { return gate->now(); };
  SyntheticHubHandle hub = start_synthetic_hub(options);
  const std::uint16_t port = hub.wait_listening(60s).value_or(0);
  ASSERT_NE(port, 0);
  const auto release = [&] {
    {
      std::lock_guard lock(gate->mutex);
      gate->released = true;
    }
    gate->changed.notify_all();
  };

  std::vector<std::unique_ptr<testing_http::Connection>> pushes;
  for (std::size_t i = 0; i < kPushes; ++i) {
    json op = program_op("large-" + std::to_string(i));
    op["payload"]["name"] = std::string(kSyntheticReadChunk, 'n');
    pushes.push_back(std::make_unique<testing_http::Connection>(port));
    ASSERT_TRUE(
        pushes.back()->send(request(port, "POST", "/sync/v1/push", push_body(json::array({op})))))
        << i;
  }
  {
    std::unique_lock lock(gate->mutex);
    const bool entered = gate->changed.wait_for(lock, scaled(30s), [&] { return gate->entered; });
    if (!entered) {
      lock.unlock();
      release();
      FAIL() << "no push was applied (" << test::load_note() << ")";
    }
  }

  testing_http::Connection health(port);
  ASSERT_TRUE(health.send(request(port, "GET", "/health")));
  const auto limit = scaled(10s);
  const bool answered = health.readable_within(limit);
  release();
  EXPECT_TRUE(answered) << "/health got no answer within " << limit.count() << " ms while "
                        << kPushes << " large pushes were held (" << test::load_note() << ")";
  EXPECT_EQ(testing_http::parse_answer(health.read_all()).status, 200);
  const auto answer_limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  for (std::size_t i = 0; i < kPushes; ++i) {
    const auto answer = testing_http::parse_answer(pushes[i]->read_all(answer_limit));
    EXPECT_EQ(answer.status, 200) << "push " << i;
    EXPECT_NE(answer.body.find(R"("status":"applied")"), std::string::npos) << "push " << i;
  }
}

}  // namespace
}  // namespace qv::hub_runtime
