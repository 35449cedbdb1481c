/*
 * Tests the move of clinic data to another volume, from preparing and scheduling a plan to running
 * it at the next start. A plan goes from prepare_storage_migration to schedule_storage_migration,
 * which writes the pending file that run_pending_migration picks up; the run tests write that file
 * directly. Results are read back from the control folder: success leaves a selection, a receipt
 * and a .done plan, a failed copy leaves an error record and a .failed plan. Failures are provoked
 * through CopyProbe, which acts while the copy runs, and MidCopyFault, which fails one file
 * operation.
 */
#include "storage/clinic_storage_migration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>

#include "common/digest.h"
#include "platform/file_io.h"
#include "storage/clinic_recovery.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
using common::Json;
namespace fs = std::filesystem;

// A probe that can change the source while the copy runs: `on_volume_id`
// is called with the number of the call (1 for the first file).
class CopyProbe : public FakeProbe {
 public:
  Result<std::string> volume_id(const fs::path& folder) override {
    ++id_calls;
    // The hook runs before the answer is given, so its change to the source is in place by the
    // time the copy goes on.
    if (on_volume_id) on_volume_id(id_calls);
    return FakeProbe::volume_id(folder);
  }
  // Also read by a test, which uses it to show that no file was copied.
  int id_calls = 0;
  std::function<void(int)> on_volume_id;
};

// PC mode with clinic data in the local data folder and an empty destination.
struct MoveFixture {
  WorkspaceFixture fx{false};
  fs::path destination;
  std::shared_ptr<CopyProbe> probe = std::make_shared<CopyProbe>();
  std::shared_ptr<ActiveStorage> storage;

  MoveFixture() {
    destination = fx.temp / "volume" / "moved";
    // The destination has to exist and be empty: a missing folder and one with a file in it are
    // both refused further down.
    fs::create_directories(destination);
    // These four files hold 8 + 32 + 10 + 0 = 50 bytes, the totals that plan() states and that the
    // receipt and the prepare answer are compared with. Changing one means changing those numbers
    // too.
    write_text(fx.local / "paired-keln-helper" / "hub.sqlite", "database");
    write_text(fx.local / "paired-keln-helper" / "security-pepper.bin", std::string(32, 'p'));
    write_text(fx.local / "EBWebView" / "Default" / "IndexedDB" / "db" / "CURRENT", "MANIFEST-1");
    write_text(fx.local / "logs" / "empty.log", "");
    fs::create_directories(fx.local / "empty-folder");
    storage = load_active_storage(fx.local, probe);
  }
  // Returns a valid plan that matches the fixture. Tests change single fields of it, so that a
  // refusal can be put down to that one field.
  MigrationPlan plan() {
    return MigrationPlan{std::string(kStorageSchema),
                         std::string(32, 'e'),
                         fs::canonical(fx.local).string(),
                         StorageSelection{std::string(kStorageSchema), std::string(32, 'd'),
                                          destination.string(), protected_evidence()},
                         4,
                         50,
                         "staff-1",
                         "store-1"};
  }
  // An ASSERT here returns from this helper only; the test that called it continues.
  void schedule(const MigrationPlan& p) {
    ASSERT_TRUE(write_migration_plan(fx.control / kPendingMigrationFile, p));
  }
  fs::path control() const { return fx.control; }
  // Gives "path=content" for each source file, so two listings differ when a file is added,
  // removed or rewritten. A listing error becomes the only element and shows up in the comparison.
  std::vector<std::string> source_listing() {
    std::vector<std::string> out;
    auto files = list_workspace_files(fx.local);
    if (!files) return {files.error().code};
    for (auto& f : *files) {
      out.push_back(stored_relative_path(f) + "=" + read_text(native_relative_path(fx.local, f)));
    }
    return out;
  }
};

// The result has three outcomes: an error, true for a plan carried out, and false for no plan at
// all. The last is a success and must leave the control folder empty.
TEST(MigrationRunTest, NoPlanDoesNothing) {
  MoveFixture m;
  auto run = run_pending_migration(*m.storage);
  ASSERT_TRUE(run);
  EXPECT_FALSE(*run);
  EXPECT_TRUE(fs::is_empty(m.control()));
}

