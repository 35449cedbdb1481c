// Work windows: extra windows of the web client, one per work page, beside
// the main charting window "main"; and the exit probe that asks every
// application window, before the program ends, whether it holds unsaved input
// or a running recording.
//
// `DesktopWorkWindows` coordinates three things with two locks: opening work
// windows, the storage-busy guard taken before clinic data moves, and the exit
// probe. The storage lock is always taken before the probe lock, never the
// other way round. While a probe is held (also after a probe that succeeded,
// until it is released) the windows are frozen: no work window opens or is
// shown, no storage guard is handed out, and every window's context reports
// `exitFrozen`. While a storage guard is held no work window opens and no
// probe starts. Work windows exist only in the demo channel.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"
#include "common/state_lock.h"

namespace qv::framework {
class App;
class Call;
}  // namespace qv::framework

namespace qv::shell {

inline constexpr std::string_view WORK_WINDOW_INVALID = "WORK_WINDOW_INVALID";
inline constexpr std::string_view WORK_WINDOW_AUTH_REQUIRED = "WORK_WINDOW_AUTH_REQUIRED";
inline constexpr std::string_view WORK_WINDOW_BUSY = "WORK_WINDOW_BUSY";
inline constexpr std::string_view WORK_WINDOW_OPEN_FAILED = "WORK_WINDOW_OPEN_FAILED";
inline constexpr std::string_view WORK_WINDOWS_STORAGE_BUSY = "WORK_WINDOWS_STORAGE_BUSY";
inline constexpr std::string_view WORK_WINDOW_EXIT_STALE = "WORK_WINDOW_EXIT_STALE";
inline constexpr std::string_view WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE =
    "WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE";
inline constexpr std::string_view DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN =
    "DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN";
inline constexpr std::string_view DESKTOP_HOST_EXIT_CANCELLED = "DESKTOP_HOST_EXIT_CANCELLED";

inline constexpr std::string_view kWorkExitProbeEvent = "desktop-work-exit-probe";
inline constexpr std::string_view kWorkExitReleaseEvent = "desktop-work-exit-release";

inline constexpr std::string_view kWorkWindowTitle = "쿼베인 · 별도 업무";
inline constexpr double kWorkWindowWidth = 1160;
inline constexpr double kWorkWindowHeight = 820;
inline constexpr double kWorkWindowMinWidth = 840;
inline constexpr double kWorkWindowMinHeight = 600;

inline constexpr std::string_view kStorageBusyMessage =
    "추가 업무 창의 작성을 저장한 뒤 프로그램을 전체 종료하고, 본체 창만 다시 열어 자료 전환을 "
    "진행해주세요.";

inline constexpr std::string_view kUnsavedExitTitle = "쿼베인 · 보관되지 않은 입력 확인";
inline constexpr std::string_view kUnsavedExitText =
    "일부 창의 입력·녹음은 임시 보관을 확인하지 못했습니다.\n"
    "\n"
    "지금 종료하면 보관되지 않은 입력이나 진행 중 녹음의 마지막 부분은 복구하지 못할 수 "
    "있습니다. 이미 저장한 차트·정산·명세서와 보관된 초안은 유지합니다.\n"
    "\n"
    "그래도 프로그램을 전체 종료할까요?\n"
    "\n"
    "예: 보관되지 않은 입력을 남기지 않고 종료\n"
    "아니요: 현재 창에서 계속 작업";

// Highest clinic database version a window can report exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxClinicDatabaseVersion = 9'007'199'254'740'991ULL;

// A work page, its window label and the staff roles that may open it.
struct WorkPage {
  std::string_view page;
  std::string_view label;
  std::array<std::string_view, 3> roles;  // empty entries are unused
};
extern const std::array<WorkPage, 7> kWorkPages;

enum class ExitReason { FullExit, UpdateInstall };
// "full_exit" or "update_install".
std::string_view exit_reason_text(ExitReason reason);

enum class WorkExitReplyState { Pending, Clear, Blocked };

// What a full exit does when a window reports unsaved input or does not
// answer in time: ask the user, or go on (the session is ending and nobody
// can answer; the windows' drafts are kept as they are typed).
enum class UnsavedExit { Ask, Proceed };

// The probe in progress, in the probe slot of `DesktopWorkWindows`.
struct ExitProbe {
  ExitReason reason = ExitReason::FullExit;
  std::uint64_t expected_database_version = 0;  // read for update installs only
  std::string request_id;
  std::map<std::string, WorkExitReplyState> replies;  // every probed window
  std::map<std::string, bool> database_versions;      // update installs: version matched
};

// The verdict over a probe's replies.
struct WorkExitOutcome {
  enum class Kind { AllClear, BlockingWindow, DatabaseMismatch, Pending };
  Kind kind = Kind::Pending;
  std::string window;  // BlockingWindow: the first blocked label
};

// Probe timing; tests shorten it.
struct ExitProbeTiming {
  std::chrono::milliseconds full_exit_wait{5'000};
  std::chrono::milliseconds update_install_wait{3'000};
  std::chrono::milliseconds poll{25};
};

// The data folder the web views of new windows use: the active storage's, or
// its storage error code. Absent while no `ActiveStorage` is registered.
using ActiveDataDirSource = std::function<std::expected<std::filesystem::path, std::string>()>;

// Managed state, registered once at start-up.
struct DesktopWorkWindows {
  DesktopWorkWindows() = default;
  explicit DesktopWorkWindows(ExitProbeTiming timing) : timing(timing) {}
  DesktopWorkWindows(const DesktopWorkWindows&) = delete;
  DesktopWorkWindows& operator=(const DesktopWorkWindows&) = delete;

  common::StateLock<std::optional<ExitProbe>> probe{std::string(WORK_WINDOW_BUSY)};
  common::StateLock<> storage{std::string(WORK_WINDOW_BUSY)};
  std::atomic<bool> storage_busy{false};
  ExitProbeTiming timing;

  // Set by the start-up once the active storage is registered.
  void set_active_data_dir_source(ActiveDataDirSource source);
  std::optional<ActiveDataDirSource> active_data_dir_source() const;

 private:
  mutable std::mutex source_mutex_;
  std::optional<ActiveDataDirSource> source_;
};

// Held by a storage operation that moves clinic data; releasing it clears the
// storage-busy flag (without the storage lock).
class StorageBusyGuard {
 public:
  explicit StorageBusyGuard(std::shared_ptr<DesktopWorkWindows> owner) : owner_(std::move(owner)) {}
  StorageBusyGuard(StorageBusyGuard&& other) noexcept = default;
  StorageBusyGuard& operator=(StorageBusyGuard&&) = delete;
  StorageBusyGuard(const StorageBusyGuard&) = delete;
  ~StorageBusyGuard();

 private:
  std::shared_ptr<DesktopWorkWindows> owner_;
};

// {code, nativeAvailable: true}.
ErrorPayload work_window_error_payload(std::string_view code);

// "main" and the seven work-window labels, byte for byte.
bool is_app_window_label(std::string_view label);

// Whether a window with a work-window label exists, shown or hidden.
bool any_work_window_open(framework::App& app);

// Whether "main" or a work window exists, shown or hidden: a window an exit
// probe can ask.
bool any_app_window_open(framework::App& app);

// The storage refusal {code: WORK_WINDOWS_STORAGE_BUSY, message}.
ErrorPayload storage_busy_refusal();

// The guard for a storage operation called from `window`: refused (storage
// refusal) unless the caller is "main", no work window exists, no probe is
// held and no other guard is out; WORK_WINDOW_BUSY when a lock has failed.
Result<StorageBusyGuard> acquire_storage_busy_guard(framework::App& app,
                                                    std::shared_ptr<DesktopWorkWindows> windows,
                                                    std::string_view window);

// The work window's URL: "index.html?" and the form-encoded query
// mode=staff&page=…[&customer=…][&visit=…].
std::string work_window_url(std::string_view page, const std::optional<std::string>& customer_id,
                            const std::optional<std::string>& visit_id);

// Body of `desktop_work_window_open`: {state: "created" | "existing", label}.
// Runs on a task's worker thread; asks the hub for the session there.
Result<nlohmann::json> open_work_window(framework::App& app, std::string_view window,
                                        std::string_view page,
                                        const std::optional<std::string>& customer_id,
                                        const std::optional<std::string>& visit_id);

// Body of `desktop_work_window_context`: {label, available: true, exitFrozen}.
Result<nlohmann::json> work_window_context(framework::App& app, std::string_view window);

// --- exit probe ---

// Asks every application window (shown or hidden, "main" included) and waits
// for the verdict on the blocking pool. Success: the exit may go ahead and the
// probe stays held (the windows stay frozen) until the caller releases it or
// the program ends. An error: the exit must not happen; this call's own probe
// has been released already. Runs in a task, never on the main thread.
Result<> probe_work_windows_for_exit(framework::App& app, const std::string& request_id,
                                     ExitReason reason, std::uint64_t expected_database_version,
                                     UnsavedExit unsaved = UnsavedExit::Ask);

// What one window reported for a probe.
struct WorkExitReply {
  std::string request_id;
  bool dirty = false;
  bool recording = false;
  std::optional<std::uint64_t> clinic_database_version;
  std::optional<bool> drafts_preserved;
};

// Body of `desktop_work_window_exit_reply`.
Result<> record_work_exit_reply(framework::App& app, std::string_view window,
                                const WorkExitReply& reply);

// The verdict over `probe` (blocked first, then version mismatch, then pending).
WorkExitOutcome evaluate_work_exit_replies(const ExitProbe& probe);

// Polls the probe with `request_id` until a verdict or the deadline; may ask
// the user (`unsaved`). Blocking; never holds the probe lock while it sleeps
// or asks.
Result<> wait_work_exit_replies(framework::App& app, ExitReason reason,
                                const std::string& request_id,
                                UnsavedExit unsaved = UnsavedExit::Ask);

// The Yes/No question about unsaved input; true only for Yes.
bool confirm_unsaved_exit_dialog(framework::App& app);

// Empties the probe slot, whatever it holds, and tells every window.
void release_work_windows(framework::App& app);

// Empties the probe slot only when it holds the probe `request_id`, and then
// tells every window; otherwise does nothing.
void release_work_exit_probe(framework::App& app, const std::string& request_id);

}  // namespace qv::shell
