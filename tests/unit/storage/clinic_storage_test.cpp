/*
 * Exercises the active storage from loading the selection to the repeated check that guards the
 * volume. Each test builds a workspace on disk, loads it with a fake probe, then changes the
 * probe, the clock, the marker or the files and looks at the code of the next check. Two kinds of
 * test inside the check are kept apart: the volume's evidence, which is cached for 30 seconds, and
 * the tests of paths, marker and volume id, which run on each call. A counting file layer shows
 * how often the file system is asked.
 */
#include "storage/clinic_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "storage/clinic_storage_windows.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A monotonic clock the test moves.
struct TestClock {
  // Starts well above zero so that a test can step an hour back and still have a positive time.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function keeps a pointer to this clock, so the clock must outlive the storage
  // that uses it and must not be moved. Declaring it before the storage ensures the right order of
  // destruction.
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

// Success becomes an empty string, which lets the tables below use "" for a case that passes.
std::string code_of(const Result<>& r) { return r ? "" : r.error().code; }

TEST(ActiveStorageTest, PcModeWithoutSelection) {
  WorkspaceFixture fx(false);
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  EXPECT_TRUE(storage->pc_mode());
  EXPECT_EQ(storage->control_dir(), fx.control);
  // In pc mode even a forced check succeeds without asking the probe, as the count of zero below
  // shows.
  EXPECT_TRUE(check_active_volume(*storage, true));
  EXPECT_EQ(probe->evidence_calls, 0);
  EXPECT_EQ(*active_data_dir(*storage), fx.local);
  EXPECT_EQ(webview_data_dir(*storage), fx.local);
  EXPECT_FALSE(storage->restart_required);
  // There is no external volume in this mode, so the refusal says so and does not ask for a
  // restart.
  EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_EDIT_NOT_EXTERNAL);
}

TEST(ActiveStorageTest, HealthyVolumeMode) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  ASSERT_FALSE(storage->load_error()) << *storage->load_error();
  EXPECT_FALSE(storage->pc_mode());
  EXPECT_TRUE(check_active_volume(*storage, false));
  // The data sits in a folder below the workspace root; the marker file lies beside it, in the
  // root itself.
  EXPECT_EQ(*active_data_dir(*storage), fx.root / "data");
  EXPECT_EQ(webview_data_dir(*storage), fx.root / "data");
  EXPECT_EQ(*require_external_edit_storage(*storage), kWorkspaceId);
  // The check just above succeeded and is cached, yet the transition is reported at once, so the
  // cache does not hide it.
  storage->transition = true;
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_TRANSITION_PENDING);
  EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_EDIT_RESTART_REQUIRED);
}

TEST(ActiveStorageTest, ProtectionCacheRule) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  TestClock clock;
  auto storage = load_active_storage(fx.local, probe, clock.fn());
  EXPECT_TRUE(check_active_volume(*storage, false));
  // Loading took no evidence of its own, or this count would be 2.
  EXPECT_EQ(probe->evidence_calls, 1);

  // A cached success is answered for 29 seconds, also after the volume lost
  // its protection; a fresh check probes again.
  probe->evidence = [] {
    auto e = protected_evidence();
    e.protection = 0;
    return e;
  }();
  clock.now += 10s;
  EXPECT_TRUE(check_active_volume(*storage, false));
  clock.now += 19s;
  // 10 s + 19 s = 29 s since the evidence was taken, still inside the limit.
  EXPECT_TRUE(check_active_volume(*storage, false));
  EXPECT_EQ(probe->evidence_calls, 1);
  // The forced check replaces the cached success with its own failure and starts the 30 seconds
  // anew.
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);

  // A cached failure is answered just like a success.
  probe->evidence = protected_evidence();
  clock.now += 10s;
  // The volume is protected again, but only 10 seconds have passed since the failure was stored.
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);
  // A clock that went backwards counts as no time.
  clock.now -= 1h;
  // The clock now reads earlier than the stored check. The age counts as zero, so the cached
  // failure is still given and no evidence is taken.
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);
  // 30 seconds after the check it probes again.
  clock.now += 1h + 20s;
  // Added up from the failed check: 10 s - 1 h + 1 h + 20 s = 30 s. The entry has run out at
  // exactly 30 seconds, not only after them.
  EXPECT_TRUE(check_active_volume(*storage, false));
  EXPECT_EQ(probe->evidence_calls, 3);

  // The per-call tests are never cached: another volume at the root's place.
  probe->id = std::string("\\\\?\\volume{00000000-0000-0000-0000-000000000000}\\");
  // The success from the line before is cached and no time has passed, so this refusal can only
  // come from the comparison of the volume id.
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_WRONG_VOLUME);
}