TEST(MigrationRunTest, ACompletedMove) {
  MoveFixture m;
  // Taken before the run, to show afterwards that the move copies and leaves the source as it was.
  const auto before = m.source_listing();
  m.schedule(m.plan());
  auto run = run_pending_migration(*m.storage);
  ASSERT_TRUE(run) << run.error().code;
  EXPECT_TRUE(*run);

  // Copies at the same relative paths; empty folders are not reproduced.
  EXPECT_EQ(read_text(m.destination / "data" / "paired-keln-helper" / "hub.sqlite"), "database");
  EXPECT_TRUE(fs::exists(m.destination / "data" / "logs" / "empty.log"));
  EXPECT_FALSE(fs::exists(m.destination / "data" / "empty-folder"));
  EXPECT_EQ(m.source_listing(), before);

  const std::string manifest = read_text(m.destination / "migration-manifest.json");
  // The digest is taken over the exact bytes of the file, so even a change of spacing or member
  // order would give another digest than the marker and the receipt hold.
  const std::string digest = common::sha256_hex(manifest);
  // The text is fixed down to the order of entries and members. Paths use a backslash on this
  // platform too, doubled here by JSON escaping, and "EBWebView" comes before "logs" because
  // capitals sort first by byte value.
  EXPECT_EQ(manifest,
            R"([{"path":"EBWebView\\Default\\IndexedDB\\db\\CURRENT","bytes":10,"digest":")" +
                common::sha256_hex(std::string("MANIFEST-1")) +
                R"("},{"path":"logs\\empty.log","bytes":0,"digest":")" + common::sha256_hex("") +
                R"("},{"path":"paired-keln-helper\\hub.sqlite","bytes":8,"digest":")" +
                common::sha256_hex(std::string("database")) +
                R"("},{"path":"paired-keln-helper\\security-pepper.bin","bytes":32,"digest":")" +
                common::sha256_hex(std::string(32, 'p')) + R"("}])");
  auto marker = read_workspace_marker(m.destination / "qv-workspace.json");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->manifestDigest, digest);
  // Three of the four files are listed. The empty log was copied and is in the manifest, but it is
  // not one a workspace has to have.
  EXPECT_EQ(marker->required,
            (std::vector<std::string>{"EBWebView\\Default\\IndexedDB\\db\\CURRENT",
                                      "paired-keln-helper\\hub.sqlite",
                                      "paired-keln-helper\\security-pepper.bin"}));
  EXPECT_EQ(read_text(m.control() / "migration-receipt.json"),
            R"({"bytes":50,"cleanupRequired":true,"destination":")" + m.destination.string() +
                R"(","files":4,"manifestDigest":")" + digest + R"(","planId":")" +
                std::string(32, 'e') + R"(","schema":"QV-ACTIVE-STORAGE-1","source":")" +
                fs::canonical(m.fx.local).string() + R"(","sourcePreserved":true,"workspaceId":")" +
                std::string(32, 'd') + R"("})");
  auto selection = read_active_selection(m.control());
  // The result wraps an optional: the first test is for a readable selection, the second for one
  // being there at all.
  ASSERT_TRUE(selection && *selection);
  EXPECT_EQ(**selection, m.plan().selection);
  EXPECT_FALSE(fs::exists(m.control() / "pending-migration.json"));
  EXPECT_TRUE(fs::exists(m.control() / ("migration-" + std::string(32, 'e') + ".done.json")));

  // The next start runs on the new selection.
  auto next = load_active_storage(m.fx.local, m.probe);
  EXPECT_TRUE(check_active_volume(*next, true));
  EXPECT_EQ(*active_data_dir(*next), m.destination / "data");
}

TEST(MigrationRunTest, AnInterruptedSwitchIsRetiredWithoutCopying) {
  MoveFixture m;
  m.schedule(m.plan());
  ASSERT_TRUE(run_pending_migration(*m.storage));
  // The plan file reappears as if the run stopped before retiring it.
  m.schedule(m.plan());
  auto next = load_active_storage(m.fx.local, m.probe);
  // Read after the state has been loaded, so that calls made by loading do not count towards the
  // run.
  const auto calls = m.probe->id_calls;
  auto run = run_pending_migration(*next);
  ASSERT_TRUE(run) << run.error().code;
  EXPECT_TRUE(*run);
  EXPECT_FALSE(fs::exists(m.control() / "pending-migration.json"));
  // A copy would ask for the volume again from the first file on, so a single extra call shows
  // that the run recognised the finished switch and only retired the plan.
  EXPECT_EQ(m.probe->id_calls, calls + 1);  // the volume check only
}

