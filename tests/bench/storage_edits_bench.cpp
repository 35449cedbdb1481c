// The cost of journalling one edit: stage (protect, open the record in memory,
// durable write with read-back) and acknowledge (the staged file read and
// decrypted, two write-once files on the volume, two volume checks, the staged
// file's bytes read again and compared, and removed), against the floor of one bare write + fsync +
// rename of the same staged bytes in the same folder.
//
// The workspace lives in a temporary folder on the file system of TMPDIR; the
// volume is a fake protected one that answers at once, so the figures are the
// journal's own file and protection work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "journal/storage_edit_actions.h"
#include "platform/file_info.h"
#include "storage/clinic_storage_edits.h"
#include "support/steady_volume.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::storage;

const std::string kWorkspace = "0123456789abcdef0123456789abcdef";

using test::protected_volume;
using test::SteadyProbe;

struct Workspace {
  fs::path base;
  std::shared_ptr<ActiveStorage> active;
  std::unique_ptr<ActiveStorageEditVolume> volume;
  std::unique_ptr<platform::DataProtection> key;
  journal::EditSessionSlot slot;
  common::StateLock<> lock{std::string(journal::STORAGE_BUSY)};

  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("qv-edits-bench-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path local = base / "local" / "app.bench";
    const fs::path root = base / "volume" / "workspace";
    fs::create_directories(local);
    fs::create_directories(storage_control_dir(local));
    for (const char* file : {"paired-keln-helper/hub.sqlite", "IndexedDB/CURRENT"}) {
      fs::create_directories((root / "data" / file).parent_path());
      std::ofstream(root / "data" / file) << "x";
    }
    StorageSelection selection{std::string(kStorageSchema), kWorkspace, root.string(),
                               protected_volume()};
    WorkspaceMarker marker{std::string(kStorageSchema),
                           kWorkspace,
                           protected_volume(),
                           std::string(64, 'a'),
                           {"paired-keln-helper\\hub.sqlite", "IndexedDB\\CURRENT"}};
    (void)write_workspace_marker(root / kWorkspaceMarkerFile, marker);
    (void)write_storage_selection(storage_control_dir(local) / kActiveStorageFile, selection);
    active = load_active_storage(local, std::make_shared<SteadyProbe>());
    volume = std::make_unique<ActiveStorageEditVolume>(*active);
    key = std::make_unique<platform::DataProtection>(base / "key" / "current-user.key");
    journal::apply_app_session_state("suite-activity",
                                     {{"authenticated", true},
                                      {"state", "active"},
                                      {"idleDeadline", "2999-01-01T00:00:00Z"},
                                      {"actor",
                                       {{"staffId", "STAFF-1"},
                                        {"storeId", "STORE-1"},
                                        {"role", "therapist"},
                                        {"employmentState", "active"}}}},
                                     slot);
  }
  ~Workspace() { fs::remove_all(base); }

  journal::EditJournal journal() {
    return journal::EditJournal{*volume, key.get(), platform::system_file_io(),
                                slot,    lock,      [] { return std::int64_t{1'772'323'200'000}; }};
  }
};

// A chart note of about 1 KiB, as a work window stages it.
journal::Edit edit_number(std::int64_t n) {
  char id[48];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n));
  return journal::Edit{id,
                       "chart",
                       "quorvane-clinic",
                       "STAFF-1",
                       "STORE-1",
                       "work-chart",
                       "2026-03-01T00:00:00Z",
                       {{"args", {"CUSTOMER-1", {{"memo", std::string(1000, 'm')}}}}}};
}

