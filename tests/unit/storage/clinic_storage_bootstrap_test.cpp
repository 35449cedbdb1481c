/*
 * Drives the start-up step that loads the clinic storage, asks for approval where a volume probe
 * needs it, and settles the web view and temporary folders. Each test prepares a workspace on
 * disk, passes a probe to `bootstrap`, and reads the outcome from the returned Run and from the
 * probe's own records. The approval box and the environment are callbacks here, so no dialog opens
 * and the variables of the test process stay as they are. Approvals stay in a probe once given, so
 * a scenario that must start without them needs a new probe.
 */
#include "storage/clinic_storage_bootstrap.h"

#include <gtest/gtest.h>

#include <map>

#include "storage/clinic_storage_windows.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A probe that needs approval for the folders listed until they are approved.
class ApprovalProbe : public FakeProbe {
 public:
  // The question is recorded before it is answered, so `asked` also holds the folders that were
  // refused.
  Result<VolumeEvidence> volume_evidence(const fs::path& folder) override {
    asked.push_back(folder);
    if (needs_approval.contains(folder.string()) && !approved.contains(folder.string())) {
      return fail(std::string(STORAGE_PROBE_APPROVAL_REQUIRED));
    }
    return FakeProbe::volume_evidence(folder);
  }
  // Approval counts as soon as the elevated probe is started, so the next question about the same
  // folder reaches the fake evidence.
  Result<> start_elevated_probe(const fs::path& folder) override {
    approved.insert(folder.string());
    return FakeProbe::start_elevated_probe(folder);
  }
  std::set<std::string> needs_approval;
  std::set<std::string> approved;
  std::vector<fs::path> asked;
};

// What a start leaves behind: its result, the number of approval boxes shown, and the variables it
// tried to set.
struct Run {
  std::expected<StorageBootstrap, std::string> result;
  int boxes = 0;
  std::map<std::string, std::string> environment;
};

Run bootstrap(const fs::path& local, std::shared_ptr<VolumeProbe> probe, bool answer_yes) {
  Run run{std::unexpected(std::string("not run"))};
  BootstrapEnvironment env;
  env.local_data_dir = local;
  // The probe reaches the storage code only through this callback. `dir` is dereferenced without a
  // check, so this helper must be given a folder that resolves.
  env.init = [probe](const Result<fs::path>& dir) -> Result<std::shared_ptr<ActiveStorage>> {
    return load_active_storage(*dir, probe);
  };
  // The callbacks hold a reference to the local `run`, which is fine because the bootstrap call
  // ends before `run` is returned.
  env.ask_approval = [&run, answer_yes] {
    ++run.boxes;
    return answer_yes;
  };
  env.set_environment = [&run](const std::string& name, const std::string& value) -> Result<> {
    run.environment[name] = value;
    return {};
  };
  run.result = bootstrap_clinic_storage(env);
  return run;
}

// The cast is there because the value is reached through lock() on a non-const object. The
// optional is copied out before the temporary that lock() returns is destroyed.
std::optional<std::string> migration_error(const ActiveStorage& storage) {
  return **const_cast<ActiveStorage&>(storage).migration_error.lock();
}

TEST(StorageBootstrapTest, PcModeAsksNothing) {
  WorkspaceFixture fx(false);
  auto probe = std::make_shared<ApprovalProbe>();
  auto run = bootstrap(fx.local, probe, true);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.boxes, 0);
  // It is not enough that no box appears: in this mode no volume may be probed at all.
  EXPECT_TRUE(probe->asked.empty());
  EXPECT_EQ(run.result->webview_data_dir, fx.local);
  EXPECT_TRUE(fs::is_directory(fx.local / "native-temp"));
  EXPECT_EQ(run.environment["TEMP"], (fx.local / "native-temp").string());
  EXPECT_EQ(run.environment["TMP"], (fx.local / "native-temp").string());
  EXPECT_FALSE(migration_error(*run.result->storage));
}