// A plan that fails its checks is refused before the move begins: the pending file stays, no error
// record is written and the destination remains empty. A copy that fails is handled differently,
// as the next test shows.
TEST(MigrationRunTest, PlanCheckFailuresLeaveThePlanPending) {
  struct Case {
    const char* name;
    std::function<void(MigrationPlan&, MoveFixture&)> change;
  };
  const Case cases[] = {
      {"upper-case id", [](MigrationPlan& p, MoveFixture&) { p.id = std::string(32, 'E'); }},
      {"empty actor", [](MigrationPlan& p, MoveFixture&) { p.actorId.clear(); }},
      {"empty store", [](MigrationPlan& p, MoveFixture&) { p.storeId.clear(); }},
      {"another source",
       [](MigrationPlan& p, MoveFixture& m) { p.source = (m.fx.temp / "volume").string(); }},
  };
  for (const auto& c : cases) {
    MoveFixture m;
    auto plan = m.plan();
    c.change(plan, m);
    m.schedule(plan);
    auto run = run_pending_migration(*m.storage);
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error().code, STORAGE_PLAN_INVALID) << c.name;
    EXPECT_TRUE(fs::exists(m.control() / "pending-migration.json")) << c.name;
    EXPECT_FALSE(fs::exists(m.control() / "migration-error.json")) << c.name;
    EXPECT_TRUE(fs::is_empty(m.destination)) << c.name;
  }
}

// Once the copy has been attempted, a failure is recorded in migration-error.json and the plan is
// renamed to .failed. No selection or receipt may appear, so the local folder stays the active
// one.
TEST(MigrationRunTest, FailedCopiesAreRecordedAndTheSourceKept) {
  struct Case {
    const char* name;
    std::function<void(MoveFixture&)> arrange;
    std::string_view code;
  };
  // Shared by the loop and the one case that opens a file; -1 means nothing is held.
  int held_fd = -1;
  const Case cases[] = {
      {"a hidden file in the destination",
       [](MoveFixture& m) { write_text(m.destination / ".hidden", "x"); },
       STORAGE_EMPTY_FOLDER_REQUIRED},
      {"only empty folders in the source",
       [](MoveFixture& m) {
         // What remains is "empty-folder", and folders alone do not make a source.
         for (auto sub : {"paired-keln-helper", "EBWebView", "logs"})
           fs::remove_all(m.fx.local / sub);
       },
       STORAGE_SOURCE_EMPTY},
      {"one required file",
       [](MoveFixture& m) {
         // Leaves CURRENT as the only required file, beside a log that is not required. One
         // required file is not enough for a workspace.
         fs::remove(m.fx.local / "paired-keln-helper" / "hub.sqlite");
         fs::remove(m.fx.local / "paired-keln-helper" / "security-pepper.bin");
       },
       STORAGE_SOURCE_INCOMPLETE},
      {"a file added during the copy",
       [](MoveFixture& m) {
         // The file appears at the third call, when the copy is already under way, so it is not
         // among the files first listed. The run still has to notice it.
         m.probe->on_volume_id = [&m](int call) {
           if (call == 3) write_text(m.fx.local / "logs" / "late.log", "late");
         };
       },
       STORAGE_SOURCE_CHANGED},
      {"a file changed during the copy",
       [](MoveFixture& m) {
         m.probe->on_volume_id = [&m](int call) {
           // Replaced by a rename: an open of a file the copy holds would wait
           // out the system's lease-break time.
           if (call == 4) {
             const fs::path current =
                 m.fx.local / "EBWebView" / "Default" / "IndexedDB" / "db" / "CURRENT";
             // "MANIFEST-2" is as long as "MANIFEST-1", so the size does not reveal the change.
             // The temporary name is gone after the rename, so no extra file is there to cause the
             // refusal instead.
             write_text(m.fx.local / "CURRENT.new", "MANIFEST-2");
             fs::rename(m.fx.local / "CURRENT.new", current);
           }
         };
       },
       STORAGE_SOURCE_CHANGED},
      {"a source file held open",
       [&held_fd](MoveFixture& m) {
         // Opened in the test's own process and kept open during the run; the loop closes it
         // afterwards.
         held_fd = ::open((m.fx.local / "logs" / "empty.log").c_str(), O_RDONLY);
       },
       STORAGE_SOURCE_STILL_OPEN},
      {"another volume at the destination",
       [](MoveFixture& m) {
         auto other = protected_evidence();
         // The evidence still describes a protected volume and only its identity differs, so the
         // answer is the wrong-volume code and not the one for missing protection.
         other.persistentId = "{OTHER}";
         m.probe->evidence = other;
       },
       STORAGE_WRONG_VOLUME},
  };
  for (const auto& c : cases) {
    MoveFixture m;
    c.arrange(m);
    // Taken after arrange, because some cases remove source files on purpose and those must not
    // count as damage done by the run.
    const auto before = m.source_listing();
    m.schedule(m.plan());
    auto run = run_pending_migration(*m.storage);
    // The descriptor is released before the ASSERT below can return, and reset so that the
    // following cases skip this block.
    if (held_fd >= 0) {
      ::close(held_fd);
      held_fd = -1;
      // Nothing was written before every source file was free.
      EXPECT_TRUE(fs::is_empty(m.destination)) << c.name;
    }
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error().code, c.code) << c.name;
    EXPECT_EQ(read_text(m.control() / "migration-error.json"),
              R"({"code":")" + std::string(c.code) + R"(","planId":")" + std::string(32, 'e') +
                  R"(","sourcePreserved":true})")
        << c.name;
    EXPECT_TRUE(fs::exists(m.control() / ("migration-" + std::string(32, 'e') + ".failed.json")))
        << c.name;
    EXPECT_FALSE(fs::exists(m.control() / "active-storage.json")) << c.name;
    EXPECT_FALSE(fs::exists(m.control() / "migration-receipt.json")) << c.name;
    // In the changed-source cases the hook itself alters the source during the run, so the earlier
    // listing cannot match.
    if (c.code != STORAGE_SOURCE_CHANGED) {
      EXPECT_EQ(m.source_listing(), before) << c.name;
    }
    // This failure comes after the manifest is written but before the marker. A destination
    // without a marker is therefore not a finished workspace, whatever else it contains.
    if (c.code == STORAGE_SOURCE_INCOMPLETE) {
      EXPECT_TRUE(fs::exists(m.destination / "migration-manifest.json"));
      EXPECT_FALSE(fs::exists(m.destination / "qv-workspace.json"));
    }
  }
}

