// Throughput of the shared helpers on record-sized and manifest-sized inputs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "common/base64.h"
#include "common/digest.h"
#include "common/json.h"

namespace {

using qv::common::Json;

// An array of manifest-like records, about `bytes` long when written compactly
// (made once per size: the benchmark and its floor read the same text).
const std::string& manifest_text(std::size_t bytes) {
  // One text is kept per requested size for the whole run. Map nodes do not move, so references
  // handed out earlier stay valid when another size is added.
  static std::map<std::size_t, std::string> made;
  auto& text = made[bytes];
  // An empty string marks a size not built yet. A built text is never empty, since even zero
  // records give "[]".
  if (!text.empty()) return text;
  Json records = Json::array();
  // Counts the two brackets, then each record's length plus one for a comma. The last record has
  // no comma, so the finished text is one byte shorter than the count: asking for 65536 gives at
  // least 65535.
  std::size_t size = 2;
  for (int i = 0; size < bytes; ++i) {
    // The backslashes are escaped when dumped, so parsing has escapes to undo as well as integers,
    // fractions and hex strings.
    records.push_back({{"path", "data\\customers\\record-" + std::to_string(i) + ".json"},
                       {"size", 1000 + i},
                       {"sha256", qv::common::sha256_hex(std::to_string(i))},
                       {"modified", 1.5 * i}});
    size += records.back().dump().size() + 1;
  }
  text = records.dump();
  return text;
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string& text = manifest_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The limit follows the real text length, which can differ from the size asked for.
    auto value = qv::common::parse_strict(text, {.max_bytes = text.size()});
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict)->Arg(64 << 10)->Arg(4 << 20);

// The floor: nlohmann's plain parse of the same text.
void BM_ParseStrict_Floor(benchmark::State& state) {
  const std::string& text = manifest_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict_Floor)->Arg(64 << 10)->Arg(4 << 20);

void BM_ParseStrictOrdered(benchmark::State& state) {
  const std::string& text = manifest_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = qv::common::parse_strict_ordered(text, {.max_bytes = text.size()});
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrictOrdered)->Arg(64 << 10);

void BM_CompactSize(benchmark::State& state) {
  // Parsed once before the loop, so only the size computation is timed.
  const Json value = Json::parse(manifest_text(1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(qv::common::compact_size(value));
}
BENCHMARK(BM_CompactSize);

void BM_WriteCompactSize(benchmark::State& state) {
  const Json value = Json::parse(manifest_text(1 << 20));
  // Uses the same 1 MiB document as BM_CompactSize, so the two figures can be compared directly.
  for (auto _ : state) benchmark::DoNotOptimize(qv::common::write_compact(value)->size());
}
BENCHMARK(BM_WriteCompactSize);

void BM_Sha256(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(qv::common::sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Arg(1 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = qv::common::base64_encode(std::string(1 << 20, '\x5a'));
  for (auto _ : state) benchmark::DoNotOptimize(qv::common::base64_decode(text));
  // The rate counts encoded characters, about 4/3 of the 1 MiB they decode to.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

}  // namespace

BENCHMARK_MAIN();
