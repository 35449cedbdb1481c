// The demo hub's bounds on what a process gives it, each seen from outside:
// in a process of its own (forked from the test), the memory it takes for
// large push bodies and for their answers, and the processor time of a hub
// stopped while it had paused accepting for want of descriptors; and the
// connection threads that large bodies waiting for their turn leave free.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "accept_failures.h"
#include "demo_push.h"
#include "http_client.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "platform/resource_limits.h"
#include "support/eventually.h"
#include "support/load_scale.h"

namespace {
std::atomic<int> accept_failures{0};
// The C library's accept, looked up at start, before any test forks.
using Accept = int (*)(int, sockaddr*, socklen_t*, int);
const Accept library_accept4 = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
// The program's allocator settings, made as the program makes them: at start,
// before any thread (the hub processes below are forked from this one).
const bool program_allocator = (qv::platform::keep_freed_memory(), true);
}  // namespace

namespace {
// The port each open descriptor was accepted on (0 for any other), and per
// port the connections accepted and open, and the most at once.
constexpr std::size_t kCountedDescriptors = 1 << 16;
std::array<std::atomic<std::uint16_t>, kCountedDescriptors> accepted_on{};
std::array<std::atomic<std::size_t>, 1 << 16> open_on{};
std::array<std::atomic<std::size_t>, 1 << 16> most_on{};

std::uint16_t local_port(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}
}  // namespace

// Every accept of this test program passes through here to the C library's,
// unchanged; it counts the failures for want of a descriptor, and the
// connections it took by their port.
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  const int taken = library_accept4(fd, address, length, flags);
  if (taken < 0 && (errno == EMFILE || errno == ENFILE)) ++accept_failures;
  if (taken >= 0 && static_cast<std::size_t>(taken) < kCountedDescriptors) {
    if (const std::uint16_t port = local_port(taken); port != 0) {
      accepted_on[static_cast<std::size_t>(taken)] = port;
      const std::size_t now = ++open_on[port];
      std::size_t most = most_on[port].load();
      while (most < now && !most_on[port].compare_exchange_weak(most, now)) {
      }
    }
  }
  return taken;
}

// Every close of this test program passes through here to the C library's,
// unchanged; an accepted connection stops being counted before it is closed,
// so that a place it frees is never counted twice.
extern "C" int close(int fd) {
  static const auto library_close = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
  if (fd >= 0 && static_cast<std::size_t>(fd) < kCountedDescriptors) {
    if (const std::uint16_t port = accepted_on[static_cast<std::size_t>(fd)].exchange(0)) {
      --open_on[port];
    }
  }
  return library_close(fd);
}

int qv::testing_http::accepts_out_of_descriptors() { return accept_failures.load(); }
std::size_t qv::testing_http::accepted_open(std::uint16_t port) { return open_on[port].load(); }
std::size_t qv::testing_http::most_accepted_open(std::uint16_t port) {
  return most_on[port].load();
}
void qv::testing_http::reset_most_accepted(std::uint16_t port) {
  most_on[port] = open_on[port].load();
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

// --- What all connections together hold ---

constexpr std::size_t kMiB = 1 << 20;

// A demo hub in a process of its own (forked from the test, so with the
// program's allocator settings); `address_space` above what the process maps
// once it listens caps its address space (0: no cap).
class HubProcess {
 public:
  explicit HubProcess(std::size_t address_space = 0, std::chrono::milliseconds request_deadline =
                                                         SyntheticHubOptions{}.request_deadline)
      : child_([address_space, request_deadline](int report, int control) {
          SyntheticHubOptions options;
          options.port = 0;
          options.request_deadline = request_deadline;
          options.room_wait = request_deadline;  // a wait for room as long
          // Clients that read large answers at once on a loaded machine may
          // be kept from reading for longer than the program's deadline.
          options.write_deadline = scaled(options.write_deadline);
          SyntheticHubHandle hub = start_synthetic_hub(options);
          const auto port = hub.wait_listening(60s).value_or(0);
          if (address_space > 0) {
            const long mapped_kib = status_kib(::getpid(), "VmSize:");
            const rlim_t cap = static_cast<rlim_t>(mapped_kib) * 1024 + address_space;
            const rlimit limit{cap, cap};
            if (mapped_kib <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
          }
          report_line(report, std::to_string(port));
          wait_for_end(control);
          ::_exit(0);  // the hub's threads end with the process
        }) {
    const auto reported = child_.read_line(scaled(30s));
    if (reported) port_ = static_cast<std::uint16_t>(std::stoul(*reported));
    before_kib_ = status_kib(child_.pid(), "VmRSS:");
  }

  std::uint16_t port() const { return port_; }
  long before_kib() const { return before_kib_; }
  long kib(std::string_view key) const { return status_kib(child_.pid(), key); }
  // Whether the process still runs (it has not ended on a failure).
  bool running() const { return ::waitpid(child_.pid(), nullptr, WNOHANG) == 0; }

 private:
  Child child_;
  std::uint16_t port_ = 0;
  long before_kib_ = -1;
};

// A client that sends its request and, when told, reads the answer counting
// its bytes (a large answer is not kept).
struct CountingClient {
  explicit CountingClient(std::uint16_t port) : connection(port) {}

  // The status and whether the body was as long as the head declared.
  struct Read {
    int status = 0;
    bool whole = false;
  };
  Read read(std::chrono::milliseconds limit) {
    std::string head;
    std::size_t body = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (std::chrono::steady_clock::now() < until) {
      if (!connection.readable_within(100ms)) continue;
      const ssize_t n = ::recv(connection.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      std::string_view got(chunk, static_cast<std::size_t>(n));
      if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        body += got.size();
        continue;
      }
      head += got;
      if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        body = head.size() - end - 4;
        head.resize(end + 4);
      }
    }
    Read read;
    const auto parsed = testing_http::parse_answer(head);
    read.status = parsed.status;
    const auto length = head.find("Content-Length: ");
    read.whole = length != std::string::npos && std::stoul(head.substr(length + 16)) == body;
    return read;
  }

  testing_http::Connection connection;
};

// `clients` clients at once each send `text` and read its answer: how many
// read a 200 answer whole.
std::size_t whole_answers(std::uint16_t port, const std::string& text, int clients,
                          std::chrono::milliseconds limit) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> whole{0};
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      CountingClient client(port);
      client.connection.send(text);
      const auto read = client.read(limit);
      if (read.status == 200 && read.whole) ++whole;
    });
  }
  for (auto& thread : threads) thread.join();
  return whole.load();
}