// Fails the `fail_at`-th call of one operation, counted from the creation of
// the first copy in the destination, so the failure falls in the middle of
// the move. Every other call reaches the file system. The copy runs several
// files at once, so the counts are shared between threads.
class MidCopyFault : public platform::FileIoWrapper {
 public:
  enum class Operation { read, write, flush };
  MidCopyFault(fs::path destination, Operation operation, int fail_at)
      : platform::FileIoWrapper(platform::system_file_io()),
        destination_(std::move(destination)),
        operation_(operation),
        fail_at_(fail_at) {}

  Result<platform::UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    // The first file created under the destination's data folder starts the counting and nothing
    // stops it again. Earlier reads and writes, such as those for the plan, go through uncounted.
    if (path.string().starts_with((destination_ / "data").string())) copying_ = true;
    return FileIoWrapper::create_new(path, mode);
  }
  Result<std::size_t> read(int fd, std::span<char> into) override {
    // The injected codes are the platform's own, while the test expects STORAGE_ codes, so the
    // translation between the two layers is checked as well.
    if (failing(Operation::read)) return fail(platform::kFileReadFailed, "injected");
    return FileIoWrapper::read(fd, into);
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    if (failing(Operation::write)) return fail(platform::kFileWriteFailed, "injected");
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    if (failing(Operation::flush)) return fail(platform::kFileFlushFailed, "injected");
    return FileIoWrapper::flush(fd);
  }
  // Uses >= because counting goes on after the fault, for instance while the error record is
  // written.
  bool failed() const { return calls_ >= fail_at_; }

 private:
  bool failing(Operation operation) {
    // Calls before the copy and calls of the other two operations return here without being
    // counted, so fail_at_ refers to one kind of operation.
    if (!copying_ || operation != operation_) return false;
    // The increment is atomic, so no two threads get the same number and exactly one call fails.
    // With fail_at_ = 3, the third flush fails and the fourth goes through.
    return ++calls_ == fail_at_;
  }
  fs::path destination_;
  Operation operation_;
  int fail_at_;
  // Set by whichever copying thread creates a file first and read by the others, hence atomic.
  std::atomic<bool> copying_ = false;
  std::atomic<int> calls_ = 0;
};