// Stages and acknowledges one edit after another; false (with the error set)
// when an action fails.
bool stage_and_acknowledge(benchmark::State& state, journal::EditJournal& journal, std::int64_t n) {
  auto reply = journal::stage_edit(journal, edit_number(n));
  if (!reply) {
    state.SkipWithError(reply.error().code.c_str());
    return false;
  }
  const nlohmann::json receipt = {
      {"id", (*reply)["id"]}, {"digest", (*reply)["digest"]}, {"workspaceId", kWorkspace}};
  nlohmann::json commit = receipt;
  commit["database"] = "quorvane-clinic";
  commit["durability"] = "strict";
  auto acknowledged = journal::acknowledge_edit(journal, receipt, commit);
  if (!acknowledged) {
    state.SkipWithError(acknowledged.error().code.c_str());
    return false;
  }
  return true;
}

// One stage plus acknowledge against one bare flushed write (no goal: a
// crash-safe stage and acknowledge cannot come near it; the goal is set
// against the least crash-safe steps below).
void BM_StageAndAcknowledge(benchmark::State& state) {
  Workspace w;
  auto journal = w.journal();
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!stage_and_acknowledge(state, journal, ++n)) break;
  }
}
BENCHMARK(BM_StageAndAcknowledge)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One write + fsync + rename of the bytes one staged file holds.
void BM_StageAndAcknowledge_Floor(benchmark::State& state) {
  Workspace w;
  auto journal = w.journal();
  auto reply = journal::stage_edit(journal, edit_number(0));
  const fs::path folder = w.active->control_dir() / "encrypted-edits" / kWorkspace;
  std::ifstream in(folder / (edit_number(0).id + ".json"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!reply || bytes.empty()) state.SkipWithError("no staged file to copy");
  std::int64_t n = 0;
  for (auto _ : state) {
    const fs::path target = folder / ("floor-" + std::to_string(++n) + ".json");
    const fs::path temp = folder / "floor.writing";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_StageAndAcknowledge_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same journal work against the least file-system steps that keep its
// crash guarantees (goal 1.2: the protection, the read-backs and the checks
// may cost a fifth on top of the file-system steps):
// stage writes a twin, flushes it, moves it over its name and flushes the
// folder; acknowledge writes the copy and the record as twins on the volume,
// flushes both, moves both, flushes that folder once and removes the staged
// file. The floor above does one flushed write and one move.
void BM_StageAndAcknowledgeOverLeastSteps(benchmark::State& state) {
  Workspace w;
  auto journal = w.journal();
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!stage_and_acknowledge(state, journal, ++n)) break;
  }
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_StageAndAcknowledgeOverLeastSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Writes `bytes` to the new file `temp` and flushes it.
bool write_flushed(const fs::path& temp, const std::string& bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_StageAndAcknowledgeOverLeastSteps_Floor(benchmark::State& state) {
  Workspace w;
  auto journal = w.journal();
  const bool first = stage_and_acknowledge(state, journal, 0);
  const fs::path staged = w.active->control_dir() / "encrypted-edits" / kWorkspace;
  const fs::path recovered = w.base / "volume" / "workspace" / "data" / "recovered-edits";
  const std::string copy = file_bytes(recovered / (edit_number(0).id + ".json"));
  const std::string ack = file_bytes(recovered / (edit_number(0).id + ".ack.json"));
  if (!first || copy.empty() || ack.empty()) {
    if (first) state.SkipWithError("no acknowledged files to copy");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = "floor-" + std::to_string(++n);
    const fs::path target = staged / (id + ".json");
    const fs::path copy_target = recovered / (id + ".json");
    const fs::path ack_target = recovered / (id + ".ack.json");
    const bool ok =
        write_flushed(staged / (id + ".writing"), copy) &&
        ::rename((staged / (id + ".writing")).c_str(), target.c_str()) == 0 &&
        flush_folder(staged) && write_flushed(recovered / (id + ".writing"), copy) &&
        write_flushed(recovered / (id + ".ack.writing"), ack) &&
        ::rename((recovered / (id + ".writing")).c_str(), copy_target.c_str()) == 0 &&
        ::rename((recovered / (id + ".ack.writing")).c_str(), ack_target.c_str()) == 0 &&
        flush_folder(recovered) && ::unlink(target.c_str()) == 0;
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_StageAndAcknowledgeOverLeastSteps_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
