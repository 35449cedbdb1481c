// Serving one embedded file: the table lookup plus the per-request Brotli
// decompression of the largest embedded file, against its floor, the decoder
// alone writing the same bytes into one buffer reused across runs.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <memory>
#include <string>

#include "config/embedded_files.h"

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

void BM_ServeLargestFile(benchmark::State& state) {
  const std::string& key = largest().first;
  for (auto _ : state) {
    auto bytes = store().lookup(key);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(key);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().second));
  state.counters["goal"] = 1.2;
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
BENCHMARK(BM_EmbeddedLookupOnly)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
