// Serving the largest embedded file again and again (the asset server over the
// embedded store, as a web view's requests reach it), against its floor, the
// decoder alone writing the same bytes into one buffer reused across runs; the
// first request for it, and a decompression into a fresh buffer per read.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <memory>
#include <string>

#include "config/embedded_files.h"
#include "framework/assets.h"
#include "platform/resource_limits.h"

namespace {

using qv::config::EmbeddedFileStore;

const EmbeddedFileStore& store() {
  static const EmbeddedFileStore s(qv::config::generated::demo_client_files());
  return s;
}

// The key of the largest file once decompressed, and that size.
const std::pair<std::string, std::size_t>& largest() {
  static const auto found = [] {
    std::pair<std::string, std::size_t> best{"", 0};
    for (auto key : store().keys()) {
      const std::size_t size = store().lookup(key)->size();
      if (size > best.second) best = {std::string(key), size};
    }
    return best;
  }();
  return found;
}

// What one request for the file costs the program: the asset server over the
// embedded store, with the allocator settings the program starts with.
void BM_ServeLargestFile(benchmark::State& state) {
  qv::platform::keep_freed_memory();
  const std::string& key = largest().first;
  qv::framework::EmbeddedAssetServer server(
      std::make_shared<EmbeddedFileStore>(qv::config::generated::demo_client_files()),
      "default-src 'self'");
  for (auto _ : state) {
    auto asset = server.resolve(key);
    benchmark::DoNotOptimize(asset);
  }
  state.SetLabel(key);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().second));
  state.counters["goal"] = 1.2;
}

// The first request for the file: a store that has decoded nothing yet.
void BM_ServeLargestFileFirstTime(benchmark::State& state) {
  qv::platform::keep_freed_memory();
  const std::string& key = largest().first;
  for (auto _ : state) {
    EmbeddedFileStore fresh(qv::config::generated::demo_client_files());
    auto bytes = fresh.lookup(key);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(key);
}

// The same decompression into a new buffer of the known size per read, as a
// request that hands its bytes on needs.
void BM_DecompressFreshBuffer(benchmark::State& state) {
  const auto stream = *store().compressed(largest().first);
  for (auto _ : state) {
    std::size_t size = largest().second;
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.get());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetLabel(largest().first);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().second));
}

// Into one buffer kept across reads: the decoder's own speed.
void BM_ServeLargestFile_Floor(benchmark::State& state) {
  const auto stream = *store().compressed(largest().first);
  std::string out(largest().second, '\0');
  for (auto _ : state) {
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(largest().first);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().second));
}

void BM_EmbeddedLookupOnly(benchmark::State& state) {
  const std::string& key = largest().first;
  for (auto _ : state) {
    auto stream = store().compressed(key);
    benchmark::DoNotOptimize(stream);
  }
}

BENCHMARK(BM_ServeLargestFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeLargestFile_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecompressFreshBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeLargestFileFirstTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmbeddedLookupOnly)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
