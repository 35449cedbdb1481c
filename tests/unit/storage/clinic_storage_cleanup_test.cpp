/*
 * Tests finish_migration_cleanup, which runs after clinic data has moved to another volume and has
 * to empty the local data folder without losing a file. FinishedMove performs a real migration on
 * temporary folders, and its helpers compare the source, the backup, the receipt and the moved
 * workspace. The tests then call the clean-up normally, with altered input, with a file held open,
 * and in forked children that exit before a chosen file change. Those last runs replace the
 * storage file layer through set_storage_file_io_for_testing, a setting that has to be put back
 * before the object it points to goes away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>

#include "common/digest.h"
#include "config/app_config.h"
#include "platform/file_io.h"
#include "storage/clinic_storage_migration.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
using common::Json;
namespace fs = std::filesystem;

// A fixed id lets backup() and the receipt checks name the folder in advance. It has the accepted
// form of 32 lower-case digits; the refusal cases show that 31 digits or upper case are turned
// down.
const std::string kPlanId(32, 'e');

// A finished move: the clinic data copied from the local data folder to the
// workspace on the (fake) protected volume, the receipt asking for the
// clean-up, and the storage state of the next start.
struct FinishedMove {
  WorkspaceFixture fx{false};
  fs::path root;
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::shared_ptr<ActiveStorage> storage;
  std::map<std::string, std::string> source;  // relative path -> content

  // `shell_marker`: the shell's own marker is in the local data folder
  // before the move.
  explicit FinishedMove(bool shell_marker = false) {
    // Written before the run, so the move itself meets the marker and has to leave it out of the
    // copy.
    if (shell_marker) write_text(fx.local / std::string(config::kShellCacheMarker), "completed\n");
    root = fx.temp / "volume" / "moved";
    fs::create_directories(root);
    // The set covers nested folders and an empty file. The checks loop over this map, so a file
    // added here is also looked for in the source, the backup and the moved workspace.
    source = {{"paired-keln-helper/hub.sqlite", "database"},
              {"paired-keln-helper/security-pepper.bin", std::string(32, 'p')},
              {"EBWebView/Default/IndexedDB/db/CURRENT", "MANIFEST-1"},
              {"logs/empty.log", ""},
              {"logs/day/1.log", "one"}};
    for (const auto& [path, text] : source) write_text(fx.local / path, text);
    // The plan goes straight into the control folder instead of through prepare and schedule,
    // because only then can the test choose its id.
    const MigrationPlan plan{std::string(kStorageSchema),
                             kPlanId,
                             fs::canonical(fx.local).string(),
                             StorageSelection{std::string(kStorageSchema), std::string(32, 'd'),
                                              root.string(), protected_evidence()},
                             5,
                             50,
                             "staff-1",
                             "store-1"};
    // ASSERT macros return from the enclosing function, which a constructor does not allow, so a
    // failed set-up is reported with EXPECT and the test carries on.
    EXPECT_TRUE(write_migration_plan(fx.control / kPendingMigrationFile, plan));
    auto before = load_active_storage(fx.local, probe);
    auto run = run_pending_migration(*before);
    EXPECT_TRUE(run && *run) << (run ? "" : run.error().code);
    // The run has just switched the active selection on disk, so the clean-up has to be given a
    // state loaded afterwards, as a new start would have.
    reload();
  }
  // Builds a new state from what is on disk. A killed child changes only the disk, so the parent
  // must call this before it continues the child's work.
  void reload() { storage = load_active_storage(fx.local, probe); }

  // The backup lies beside the "data" folder of the moved workspace and has a "data" folder and a
  // marker of its own.
  fs::path backup() const { return root / ("previous-pc-" + kPlanId); }
  fs::path receipt_file() const { return fx.control / kMigrationReceiptFile; }
  Json receipt() const { return Json::parse(read_text(receipt_file())); }
  // Lists the clinic files left in the source, without the program's own files. A listing error
  // comes back as a single element holding its code, so a failed listing cannot pass for an empty,
  // cleaned folder.
  std::vector<std::string> source_files() const {
    std::vector<std::string> out;
    auto files = list_workspace_files(fx.local);
    if (!files) return {files.error().code};
    for (auto& f : *files) {
      if (!is_program_own_local_file(f)) out.push_back(stored_relative_path(f));
    }
    return out;
  }
  // Every file of the move is still somewhere with its content: in the
  // source, or in a backup whose marker was written.
  void expect_nothing_lost(const std::string& context) const {
    // The marker decides whether the backup counts. Without it the copy may be incomplete, so the
    // file must still be in the source even if a good copy is already there.
    const bool backup_sealed = fs::exists(backup() / kWorkspaceMarkerFile);
    for (const auto& [path, text] : source) {
      // Content is compared as well as presence, so a file cut short does not count as kept. The
      // exists test comes first, which means a missing file is never read.
      const bool in_source = fs::exists(fx.local / path) && read_text(fx.local / path) == text;
      const bool in_backup = backup_sealed && fs::exists(backup() / "data" / path) &&
                             read_text(backup() / "data" / path) == text;
      // Both may be true: between sealing the backup and deleting the source, a file exists in
      // both places.
      EXPECT_TRUE(in_source || in_backup) << context << ": " << path;
    }
    // The moved workspace is never touched.
    for (const auto& [path, text] : source) {
      EXPECT_EQ(read_text(root / "data" / path), text) << context << ": " << path;
    }
  }
  // Compares the answer with the receipt read again from disk, so the caller and the next start
  // are told the same. It expects the whole clean-up to be finished, not a partial state.
  void expect_cleaned(const Json& answer) const {
    Json expected = Json::parse(read_text(receipt_file()));
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(expected["cleanupRequired"], false);
    EXPECT_EQ(expected["sourcePreserved"], false);
    EXPECT_EQ(expected["protectedSourceBackup"], backup().string());
    EXPECT_EQ(expected["planId"], kPlanId);
    EXPECT_EQ(source_files(), std::vector<std::string>{});
    // Folders stay, empty of files; the backup holds every file.
    EXPECT_TRUE(fs::is_directory(fx.local / "logs" / "day"));
    for (const auto& [path, text] : source) EXPECT_EQ(read_text(backup() / "data" / path), text);
    // This ASSERT leaves only the helper, not the test that called it; it keeps the next line from
    // reading a marker that could not be loaded.
    auto marker = read_workspace_marker(backup() / kWorkspaceMarkerFile);
    ASSERT_TRUE(marker);
    // The receipt's digest dates from the move, so equality shows that the backup has the same
    // manifest as the moved workspace. This can hold for two folders because the manifest stores
    // relative paths, sizes and digests, not the location.
    EXPECT_EQ(marker->manifestDigest, expected["manifestDigest"]);
  }
};

// The backup as the clean-up makes it, without going further.
bool make_backup(FinishedMove& m) {
  fs::create_directories(m.backup());
  // The file and byte counts are 0 although five files get copied. The tests using this helper
  // assert that it succeeds, so the copy must not depend on these counts.
  const MigrationPlan plan{std::string(kStorageSchema),
                           random_hex_id(),
                           fs::canonical(m.fx.local).string(),
                           StorageSelection{std::string(kStorageSchema), random_hex_id(),
                                            m.backup().string(), protected_evidence()},
                           0,
                           0,
                           "source-cleanup",
                           "same-workspace"};
  return copy_and_verify_workspace(plan, *m.probe).has_value();
}

TEST(MigrationCleanupTest, CleansUpOnceAndAnswersTheSameReceiptAgain) {
  FinishedMove m;
  Json before = m.receipt();
  // The shell's own marker in the local data folder is not clinic data.
  write_text(m.fx.local / std::string(config::kShellCacheMarker), "completed\n");
  auto done = finish_migration_cleanup(*m.storage);
  ASSERT_TRUE(done) << done.error().code;
  m.expect_cleaned(*done);
  EXPECT_TRUE(fs::exists(m.fx.local / std::string(config::kShellCacheMarker)));
  // Every other member of the receipt is kept.
  for (auto& [key, value] : before.items()) {
    // These two members are the ones the clean-up flips. The loop runs over the old receipt, so
    // the added protectedSourceBackup is not met here; expect_cleaned checks it.
    if (key != "cleanupRequired" && key != "sourcePreserved") {
      EXPECT_EQ((*done)[key], value) << key;
    }
  }
  // The text is kept, not just the parsed value, so that the second call is held to leaving the
  // receipt's bytes as they were.
  const std::string written = read_text(m.receipt_file());
  fs::remove_all(m.backup() / "data");  // not even looked at once the clean-up is done
  auto again = finish_migration_cleanup(*m.storage);
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(*again, *done);
  EXPECT_EQ(read_text(m.receipt_file()), written);
}

// Each case spoils one thing after a good move and expects a specific code, with the list of
// source files and the receipt unchanged. A new FinishedMove per case keeps one change from
// affecting the next.
TEST(MigrationCleanupTest, RefusalsDeleteNothing) {
  struct Case {
    const char* name;
    std::function<void(FinishedMove&)> change;
    std::string_view code;
  };
  // Wraps an edit of the receipt as a case action. The inner lambda copies `edit`, because it is
  // called long after this function and its parameter are gone.
  auto with_receipt = [](std::function<void(Json&)> edit) {
    return [edit](FinishedMove& m) {
      Json r = m.receipt();
      edit(r);
      write_text(m.receipt_file(), r.dump());
    };
  };
  const Case cases[] = {
      {"an extra PC file",
       [](FinishedMove& m) { write_text(m.fx.local / "logs" / "new.log", "new"); },
       STORAGE_SOURCE_CHANGED},
      {"a PC file changed",
       [](FinishedMove& m) { write_text(m.fx.local / "logs" / "day" / "1.log", "uno"); },
       STORAGE_SOURCE_CHANGED},
      {"a tampered backup",
       [](FinishedMove& m) {
         ASSERT_TRUE(make_backup(m));
         // "two" is as long as "one", so the size still agrees and only the content gives the
         // change away. The "uno" case above does the same to the source.
         write_text(m.backup() / "data" / "logs" / "day" / "1.log", "two");
       },
       STORAGE_COPY_MISMATCH},
      {"a backup file removed",
       [](FinishedMove& m) {
         ASSERT_TRUE(make_backup(m));
         // A missing backup file is answered with another code than a changed one, so the two
         // cases cannot stand in for each other.
         fs::remove(m.backup() / "data" / "logs" / "day" / "1.log");
       },
       STORAGE_PATH_UNAVAILABLE},
      {"a plan id in upper case", with_receipt([](Json& r) { r["planId"] = std::string(32, 'E'); }),
       STORAGE_CLEANUP_INVALID},
      {"a plan id of 31 digits", with_receipt([](Json& r) { r["planId"] = std::string(31, 'e'); }),
       STORAGE_CLEANUP_INVALID},
      {"another workspace", with_receipt([](Json& r) { r["workspaceId"] = std::string(32, 'c'); }),
       STORAGE_CLEANUP_INVALID},
      {"a source that is another folder",
       [](FinishedMove& m) {
         // The folder is created so that the refusal is about it being the wrong one. The next
         // case names a path that does not exist and gets STORAGE_PATH_UNAVAILABLE instead.
         fs::create_directories(m.fx.temp / "other");
         Json r = m.receipt();
         r["source"] = (m.fx.temp / "other").string();
         write_text(m.receipt_file(), r.dump());
       },
       STORAGE_CLEANUP_INVALID},
      {"a source that no longer exists",
       with_receipt([](Json& r) { r["source"] = "/nonexistent-qv/local"; }),
       STORAGE_PATH_UNAVAILABLE},
      {"another manifest digest",
       with_receipt([](Json& r) { r["manifestDigest"] = std::string(64, '0'); }),
       STORAGE_SOURCE_CHANGED},
  };
  for (const auto& c : cases) {
    FinishedMove m;
    c.change(m);
    // Taken after the change, since some cases add to the source themselves; what counts is that
    // the refused clean-up alters nothing further.
    const auto files = m.source_files();
    const std::string receipt = read_text(m.receipt_file());
    auto refused = finish_migration_cleanup(*m.storage);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code, c.code) << c.name;
    EXPECT_EQ(m.source_files(), files) << c.name;
    EXPECT_EQ(read_text(m.receipt_file()), receipt) << c.name;
  }
}

TEST(MigrationCleanupTest, NothingIsDueOrMigrated) {
  FinishedMove m(true);
  // The shell's marker is not clinic data: not moved, not backed up, kept.
  EXPECT_FALSE(fs::exists(m.root / "data" / std::string(config::kShellCacheMarker)));
  Json r = m.receipt();
  // An explicit false means nothing is due, even though the source is still full. The receipt must
  // come back as it is, with no backup made and no file deleted.
  r["cleanupRequired"] = false;
  write_text(m.receipt_file(), r.dump());
  auto unchanged = finish_migration_cleanup(*m.storage);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, r);
  EXPECT_FALSE(fs::exists(m.backup()));
  EXPECT_EQ(m.source_files().size(), m.source.size());

  // Without the member the clean-up is due.
  r.erase("cleanupRequired");
  write_text(m.receipt_file(), r.dump());
  auto done = finish_migration_cleanup(*m.storage);
  ASSERT_TRUE(done) << done.error().code;
  m.expect_cleaned(*done);
  EXPECT_TRUE(fs::exists(m.fx.local / std::string(config::kShellCacheMarker)));
  EXPECT_FALSE(fs::exists(m.backup() / "data" / std::string(config::kShellCacheMarker)));

  // A fixture without a move has no receipt to work from, which is an error of its own and not the
  // "nothing due" answer above.
  WorkspaceFixture pc(false);
  auto storage = load_active_storage(pc.local, std::make_shared<FakeProbe>());
  EXPECT_EQ(finish_migration_cleanup(*storage).error().code, STORAGE_NOT_MIGRATED);
}

// A child process opens one source file and stays alive while the parent runs the clean-up. The
// refusal has to come before the first deletion, so the source must still hold its full number of
// files.
TEST(MigrationCleanupTest, AFileHeldOpenElsewhereStopsTheFirstPass) {
  FinishedMove m;
  // Another process holds one source file open.
  const fs::path held = m.fx.local / "logs" / "day" / "1.log";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(held.c_str(), O_RDONLY);
    (void)::write(ready[1], "r", 1);
    ::pause();
    ::_exit(fd >= 0 ? 0 : 1);
  }
  // The read blocks until the child has passed its open call. Without this wait the clean-up could
  // run before the file is held, and the result would depend on timing.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto refused = finish_migration_cleanup(*m.storage);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Checked only after the child has been killed and waited for, so an ASSERT that returns here
  // leaves no paused process behind.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, STORAGE_SOURCE_STILL_OPEN);
  EXPECT_EQ(m.source_files().size(), m.source.size());
}

// Counts the operations that change files and ends the process just before
// the one numbered `crash_at` (0: never), as a power cut or a kill would.
class CrashingIo : public platform::FileIoWrapper {
 public:
  // With 0 the wrapper only counts: count_ is raised before it is compared, so it is at least 1
  // and never matches.
  explicit CrashingIo(int crash_at) : FileIoWrapper(platform::system_file_io()), at_(crash_at) {}
  // This and the other overrides call step() before forwarding, so the operation whose number
  // matches is not carried out. Reads are not overridden and do not count.
  Result<platform::UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    step();
    return FileIoWrapper::create_new(path, mode);
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    step();
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    step();
    return FileIoWrapper::flush(fd);
  }
  Result<void> create_folder(const fs::path& path, unsigned mode) override {
    step();
    return FileIoWrapper::create_folder(path, mode);
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    step();
    return FileIoWrapper::rename_replace(from, to);
  }
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    step();
    return FileIoWrapper::rename_no_replace(from, to);
  }
  Result<void> remove(const fs::path& path) override {
    step();
    return FileIoWrapper::remove(path);
  }
  Result<void> flush_folder(const fs::path& path) override {
    step();
    return FileIoWrapper::flush_folder(path);
  }
  int count() const { return count_; }

 private:
  void step() {
    // _exit ends the process without running destructors, so no clean-up code can tidy the disk
    // afterwards. With at_ = 3, two changes are done and the third never starts.
    if (++count_ == at_) ::_exit(77);
  }
  int at_;
  int count_ = 0;
};

// A first run counts the file changes of a whole clean-up. Then, for each number up to that count,
// a child is ended just before that change, and the parent checks the disk and finishes the job.
TEST(MigrationCleanupTest, AKillAtAnyStepLosesNothingAndTheNextRunFinishes) {
  int steps = 0;
  {
    FinishedMove m;
    CrashingIo counting(0);
    set_storage_file_io_for_testing(&counting);
    auto done = finish_migration_cleanup(*m.storage);
    // Put back before the ASSERT, which could return and leave the storage code with a pointer to
    // a destroyed local object.
    set_storage_file_io_for_testing(nullptr);
    ASSERT_TRUE(done) << done.error().code;
    steps = counting.count();
  }
  // Five source files mean more than 10 counted changes. If the wrapper were not in use the count
  // would be 0, and the loop below would pass without testing anything.
  ASSERT_GT(steps, static_cast<int>(2 * FinishedMove().source.size()));

  for (int at = 1; at <= steps; ++at) {
    const std::string context = "killed before change " + std::to_string(at);
    FinishedMove m;
    // The exit ends a whole process, so it has to happen in a child. The wrapper set there exists
    // in the child's memory only, and the parent keeps the real file layer.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CrashingIo crashing(at);
      set_storage_file_io_for_testing(&crashing);
      (void)finish_migration_cleanup(*m.storage);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 77 comes from step() alone. A child that gets to the end of the clean-up exits with 0
    // and fails here, so a kill that never happened is not taken for a pass.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << context;
    // Has to come before the next run, which would otherwise hide a loss or finish a half-made
    // backup.
    m.expect_nothing_lost(context);

    // The next start finishes what the killed run began, and the backup is
    // sealed under its name only once complete.
    m.reload();
    auto next = finish_migration_cleanup(*m.storage);
    ASSERT_TRUE(next) << context << ": " << next.error().code;
    m.expect_cleaned(*next);
    EXPECT_FALSE(fs::exists(fs::path(m.backup().string() + ".partial"))) << context;
    m.expect_nothing_lost(context + ", then run again");
  }
}

TEST(MigrationCleanupTest, AnUnfinishedBackupIsMadeAgain) {
  FinishedMove m;
  // A copy cut short: a partial folder with some of the files.
  write_text(fs::path(m.backup().string() + ".partial") / "data" / "logs" / "day" / "1.log", "on");
  auto done = finish_migration_cleanup(*m.storage);
  ASSERT_TRUE(done) << done.error().code;
  // The partial file held "on", the start of "one". Finding the full text in the backup shows that
  // the leftover was not taken over as it stood.
  m.expect_cleaned(*done);
  // A folder under the backup's own name is never replaced: without its
  // marker it stops the clean-up.
  FinishedMove sealed_missing;
  fs::create_directories(sealed_missing.backup());
  auto refused = finish_migration_cleanup(*sealed_missing.storage);
  ASSERT_FALSE(refused);
  EXPECT_EQ(sealed_missing.source_files().size(), sealed_missing.source.size());
}

}  // namespace
}  // namespace qv::storage
