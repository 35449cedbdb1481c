// The suite's windows and its exits: bringing "main" to the front, the error
// payloads of the module, and the host exit protocol.
//
// A full exit is a two-step exchange with the web client of "main": the
// program announces "desktop-host-exit-requested" with a fresh request id
// (`begin_host_exit`, from the tray item "exit-suite" or the command
// `desktop_host_exit_request`), the web client asks the user and answers
// `desktop_host_exit_respond` with the same id. Only a confirmed answer with
// the current id (at most 60 s old) goes on: every application window is
// probed, the store services are stopped, the tray is removed and the program
// exits with code 0.
//
// `DesktopHostExitRuntime` also guards the update exit of the release install:
// at most one exit, host or update, is in progress at a time. Lock order: the
// pending-request lock may be held while the add-on registry's lock is taken,
// never the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"

namespace qv::framework {
class App;
}  // namespace qv::framework

namespace qv::shell {

inline constexpr std::string_view kSuiteTrayId = "quorvane-suite";
inline constexpr std::string_view kHostExitRequestedEvent = "desktop-host-exit-requested";

inline constexpr std::string_view DESKTOP_RORADEVE_WINDOW_UNAVAILABLE =
    "DESKTOP_RORADEVE_WINDOW_UNAVAILABLE";
inline constexpr std::string_view kRoradeveWindowUnavailableMessage =
    "차팅 창을 다시 열 수 없습니다.";
inline constexpr std::string_view DESKTOP_HOST_EXIT_REQUEST_INVALID =
    "DESKTOP_HOST_EXIT_REQUEST_INVALID";
inline constexpr std::string_view DESKTOP_HOST_EXIT_STATE_UNAVAILABLE =
    "DESKTOP_HOST_EXIT_STATE_UNAVAILABLE";
inline constexpr std::string_view DESKTOP_HOST_EXIT_EVENT_FAILED = "DESKTOP_HOST_EXIT_EVENT_FAILED";
inline constexpr std::string_view DESKTOP_HOST_EXIT_IN_PROGRESS = "DESKTOP_HOST_EXIT_IN_PROGRESS";
inline constexpr std::string_view DESKTOP_UPDATE_EXIT_UNCONFIRMED =
    "DESKTOP_UPDATE_EXIT_UNCONFIRMED";

// How long an announced request id can still confirm an exit.
inline constexpr std::chrono::seconds kExitRequestLifetime{60};

// {code, message: code, nativeAvailable: true}.
ErrorPayload suite_error_payload(std::string_view code);
// {code: DESKTOP_RORADEVE_WINDOW_UNAVAILABLE, message: "차팅 창을 다시 열 수 없습니다.",
//  nativeAvailable: true}.
ErrorPayload roradeve_window_unavailable_error();

// Shows, unminimizes and focuses "main": true when it exists and was shown and
// focused (a failed unminimize does not count). Any thread.
bool show_main_window(framework::App& app);

// --- host exit ---

using ExitClock = std::function<std::chrono::steady_clock::time_point()>;

// The exit request last announced to the web client and not yet answered.
struct PendingExitRequest {
  std::string id;
  std::chrono::steady_clock::time_point made_at;
};

// Managed state, registered once at start-up.
struct DesktopHostExitRuntime {
  DesktopHostExitRuntime() = default;
  explicit DesktopHostExitRuntime(ExitClock clock) : now(std::move(clock)) {}
  DesktopHostExitRuntime(const DesktopHostExitRuntime&) = delete;
  DesktopHostExitRuntime& operator=(const DesktopHostExitRuntime&) = delete;

