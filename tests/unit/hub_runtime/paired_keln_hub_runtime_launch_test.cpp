// The refusals of `ensure_hub_running` that come before any launch.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hub_network_sources.h"
#include "hub_runtime/paired_keln_hub_runtime.h"

namespace qv::hub_runtime {
namespace {

using namespace fixture;

// Three refusals are reached in turn on one runtime; each step takes away the cause of the one
// before it, so the order of the calls matters.
TEST(EnsureHubRunning, RefusalsBeforeAnyLaunch) {
  Sources empty;
  std::unique_ptr<PairedKelnHubRuntime> holder;
  // `holder` owns the runtime that the reference points to, so it has to stay alive as long as
  // `runtime` is used.
  auto& runtime = runtime_for(false, empty, holder);
  runtime.update_exit_in_progress = true;
  auto pending = ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
  EXPECT_EQ(*pending.error().payload, hub_update_status_payload(HUB_UPDATE_EXIT_IN_PROGRESS));
  // With the flag still set, the next refusal could come from the flag and would prove nothing
  // about the ticket.
  runtime.update_exit_in_progress = false;
  // A ticket that matches no pending exit is refused the same way.
  auto stale = ensure_hub_running(runtime, false, std::nullopt, std::string("ticket"));
  EXPECT_EQ(*stale.error().payload, hub_update_status_payload(HUB_UPDATE_EXIT_IN_PROGRESS));
  // Missing installation files: the preparation's failure.
  auto missing = ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
  EXPECT_EQ(missing.error().code, kHubPreparationFailed);
  EXPECT_EQ(missing.error().payload->at("managedByDesktopApp"), true);
}

// Each runtime gets one step further than the last: first the volume check fails, then the
// recovery set is absent, then the recovery files fail.
TEST(EnsureHubRunning, StorageChecks) {
  Sources empty;
  HubRuntimeServices services = HubRuntimeServices::system();
  services.network = empty.get();
  // The check supplies a code alone; the message expected in the payload is added on the way out.
  // This runtime has no recovery set either, so the answer also shows that the volume is checked
  // first.
  services.check_active_volume = [] { return Result<void>(fail("STORAGE_VOLUME_MISSING")); };
  PairedKelnHubRuntime missing_volume({.resources_folder = "/nonexistent"}, services);
  EXPECT_EQ(*ensure_hub_running(missing_volume, false, std::nullopt, std::nullopt).error().payload,
            hub_error_payload("STORAGE_VOLUME_MISSING",
                              "작업 저장장치를 확인해주세요. 다른 위치에 빈 자료를 만들지 "
                              "않습니다."));

  // The volume check now succeeds, which leaves the absent `recovery_data_set` as the reason for
  // the refusal.
  services.check_active_volume = [] { return Result<void>(); };
  PairedKelnHubRuntime no_recovery_set({.resources_folder = "/nonexistent"}, services);
  EXPECT_EQ(ensure_hub_running(no_recovery_set, false, std::nullopt, std::nullopt).error().code,
            STORAGE_RESTART_REQUIRED);

  // The code "X" must not reach the caller: it is replaced by ARCHIVE_RECOVERY_NOT_READY, while
  // the check's own message is passed on unchanged.
  services.check_recovery_files = [](const RecoveryDataSet&) {
    return Result<void>(fail("X", "복구 자료가 없습니다."));
  };
  PairedKelnHubRuntime recovery_missing(
      {.resources_folder = "/nonexistent", .recovery_data_set = RecoveryDataSet{}}, services);
  EXPECT_EQ(
      *ensure_hub_running(recovery_missing, false, std::nullopt, std::nullopt).error().payload,
      hub_error_payload(ARCHIVE_RECOVERY_NOT_READY, "복구 자료가 없습니다."));
}

}  // namespace
}  // namespace qv::hub_runtime