bool health_answered(std::uint16_t port, std::chrono::milliseconds limit) {
  testing_http::Connection health(port);
  if (!health.send(request(port, "GET", "/health"))) return false;
  return testing_http::parse_answer(health.read_all(limit)).status == 200;
}

// A conflict kept with a current payload of 80 KB: a push naming it a
// hundred times is answered with about 8 MiB.
void keep_a_large_conflict(std::uint16_t port, std::chrono::milliseconds limit) {
  json stored = program_op("stored", "rec-large", 0);
  stored["payload"]["name"] = std::string(80'000, 'n');
  const auto applied = testing_http::parse_answer([&] {
    testing_http::Connection c(port);
    c.send(request(port, "POST", "/sync/v1/push", push_body(json::array({stored}))));
    c.shutdown_write();
    return c.read_all(limit);
  }());
  ASSERT_NE(applied.body.find(R"("status":"applied")"), std::string::npos)
      << applied.raw.substr(0, 300);
  const auto conflict = testing_http::http_exchange(
      port, request(port, "POST", "/sync/v1/push",
                    push_body(json::array({program_op("stale", "rec-large", 0)}))));
  ASSERT_NE(conflict.body.find(R"("status":"conflict")"), std::string::npos)
      << conflict.raw.substr(0, 300);
}

std::string push_naming_the_conflict(std::uint16_t port) {
  return request(
      port, "POST", "/sync/v1/push",
      push_body(json::array_t(kSyntheticMaxOperations, program_op("stale", "rec-large", 0))));
}

// What the hub may hold beyond what it had when it started listening: the
// store at its bounds (with a bookkeeping cost per operation), the values of
// the bodies read at once, what the connections hold together and each
// within its allowance, and 64 MiB for the threads' stacks and the arenas'
// own room.
std::size_t hub_bound() {
  return kSyntheticMaxStoredBytes + kSyntheticMaxStoredOperations * 512 +
         static_cast<std::size_t>(kSyntheticLargeReadsAtOnce) * 2 * kSyntheticMaxReadMemory +
         kSyntheticInFlightBytes +
         SyntheticHubOptions{}.max_open_connections * kSyntheticConnectionAllowance + 64 * kMiB;
}

std::string grew(const HubProcess& hub, std::string_view key) {
  return "the hub process grew from " + std::to_string(hub.before_kib() / 1024) + " MiB to " +
         std::string(key) + " " + std::to_string(hub.kib(key) / 1024) + " MiB; its bound is " +
         std::to_string(hub_bound() / kMiB) + " MiB more than at the start";
}

bool within_bound(const HubProcess& hub, std::string_view key) {
  const long kib = hub.kib(key);
  // The hub may hold less than at the start: it hands back what the process
  // it was forked from had freed.
  return kib > 0 && kib - hub.before_kib() <= static_cast<long>(hub_bound() / 1024);
}

// Answers of about 8 MiB each (a push naming a kept conflict a hundred
// times), 64 read by their clients and 128 not read, then 64 pulls of a full
// store: the answers refer to the store's texts, so the hub holds about its
// store; /health is answered while they are held, and once they are over the
// memory taken is handed back.
TEST(DemoHubMemory, AnswersInFlightAreWrittenFromTheKeptTextsWithinTheHubsBound) {
  HubProcess hub;
  const std::uint16_t port = hub.port();
  ASSERT_NE(port, 0) << "the hub process reported no port";
  ASSERT_GT(hub.before_kib(), 0);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  ASSERT_NO_FATAL_FAILURE(keep_a_large_conflict(port, limit));
  const std::string again = push_naming_the_conflict(port);

  // 64 clients read their answers as they come.
  EXPECT_EQ(whole_answers(port, again, 64, limit), 64u) << "answers read in full";
  EXPECT_TRUE(within_bound(hub, "VmHWM:")) << grew(hub, "VmHWM:");

  // 128 clients send and do not read: every answer is begun, /health is
  // answered meanwhile.
  {
    std::vector<std::unique_ptr<CountingClient>> idle;
    for (int i = 0; i < 128; ++i) {
      idle.push_back(std::make_unique<CountingClient>(port));
      ASSERT_TRUE(idle.back()->connection.send(again)) << i;
    }
    for (std::size_t i = 0; i < idle.size(); ++i) {
      ASSERT_TRUE(idle[i]->connection.readable_within(limit))
          << "client " << i << " got no answer (" << test::load_note() << ")";
    }
    EXPECT_TRUE(health_answered(port, limit)) << "/health while 128 answers were held";
    EXPECT_TRUE(within_bound(hub, "VmRSS:")) << grew(hub, "VmRSS:");
  }

  // A full store: 480 records of 16 KB, pulled 500 at a time by 64 clients.
  const std::string name(16'000, 'p');
  for (int batch = 0; batch < 12; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 40; ++i) {
      json op = program_op("fill-" + std::to_string(batch * 40 + i));
      op["payload"]["name"] = name;
      ops.push_back(std::move(op));
    }
    const auto answer =
        testing_http::http_exchange(port, request(port, "POST", "/sync/v1/push", push_body(ops)));
    ASSERT_EQ(answer.status, 200) << answer.raw.substr(0, 300);
    ASSERT_EQ(answer.body.find("SYNTHETIC_STORE_FULL"), std::string::npos) << batch;
  }
  const std::string pull = request(port, "GET", "/sync/v1/pull?realmId=demo-localhost&limit=500");
  EXPECT_EQ(whole_answers(port, pull, 64, limit), 64u) << "pulls read in full";
  EXPECT_TRUE(within_bound(hub, "VmHWM:")) << grew(hub, "VmHWM:");
  // The store holds about 8 MiB; the rest is handed back.
  EXPECT_TRUE(test::eventually([&] {
    return hub.kib("VmRSS:") - hub.before_kib() <= static_cast<long>(48 * 1024);
  })) << grew(hub, "VmRSS:")
      << " after the answers were over (" << test::load_note() << ")";
}

// 400 connections each stop short of the body they declared: the hub holds
// what its bound allows of them, the others wait for room, /health is
// answered meanwhile, and once they are closed the memory is handed back.
// The bodies are read into the heap, which keeps what was freed until the
// hub trims it once the burst is over. The request
// deadline is long, so that only the bound keeps the bodies from being held
// all at once, however slowly they come.
TEST(DemoHubMemory, BodiesBeingReceivedStayWithinTheHubsBound) {
  constexpr std::size_t kPeers = 400;
  struct Case {
    std::size_t declared;
    std::size_t sent;
    long stays_kib;  // what the hub may still hold once the peers closed
  };
  // Measured here after the peers closed: 15 MiB and 12 MiB; the 200 KB
  // bodies left 38 MiB with the heap not trimmed.
  for (const Case& c : {Case{1'000'000, 900'000, 32 * 1024}, Case{200'000, 190'000, 24 * 1024}}) {
    SCOPED_TRACE("bodies of " + std::to_string(c.declared) + " bytes, " + std::to_string(c.sent) +
                 " sent");
    HubProcess hub(0, std::chrono::duration_cast<std::chrono::milliseconds>(scaled(120s)));
    const std::uint16_t port = hub.port();
    ASSERT_NE(port, 0) << "the hub process reported no port";
    ASSERT_GT(hub.before_kib(), 0);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
    std::string head = "POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Length: " + std::to_string(c.declared) + "\r\n\r\n";
    const std::string part = head + std::string(c.sent, ' ');
    {
      std::vector<std::unique_ptr<testing_http::Connection>> peers;
      std::vector<std::thread> senders;
      std::atomic<std::size_t> sent{0};
      for (std::size_t i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<testing_http::Connection>(port));
      }
      // Sent from a few threads: a peer waiting for room blocks its sender.
      for (std::size_t t = 0; t < 16; ++t) {
        senders.emplace_back([&, t] {
          for (std::size_t i = t; i < kPeers; i += 16) {
            const int fd = peers[i]->fd();
            const timeval timeout{0, 200'000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) > 0) ++sent;
          }
        });
      }
      for (auto& sender : senders) sender.join();
      EXPECT_GT(sent.load(), 0u);
      EXPECT_TRUE(health_answered(port, limit)) << "/health while " << kPeers << " bodies came";
      EXPECT_TRUE(within_bound(hub, "VmHWM:")) << grew(hub, "VmHWM:");
    }
    EXPECT_TRUE(test::eventually([&] {
      return hub.kib("VmRSS:") - hub.before_kib() <= c.stays_kib;
    })) << grew(hub, "VmRSS:")
        << " after the peers closed (" << test::load_note() << ")";
    // The bodies still coming when the peers closed were read in the meantime.
    EXPECT_TRUE(within_bound(hub, "VmHWM:")) << grew(hub, "VmHWM:") << " after the peers closed";
  }
}

// With the address space capped close to what the hub maps once it listens,
// rounds of eight pushes naming a kept conflict at once are all answered in
// full, and the hub goes on.
TEST(DemoHubMemory, ACappedAddressSpaceAnswersRoundsOfLargeAnswers) {
  HubProcess hub(96 * kMiB);
  const std::uint16_t port = hub.port();
  ASSERT_NE(port, 0) << "the hub process could not cap its address space or listen";
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  ASSERT_NO_FATAL_FAILURE(keep_a_large_conflict(port, limit));
  const std::string again = push_naming_the_conflict(port);
  for (int round = 0; round < 4; ++round) {
    const std::size_t whole = whole_answers(port, again, 8, limit);
    ASSERT_TRUE(hub.running()) << "the hub process ended in round " << round;
    EXPECT_EQ(whole, 8u) << "answers read in full in round " << round;
  }
  EXPECT_TRUE(health_answered(port, limit));
}

// With the address space capped so tightly that most of eight pushes naming
// a kept conflict at once cannot be answered, each failed allocation ends
// only its connection: the hub process goes on, round after round, and still
// answers /health. (A value of the JSON library allocates as it is taken
// apart: one taken apart while a failed allocation unwound ended the process.)
TEST(DemoHubMemory, ATightlyCappedAddressSpaceEndsOnlyTheConnectionsItCannotServe) {
  HubProcess hub(40 * kMiB);
  const std::uint16_t port = hub.port();
  ASSERT_NE(port, 0) << "the hub process could not cap its address space or listen";
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(60s));
  ASSERT_NO_FATAL_FAILURE(keep_a_large_conflict(port, limit));
  const std::string again = push_naming_the_conflict(port);
  for (int round = 0; round < 4; ++round) {
    (void)whole_answers(port, again, 8, limit);
    ASSERT_TRUE(hub.running()) << "the hub process ended in round " << round;
  }
  EXPECT_TRUE(health_answered(port, limit));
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

// Descriptors this process has open.
int open_descriptors() {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator at("/proc/self/fd", error), end; !error && at != end;
       at.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// Out of descriptors: the lowest free one is the limit. (A descriptor closed
// below it meanwhile, such as the hub's side of a connection it ends, makes
// one free again: wait for those first.)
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
  while (testing_http::accepts_out_of_descriptors() <= before) {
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
  const int before_filling = open_descriptors();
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
  // The hub ends its side of the filling pushes once their clients closed.
  if (!test::eventually([&] { return open_descriptors() == before_filling; })) {
    return "the hub kept " + std::to_string(open_descriptors() - before_filling) +
           " descriptors of the filling pushes open";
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
  int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  const int failed_before = testing_http::accepts_out_of_descriptors();
  const bool first_sent = connect_and_send(first, port, health);
  const bool first_paused = first_sent && accept_fails_after(failed_before, limit);
  ::setrlimit(RLIMIT_NOFILE, &original);
  if (!first_sent) return "the first health request was not sent";
  if (!first_paused) return "no accept of the first connection failed for want of descriptors";
  if (!readable_within(first, limit)) return "the first health request failed";
  // Its client closes, and the hub ends its side before the held push comes.
  const int before_first_closed = open_descriptors();
  ::close(std::exchange(first, -1));
  if (!test::eventually([&] { return open_descriptors() == before_first_closed - 2; })) {
    return "the hub kept the first health request's connection open";
  }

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
  const int paused_before = testing_http::accepts_out_of_descriptors();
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
