// Push and pull throughput of the demo hub over loopback HTTP (one request
// per connection, as the hub serves them) and of its store alone.
#include <benchmark/benchmark.h>

#include "hub_runtime/synthetic_local_hub.h"
#include "integration/hub_runtime/http_client.h"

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

// The store alone: 100 upserts per push, then a 500-change pull.
void BM_StorePush(benchmark::State& state) {
  SyntheticHubState store;
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const json request = push_request(next, 100);
    next += 100;
    state.ResumeTiming();
    benchmark::DoNotOptimize(synthetic_push(store, request));
  }
  state.SetItemsProcessed(next);
}
BENCHMARK(BM_StorePush);

void BM_StorePull(benchmark::State& state) {
  SyntheticHubState store;
  for (std::int64_t first = 0; first < 10000; first += 100) {
    (void)synthetic_push(store, push_request(first, 100));
  }
  std::int64_t after = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(synthetic_pull(
        store, "realmId=demo-localhost&limit=500&afterServerSeq=" + std::to_string(after)));
    after = (after + 500) % 9500;
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StorePull);

}  // namespace
}  // namespace qv::hub_runtime

BENCHMARK_MAIN();
