// Push and pull throughput of the demo hub over loopback HTTP (one request
// per connection, as the hub serves them) and of its store alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "hub_runtime/synthetic_local_hub.h"
#include "integration/hub_runtime/http_client.h"
#include "platform/resource_limits.h"

// Allocations through operator new (every std::string and JSON value), counted
// only while `g_counting` is set: the program's benchmark counts them in one
// extra round, untimed.
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_allocations{0};

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement operator new above takes its memory from malloc, so free is its match; GCC
// cannot see the replacement where it inlines a delete and would warn at every one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qv::hub_runtime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json program_op(std::int64_t n) {
  const std::string id = "op-" + std::to_string(n);
  const std::string record = "rec-" + std::to_string(n);
  return json{
      {"operationId", id},
      {"payloadHash", "h-" + id},
      {"realmId", "demo-localhost"},
      {"deviceId", "bench"},
      {"storeName", "programs"},
      {"operation", "upsert"},
      {"recordId", record},
      {"transactionId", "tx-" + id},
      {"transactionIndex", 0},
      {"transactionSize", 1},
      {"baseRevision", 0},
      {"operationSignature", nullptr},
      {"payload",
       {{"synthetic", true}, {"id", record}, {"name", "피부 관리 10회"}, {"price", 120000}}}};
}

json push_request(std::int64_t first, std::int64_t count) {
  json ops = json::array();
  for (std::int64_t i = 0; i < count; ++i) ops.push_back(program_op(first + i));
  return json{{"contractVersion", 1},
              {"realmId", "demo-localhost"},
              {"deviceId", "bench"},
              {"operations", std::move(ops)}};
}

struct Hub {
  Hub() {
    SyntheticHubOptions options;
    options.port = 0;
    handle = start_synthetic_hub(options);
    port = handle.wait_listening(5s).value_or(0);
  }
  testing_http::Answer send(std::string_view method, std::string_view target,
                            std::string_view body = {}) {
    return testing_http::http_exchange(port, testing_http::request(port, method, target, body));
  }
  SyntheticHubHandle handle;
  std::uint16_t port = 0;
};

// Operations per request: 1 or 100 (the cap).
void BM_PushOverLoopback(benchmark::State& state) {
  Hub hub;
  const auto batch = state.range(0);
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = push_request(next, batch).dump();
    next += batch;
    state.ResumeTiming();
    const auto answer = hub.send("POST", "/sync/v1/push", body);
    if (answer.status != 200) state.SkipWithError("push failed");
  }
  state.SetItemsProcessed(next);
}
BENCHMARK(BM_PushOverLoopback)->Arg(1)->Arg(100)->UseRealTime();

// Pages of `limit` changes out of a store holding 10,000.
void BM_PullOverLoopback(benchmark::State& state) {
  Hub hub;
  for (std::int64_t first = 0; first < 10000; first += 100) {
    hub.send("POST", "/sync/v1/push", push_request(first, 100).dump());
  }
  const auto limit = state.range(0);
  std::int64_t after = 0, changes = 0, bytes = 0;
  for (auto _ : state) {
    const auto answer = hub.send(
        "GET", "/sync/v1/pull?realmId=demo-localhost&afterServerSeq=" + std::to_string(after) +
                   "&limit=" + std::to_string(limit));
    changes += limit;
    bytes += static_cast<std::int64_t>(answer.raw.size());
    after = (after + limit) % (10000 - limit);
  }
  state.SetItemsProcessed(changes);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PullOverLoopback)->Arg(200)->Arg(500)->UseRealTime();

void BM_HealthOverLoopback(benchmark::State& state) {
  Hub hub;
  for (auto _ : state) benchmark::DoNotOptimize(hub.send("GET", "/health"));
}
BENCHMARK(BM_HealthOverLoopback)->UseRealTime();

// --- 16 clients at once, against a plain loopback server with the same answers ---

constexpr int kClients = 16;
constexpr int kRequestsPerClient = 25;

// Reads one whole request (head and a Content-Length body).
bool read_request(int fd) {
  std::string in;
  char chunk[16384];
  std::size_t need = std::string::npos;
  while (in.size() < need) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    in.append(chunk, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      const auto at = in.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
      need = end + 4 + length;
    }
  }
  return true;
}

// A plain loopback HTTP server: one listening socket, a fixed set of threads
// each accepting, reading the whole request and writing the same canned
// answer, one request per connection.
class PlainServer {
 public:
  explicit PlainServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, SOMAXCONN);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    for (int i = 0; i < kClients; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) return;
          if (read_request(fd)) {
            std::string_view out = answer_;
            while (!out.empty()) {
              const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
              if (n <= 0) break;
              out.remove_prefix(static_cast<std::size_t>(n));
            }
          }
          ::shutdown(fd, SHUT_WR);
          ::close(fd);
        }
      });
    }
  }
  ~PlainServer() {
    ::shutdown(listener_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    ::close(listener_);
  }
  std::uint16_t port = 0;

 private:
  std::string answer_;
  int listener_ = -1;
  std::vector<std::thread> threads_;
};

// Each client sends its requests one after another, one connection each.
void concurrent_round(benchmark::State& state, std::uint16_t port,
                      const std::vector<std::vector<std::string>>& requests) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (const auto& request : requests[c]) {
        testing_http::Connection connection(port);
        if (!connection.send(request) || !connection.read_all().starts_with("HTTP/1.1 200")) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  if (failed) state.SkipWithError("a request failed");
}