TEST(ActiveStorageTest, EvidenceJudgement) {
  struct Case {
    const char* name;
    std::function<void(VolumeEvidence&)> change;
    std::string_view code;
  };
  // Drive types 2 and 3 pass and 4 does not. The file system name is compared with case. A
  // conversion state or protection state other than 1 is refused in these cases, so an unknown
  // protection counts as none.
  const Case cases[] = {
      {"protected", [](VolumeEvidence&) {}, ""},
      {"fixed disk", [](VolumeEvidence& e) { e.driveType = 3; }, ""},
      {"network drive", [](VolumeEvidence& e) { e.driveType = 4; }, STORAGE_LOCAL_VOLUME_REQUIRED},
      {"exFAT", [](VolumeEvidence& e) { e.fileSystem = "exFAT"; }, STORAGE_LOCAL_VOLUME_REQUIRED},
      {"ntfs in lower case", [](VolumeEvidence& e) { e.fileSystem = "ntfs"; },
       STORAGE_LOCAL_VOLUME_REQUIRED},
      {"no persistent id", [](VolumeEvidence& e) { e.persistentId.clear(); },
       STORAGE_LOCAL_VOLUME_REQUIRED},
      {"locked and unprotected",
       [](VolumeEvidence& e) {
         // Both faults are set together to pin the order: the lock is reported first.
         e.locked = true;
         e.protection = 0;
       },
       STORAGE_VOLUME_LOCKED},
      {"encrypting", [](VolumeEvidence& e) { e.conversion = 2; }, STORAGE_PROTECTION_REQUIRED},
      {"protection unknown", [](VolumeEvidence& e) { e.protection = 2; },
       STORAGE_PROTECTION_REQUIRED},
  };
  for (const auto& c : cases) {
    auto e = protected_evidence();
    c.change(e);
    EXPECT_EQ(code_of(evaluate_volume_evidence(e)), c.code) << c.name;
  }
}

TEST(ActiveStorageTest, ThoroughCheckComparesIdentity) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  // This evidence is healthy in itself and differs from the recorded one only in the persistent
  // id.
  auto other = protected_evidence();
  other.persistentId = "{OTHER}";
  probe->evidence = other;
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), STORAGE_WRONG_VOLUME);
  // An error from the probe comes out of the check with its own code, not turned into a general
  // one.
  probe->evidence = fail(std::string("STORAGE_PROBE_APPROVAL_REQUIRED"));
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), "STORAGE_PROBE_APPROVAL_REQUIRED");
}