// The numbers place each fault at the start of the copy or in a later file. Whichever operation
// fails, the outcome has to be the same: an error record, a .failed plan, an untouched source and
// no sign of a finished move.
TEST(MigrationRunTest, AFailedReadWriteOrFlushInTheMiddleOfTheCopyIsRecorded) {
  using Operation = MidCopyFault::Operation;
  struct Case {
    const char* name;
    Operation operation;
    int fail_at;
    std::string_view code;
  };
  const Case cases[] = {
      {"the first read of the copy", Operation::read, 1, STORAGE_READ_FAILED},
      {"a read of a later file", Operation::read, 5, STORAGE_READ_FAILED},
      {"the first write", Operation::write, 1, STORAGE_WRITE_FAILED},
      {"the write of a later file", Operation::write, 2, STORAGE_WRITE_FAILED},
      {"the first flush", Operation::flush, 1, STORAGE_FLUSH_FAILED},
      {"the flush of a later file", Operation::flush, 3, STORAGE_FLUSH_FAILED},
  };
  for (const auto& c : cases) {
    MoveFixture m;
    // Adds a fifth source file although the plan still says 4. The expected codes are those of the
    // injected faults, so the differing count must not be what stops the run.
    write_text(m.fx.local / "paired-keln-helper" / std::string(kRecoverySelectionFile),
               R"({"active":null})");
    const auto before = m.source_listing();
    m.schedule(m.plan());
    MidCopyFault fault(m.destination, c.operation, c.fail_at);
    set_storage_file_io_for_testing(&fault);
    auto run = run_pending_migration(*m.storage);
    // Put back before any ASSERT can return, since `fault` ends with this pass of the loop.
    set_storage_file_io_for_testing(nullptr);
    // Guards the table: if the copy came to need fewer operations than fail_at, the case would
    // otherwise fail with no hint that its fault had never occurred.
    ASSERT_TRUE(fault.failed()) << c.name << ": the fault was never reached";
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error().code, c.code) << c.name;
    EXPECT_EQ(read_text(m.control() / "migration-error.json"),
              R"({"code":")" + std::string(c.code) + R"(","planId":")" + std::string(32, 'e') +
                  R"(","sourcePreserved":true})")
        << c.name;
    EXPECT_TRUE(fs::exists(m.control() / ("migration-" + std::string(32, 'e') + ".failed.json")))
        << c.name;
    // With the pending file gone, the next start does not repeat the failed move.
    EXPECT_FALSE(fs::exists(m.control() / kPendingMigrationFile)) << c.name;
    EXPECT_FALSE(fs::exists(m.control() / "active-storage.json")) << c.name;
    EXPECT_FALSE(fs::exists(m.control() / "migration-receipt.json")) << c.name;
    EXPECT_FALSE(fs::exists(m.destination / "qv-workspace.json")) << c.name;
    EXPECT_EQ(m.source_listing(), before) << c.name;
    // The next start runs on the same folder as before the move.
    auto reloaded = load_active_storage(m.fx.local, m.probe);
    // Checked on a newly loaded state, because the question is what the disk tells the next start,
    // not what this object remembers.
    EXPECT_TRUE(reloaded->pc_mode()) << c.name;
    EXPECT_EQ(clinic_data_dir(*reloaded), m.fx.local) << c.name;
  }
}

