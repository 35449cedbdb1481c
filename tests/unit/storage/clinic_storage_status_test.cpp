/*
 * Pins the JSON values the storage commands hand out and the rules for who may ask for them. The
 * status tests load a storage over a fixture workspace and a fake probe, change the probe or the
 * control files, and ask for the status again. The status runs the volume check, whose result is
 * cached, so a changed probe shows only once a fresh status is asked for. The frame tests cover
 * plain functions on labels and session values and need no workspace.
 */
#include <gtest/gtest.h>

#include "storage/clinic_storage.h"
#include "storage/clinic_storage_commands.h"
#include "storage/clinic_storage_windows.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
using common::Json;
namespace fs = std::filesystem;

TEST(StorageStatusTest, PcModeWithNothingPending) {
  WorkspaceFixture fx(false);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  // Comparing the whole object also catches a member that is added or dropped. Absent values
  // appear as null instead of being left out.
  EXPECT_EQ(storage_status(*storage, false), (Json{{"available", true},
                                                   {"mode", "pc"},
                                                   {"ready", true},
                                                   {"code", nullptr},
                                                   {"path", fx.local.string()},
                                                   {"workspaceId", nullptr},
                                                   {"protection", "not_verified"},
                                                   {"migrationError", nullptr},
                                                   {"restartRequired", false},
                                                   {"sourcePreserved", false},
                                                   {"pendingMigration", false}}));
  // This value says ready although storage is not available, and carries only these three members.
  EXPECT_EQ(storage_status_unavailable(),
            (Json{{"available", false}, {"mode", "device"}, {"ready", true}}));
}

TEST(StorageStatusTest, VolumeModeHealthyAndFailing) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<FakeProbe>();
  auto storage = load_active_storage(fx.local, probe);
  auto status = storage_status(*storage, false);
  EXPECT_EQ(status["mode"], "das");
  EXPECT_EQ(status["protection"], "bitlocker");
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["path"], fx.root.string());
  EXPECT_EQ(status["workspaceId"], kWorkspaceId);
  // Loading the storage and taking the first status cost one evidence call between them.
  EXPECT_EQ(probe->evidence_calls, 1);
  // Within 30 seconds the cache answers; `fresh` probes again.
  storage_status(*storage, false);
  EXPECT_EQ(probe->evidence_calls, 1);
  auto locked = protected_evidence();
  locked.locked = true;
  probe->evidence = locked;
  // The volume is already locked in the probe, but only the `true` here makes the status look
  // again.
  status = storage_status(*storage, true);
  EXPECT_EQ(probe->evidence_calls, 2);
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["code"], "STORAGE_VOLUME_LOCKED");
  // A volume that is not ready still reports its own root and does not fall back to the local
  // folder.
  EXPECT_EQ(status["path"], fx.root.string());

  // The cached check result is now STORAGE_VOLUME_LOCKED, so the code expected below shows that a
  // pending transition is reported ahead of it.
  storage->transition = true;
  set_migration_error(*storage, "STORAGE_PROBE_APPROVAL_CANCELLED");
  // An empty object is enough to make pendingMigration true.
  write_text(fx.control / "pending-migration.json", "{}");
  status = storage_status(*storage, false);
  EXPECT_EQ(status["code"], "STORAGE_TRANSITION_PENDING");
  EXPECT_EQ(status["pendingMigration"], true);
  EXPECT_EQ(status["migrationError"], "STORAGE_PROBE_APPROVAL_CANCELLED");
}

TEST(StorageStatusTest, LoadErrorStatus) {
  WorkspaceFixture fx;
  // The file is valid JSON but an array where an object is required, so loading fails.
  write_text(fx.control / kActiveStorageFile, "[]");
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  auto status = storage_status(*storage, false);
  // A selection that cannot be read keeps the volume mode and does not turn into "pc". With no
  // usable root or workspace id, the path falls back to the local folder and the id is null.
  EXPECT_EQ(status["mode"], "das");
  EXPECT_EQ(status["protection"], "bitlocker");
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["code"], "STORAGE_METADATA_INVALID");
  EXPECT_EQ(status["path"], fx.local.string());
  EXPECT_EQ(status["workspaceId"], nullptr);
}