TEST(StorageBootstrapTest, RefusedApprovalIsTheMigrationError) {
  WorkspaceFixture fx;
  auto probe = std::make_shared<ApprovalProbe>();
  probe->needs_approval = {fx.root.string()};
  // The thorough check fails too, so the web views are blocked.
  probe->evidence = fail(std::string(STORAGE_PROBE_APPROVAL_REQUIRED));
  write_text(fx.control / "pending-migration.json", "not json");
  auto run = bootstrap(fx.local, probe, false);
  ASSERT_TRUE(run.result);
  // The plan file cannot be read, so no box is shown.
  EXPECT_EQ(run.boxes, 0);
  EXPECT_EQ(migration_error(*run.result->storage), std::string(STORAGE_METADATA_INVALID));

  // The same probe can be used again because the first run approved nothing, so the root still
  // needs approval.
  fs::remove(fx.control / "pending-migration.json");
  auto refused = bootstrap(fx.local, probe, false);
  ASSERT_TRUE(refused.result);
  EXPECT_EQ(refused.boxes, 1);
  EXPECT_EQ(migration_error(*refused.result->storage),
            std::string(STORAGE_PROBE_APPROVAL_CANCELLED));
  EXPECT_TRUE(refused.result->storage->restart_required);
  // The blocked start moves the web views into a folder of their own below the control folder, and
  // the temporary folder moves with them.
  EXPECT_EQ(refused.result->webview_data_dir, fx.control / "blocked-webview");
  EXPECT_EQ(refused.environment["TMP"], (fx.control / "blocked-webview" / "native-temp").string());
}

TEST(StorageBootstrapTest, OneBoxPerVolumeThatNeedsApproval) {
  WorkspaceFixture fx;
  MigrationPlan plan{std::string(kStorageSchema),
                     std::string(32, 'c'),
                     fx.local.string(),
                     fx.selection,
                     1,
                     1,
                     "staff",
                     "store"};
  const fs::path other = fx.temp / "other-volume" / "target";
  fs::create_directories(other);

  // The plan's target is the selected root itself: one box, one approval.
  ASSERT_TRUE(write_migration_plan(fx.control / "pending-migration.json", plan));
  auto probe = std::make_shared<ApprovalProbe>();
  // Both folders are listed, but this plan never leads to the second one, so exactly one box is
  // expected.
  probe->needs_approval = {fx.root.string(), other.string()};
  auto same = bootstrap(fx.local, probe, true);
  EXPECT_EQ(same.boxes, 1);
  EXPECT_EQ(probe->elevated_starts, 1);

  // Two volumes: two boxes in order; No on the first ends the step.
  plan.selection.root = other.string();
  ASSERT_TRUE(write_migration_plan(fx.control / "pending-migration.json", plan));
  // A new probe, since the first one already holds the approval for the root and would save a box.
  auto two = std::make_shared<ApprovalProbe>();
  two->needs_approval = {fx.root.string(), other.string()};
  auto both = bootstrap(fx.local, two, true);
  EXPECT_EQ(both.boxes, 2);
  EXPECT_EQ(two->elevated_starts, 2);

  auto refused_probe = std::make_shared<ApprovalProbe>();
  refused_probe->needs_approval = {fx.root.string(), other.string()};
  auto refused = bootstrap(fx.local, refused_probe, false);
  EXPECT_EQ(refused.boxes, 1);
  ASSERT_FALSE(refused_probe->asked.empty());
  // The selected root is asked about first. After the No, the plan's target is not asked about
  // even once, and the plan file stays in place.
  EXPECT_EQ(refused_probe->asked.front(), fx.root);
  EXPECT_EQ(std::count(refused_probe->asked.begin(), refused_probe->asked.end(), other), 0);
  EXPECT_TRUE(fs::exists(fx.control / "pending-migration.json"));
}

TEST(StorageBootstrapTest, ANativeTempThatCannotBeMadeEndsTheStart) {
  WorkspaceFixture fx(false);
  // A regular file already has the name, so the directory cannot be created there.
  write_text(fx.local / "native-temp", "a file in the way");
  auto run = bootstrap(fx.local, std::make_shared<ApprovalProbe>(), true);
  EXPECT_FALSE(run.result);
  // None of the callbacks is set, so an unresolved folder has to be answered before any of them is
  // needed. The folder's own error code is replaced by STORAGE_LOCAL_PATH_UNAVAILABLE.
  BootstrapEnvironment env;
  env.local_data_dir = fail("KNOWN_FOLDER_UNAVAILABLE");
  auto unresolved = bootstrap_clinic_storage(env);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), STORAGE_LOCAL_PATH_UNAVAILABLE);
}

}  // namespace
}  // namespace qv::storage
