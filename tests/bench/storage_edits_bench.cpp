// The cost of journalling one edit: stage (protect, durable write with
// read-back, read the file back and decrypt it) and acknowledge (two
// write-once files on the volume, two volume checks, the staged file read
// twice and removed), against the floor of one bare write + fsync + rename of
// the same staged bytes in the same folder.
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
  char id[40];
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

void BM_StageAndAcknowledge(benchmark::State& state) {
  Workspace w;
  auto journal = w.journal();
  std::int64_t n = 0;
  for (auto _ : state) {
    auto reply = journal::stage_edit(journal, edit_number(++n));
    if (!reply) {
      state.SkipWithError(reply.error().code.c_str());
      break;
    }
    const nlohmann::json receipt = {
        {"id", (*reply)["id"]}, {"digest", (*reply)["digest"]}, {"workspaceId", kWorkspace}};
    nlohmann::json commit = receipt;
    commit["database"] = "quorvane-clinic";
    commit["durability"] = "strict";
    auto acknowledged = journal::acknowledge_edit(journal, receipt, commit);
    if (!acknowledged) {
      state.SkipWithError(acknowledged.error().code.c_str());
      break;
    }
  }
  state.counters["goal"] = 2;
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

}  // namespace

BENCHMARK_MAIN();
