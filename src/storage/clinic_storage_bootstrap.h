// The start-up storage bootstrap of the demo channel, called by the setup hook
// before "main" exists:
//
//   auto boot = storage::bootstrap_clinic_storage(app);
//   if (!boot) return std::unexpected(boot.error());   // the setup hook's error
//   app.manage(boot->storage);                          // registers ActiveStorage
//   main_config.data_directory = boot->webview_data_dir;
//
// It builds the storage state, asks the user (one Yes/No box per volume that
// needs an elevated probe), runs a scheduled migration only when that approval
// step succeeded, rebuilds the state from disk, records the approval's or the
// migration's error as the start-up migration error, chooses the web-view
// data folder ("blocked-webview" when the volume check fails), creates
// "native-temp" under it and points TEMP and TMP at it. Only a local data
// folder that cannot be resolved and a "native-temp" that cannot be created
// fail the start. The headquarters channel runs none of this.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "storage/clinic_storage.h"

namespace qv::framework {
class App;
}

namespace qv::storage {

inline constexpr std::string_view kApprovalBoxTitle = "쿼베인 · 저장장치 보호 확인";
inline constexpr std::string_view kApprovalBoxText =
    "암호화된 작업 저장장치의 상태 확인에 Windows 승인이 필요합니다.\n\n"
    "다음 Windows 승인창에서 허용하면 이 앱을 사용하는 동안 드라이브 상태만 확인합니다. "
    "고객자료나 복구키를 읽지 않고, 암호화 설정도 변경하지 않습니다. 차팅 프로그램 전체를 "
    "관리자 권한으로 실행하지 않습니다.\n\n"
    "상태 확인을 시작할까요?";
inline constexpr std::string_view kNativeTempFolder = "native-temp";

struct StorageBootstrap {
  std::shared_ptr<ActiveStorage> storage;  // the rebuilt state to register
  std::filesystem::path webview_data_dir;  // for "main"; "native-temp" lies in it
};

// What the bootstrap needs from outside; the program fills it from the App.
struct BootstrapEnvironment {
  // The local data folder of the application.
  Result<std::filesystem::path> local_data_dir;
  // Builds the first storage state (init_active_storage by default).
  std::function<Result<std::shared_ptr<ActiveStorage>>(const Result<std::filesystem::path>&)> init;
  // Shows the approval box; true for Yes.
  std::function<bool()> ask_approval;
  // Sets a variable of the process environment.
  std::function<Result<>(const std::string&, const std::string&)> set_environment;
};

// Runs the bootstrap; the error is the setup hook's error text.
std::expected<StorageBootstrap, std::string> bootstrap_clinic_storage(
    const BootstrapEnvironment& environment);
std::expected<StorageBootstrap, std::string> bootstrap_clinic_storage(framework::App& app);

// The approval step: probes the stored selection's root and a pending plan's
// root, asking before each elevated probe.
Result<> approve_volume_probes_at_startup(ActiveStorage& storage,
                                          const std::function<bool()>& ask_approval);

// Path rule, elevated probe start, then an emptied protection cache.
Result<> approve_volume_probe(ActiveStorage& storage, const std::filesystem::path& destination);

}  // namespace qv::storage
