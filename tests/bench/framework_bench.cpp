// Framework figures: a command round trip (invoke -> task -> resolve) and an
// asset request, through the headless host.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/headless/headless_host.h"

namespace {

using namespace qv::framework;
using nlohmann::json;

// A running app for one benchmark: the constructor returns once setup has run on the loop thread,
// and the destructor stops that thread.
struct Running {
  std::shared_ptr<App> app;
  HeadlessHost* host = nullptr;
  std::thread loop;

  Running() {
    auto owned = std::make_unique<HeadlessHost>();
    // The pointer is taken before ownership moves into App::create, which leaves `owned` empty.
    host = owned.get();
    AppConfig config;
    config.identifier = "org.example.qv-bench";
    WindowConfig main;
    main.label = "main";
    config.windows.push_back(main);
    auto table = std::make_shared<MapAssetTable>();
    table->add("/empty.js", "");
    table->add("/index.html", "<!doctype html>");
    config.assets = std::make_shared<EmbeddedAssetServer>(table, "default-src 'self'");
    app = App::create(std::move(owned), config);
    app->async_command("bench_async", [](Call&) -> CommandResult { return json(nullptr); });
    app->sync_command("bench_sync", [](Call&) -> CommandResult { return json(nullptr); });
    // Answers 1 from the blocking step, or 0 if the step gives no result.
    app->async_command("bench_blocking", [](Call& call) -> CommandResult {
      auto r = call.blocking([] { return 1; });
      return json(r ? *r : 0);
    });
    // The first function's 1 arrives as `r` in the second, which turns it into the answer.
    app->async_command("bench_deferred", [](Call& call) -> CommandResult {
      return call.defer([] { return 1; },
                        [](const Call&, int r) -> CommandResult { return json(r); });
    });
    // The setup hook holds this local by reference, so the constructor must not return before the
    // wait below ends. The hook may set it only once, as a second set_value throws.
    std::promise<void> ready;
    app->on_setup([&ready](App&) -> std::expected<void, std::string> {
      ready.set_value();
      return {};
    });
    loop = std::thread([this] { app->run(); });
    ready.get_future().wait();
  }
  ~Running() {
    // Exit comes before join, which waits for run() to return.
    app->exit(0);
    loop.join();
  }
  // Blocks until the command is answered. That wait keeps the promise alive for the callback,
  // which refers to it on this stack.
  void invoke(const std::string& command) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    app->invoke("main", command, json::object(),
                [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    benchmark::DoNotOptimize(future.get());
  }
};

void BM_AsyncCommandRoundTrip(benchmark::State& state) {
  Running running;
  for (auto _ : state) running.invoke("bench_async");
}
// The caller mostly waits on other threads, so wall time is used instead of its own CPU time.
BENCHMARK(BM_AsyncCommandRoundTrip)->UseRealTime();

void BM_AsyncCommandWithBlockingStep(benchmark::State& state) {
  Running running;
  for (auto _ : state) running.invoke("bench_blocking");
}
BENCHMARK(BM_AsyncCommandWithBlockingStep)->UseRealTime();

void BM_AsyncCommandWithDeferredStep(benchmark::State& state) {
  Running running;
  for (auto _ : state) running.invoke("bench_deferred");
}
BENCHMARK(BM_AsyncCommandWithDeferredStep)->UseRealTime();

void BM_SyncCommandRoundTrip(benchmark::State& state) {
  Running running;
  for (auto _ : state) running.invoke("bench_sync");
}
BENCHMARK(BM_SyncCommandRoundTrip)->UseRealTime();

void BM_EmptyAssetResolve(benchmark::State& state) {
  auto table = std::make_shared<MapAssetTable>();
  table->add("/empty.js", "");
  EmbeddedAssetServer server(table, "default-src 'self'");
  // The request carries a query, while the table's key has none.
  for (auto _ : state) benchmark::DoNotOptimize(server.resolve("/empty.js?v=1"));
}
BENCHMARK(BM_EmptyAssetResolve);

}  // namespace

BENCHMARK_MAIN();