TEST(ActiveStorageTest, WorkspaceMarkerRules) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceMarker&)> change;
    std::string_view code;
  };
  // Required entries are stored with backslashes, relative to the data folder. One that is empty,
  // rooted, has a drive, or contains "." or ".." is refused as a path, whatever is on disk. A
  // plain entry that is missing differs from one that is there but is a folder. Drive type 3 is
  // acceptable as evidence, but here it no longer equals what was recorded.
  const Case cases[] = {
      {"empty required list", [](WorkspaceMarker& m) { m.required.clear(); },
       STORAGE_WORKSPACE_INCOMPLETE},
      {"parent component", [](WorkspaceMarker& m) { m.required = {"..\\x"}; },
       STORAGE_PATH_INVALID},
      {"leading dot", [](WorkspaceMarker& m) { m.required = {".\\IndexedDB\\CURRENT"}; },
       STORAGE_PATH_INVALID},
      {"rooted entry", [](WorkspaceMarker& m) { m.required = {"\\IndexedDB\\CURRENT"}; },
       STORAGE_PATH_INVALID},
      {"drive entry", [](WorkspaceMarker& m) { m.required = {"C:\\x"}; }, STORAGE_PATH_INVALID},
      {"empty entry", [](WorkspaceMarker& m) { m.required = {""}; }, STORAGE_PATH_INVALID},
      {"entry names a folder", [](WorkspaceMarker& m) { m.required = {"IndexedDB"}; },
       STORAGE_WORKSPACE_INCOMPLETE},
      {"missing file", [](WorkspaceMarker& m) { m.required = {"gone.sqlite"}; },
       STORAGE_PATH_UNAVAILABLE},
      {"upper-case digest", [](WorkspaceMarker& m) { m.manifestDigest = std::string(64, 'A'); },
       STORAGE_WORKSPACE_MISMATCH},
      {"other workspace", [](WorkspaceMarker& m) { m.workspaceId = std::string(32, 'b'); },
       STORAGE_WORKSPACE_MISMATCH},
      {"other evidence", [](WorkspaceMarker& m) { m.volume.driveType = 3; },
       STORAGE_WORKSPACE_MISMATCH},
  };
  for (const auto& c : cases) {
    // A new workspace for each case, because the changed marker is written to disk.
    WorkspaceFixture fx;
    auto marker = fx.marker;
    c.change(marker);
    // The writer accepts all of these markers; the rules are applied when the storage is checked.
    ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, marker));
    auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
    EXPECT_EQ(code_of(check_active_volume(*storage, true)), c.code) << c.name;
  }
  WorkspaceFixture fx;
  // With the marker itself gone even an ordinary check fails, and the code is that of a missing
  // path.
  fs::remove(fx.root / kWorkspaceMarkerFile);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PATH_UNAVAILABLE);
}

// Every look-up (`status`) and every opening of the storage's files.
class LookupCounter : public platform::FileIoWrapper {
 public:
  // Installs itself for the whole process and is removed by the destructor, so the storage code
  // sees it only while this object lives.
  LookupCounter() : FileIoWrapper(platform::system_file_io()) {
    set_storage_file_io_for_testing(this);
  }
  ~LookupCounter() override { set_storage_file_io_for_testing(nullptr); }
  Result<platform::FileStatus> status(const fs::path& p, platform::Links links) override {
    // Held during the real call as well, so the calls run one at a time. An override must not call
    // another override of this object, since std::mutex cannot be locked twice by the same thread.
    std::lock_guard lock(mutex);
    // A map entry starts at zero when first used, which also lets the test ask for a path that was
    // never looked up and get 0.
    ++looked_up[p];
    return FileIoWrapper::status(p, links);
  }
  Result<platform::UniqueFd> open_for_reading(const fs::path& p, platform::Links links) override {
    std::lock_guard lock(mutex);
    ++opened[p];
    return FileIoWrapper::open_for_reading(p, links);
  }
  void clear() {
    std::lock_guard lock(mutex);
    looked_up.clear();
    opened.clear();
  }
  std::mutex mutex;
  std::map<fs::path, int> looked_up;
  std::map<fs::path, int> opened;
};

// One check reads the marker once, examines the folders the required files
// share once, and each required file once. The thorough part applies the
// path rule to the root once more on its own.
TEST(ActiveStorageTest, OneReadingOfTheMarkerExaminesEachSharedFolderOnce) {
  WorkspaceFixture fx;
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  // Declared after the storage is loaded, so the look-ups made while loading go to the real file
  // layer and are not counted.
  LookupCounter io;
  struct Case {
    const char* name;
    bool fresh;
    int root_lookups;
    int readings;
  };
  // The first check of the three is thorough (nothing cached yet), the second
  // answers from the cache, the third is forced. A thorough check reads the
  // marker again after the volume's evidence.
  const Case cases[] = {{"first", false, 3, 2}, {"cached", false, 1, 1}, {"fresh", true, 3, 2}};
  // The counts depend on this order, as the first check fills the cache that the second one uses.
  // For a thorough check the root comes to 2 marker readings + 1 separate path rule = 3.
  for (const auto& c : cases) {
    io.clear();
    ASSERT_TRUE(check_active_volume(*storage, c.fresh)) << c.name;
    EXPECT_EQ(io.opened[fx.root / kWorkspaceMarkerFile], c.readings) << c.name;
    EXPECT_EQ(io.looked_up[fx.root / kWorkspaceMarkerFile], c.readings) << c.name;
    // Both required files lie below "data". Were each path examined on its own, "data" would be
    // counted twice for each reading.
    for (const fs::path below :
         {"data", "data/paired-keln-helper", "data/paired-keln-helper/hub.sqlite", "data/IndexedDB",
          "data/IndexedDB/CURRENT"}) {
      EXPECT_EQ(io.looked_up[fx.root / below], c.readings) << c.name << ": " << below;
    }
    // The path rule looks at the folders above the workspace too, up to the file system root, so
    // they are counted as often as the root.
    for (const fs::path& above : {fx.root, fx.temp, fx.temp.root_path()}) {
      EXPECT_EQ(io.looked_up[above], c.root_lookups) << c.name << ": " << above;
    }
  }
}