  common::StateLock<std::optional<PendingExitRequest>> pending{
      std::string(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE)};
  // True from the claim of an exit (host or update) until it is given up.
  std::atomic<bool> exit_in_progress{false};
  // The monotonic clock the 60-second rule is measured on; tests inject one.
  ExitClock now = [] { return std::chrono::steady_clock::now(); };
};

// "exit_" and 32 lower-case hexadecimal digits of 16 random bytes.
std::string new_exit_request_id();

// True when `request_id` is the pending request's id byte for byte and the
// request is at most 60 s old at `now`.
bool same_exit_request_id(const PendingExitRequest& pending, std::string_view request_id,
                          std::chrono::steady_clock::time_point now);

// Starts a host exit: announces the current (or a new) request id to every
// window after showing "main". Does nothing while an exit is in progress; with
// an add-on running it only asks the add-ons to close and shows "main". Main
// thread. This is what the tray item "exit-suite" calls (dropping an error).
Result<> begin_host_exit(framework::App& app);

// The page of "main" started listening to `event`: when that is the exit
// announcement and a request is pending (at most 60 s old, no exit in
// progress), the request is announced to "main" again with its id unchanged.
// A close pressed while the page was still loading is asked then, not lost.
// The app's listen hook.
void announce_pending_host_exit(framework::App& app, std::string_view window,
                                std::string_view event);

// Body of `desktop_host_exit_request`: `begin_host_exit` for "main" in the
// demo channel; DESKTOP_HOST_EXIT_REQUEST_INVALID otherwise.
Result<> handle_host_exit_request(framework::App& app, std::string_view window);

// Body of `desktop_host_exit_respond` (a task): {state: "cancelled" |
// "exiting", nativeAvailable: true} or an error object.
Result<nlohmann::json> respond_host_exit(framework::App& app, std::string_view window,
                                         std::string_view request_id, bool confirmed);

// The session's end (log-out, shut-down: SIGTERM) ends the program as a full
// exit does, without asking anyone, since nobody can answer: any pending
// request is dropped, add-ons are asked to close, every application window
// is probed (the windows freeze; unsaved input or a window that does not
// answer in time does not stop it), the store services are stopped, the hub
// monitor and then the hub are stopped, the tray is removed and the program
// exits with code 0.
// Of the input not yet saved, only what the pages keep as drafts themselves
// survives: the chart page's records (text, drawings and a drawing's note
// being typed) are written to the chart drafts at each change; the detailed
// chart's and the care record's edits under an edit lease are kept as the
// separate draft at each change; the program designer's open design is kept
// among its drafts by the probe when its window has no dialog open. Everything
// else unsaved is lost, and nobody is asked: a dialog's fields (a customer
// being registered in "고객 기본정보 등록", a booking in "새 예약"), a page's
// form not yet saved, the chart's last syllable while it is still being
// composed.
// Runs on a thread of its own, so the main thread keeps serving the probe;
// called on the main thread (the application's terminate hook).
void end_host_for_session(framework::App& app);

// --- update exit ---

// The hold of the release install on an update exit. Released while still
// armed, it rolls the update exit back.
class UpdateExitGuard {
 public:
  UpdateExitGuard(std::shared_ptr<framework::App> app, std::string request_id);
  UpdateExitGuard(UpdateExitGuard&& other) noexcept;
  UpdateExitGuard& operator=(UpdateExitGuard&&) = delete;
  UpdateExitGuard(const UpdateExitGuard&) = delete;
  ~UpdateExitGuard();

  const std::string& request_id() const { return request_id_; }
  // Shared with the release install's hub drain stage; set by a rollback.
  std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancel_; }
  // Set by the release install before it asks the hub runtime to drain.
  void set_hub_drain_started() { hub_drain_started_ = true; }
  bool hub_drain_started() const { return hub_drain_started_; }
  bool armed() const { return armed_; }

 private:
  friend void remove_tray_and_exit(UpdateExitGuard guard);
  friend Result<bool> rollback_update_exit(UpdateExitGuard& guard);
  std::shared_ptr<framework::App> app_;
  std::string request_id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  bool hub_drain_started_ = false;
  bool armed_ = true;
};

// Claims the update exit: refused (DESKTOP_HOST_EXIT_IN_PROGRESS) while a
// current host request is pending or another exit is in progress; otherwise
// discards any pending host request and hands out the guard with a new id.
Result<UpdateExitGuard> claim_update_exit(framework::App& app);

// The update exit succeeded: disarm, remove the tray, exit with code 0.
void remove_tray_and_exit(UpdateExitGuard guard);

// The update exit failed or was cancelled: sets the cancel flag, recovers the
// hub when its drain had started, releases the update's probe and clears
// exit in progress. True when the hub was started again; false when nothing
// needed restoring; or the recovery's error.
Result<bool> rollback_update_exit(UpdateExitGuard& guard);

// `rollback_update_exit`, then the guard is released; only the error is kept.
std::optional<ErrorPayload> rollback_update_exit_result(UpdateExitGuard guard);

// The failed update exit's error object `error` (replaced by
// DESKTOP_UPDATE_EXIT_UNCONFIRMED when not an object) with the members that
// tell the web client what became of the services.
nlohmann::json update_exit_failure_payload(nlohmann::json error, const Result<bool>& recovery);

}  // namespace qv::shell
