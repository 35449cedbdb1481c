/*
 * Ends the program by three routes that share one flag, `exit_in_progress`, and one locked pending
 * request. A normal exit takes two calls: the first stores a request id and sends it to "main",
 * the second must bring that id back with the user's answer before the windows are probed, the
 * store services stopped and the app ended. The end of a session runs similar steps on its own
 * thread without asking. An update exit claims the flag through a guard that undoes the claim
 * unless the program really exits.
 */
#include "shell/desktop_suite_windows.h"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "config/app_config.h"
#include "framework/app.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/random.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_work_windows.h"

namespace qv::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kExitRequestPrefix = "exit_";
constexpr std::size_t kExitRequestIdBytes = 16;
// The 5 characters of the prefix plus two hex digits for each of the 16 bytes: 5 + 32 = 37. The
// three constants must change together.
constexpr std::size_t kExitRequestIdLength = 37;

std::unexpected<Error> suite_failure(std::string_view code, std::string detail = {}) {
  return fail_with_payload(suite_error_payload(code), std::move(detail));
}

json host_exit_answer(std::string_view state) {
  return json{{"state", state}, {"nativeAvailable", true}};
}

// "exit_" and exactly 32 of "0"-"9", "a"-"f".
bool well_formed_request_id(std::string_view id) {
  if (id.size() != kExitRequestIdLength || !id.starts_with(kExitRequestPrefix)) return false;
  for (char c : id.substr(kExitRequestPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True also means the add-ons state is registered; callers rely on this when they dereference that
// state without a check.
bool addon_running(framework::App& app) {
  auto addons = app.state<DesktopAddonsRuntime>();
  return addons && any_addon_running(*addons);
}

// The error object of a failed recovery (or of any error), as the web client sees it.
json error_object(const Error& error) {
  return to_payload(error, [](const Error& e) { return code_only_payload(e.code); });
}

}  // namespace

ErrorPayload suite_error_payload(std::string_view code) {
  return json{{"code", code}, {"message", code}, {"nativeAvailable", true}};
}

ErrorPayload roradeve_window_unavailable_error() {
  return json{{"code", DESKTOP_RORADEVE_WINDOW_UNAVAILABLE},
              {"message", kRoradeveWindowUnavailableMessage},
              {"nativeAvailable", true}};
}

// Showing and focusing decide the result; a failed unminimize is ignored.
bool show_main_window(framework::App& app) {
  auto main = app.get_window(config::kMainWindowLabel);
  if (!main) return false;
  if (!main->show()) return false;
  (void)main->unminimize();
  return main->set_focus().has_value();
}

std::string new_exit_request_id() {
  // The system's random source does not fail once the process runs; a
  // failure is retried, and a source that keeps failing ends the program
  // rather than hand out a guessable id.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto hex = platform::random_hex(kExitRequestIdBytes)) {
      return std::string(kExitRequestPrefix) + *hex;
    }
  }
  std::cerr << "the system random source failed" << std::endl;
  std::abort();
}

bool same_exit_request_id(const PendingExitRequest& pending, std::string_view request_id,
                          std::chrono::steady_clock::time_point now) {
  // An age equal to the lifetime still counts as current. The other age checks renew or refuse
  // only above it, so they all agree at the boundary.
  return pending.id == request_id && now - pending.made_at <= kExitRequestLifetime;
}