TEST(StorageStatusTest, SourcePreservedFromTheReceipt) {
  WorkspaceFixture fx(false);
  auto storage = load_active_storage(fx.local, std::make_shared<FakeProbe>());
  const fs::path receipt = fx.control / kMigrationReceiptFile;
  struct Case {
    const char* name;
    std::string text;
    bool preserved;
  };
  // Only the boolean false in a readable receipt clears the flag; a missing member, the string
  // "false" or a broken file counts as originals still there. The last text does say false, but
  // its 70,000 trailing spaces take it over the size cap, so its content does not count.
  const Case cases[] = {
      {"clean-up done", R"({"cleanupRequired":false})", false},
      {"clean-up due", R"({"cleanupRequired":true})", true},
      {"member missing", R"({"schema":"QV-ACTIVE-STORAGE-1"})", true},
      {"member a string", R"({"cleanupRequired":"false"})", true},
      {"not an object", "[]", true},
      {"not JSON", "{", true},
      {"over the cap", R"({"cleanupRequired":false})" + std::string(70'000, ' '), true},
  };
  for (const auto& c : cases) {
    write_text(receipt, c.text);
    EXPECT_EQ(storage_status(*storage, false)["sourcePreserved"], c.preserved) << c.name;
  }
  // Without a receipt there is nothing to preserve, which differs from a receipt that cannot be
  // read.
  fs::remove(receipt);
  // A folder under the pending plan's name does not count as a pending migration.
  fs::create_directory(fx.control / kPendingMigrationFile);
  auto status = storage_status(*storage, false);
  EXPECT_EQ(status["sourcePreserved"], false);
  EXPECT_EQ(status["pendingMigration"], false);
}

TEST(StorageFrameTest, ErrorValueAndWindowRule) {
  // Compared as text, so the member order is part of what is checked.
  EXPECT_EQ(storage_error_payload("STORAGE_BUSY").dump(),
            R"({"code":"STORAGE_BUSY","originalsPreserved":true})");
  struct Case {
    const char* label;
    bool reader;
  };
  // "main" must match exactly, including case and trailing space, while "work-" is a prefix that
  // may have nothing after it.
  for (auto c :
       {Case{"main", true}, Case{"work-sales", true}, Case{"work-x", true}, Case{"work-", true},
        Case{"work", false}, Case{"settings", false}, Case{"Main", false}, Case{"main ", false}}) {
    EXPECT_EQ(storage_reader_window(c.label), c.reader) << c.label;
  }
}

TEST(StorageFrameTest, ManagerSessionRules) {
  // The accepted session that each case below changes in one place.
  const Json good = {{"authenticated", true},
                     {"state", "active"},
                     {"actor",
                      {{"employmentState", "active"},
                       {"role", "director"},
                       {"staffId", "staff-1"},
                       {"storeId", "store-1"}}}};
  auto identity = manager_from_session(good);
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (ManagerIdentity{"staff-1", "store-1"}));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool accepted;
  };
  // The role counts only inside the actor and only in the exact lower-case spelling. An empty id
  // is refused like a missing one, and the text "true" does not pass for the boolean.
  const Case cases[] = {
      {"hq", [](Json& s) { s["actor"]["role"] = "hq"; }, true},
      {"therapist", [](Json& s) { s["actor"]["role"] = "therapist"; }, false},
      {"HQ in upper case", [](Json& s) { s["actor"]["role"] = "HQ"; }, false},
      {"role at the top level",
       [](Json& s) {
         // The role is moved, not dropped, so this fails if the top level is ever consulted.
         s["role"] = "director";
         s["actor"].erase("role");
       },
       false},
      {"authenticated as text", [](Json& s) { s["authenticated"] = "true"; }, false},
      {"not active", [](Json& s) { s["state"] = "idle"; }, false},
      {"actor not employed", [](Json& s) { s["actor"]["employmentState"] = "left"; }, false},
      {"empty store", [](Json& s) { s["actor"]["storeId"] = ""; }, false},
      {"missing staff", [](Json& s) { s["actor"].erase("staffId"); }, false},
      {"no actor", [](Json& s) { s.erase("actor"); }, false},
  };
  for (const auto& c : cases) {
    // A copy for each case, so the changes do not add up.
    Json session = good;
    c.change(session);
    auto result = manager_from_session(session);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      // All refusals share one code, so the caller does not learn which condition failed.
      EXPECT_EQ(result.error().code, STORAGE_MANAGER_REQUIRED) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::storage
