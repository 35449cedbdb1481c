/*
 * Brings the clinic storage up at program start and gives back its state with the folder for the
 * web views. A first state serves to obtain volume approvals and run a prepared migration; a
 * second one, loaded afterwards, is what the program keeps. Failures of approval or migration are
 * recorded in that second state and do not stop the start, whereas failures to create folders or
 * set the temporary-folder variables do. The volume check then decides whether the web views get
 * the clinic data folder or the blocked one.
 */
#include "storage/clinic_storage_bootstrap.h"

#include <system_error>

#include "framework/app.h"
#include "framework/tray_icon_folders.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "storage/clinic_storage_migration.h"
#include "storage/clinic_storage_windows.h"

namespace qv::storage {
namespace fs = std::filesystem;

Result<> approve_volume_probe(ActiveStorage& storage, const fs::path& destination) {
  if (auto ok = check_storage_path(destination); !ok) return ok;
  if (auto started = storage.probe()->start_elevated_probe(destination); !started) return started;
  // A refusal cached before the approval could otherwise be repeated for up to 30 seconds.
  auto cache = storage.protection_cache.lock();
  if (!cache) return fail(std::string(STORAGE_BUSY));
  **cache = std::nullopt;
  return {};
}

// Looks at no more than two roots, the selected one and the planned one, and asks the user only
// where the probe demands approval. Any other probe error ends the round, and the caller then
// skips the migration.
Result<> approve_volume_probes_at_startup(ActiveStorage& storage,
                                          const std::function<bool()>& ask_approval) {
  std::vector<fs::path> candidates;
  if (storage.selection()) candidates.emplace_back(storage.selection()->root);
  const fs::path plan_file = storage.control_dir() / kPendingMigrationFile;
  if (auto info = storage_file_io().status(plan_file, platform::Links::follow);
      info && info->kind == platform::FileKind::regular) {
    auto plan = read_migration_plan(plan_file);
    if (!plan) return std::unexpected(plan.error());
    // The plan is read from disk, so its selection is tested before its root goes to the probe.
    // Whatever the reason, the caller sees STORAGE_SELECTION_INVALID.
    if (!check_selection_schema(plan->selection)) {
      return fail(std::string(STORAGE_SELECTION_INVALID));
    }
    const fs::path planned(plan->selection.root);
    // Without this test a plan for the selected root could ask the user twice about one folder.
    if (candidates.empty() || !same_path(planned, candidates.front())) {
      candidates.push_back(planned);
    }
  }
  for (const auto& candidate : candidates) {
    auto evidence = storage.probe()->volume_evidence(candidate);
    if (evidence) continue;
    if (evidence.error().code != STORAGE_PROBE_APPROVAL_REQUIRED) {
      return std::unexpected(evidence.error());
    }
    // A missing callback counts as a refusal.
    if (!ask_approval || !ask_approval()) {
      return fail(std::string(STORAGE_PROBE_APPROVAL_CANCELLED));
    }
    if (auto approved = approve_volume_probe(storage, candidate); !approved) return approved;
  }
  return {};
}

std::expected<StorageBootstrap, std::string> bootstrap_clinic_storage(
    const BootstrapEnvironment& environment) {
  // The local data folder holds the clinic database and the web engine's
  // storage: owner-only, and narrowed when an earlier run left it wider.
  if (auto made = environment.local_data_dir
                      ? platform::create_private_folders(*environment.local_data_dir)
                      : Result<void>{};
      !made) {
    return std::unexpected(made.error().detail.empty() ? made.error().code : made.error().detail);
  }
  auto first = environment.init ? environment.init(environment.local_data_dir)
                                : init_active_storage(environment.local_data_dir);
  if (!first) return std::unexpected(first.error().code);

  Result<bool> outcome = false;
  // The migration runs only after every needed approval succeeded; otherwise the approval's error
  // takes the place of its outcome.
  if (auto approved = approve_volume_probes_at_startup(**first, environment.ask_approval);
      !approved) {
    outcome = std::unexpected(approved.error());
  } else {
    outcome = run_pending_migration(**first);
  }

  // A state's selection is fixed when it is built, so a selection file changed by the migration
  // shows only in a new state. Probe and clock are carried over, hence the first state is released
  // afterwards.
  auto storage =
      load_active_storage((*first)->local_data_dir(), (*first)->probe(), (*first)->clock());
  first->reset();
  // Set on the new state, since the first one is gone and storage_status reads it from here.
  if (!outcome) set_migration_error(*storage, outcome.error().code);

  const fs::path webview = webview_data_dir(*storage);
  const fs::path native_temp = webview / kNativeTempFolder;
  if (auto made = platform::create_private_folders(webview); !made) {
    return std::unexpected(made.error().detail.empty() ? made.error().code : made.error().detail);
  }
  if (auto made = platform::create_private_folders(native_temp); !made) {
    return std::unexpected(made.error().detail.empty() ? made.error().code : made.error().detail);
  }
  if (auto tray_root = framework::tray_icon_root()) {
    framework::remove_stale_tray_icon_folders(*tray_root);
  }
  // Both names are set because Windows programs may read either. The folder already exists by now.
  for (const char* name : {"TEMP", "TMP"}) {
    auto set = environment.set_environment
                   ? environment.set_environment(name, native_temp.string())
                   : platform::set_environment_variable(name, native_temp.string());
    if (!set)
      return std::unexpected(set.error().detail.empty() ? set.error().code : set.error().detail);
  }
  return StorageBootstrap{std::move(storage), webview};
}

// The callback holds the app by reference, which is sound because the environment does not outlive
// this call. Any answer but Yes counts as a refusal.
std::expected<StorageBootstrap, std::string> bootstrap_clinic_storage(framework::App& app) {
  BootstrapEnvironment environment;
  environment.local_data_dir = app.local_data_dir();
  environment.ask_approval = [&app] {
    framework::MessageBox box{std::string(kApprovalBoxTitle), std::string(kApprovalBoxText),
                              framework::MessageBoxButtons::YesNo,
                              framework::MessageBoxIcon::Question, std::nullopt};
    return app.message_box(box) == framework::MessageBoxAnswer::Yes;
  };
  return bootstrap_clinic_storage(environment);
}

}  // namespace qv::storage