Result<> begin_host_exit(framework::App& app) {
  auto runtime = app.state<DesktopHostExitRuntime>();
  if (!runtime) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, "not registered");
  // Success without action: a repeated tray click or close request during a running exit is
  // harmless.
  if (runtime->exit_in_progress.load()) return {};
  if (addon_running(app)) {
    // The user starts the exit again once the add-ons have closed.
    auto asked = request_addons_close(*app.state<DesktopAddonsRuntime>());
    if (!asked) return std::unexpected(asked.error());
    (void)show_main_window(app);
    return {};
  }
  std::string id;
  {
    // The id is copied out and the lock released before the window is shown and the event sent.
    // Otherwise a handler reached from there that takes this lock would block.
    auto guard = runtime->pending.lock();
    if (!guard) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, guard.error().detail);
    auto& pending = **guard;
    const auto now = runtime->now();
    // A current request is announced again with its id and age unchanged.
    if (!pending || now - pending->made_at > kExitRequestLifetime) {
      pending = PendingExitRequest{new_exit_request_id(), now};
    }
    id = pending->id;
  }
  if (!show_main_window(app)) {
    return fail_with_payload(roradeve_window_unavailable_error(), "main cannot be shown");
  }
  if (auto sent =
          app.emit(kHostExitRequestedEvent, json{{"contractVersion", 1}, {"requestId", id}});
      !sent) {
    // The request stays pending after a failed send, so another try within its lifetime announces
    // the same id.
    return suite_failure(DESKTOP_HOST_EXIT_EVENT_FAILED, sent.error().detail);
  }
  return {};
}

// Sends a current request to "main" again under its old id, so a page that missed the first event
// can still answer. It never creates or renews a request, and an absent, expired or already
// running exit sends nothing.
void announce_pending_host_exit(framework::App& app, std::string_view window,
                                std::string_view event) {
  if (window != config::kMainWindowLabel || event != kHostExitRequestedEvent) return;
  auto runtime = app.state<DesktopHostExitRuntime>();
  if (!runtime || runtime->exit_in_progress.load()) return;
  std::string id;
  {
    auto guard = runtime->pending.lock();
    if (!guard) return;
    const auto& pending = **guard;
    if (!pending || runtime->now() - pending->made_at > kExitRequestLifetime) return;
    id = pending->id;
  }
  (void)app.emit_to(config::kMainWindowLabel, kHostExitRequestedEvent,
                    json{{"contractVersion", 1}, {"requestId", id}});
}

Result<> handle_host_exit_request(framework::App& app, std::string_view window) {
  if (app.config().identifier != config::kDemoApplicationIdentifier ||
      window != config::kMainWindowLabel) {
    return suite_failure(DESKTOP_HOST_EXIT_REQUEST_INVALID);
  }
  return begin_host_exit(app);
}

// Second half of the normal exit. Everything up to setting the flag happens under the pending
// lock, and each request can be answered once. Failures after that point clear the flag again, so
// the user can start over.
Result<json> respond_host_exit(framework::App& app, std::string_view window,
                               std::string_view request_id, bool confirmed) {
  if (window != config::kMainWindowLabel || !well_formed_request_id(request_id)) {
    return suite_failure(DESKTOP_HOST_EXIT_REQUEST_INVALID, "caller or request id");
  }
  auto runtime = app.state<DesktopHostExitRuntime>();
  if (!runtime) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, "not registered");
  const std::string id(request_id);
  {
    auto guard = runtime->pending.lock();
    if (!guard) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, guard.error().detail);
    auto& pending = **guard;
    if (!pending) return suite_failure(DESKTOP_HOST_EXIT_REQUEST_INVALID, "no pending request");
    if (!same_exit_request_id(*pending, request_id, runtime->now())) {
      // A wrong id also discards the stored request, so a later answer with the right id is
      // refused until a new exit is begun.
      pending.reset();
      return suite_failure(DESKTOP_HOST_EXIT_REQUEST_INVALID, "another or an expired request");
    }
    if (!confirmed) {
      pending.reset();
      return host_exit_answer("cancelled");
    }
    // Checked again because an add-on may have started between the question and the answer. The
    // confirmation is used up; the user has to begin the exit anew.
    if (addon_running(app)) {
      pending.reset();
      (void)request_addons_close(*app.state<DesktopAddonsRuntime>());
      (void)show_main_window(app);
      return suite_failure(DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN, "an add-on runs");
    }
    // Testing and setting in one step lets only one exit proceed. As this shares the lock with
    // clearing the request, `claim_update_exit` finds either the request or the flag, never a gap
    // between them.
    if (runtime->exit_in_progress.exchange(true)) {
      return suite_failure(DESKTOP_HOST_EXIT_IN_PROGRESS);
    }
    pending.reset();
  }

  // Runs after the lock is released, since the probe waits for windows to answer.
  if (auto probed = probe_work_windows_for_exit(app, id, ExitReason::FullExit, 0); !probed) {
    runtime->exit_in_progress.store(false);
    json error = error_object(probed.error());
    // A window that calls off the exit is no error for the web client: it gets the same answer as
    // a user who declined.
    if (error.is_object() && error.value("code", json()) == DESKTOP_HOST_EXIT_CANCELLED) {
      return host_exit_answer("cancelled");
    }
    return std::unexpected(probed.error());
  }
  auto services = app.state<DesktopAuthorityServicesRuntime>();
  // Missing services are a failure rather than nothing to stop, so the program does not exit
  // without knowing that they ended.
  Result<> stopped = services ? stop_store_services(*services)
                              : managed_failure(STORE_SERVICE_STATE_UNAVAILABLE, "not registered");
  if (!stopped) {
    runtime->exit_in_progress.store(false);
    // The successful probe left the work windows frozen; they must be freed because the program
    // goes on running.
    release_work_windows(app);
    return std::unexpected(stopped.error());
  }
  // The probe stays held: the windows stay frozen until the process ends.
  app.remove_tray(kSuiteTrayId);
  app.exit(0);
  return host_exit_answer("exiting");
}