// What the check refused before it shared its look-ups it still refuses: a
// link or a missing file at any place of any required path, the folders the
// paths share included, and a marker changed since the last check, forced or
// answered from the cache.
TEST(ActiveStorageTest, LinksMissingFilesAndChangedMarkersAreRefusedOnEveryCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> required;
    std::function<void(WorkspaceFixture&)> change;
    std::string_view code;
  };
  // `p` replaced by a link to a copy of what it was.
  const auto link_in_place = [](const fs::path& p) {
    // The original stays beside its old place under a new name, so the link leads to the same
    // content. A check that followed links would find nothing wrong.
    const fs::path moved = p.parent_path() / (p.filename().string() + ".moved");
    fs::rename(p, moved);
    fs::create_symlink(moved, p);
  };
  const std::vector<std::string> two = {"paired-keln-helper\\hub.sqlite", "IndexedDB\\CURRENT"};
  // Two files in one folder: once the first has passed, the folder is already examined, and these
  // cases show that the second file is still looked at itself.
  const std::vector<std::string> same_folder = {"IndexedDB\\CURRENT", "IndexedDB\\LOCK"};
  const Case cases[] = {
      {"unchanged", two, [](WorkspaceFixture&) {}, ""},
      {"the folder above the root a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root.parent_path()); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the marker a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / kWorkspaceMarkerFile); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the shared data folder a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / "data"); }, STORAGE_LINK_NOT_ALLOWED},
      {"the first file's folder a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / "data" / "paired-keln-helper"); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the second file's folder a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / "data" / "IndexedDB"); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the second file a link", two,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / "data" / "IndexedDB" / "CURRENT"); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the second file of one folder a link", same_folder,
       [&](WorkspaceFixture& fx) { link_in_place(fx.root / "data" / "IndexedDB" / "LOCK"); },
       STORAGE_LINK_NOT_ALLOWED},
      {"the second file of one folder missing", same_folder,
       [](WorkspaceFixture& fx) { fs::remove(fx.root / "data" / "IndexedDB" / "LOCK"); },
       STORAGE_PATH_UNAVAILABLE},
      {"the second file of one folder a folder", same_folder,
       [](WorkspaceFixture& fx) {
         // The file has to go first, as create_directory does not replace one.
         fs::remove(fx.root / "data" / "IndexedDB" / "LOCK");
         fs::create_directory(fx.root / "data" / "IndexedDB" / "LOCK");
       },
       STORAGE_WORKSPACE_INCOMPLETE},
      {"the marker of another workspace", two,
       [](WorkspaceFixture& fx) {
         auto marker = fx.marker;
         marker.workspaceId = std::string(32, 'b');
         // A failed ASSERT in a lambda leaves only the lambda. The comparison after the change
         // then still runs.
         ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, marker));
       },
       STORAGE_WORKSPACE_MISMATCH},
      {"the marker requiring a file that is not there", two,
       [](WorkspaceFixture& fx) {
         // Starts from the case's own list, which the loop has put in the fixture's marker, and
         // adds one entry with no file behind it.
         auto marker = fx.marker;
         marker.required.push_back("IndexedDB\\gone");
         ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, marker));
       },
       STORAGE_PATH_UNAVAILABLE},
  };
  // The same refusals are expected from a forced check and from one that finds a cached success.
  for (const bool fresh : {true, false}) {
    for (const auto& c : cases) {
      WorkspaceFixture fx;
      // Written for each case, though only the `same_folder` lists require it.
      write_text(fx.root / "data" / "IndexedDB" / "LOCK", "l");
      fx.marker.required = c.required;
      ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, fx.marker));
      auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
      // Proves that the workspace is good before the change and leaves a success in the cache. For
      // the unforced round, the refusals must therefore come from the tests made on each call.
      ASSERT_TRUE(check_active_volume(*storage, true)) << c.name;
      c.change(fx);
      EXPECT_EQ(code_of(check_active_volume(*storage, fresh)), c.code)
          << c.name << (fresh ? ", forced" : ", cached");
    }
  }
}