// The source holds 1,150 files besides the fixture's four, more than the 1,024 descriptors the
// process may have open. The run has to complete even so, and not fail with a read error part of
// the way through.
TEST(MigrationRunTest, MoreFilesThanTheDefaultOpenFileLimit) {
  MoveFixture m;
  for (int i = 0; i < 1'150; ++i) {
    write_text(m.fx.local / "many" / ("f" + std::to_string(i)), std::to_string(i));
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limited = saved;
  // The minimum only ever lowers the soft limit, so setrlimit is not asked to go beyond what the
  // system allows. The limit applies to the whole process and is restored before the result is
  // checked, so later tests are not affected.
  limited.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1'024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  m.schedule(m.plan());
  auto run = run_pending_migration(*m.storage);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(run) << run.error().code;
  // The last file made is also the one furthest beyond the limit by number, and its content shows
  // that it was really copied.
  EXPECT_EQ(read_text(m.destination / "data" / "many" / "f1149"), "1149");
}

TEST(MigrationHelpersTest, ManifestPathsAndDigests) {
  struct Case {
    const char* path;
    bool valid;
  };
  // Both separators are accepted, as are doubled or trailing ones and a "." inside the path.
  // Refused are an empty path, ".." as a part, a drive, a leading separator and a leading ".", so
  // a manifest entry cannot point outside its workspace.
  for (auto c :
       {Case{"a", true}, Case{"a\\b\\c", true}, Case{"a/b", true}, Case{"a\\\\b\\", true},
        Case{"a\\.\\b", true}, Case{"", false}, Case{"..\\a", false}, Case{"a\\..\\b", false},
        Case{"C:\\a", false}, Case{"\\a", false}, Case{"/a", false}, Case{".\\a", false}}) {
    EXPECT_EQ(check_manifest_path(c.path).has_value(), c.valid) << c.path;
  }
  // Names are matched by case: "indexeddb" and "current" do not count. The folder matters as well,
  // since hub.sqlite under "x" is not a required file.
  for (auto c : {Case{"paired-keln-helper\\x.sqlite", true},
                 Case{"paired-keln-helper\\security-pepper.bin", true},
                 Case{"paired-keln-helper\\a.desktop-device.json", true},
                 Case{"paired-keln-helper\\paired-hub-stable-key.pem", true},
                 Case{"EBWebView\\IndexedDB\\x\\CURRENT", true}, Case{"x\\hub.sqlite", false},
                 Case{"indexeddb\\CURRENT", false}, Case{"IndexedDB\\current", false}}) {
    EXPECT_EQ(is_required_workspace_file(c.path), c.valid) << c.path;
  }
  WorkspaceFixture fx(false);
  write_text(fx.temp / "f", "0123456789");
  const int fd = ::open((fx.temp / "f").c_str(), O_RDONLY);
  // sha256_file_hex reads from the descriptor's current position and does not rewind: from offset
  // 4 of "0123456789" it digests "456789". A caller that wants the whole file has to be at the
  // start.
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  EXPECT_EQ(*sha256_file_hex(fd), common::sha256_hex(std::string("456789")));
  ::close(fd);
  EXPECT_EQ(*sha256_path_hex(fx.temp / "f"), common::sha256_hex(std::string("0123456789")));
  EXPECT_EQ(sha256_path_hex(fx.temp / "missing").error().code, STORAGE_READ_FAILED);
}

// Each destination is refused when the move is prepared, before a plan exists. Both directions of
// nesting are covered, the destination inside the source and the source inside the destination,
// besides the control folder.
TEST(MigrationPrepareTest, PlacementAndDestinationRules) {
  struct Case {
    const char* name;
    std::function<fs::path(MoveFixture&)> destination;
    std::string_view code;
  };
  const Case cases[] = {
      {"the source itself", [](MoveFixture& m) { return m.fx.local; }, STORAGE_DESTINATION_INVALID},
      {"inside the source",
       [](MoveFixture& m) {
         fs::create_directories(m.fx.local / "inner");
         return m.fx.local / "inner";
       },
       STORAGE_DESTINATION_INVALID},
      {"an ancestor of the source", [](MoveFixture& m) { return m.fx.temp / "local"; },
       STORAGE_DESTINATION_INVALID},
      {"inside the control folder",
       [](MoveFixture& m) {
         fs::create_directories(m.control() / "x");
         return m.control() / "x";
       },
       STORAGE_DESTINATION_INVALID},
      {"a volume root", [](MoveFixture&) { return fs::path("/"); }, STORAGE_PATH_INVALID},
      {"a hidden file inside",
       [](MoveFixture& m) {
         // Even an empty hidden file makes the folder count as not empty.
         write_text(m.destination / ".h", "");
         return m.destination;
       },
       STORAGE_EMPTY_FOLDER_REQUIRED},
      {"a file",
       [](MoveFixture& m) {
         write_text(m.fx.temp / "volume" / "file", "");
         return m.fx.temp / "volume" / "file";
       },
       STORAGE_FOLDER_REQUIRED},
      {"missing", [](MoveFixture& m) { return m.fx.temp / "volume" / "missing"; },
       STORAGE_PATH_UNAVAILABLE},
      {"unprotected volume",
       [](MoveFixture& m) {
         auto e = protected_evidence();
         // Only this field differs from the evidence that is accepted elsewhere, so it alone
         // causes the refusal.
         e.conversion = 0;
         m.probe->evidence = e;
         return m.destination;
       },
       STORAGE_PROTECTION_REQUIRED},
  };
  for (const auto& c : cases) {
    MoveFixture m;
    // c.destination(m) makes the files its case needs as well as returning the path. As an
    // argument it is evaluated before prepare_storage_migration starts.
    auto reply = prepare_storage_migration(*m.storage, c.destination(m), "staff", "store");
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().code, c.code) << c.name;
  }
  MoveFixture m;
  // Here the destination is good and the source has only an empty folder left, so the refusal must
  // come from the source.
  for (auto sub : {"paired-keln-helper", "EBWebView", "logs"}) fs::remove_all(m.fx.local / sub);
  EXPECT_EQ(prepare_storage_migration(*m.storage, m.destination, "s", "t").error().code,
            STORAGE_SOURCE_EMPTY);
}