// Ends the program without a question. The work moves to a thread because the probe can wait, and
// failures of single steps are ignored so that the exit is always reached. The captured pointer
// keeps the app alive for the detached thread.
void end_host_for_session(framework::App& app) {
  auto ending = [held = app.shared_from_this()] {
    framework::App& app = *held;
    if (auto runtime = app.state<DesktopHostExitRuntime>()) {
      // Set before anything else, so that `begin_host_exit` and `claim_update_exit` start no
      // competing exit meanwhile.
      runtime->exit_in_progress.store(true);
      if (auto guard = runtime->pending.lock(); guard) (**guard).reset();
    }
    if (auto addons = app.state<DesktopAddonsRuntime>()) (void)request_addons_close(*addons);
    // A probe without a window to ask waits its whole deadline: when the end
    // began before the start-up made "main" (its storage approval box was
    // open), no window exists and none will answer.
    if (any_app_window_open(app)) {
      (void)probe_work_windows_for_exit(app, new_exit_request_id(), ExitReason::FullExit, 0,
                                        UnsavedExit::Proceed);
    }
    if (auto services = app.state<DesktopAuthorityServicesRuntime>()) {
      (void)stop_store_services(*services);
    }
    if (auto monitor = app.state<hub_runtime::HubMonitor>()) monitor->stop();
    if (auto hub = app.state<hub_runtime::PairedKelnHubRuntime>()) hub_runtime::stop_hub(*hub);
    app.remove_tray(kSuiteTrayId);
    app.exit(0);
  };
  try {
    std::thread(std::move(ending)).detach();
  } catch (const std::system_error&) {
    // Without a thread the app ends at once, skipping the orderly stops.
    app.exit(0);
  }
}

// --- update exit ---