std::vector<std::vector<std::string>> health_requests(std::uint16_t port) {
  return std::vector<std::vector<std::string>>(
      kClients, std::vector<std::string>(kRequestsPerClient,
                                         testing_http::request(port, "GET", "/health", {})));
}

std::vector<std::vector<std::string>> push_requests(std::uint16_t port, std::int64_t& next) {
  std::vector<std::vector<std::string>> out(kClients);
  for (auto& client : out) {
    for (int i = 0; i < kRequestsPerClient; ++i) {
      client.push_back(
          testing_http::request(port, "POST", "/sync/v1/push", push_request(next++, 1).dump()));
    }
  }
  return out;
}

void BM_Health16Clients(benchmark::State& state) {
  Hub hub;
  const auto requests = health_requests(hub.port);
  for (auto _ : state) concurrent_round(state, hub.port, requests);
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
  state.counters["goal"] = 0.5;
}
BENCHMARK(BM_Health16Clients)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Health16Clients_Floor(benchmark::State& state) {
  Hub hub;
  PlainServer plain(hub.send("GET", "/health").raw);
  const auto requests = health_requests(plain.port);
  for (auto _ : state) concurrent_round(state, plain.port, requests);
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
}
BENCHMARK(BM_Health16Clients_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

// 256 clients at once, each connecting first and sending its request a moment
// later, as a browser that opens connections ahead does: every one is to be
// answered. `lost` counts those that were not, over the whole run.
void BM_Health256ClientsConnectFirst(benchmark::State& state) {
  constexpr int kConnectFirst = 256;
  Hub hub;
  const std::string request = testing_http::request(hub.port, "GET", "/health", {});
  std::int64_t lost = 0;
  for (auto _ : state) {
    std::atomic<std::int64_t> unanswered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnectFirst; ++c) {
      clients.emplace_back([&] {
        testing_http::Connection connection(hub.port);
        std::this_thread::sleep_for(2ms);
        if (!connection.send(request) || !connection.read_all().starts_with("HTTP/1.1 200")) {
          ++unanswered;
        }
      });
    }
    for (auto& t : clients) t.join();
    lost += unanswered.load();
  }
  state.SetItemsProcessed(state.iterations() * kConnectFirst);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_Health256ClientsConnectFirst)->UseRealTime()->Unit(benchmark::kMillisecond);

// Allocations of one round of 16 clients' pushes, the clients' own included.
std::int64_t allocations_of_round(benchmark::State& state, std::uint16_t port, std::int64_t first) {
  std::int64_t next = first;
  const auto requests = push_requests(port, next);
  g_allocations = 0;
  g_counting = true;
  concurrent_round(state, port, requests);
  g_counting = false;
  return g_allocations.load();
}

void BM_PushOne16Clients(benchmark::State& state) {
  Hub hub;
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto requests = push_requests(hub.port, next);
    state.ResumeTiming();
    concurrent_round(state, hub.port, requests);
  }
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
  state.counters["goal"] = 0.5;
  // The hub's allocations per push it applies: a round against a fresh hub
  // less the same round against the plain server (the clients' share).
  Hub fresh;
  const auto program = allocations_of_round(state, fresh.port, 0);
  PlainServer plain(fresh.send("POST", "/sync/v1/push", push_request(1000000, 1).dump()).raw);
  const auto clients = allocations_of_round(state, plain.port, 0);
  state.counters["hub_allocations_per_push"] =
      static_cast<double>(program - clients) / (kClients * kRequestsPerClient);
}
BENCHMARK(BM_PushOne16Clients)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PushOne16Clients_Floor(benchmark::State& state) {
  Hub hub;
  std::int64_t next = 1000000;
  PlainServer plain(hub.send("POST", "/sync/v1/push", push_request(next++, 1).dump()).raw);
  for (auto _ : state) {
    state.PauseTiming();
    const auto requests = push_requests(plain.port, next);
    state.ResumeTiming();
    concurrent_round(state, plain.port, requests);
  }
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
}
BENCHMARK(BM_PushOne16Clients_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

// The store alone: 100 upserts per push, then a 500-change pull.
void BM_StorePush(benchmark::State& state) {
  SyntheticHubState store;
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const json request = push_request(next, 100);
    next += 100;
    state.ResumeTiming();
    benchmark::DoNotOptimize(synthetic_push_text(store, request));
  }
  state.SetItemsProcessed(next);
}
BENCHMARK(BM_StorePush);

void BM_StorePull(benchmark::State& state) {
  SyntheticHubState store;
  for (std::int64_t first = 0; first < 10000; first += 100) {
    (void)synthetic_push_text(store, push_request(first, 100));
  }
  std::int64_t after = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(synthetic_pull_text(
        store, "realmId=demo-localhost&limit=500&afterServerSeq=" + std::to_string(after)));
    after = (after + 500) % 9500;
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StorePull);

}  // namespace
}  // namespace qv::hub_runtime

// The hub runs in the program's process, whose allocator keeps what it frees
// (platform::keep_freed_memory, set at the program's start): the benchmarks
// run with the same settings. Under the C library's defaults the clients'
// buffers of about 100 KB here were given back to the system and faulted in
// anew at every request, a cost of the benchmark and not of the hub.
int main(int argc, char** argv) {
  qv::platform::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
