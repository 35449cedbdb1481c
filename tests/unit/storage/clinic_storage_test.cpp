#include "storage/clinic_storage.h"

#include <gtest/gtest.h>

#include "storage/clinic_storage_windows.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A monotonic clock the test moves.
struct TestClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

std::string code_of(const Result<>& r) { return r ? "" : r.error().code; }

TEST(ActiveStorageTest, PcModeWithoutSelection) {
  WorkspaceFixture fx(false);
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  EXPECT_TRUE(storage->pc_mode());
  EXPECT_EQ(storage->control_dir(), fx.control);
  EXPECT_TRUE(check_active_volume(*storage, true));
  EXPECT_EQ(probe->evidence_calls, 0);
  EXPECT_EQ(*active_data_dir(*storage), fx.local);
  EXPECT_EQ(webview_data_dir(*storage), fx.local);
  EXPECT_FALSE(storage->restart_required);
  EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_EDIT_NOT_EXTERNAL);
}

TEST(ActiveStorageTest, HealthyVolumeMode) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  ASSERT_FALSE(storage->load_error()) << *storage->load_error();
  EXPECT_FALSE(storage->pc_mode());
  EXPECT_TRUE(check_active_volume(*storage, false));
  EXPECT_EQ(*active_data_dir(*storage), fx.root / "data");
  EXPECT_EQ(webview_data_dir(*storage), fx.root / "data");
  EXPECT_EQ(*require_external_edit_storage(*storage), kWorkspaceId);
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
  EXPECT_TRUE(check_active_volume(*storage, false));
  EXPECT_EQ(probe->evidence_calls, 1);
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);

  // A cached failure is answered just like a success.
  probe->evidence = protected_evidence();
  clock.now += 10s;
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);
  // A clock that went backwards counts as no time.
  clock.now -= 1h;
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PROTECTION_REQUIRED);
  EXPECT_EQ(probe->evidence_calls, 2);
  // 30 seconds after the check it probes again.
  clock.now += 1h + 20s;
  EXPECT_TRUE(check_active_volume(*storage, false));
  EXPECT_EQ(probe->evidence_calls, 3);

  // The per-call tests are never cached: another volume at the root's place.
  probe->id = std::string("\\\\?\\volume{00000000-0000-0000-0000-000000000000}\\");
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_WRONG_VOLUME);
}

TEST(ActiveStorageTest, EvidenceJudgement) {
  struct Case {
    const char* name;
    std::function<void(VolumeEvidence&)> change;
    std::string_view code;
  };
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
  auto other = protected_evidence();
  other.persistentId = "{OTHER}";
  probe->evidence = other;
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), STORAGE_WRONG_VOLUME);
  probe->evidence = fail(std::string("STORAGE_PROBE_APPROVAL_REQUIRED"));
  EXPECT_EQ(code_of(check_active_volume(*storage, true)), "STORAGE_PROBE_APPROVAL_REQUIRED");
}

TEST(ActiveStorageTest, WorkspaceMarkerRules) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceMarker&)> change;
    std::string_view code;
  };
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
    WorkspaceFixture fx;
    auto marker = fx.marker;
    c.change(marker);
    ASSERT_TRUE(write_workspace_marker(fx.root / kWorkspaceMarkerFile, marker));
    auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
    EXPECT_EQ(code_of(check_active_volume(*storage, true)), c.code) << c.name;
  }
  WorkspaceFixture fx;
  fs::remove(fx.root / kWorkspaceMarkerFile);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  EXPECT_EQ(code_of(check_active_volume(*storage, false)), STORAGE_PATH_UNAVAILABLE);
}

TEST(ActiveStorageTest, LoadErrors) {
  struct Case {
    const char* name;
    std::function<void(StorageSelection&)> change;
    std::string_view code;
  };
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
    ASSERT_TRUE(write_storage_selection(fx.control / kActiveStorageFile, selection));
    auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
    ASSERT_TRUE(storage->load_error()) << c.name;
    EXPECT_EQ(*storage->load_error(), c.code) << c.name;
    EXPECT_FALSE(storage->pc_mode()) << c.name;
    EXPECT_EQ(code_of(check_active_volume(*storage, false)), c.code) << c.name;
    EXPECT_EQ(webview_data_dir(*storage), fx.control / "blocked-webview") << c.name;
    EXPECT_TRUE(storage->restart_required) << c.name;
    EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_EDIT_RESTART_REQUIRED);
  }
  WorkspaceFixture fx;
  write_text(fx.control / kActiveStorageFile, "{");
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  EXPECT_EQ(*storage->load_error(), STORAGE_METADATA_INVALID);
  EXPECT_EQ(require_external_edit_storage(*storage).error().code, STORAGE_METADATA_INVALID);
}

TEST(ActiveStorageTest, MigrationErrorKeepsTheLastCode) {
  WorkspaceFixture fx(false);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  set_migration_error(*storage, "STORAGE_SOURCE_EMPTY");
  set_migration_error(*storage, "STORAGE_PROBE_APPROVAL_CANCELLED");
  EXPECT_EQ(**storage->migration_error.lock(), "STORAGE_PROBE_APPROVAL_CANCELLED");
  EXPECT_EQ(init_active_storage(fail("X")).error().code, STORAGE_LOCAL_PATH_UNAVAILABLE);
}

}  // namespace
}  // namespace qv::storage