UpdateExitGuard::UpdateExitGuard(std::shared_ptr<framework::App> app, std::string request_id)
    : app_(std::move(app)),
      request_id_(std::move(request_id)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {}

// Disarms the source, so exactly one guard owns the claim and a moved-from guard rolls nothing
// back when destroyed.
UpdateExitGuard::UpdateExitGuard(UpdateExitGuard&& other) noexcept
    : app_(std::move(other.app_)),
      request_id_(std::move(other.request_id_)),
      cancel_(std::move(other.cancel_)),
      hub_drain_started_(other.hub_drain_started_),
      armed_(std::exchange(other.armed_, false)) {}

// Covers early returns in the caller: a guard dropped while armed gives the claim back, and the
// recovery result is lost.
UpdateExitGuard::~UpdateExitGuard() {
  if (armed_ && app_) (void)rollback_update_exit(*this);
}

// Takes the exit flag for an update. A current request of the user wins and refuses the claim,
// while an expired one is cleared. The new id in the guard names the work exit probe and the hub
// recovery on rollback.
Result<UpdateExitGuard> claim_update_exit(framework::App& app) {
  auto runtime = app.state<DesktopHostExitRuntime>();
  if (!runtime) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, "not registered");
  {
    auto guard = runtime->pending.lock();
    if (!guard) return suite_failure(DESKTOP_HOST_EXIT_STATE_UNAVAILABLE, guard.error().detail);
    auto& pending = **guard;
    if (pending && runtime->now() - pending->made_at <= kExitRequestLifetime) {
      return suite_failure(DESKTOP_HOST_EXIT_IN_PROGRESS, "a host exit request is pending");
    }
    if (runtime->exit_in_progress.exchange(true)) {
      return suite_failure(DESKTOP_HOST_EXIT_IN_PROGRESS);
    }
    pending.reset();
  }
  return UpdateExitGuard(app.shared_from_this(), new_exit_request_id());
}

void remove_tray_and_exit(UpdateExitGuard guard) {
  // Disarmed first; otherwise the destructor would roll back and clear the flag while the app is
  // ending.
  guard.armed_ = false;
  guard.app_->remove_tray(kSuiteTrayId);
  guard.app_->exit(0);
}

// Yields true when the hub was recovered, false when there was nothing to recover, and an error
// when recovery failed. The armed check must come first, as a moved-from guard has null pointers.
Result<bool> rollback_update_exit(UpdateExitGuard& guard) {
  if (!guard.armed_) return false;
  guard.cancel_->store(true);
  Result<bool> recovery = false;
  if (guard.hub_drain_started_) {
    auto hub = guard.app_->state<hub_runtime::PairedKelnHubRuntime>();
    recovery =
        hub ? hub_runtime::recover_hub_after_update(*hub, guard.request_id_)
            : fail(std::string(hub_runtime::HUB_UPDATE_RECOVERY_UNAVAILABLE), "no hub runtime");
  }
  // Reached even after a failed recovery, so the work windows and later exits do not stay blocked
  // by the hub.
  release_work_exit_probe(*guard.app_, guard.request_id_);
  if (auto runtime = guard.app_->state<DesktopHostExitRuntime>()) {
    runtime->exit_in_progress.store(false);
  }
  // Also disarmed after a failed recovery, so the destructor does not try again; the returned
  // error is the only report.
  guard.armed_ = false;
  return recovery;
}

// Nothing is returned for both "recovered" and "not needed"; only a failed recovery yields a
// payload.
std::optional<ErrorPayload> rollback_update_exit_result(UpdateExitGuard guard) {
  auto recovery = rollback_update_exit(guard);
  if (recovery) return std::nullopt;
  return error_object(recovery.error());
}

// Adds the rollback outcome to the error of the failed update. Recovery true gives
// servicesRestored true and "restored"; false gives servicesRestored false and "not_needed"; an
// error gives servicesRestored false, "pending" and a recoveryCode.
json update_exit_failure_payload(json error, const Result<bool>& recovery) {
  // The fields below need an object, so any other value is replaced by a general error.
  if (!error.is_object()) error = suite_error_payload(DESKTOP_UPDATE_EXIT_UNCONFIRMED);
  error["reason"] = "update_install";
  error["installation"] = "not_started";
  error["servicesRestored"] = recovery.has_value() && *recovery;
  if (recovery) {
    error["recoveryState"] = *recovery ? "restored" : "not_needed";
  } else {
    error["recoveryState"] = "pending";
    const json object = error_object(recovery.error());
    error["recoveryCode"] = object.is_object() && object.contains("code")
                                ? object["code"]
                                : json(hub_runtime::HUB_UPDATE_RECOVERY_UNCONFIRMED);
  }
  return error;
}

}  // namespace qv::shell