// The volume's evidence may take seconds: a workspace swapped for another
// while it is taken is refused by the check that took it.
TEST(ActiveStorageTest, AWorkspaceChangedWhileTheEvidenceIsTakenIsRefused) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  ASSERT_TRUE(check_active_volume(*storage, true));
  // Set only after the first check has passed, so it runs during the second one. By then the
  // marker has been read once and found good; the swap is caught by the second reading, which
  // follows the evidence.
  probe->while_taking_evidence = [&fx] {
    auto marker = fx.marker;
    marker.workspaceId = std::string(32, 'b');
    ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, marker));
  };
  // The probe's evidence is still good, so a check that read the marker only before taking it
  // would pass here.
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), STORAGE_WORKSPACE_MISMATCH);
}

TEST(ActiveStorageTest, LoadErrors) {
  struct Case {
    const char* name;
    std::function<void(StorageSelection&)> change;
    std::string_view code;
  };
  // The first three break the form of the selection. The last is well formed, and its recorded
  // evidence is judged during loading by the same order of rules as live evidence, hence the code
  // for a locked volume.
  const Case cases[] = {
      {"upper-case workspace id", [](StorageSelection& s) { s.workspaceId = std::string(32, 'A'); },
       STORAGE_SELECTION_INVALID},
      {"other tag", [](StorageSelection& s) { s.schema = "QV-ACTIVE-STORAGE-2"; },
       STORAGE_SELECTION_INVALID},
      {"relative root", [](StorageSelection& s) { s.root = "volume/workspace"; },
       STORAGE_SELECTION_INVALID},
      {"recorded locked", [](StorageSelection& s) { s.volume.locked = true; },
       STORAGE_VOLUME_LOCKED},
  };
  for (const auto& c : cases) {
    WorkspaceFixture fx;
    auto selection = fx.selection;
    c.change(selection);
    // The writer does not judge the selection, so a bad one can be planted through it.
    ASSERT_TRUE(write_storage_selection(fx.control / kActiveStorageFile, selection));
    auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
    ASSERT_TRUE(storage->load_error()) << c.name;
    EXPECT_EQ(*storage->load_error(), c.code) << c.name;
    // A selection that fails to load does not turn the storage back into pc mode, where the local
    // data would be used.
    EXPECT_FALSE(storage->pc_mode()) << c.name;
    // The load error is what each later check returns, although the probe would report a healthy
    // volume.
    EXPECT_EQ(code_of(check_active_volume(*storage, false)), c.code) << c.name;
    // The web view gets a folder of its own below the control folder, so it opens neither the
    // local data nor the volume's.
    EXPECT_EQ(webview_data_dir(*storage), fx.control / "blocked-webview") << c.name;
    EXPECT_TRUE(storage->restart_required) << c.name;
    EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_EDIT_RESTART_REQUIRED);
  }
  WorkspaceFixture fx;
  // Text that cannot be parsed at all, unlike the table above, where a selection could be read and
  // was then refused.
  write_text(fx.control / kActiveStorageFile, "{");
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  EXPECT_EQ(*storage->load_error(), STORAGE_METADATA_INVALID);
  // The metadata code is passed on here, while the refused selections above ask for a restart.
  EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_METADATA_INVALID);
}

TEST(ActiveStorageTest, MigrationErrorKeepsTheLastCode) {
  WorkspaceFixture fx(false);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  set_migration_error(*storage, "STORAGE_SOURCE_EMPTY");
  // The second code replaces the first; they are not collected.
  set_migration_error(*storage, "STORAGE_PROBE_APPROVAL_CANCELLED");
  EXPECT_EQ(**storage->migration_error.lock(), "STORAGE_PROBE_APPROVAL_CANCELLED");
  // The cause given, "X", is dropped: a failed local path is reported under one fixed code.
  EXPECT_EQ(init_active_storage(fail("X")).error().code, STORAGE_LOCAL_PATH_UNAVAILABLE);
}

}  // namespace
}  // namespace qv::storage