// Follows one plan from prepare through schedule to the run. The storage state remembers the last
// prepared plan, and scheduling needs that plan's id together with the same actor and store.
TEST(MigrationPrepareTest, PrepareAndSchedule) {
  MoveFixture m;
  auto first = prepare_storage_migration(*m.storage, m.destination, "staff-1", "store-1");
  ASSERT_TRUE(first) << first.error().code;
  EXPECT_EQ((*first)["files"], 4);
  EXPECT_EQ((*first)["bytes"], 50);
  EXPECT_EQ((*first)["source"], fs::canonical(m.fx.local).string());
  EXPECT_EQ((*first)["destination"], fs::canonical(m.destination).string());
  EXPECT_EQ((*first)["sourcePreserved"], true);
  EXPECT_EQ((*first)["restartRequired"], true);
  const std::string first_id = (*first)["planId"];

  // A failed prepare keeps the plan; a second successful one replaces it.
  EXPECT_FALSE(prepare_storage_migration(*m.storage, m.fx.local, "staff-1", "store-1"));
  auto second = prepare_storage_migration(*m.storage, m.destination, "staff-1", "store-1");
  ASSERT_TRUE(second);
  const std::string second_id = (*second)["planId"];
  // The second prepare replaced the first plan, so its id no longer works. The two calls after
  // this use the right id with another actor or store and are refused with the same code.
  EXPECT_EQ(schedule_storage_migration(*m.storage, first_id, "staff-1", "store-1").error().code,
            STORAGE_PLAN_EXPIRED);
  EXPECT_EQ(schedule_storage_migration(*m.storage, second_id, "staff-2", "store-1").error().code,
            STORAGE_PLAN_EXPIRED);
  EXPECT_EQ(schedule_storage_migration(*m.storage, second_id, "staff-1", "store-2").error().code,
            STORAGE_PLAN_EXPIRED);

  // "{}" is not a usable plan, yet the presence of the file is enough to refuse, so a waiting move
  // is not overwritten.
  write_text(m.control() / "pending-migration.json", "{}");
  EXPECT_EQ(schedule_storage_migration(*m.storage, second_id, "staff-1", "store-1").error().code,
            STORAGE_TRANSITION_PENDING);
  fs::remove(m.control() / "pending-migration.json");
  // Succeeds with the same id, which shows that the refusals above did not use up the prepared
  // plan.
  ASSERT_TRUE(schedule_storage_migration(*m.storage, second_id, "staff-1", "store-1"));
  EXPECT_TRUE(m.storage->transition);
  auto plan = read_migration_plan(m.control() / "pending-migration.json");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->id, second_id);
  EXPECT_EQ(plan->actorId, "staff-1");
  EXPECT_EQ(plan->selection.volume, protected_evidence());
  // Once a move is scheduled, the running state refuses its volume check, and scheduling again is
  // refused with the same code. A newly loaded state then carries out the plan.
  EXPECT_EQ(check_active_volume(*m.storage, false).error().code, STORAGE_TRANSITION_PENDING);
  EXPECT_EQ(schedule_storage_migration(*m.storage, second_id, "staff-1", "store-1").error().code,
            STORAGE_TRANSITION_PENDING);

  // The scheduled plan runs at the next start.
  auto next = load_active_storage(m.fx.local, m.probe);
  auto run = run_pending_migration(*next);
  ASSERT_TRUE(run) << run.error().code;
  EXPECT_TRUE(*run);
}

}  // namespace
}  // namespace qv::storage
