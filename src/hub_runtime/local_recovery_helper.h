// The local recovery helper mode ("--qv-local-recovery"): no window, no hub.
// The program launches the recovery helper script with the installation's hub
// runtime, waits for its ready line naming the local address of its page,
// opens that page in the default browser and waits until the helper ends.
// Exit code 0 when the helper ends cleanly; every refusal or failure shows the
// one error box and gives 1, without saying why.
//
// Runs on the main thread before any framework exists; one reader thread reads
// the ready line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "framework/dialogs.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace qv::hub_runtime {

inline constexpr std::string_view kLocalRecoveryFlag = "--qv-local-recovery";
inline constexpr std::string_view kLocalRecoveryPrefix = "--qv-local-recovery=";
inline constexpr std::string_view kRecoveryReadySchema = "QV-LOCAL-RECOVERY-READY-1";
inline constexpr std::size_t kRecoveryReadyLineLimit = 1'024;
inline constexpr std::string_view kRecoveryBoxTitle = "쿼베인 복구 도우미";
inline constexpr std::string_view kRecoveryBoxText =
    "복구 도우미를 열지 못했습니다. 시작 메뉴의 쿼베인 복구 도우미를 다시 열어 주세요. 같은 "
    "문제가 계속되면 설치 구성을 확인해야 합니다.";

// The helper's launch, relative to the program folder.
inline constexpr std::string_view kRecoveryRuntimeFolder = "paired-hub";
inline constexpr std::string_view kRecoveryScriptName = "start-local-recovery-helper.mjs";

struct LocalRecoveryOptions {
  std::chrono::milliseconds ready_wait{10'000};
  std::chrono::milliseconds stop_grace{2'000};
  std::chrono::milliseconds stop_poll{20};
  // The program's own executable (absent: the running one).
  std::function<Result<std::filesystem::path>()> executable_path;
  // Starts the helper (absent: the system's launcher).
  platform::ProcessLauncher* launcher = nullptr;
  // Opens the page; true when opening failed (absent: the desktop's opener).
  std::function<bool(const std::string& url)> open_failed;
  // Shows the error box (absent: nothing is shown).
  std::function<void()> show_error_box;
};

// The error box of every failure of the mode: error icon, OK, no owner.
framework::MessageBox local_recovery_error_box();

// Nothing when the command line does not ask for the mode; else the exit code
// after running the helper (0) or refusing or failing (1, after the box).
std::optional<int> run_local_recovery_helper(const std::vector<std::string>& args,
                                             std::string_view identifier,
                                             const LocalRecoveryOptions& options = {});

// Reads the helper's ready line from `stream` (consumed and closed): the page
// address exactly as written, or nothing.
std::optional<std::string> read_recovery_ready_record(platform::UniqueFd stream);

// The address of a ready line (its text without the line feed), or nothing.
std::optional<std::string> parse_recovery_ready_line(std::string_view line);

// Waits up to `grace` (asking every `poll`) for the helper to exit, then kills
// it. Kill failures are ignored; the killed process is not waited for.
void stop_recovery_helper(platform::ChildProcess& helper,
                          std::chrono::milliseconds grace = std::chrono::milliseconds(2'000),
                          std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// True when `path` is refused: relative, with a "." or ".." component, a
// component that is missing or a link, or not of the expected kind.
bool check_launch_path(const std::filesystem::path& path, bool expect_folder);

// The text before and after the first "/#", or nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_hash_route(
    std::string_view text);

}  // namespace qv::hub_runtime
