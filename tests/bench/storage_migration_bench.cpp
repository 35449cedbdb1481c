// Throughput of a workspace move's copy-and-verify against `cp -r` followed
// by `sha256sum` over the copy, on the same tree in the same run. The move
// also flushes every copy, reads it back and reads the source a second time,
// so it does more work than the shell pair; this measures what that costs.
//
// The tree: 4 files of 16 MiB, 64 of 256 KiB and 512 of 4 KiB and one CURRENT (82 MiB), in
// a temporary folder on the file system of TMPDIR.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/file_info.h"
#include "storage/clinic_storage.h"
#include "storage/clinic_storage_migration.h"
#include "support/steady_volume.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::storage;

using test::protected_volume;
using test::SteadyProbe;

struct Tree {
  fs::path base;
  fs::path source;
  std::uint64_t bytes = 0;

  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    base =
        fs::path(tmp && *tmp ? tmp : "/tmp") / ("qv-migration-bench-" + std::to_string(::getpid()));
    fs::remove_all(base);
    source = base / "source";
    std::mt19937_64 random(7);
    auto write = [&](const fs::path& file, std::size_t size) {
      fs::create_directories(file.parent_path());
      std::string text(size, '\0');
      for (auto& c : text) c = static_cast<char>(random());
      std::ofstream(file, std::ios::binary) << text;
      bytes += size;
    };
    for (int i = 0; i < 4; ++i) {
      write(source / "paired-keln-helper" / "db" / ("hub-" + std::to_string(i) + ".sqlite"),
            16 << 20);
    }
    for (int i = 0; i < 64; ++i) {
      write(source / "EBWebView" / "Default" / "IndexedDB" / "db" / ("00" + std::to_string(i)),
            256 << 10);
    }
    write(source / "EBWebView" / "Default" / "IndexedDB" / "db" / "CURRENT", 16);
    for (int i = 0; i < 512; ++i) {
      write(source / "logs" / std::to_string(i % 16) / ("entry-" + std::to_string(i) + ".log"),
            4 << 10);
    }
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

Tree& tree() {
  static Tree shared;
  return shared;
}

void BM_WorkspaceMove(benchmark::State& state) {
  Tree& t = tree();
  SteadyProbe probe;
  const fs::path root = t.base / "workspace";
  MigrationPlan plan{std::string(kStorageSchema),
                     std::string(32, 'e'),
                     t.source.string(),
                     StorageSelection{std::string(kStorageSchema), std::string(32, 'a'),
                                      root.string(), protected_volume()},
                     0,
                     t.bytes,
                     "bench",
                     "bench"};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    state.ResumeTiming();
    auto receipt = copy_and_verify_workspace(plan, probe);
    if (!receipt) {
      state.SkipWithError(receipt.error().code.c_str());
      break;
    }
  }
  fs::remove_all(root);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_WorkspaceMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: `cp -r` of the tree, then `sha256sum` of every copy; with `sync`
// a flush of everything in between, since the move flushes every copy before
// it counts as done.
void copy_then_digest(benchmark::State& state, bool sync) {
  Tree& t = tree();
  const fs::path copy = t.base / "copy";
  const std::string command = "cp -r '" + t.source.string() + "' '" + copy.string() + "'" +
                              (sync ? " && sync" : "") + " && cd '" + copy.string() +
                              "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copy);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp, sync or sha256sum failed");
      break;
    }
  }
  fs::remove_all(copy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
}

void BM_WorkspaceMove_Floor(benchmark::State& state) { copy_then_digest(state, false); }
BENCHMARK(BM_WorkspaceMove_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpThenSyncThenSha256sum(benchmark::State& state) { copy_then_digest(state, true); }
BENCHMARK(BM_CpThenSyncThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
