/*
 * Opens one reusable window per work page and freezes these windows and "main" while an exit is
 * being decided. An open passes the argument checks, the hub's session answer, the storage lock,
 * the busy flag and the probe slot before a window is shown or created. An exit fills the probe
 * slot with a Pending entry for each existing window and emits the question; a blocking-pool
 * thread then polls the slot while the windows' answers update it. The request id ties question,
 * answers, waiting and release together, so a late answer or release for one id cannot disturb a
 * probe held under another.
 */
#include "shell/desktop_work_windows.h"

#include <algorithm>
#include <thread>

#include "common/url.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "shell/desktop_addons.h"

namespace qv::shell {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxRecordIdBytes = 160;

// The payload carries only the code; the detail travels beside it in the error and is not part of
// the object built for the web client.
std::unexpected<Error> work_window_failure(std::string_view code, std::string detail = {}) {
  return fail_with_payload(work_window_error_payload(code), std::move(detail));
}

// Matches the page name exactly and returns a pointer into the static table, which stays valid for
// the whole run; null means an unknown page.
const WorkPage* find_page(std::string_view page) {
  for (const auto& entry : kWorkPages) {
    if (entry.page == page) return &entry;
  }
  return nullptr;
}

// Compares labels, not page names: "work-chart" is true, "chart" and "main" are false.
bool is_work_window_label(std::string_view label) {
  return std::any_of(kWorkPages.begin(), kWorkPages.end(),
                     [&](const WorkPage& entry) { return entry.label == label; });
}

// 1 to 160 bytes of ASCII letters, digits and "-", "_", ".", ":".
bool valid_record_id(std::string_view id) {
  // The empty case needs its own test because `all_of` is true for an empty range.
  if (id.empty() || id.size() > kMaxRecordIdBytes) return false;
  // Taking the bytes as unsigned char puts those of multi-byte UTF-8 characters above every range,
  // so they are refused whatever the signedness of char.
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
}

// The hub's session answer lets `page` open when the session is signed in and
// active and the actor is employed with a role the page accepts.
bool session_allows(const json& session, const WorkPage& page) {
  if (!session.is_object()) return false;
  // Gives null for a non-object or a missing key, so an incomplete hub answer ends in a refusal
  // instead of an exception. The pointer refers into `session`.
  auto member = [](const json& object, const char* key) -> const json* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  auto is_string = [](const json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
  };
  const json* authenticated = member(session, "authenticated");
  // Only the JSON boolean true counts; 1 or "true" is refused.
  if (!authenticated || !authenticated->is_boolean() || !authenticated->get<bool>()) return false;
  if (!is_string(member(session, "state"), "active")) return false;
  const json* actor = member(session, "actor");
  if (!actor || !is_string(member(*actor, "employmentState"), "active")) return false;
  const json* role = member(*actor, "role");
  return std::any_of(page.roles.begin(), page.roles.end(), [&](std::string_view accepted) {
    // Empty entries are padding in the role array. Without this test an actor whose role is ""
    // would match the padding of the "sales" row.
    return !accepted.empty() && is_string(role, accepted);
  });
}

std::shared_ptr<DesktopWorkWindows> work_windows_of(framework::App& app) {
  return app.state<DesktopWorkWindows>();
}

// Labels of the application windows that exist now, shown or hidden.
std::vector<std::string> app_window_labels(framework::App& app) {
  // The labels are copied, so a caller can go on using them after a window has closed.
  std::vector<std::string> labels;
  for (const auto& window : app.windows()) {
    if (!window->closed() && is_app_window_label(window->label())) {
      labels.push_back(window->label());
    }
  }
  return labels;
}

// Release of the slot's probe under the lock; true when something was released.
bool empty_probe_slot(DesktopWorkWindows& windows, const std::string* request_id) {
  auto guard = windows.probe.lock();
  if (!guard) return false;
  auto& slot = **guard;
  // With an id, an empty slot or another request's probe is left alone. With null the slot is
  // reset and the result is true even if it was already empty.
  if (request_id && (!slot || slot->request_id != *request_id)) return false;
  slot.reset();
  return true;
}

// A failed emit is ignored: once the slot has been emptied, `work_window_context` reports the
// windows as no longer frozen anyway.
void send_release(framework::App& app) { (void)app.emit(kWorkExitReleaseEvent, json(nullptr)); }

}  // namespace

// Labels must stay unique, since an open finds the existing window by label. A new row also needs
// the array size changed here and in the header; its window then takes part in exit probes and in
// the storage check without further code.
const std::array<WorkPage, 7> kWorkPages = {{
    {"chart", "work-chart", {"hq", "director", "therapist"}},
    {"sales", "work-sales", {"hq", "director", ""}},
    {"records", "work-records", {"hq", "director", "therapist"}},
    {"benefits", "work-benefits", {"hq", "director", "therapist"}},
    {"programs", "work-programs", {"hq", "director", "therapist"}},
    {"customers", "work-customers", {"hq", "director", "therapist"}},
    {"appointments", "work-appointments", {"hq", "director", "therapist"}},
}};

std::string_view exit_reason_text(ExitReason reason) {
  return reason == ExitReason::UpdateInstall ? "update_install" : "full_exit";
}

void DesktopWorkWindows::set_active_data_dir_source(ActiveDataDirSource source) {
  std::lock_guard lock(source_mutex_);
  source_ = std::move(source);
}

// Returns a copy, so the caller runs the source without `source_mutex_` held.
std::optional<ActiveDataDirSource> DesktopWorkWindows::active_data_dir_source() const {
  std::lock_guard lock(source_mutex_);
  return source_;
}

StorageBusyGuard::~StorageBusyGuard() {
  // Moving a guard empties its `owner_`, so only the guard that holds the claim last clears the
  // flag.
  if (owner_) owner_->storage_busy.store(false);
}

ErrorPayload work_window_error_payload(std::string_view code) {
  return json{{"code", code}, {"nativeAvailable", true}};
}

bool is_app_window_label(std::string_view label) {
  return label == config::kMainWindowLabel || is_work_window_label(label);
}

bool any_work_window_open(framework::App& app) {
  for (const auto& window : app.windows()) {
    // Closing a work window only hides it, so it still counts here. Once one has been opened, the
    // storage guard stays refused until that window is really gone.
    if (!window->closed() && is_work_window_label(window->label())) return true;
  }
  return false;
}

bool any_app_window_open(framework::App& app) { return !app_window_labels(app).empty(); }

ErrorPayload storage_busy_refusal() {
  // Unlike `work_window_error_payload`, this object has a message for the user and no
  // nativeAvailable member.
  return json{{"code", WORK_WINDOWS_STORAGE_BUSY}, {"message", kStorageBusyMessage}};
}

Result<StorageBusyGuard> acquire_storage_busy_guard(framework::App& app,
                                                    std::shared_ptr<DesktopWorkWindows> windows,
                                                    std::string_view window) {
  auto refusal = [](std::string detail) {
    return fail_with_payload(storage_busy_refusal(), detail);
  };
  // Held until return, so no work window can be opened and no probe can start between the checks
  // below and the setting of the flag.
  auto storage = windows->storage.lock();
  if (!storage) return work_window_failure(WORK_WINDOW_BUSY, storage.error().detail);
  if (window != config::kMainWindowLabel) return refusal("not the main window");
  if (any_work_window_open(app)) return refusal("a work window exists");
  {
    auto probe = windows->probe.lock();
    if (!probe) return work_window_failure(WORK_WINDOW_BUSY, probe.error().detail);
    // `probe` is a result around a lock guard: the arrow reaches the guard, and its `operator*`
    // gives the optional slot.
    if (probe->operator*().has_value()) return refusal("an exit probe is held");
  }
  // Tests and claims in one step, and comes last so that no earlier refusal has a flag to undo. An
  // old value of true belongs to another guard and must stay set.
  if (windows->storage_busy.exchange(true)) return refusal("a storage guard is out");
  return StorageBusyGuard(std::move(windows));
}

std::string work_window_url(std::string_view page, const std::optional<std::string>& customer_id,
                            const std::optional<std::string>& visit_id) {
  // Page "chart" with customer "c-17" and no visit gives
  // "index.html?mode=staff&page=chart&customer=c-17"; an absent id leaves its parameter out
  // altogether.
  std::string query = "mode=staff&page=" + common::form_encode(page);
  if (customer_id) query += "&customer=" + common::form_encode(*customer_id);
  if (visit_id) query += "&visit=" + common::form_encode(*visit_id);
  return "index.html?" + query;
}

Result<json> open_work_window(framework::App& app, std::string_view window, std::string_view page,
                              const std::optional<std::string>& customer_id,
                              const std::optional<std::string>& visit_id) {
  // The argument checks come first because they need neither the hub nor a lock.
  if (!is_app_window_label(window)) return work_window_failure(WORK_WINDOW_INVALID, "caller");
  const WorkPage* entry = find_page(page);
  if (!entry) return work_window_failure(WORK_WINDOW_INVALID, "page");
  if (customer_id && !valid_record_id(*customer_id)) {
    return work_window_failure(WORK_WINDOW_INVALID, "customerId");
  }
  if (visit_id && !valid_record_id(*visit_id)) {
    return work_window_failure(WORK_WINDOW_INVALID, "visitId");
  }
  if (app.config().identifier == config::kHeadquartersApplicationIdentifier) {
    return work_window_failure(WORK_WINDOW_INVALID, "headquarters channel");
  }

  // The hub is asked before the storage lock is taken, so a slow answer does not hold up storage
  // operations or an exit probe. Its error is passed on unchanged.
  auto session = query_addon_status(app, std::nullopt);
  if (!session) return std::unexpected(session.error());
  if (!session_allows(*session, *entry)) return work_window_failure(WORK_WINDOW_AUTH_REQUIRED);

  auto windows = work_windows_of(app);
  if (!windows) return work_window_failure(WORK_WINDOW_BUSY, "work windows are not registered");
  // Held until the command has answered.
  auto storage = windows->storage.lock();
  if (!storage) return work_window_failure(WORK_WINDOW_BUSY, storage.error().detail);
  // The flag is set only under the storage lock held here, so it cannot become true between this
  // check and the creation of the window.
  if (windows->storage_busy.load()) return work_window_failure(WORK_WINDOW_BUSY, "storage busy");
  {
    // The probe lock may be dropped after this check: starting a probe also needs the storage
    // lock, so none can begin before this open has finished.
    auto probe = windows->probe.lock();
    if (!probe) return work_window_failure(WORK_WINDOW_BUSY, probe.error().detail);
    if (probe->operator*().has_value()) {
      return work_window_failure(WORK_WINDOW_BUSY, "an exit probe is held");
    }
  }

  const std::string label(entry->label);
  // An existing window is only brought forward: it is not navigated, and the customer and visit
  // ids have no effect on it. A failed show is an error, while unminimizing and focusing are best
  // effort.
  if (auto existing = app.get_window(label); existing && !existing->closed()) {
    if (auto shown = existing->show(); !shown) {
      return work_window_failure(WORK_WINDOW_OPEN_FAILED, shown.error().detail);
    }
    (void)existing->unminimize();
    (void)existing->set_focus();
    return json{{"state", "existing"}, {"label", label}};
  }

  const auto* main = framework::find_window_config(app.config(), config::kMainWindowLabel);
  if (!main) return work_window_failure(WORK_WINDOW_INVALID, "no configuration of main");
  // Starts from a copy of main's configuration, so each setting not replaced below stays as it is
  // for "main".
  framework::WindowConfig config = *main;
  config.label = label;
  config.url = work_window_url(entry->page, customer_id, visit_id);
  config.title = std::string(kWorkWindowTitle);
  config.width = kWorkWindowWidth;
  config.height = kWorkWindowHeight;
  config.min_width = kWorkWindowMinWidth;
  config.min_height = kWorkWindowMinHeight;
  config.create = true;
  // Without a source the data directory copied from main's configuration stays in place. A source
  // that fails stops the open, so no window is made with a folder other than the active one.
  if (auto source = windows->active_data_dir_source()) {
    auto folder = (*source)();
    if (!folder) return fail_with_payload(code_only_payload(folder.error()), "active data folder");
    config.data_directory = *folder;
  }
  auto made = app.create_window(std::move(config));
  if (!made) return work_window_failure(WORK_WINDOW_OPEN_FAILED, made.error().detail);
  // A close request only hides a work window; the next open shows it again.
  (*made)->on_close_requested([](framework::Window& w) {
    (void)w.hide();
    return framework::CloseDecision::Prevent;
  });
  return json{{"state", "created"}, {"label", label}};
}

Result<json> work_window_context(framework::App& app, std::string_view window) {
  if (!is_app_window_label(window)) return work_window_failure(WORK_WINDOW_INVALID, "caller");
  auto windows = work_windows_of(app);
  if (!windows) return work_window_failure(WORK_WINDOW_BUSY, "work windows are not registered");
  // Takes only the probe lock, so a new window's page can get its answer while `open_work_window`
  // still holds the storage lock.
  auto probe = windows->probe.lock();
  if (!probe) return work_window_failure(WORK_WINDOW_BUSY, probe.error().detail);
  const bool frozen = probe->operator*().has_value();
  return json{{"label", window}, {"available", true}, {"exitFrozen", frozen}};
}

// --- exit probe ---

Result<> probe_work_windows_for_exit(framework::App& app, const std::string& request_id,
                                     ExitReason reason, std::uint64_t expected_database_version,
                                     UnsavedExit unsaved) {
  auto windows = work_windows_of(app);
  if (!windows) return work_window_failure(WORK_WINDOW_BUSY, "work windows are not registered");
  std::vector<std::string> labels;
  {
    // Covers both the listing of the windows and the filling of the slot, so no work window can
    // appear in between and miss the probe. Both locks are released before the events go out,
    // because recording a reply needs the probe lock.
    auto storage = windows->storage.lock();
    if (!storage) return work_window_failure(WORK_WINDOW_BUSY, storage.error().detail);
    labels = app_window_labels(app);
    auto probe = windows->probe.lock();
    if (!probe) return work_window_failure(WORK_WINDOW_BUSY, probe.error().detail);
    if (windows->storage_busy.load() || probe->operator*().has_value()) {
      // Returns without a release, since a probe found here belongs to another request.
      return work_window_failure(WORK_WINDOW_BUSY, "storage busy or a probe is held");
    }
    ExitProbe fresh;
    fresh.reason = reason;
    fresh.expected_database_version = expected_database_version;
    fresh.request_id = request_id;
    for (const auto& label : labels) fresh.replies.emplace(label, WorkExitReplyState::Pending);
    **probe = std::move(fresh);
  }

  const json event{{"requestId", request_id}, {"reason", exit_reason_text(reason)}};
  // The slot is filled before the first event, so even an immediate reply finds its entry.
  for (const auto& label : labels) {
    if (auto sent = app.emit_to(label, kWorkExitProbeEvent, event); !sent) {
      // A full exit goes on without that window (it stays pending).
      if (reason == ExitReason::UpdateInstall) {
        // Windows earlier in the list have already received the question, and this release tells
        // them that the exit is off.
        release_work_exit_probe(app, request_id);
        return fail_with_payload(work_window_error_payload(DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN),
                                 "probe event to " + label + ": " + sent.error().detail);
      }
    }
  }

  auto waited = app.runtime().run_blocking([&app, reason, &request_id, unsaved] {
    return wait_work_exit_replies(app, reason, request_id, unsaved);
  });
  // There are two layers of failure: the outer one means the blocking pool did not deliver the
  // wait's result, the inner one is the verdict itself.
  Result<> outcome =
      waited ? std::move(*waited) : work_window_failure(WORK_WINDOW_BUSY, waited.error().what);
  // Released by id, so if the slot was emptied or taken over during the wait, this does nothing.
  if (!outcome) release_work_exit_probe(app, request_id);
  return outcome;
}

Result<> record_work_exit_reply(framework::App& app, std::string_view window,
                                const WorkExitReply& reply) {
  auto windows = work_windows_of(app);
  if (!windows) return work_window_failure(WORK_WINDOW_BUSY, "work windows are not registered");
  auto guard = windows->probe.lock();
  if (!guard) return work_window_failure(WORK_WINDOW_BUSY, guard.error().detail);
  auto& slot = **guard;
  // An answer that arrives after its probe was released, or for another id, is refused as stale
  // and changes nothing.
  if (!slot || slot->request_id != reply.request_id) {
    return work_window_failure(WORK_WINDOW_EXIT_STALE);
  }
  auto state = slot->replies.find(std::string(window));
  // Only windows listed when the probe started have an entry; a reply cannot add one.
  if (state == slot->replies.end()) {
    return work_window_failure(WORK_WINDOW_INVALID, "window not part of the probe");
  }
  const bool update = slot->reason == ExitReason::UpdateInstall;
  // In a full exit, unsaved input saved aside as drafts does not block.
  const bool dirty_blocks = reply.dirty && (update || reply.drafts_preserved != true);
  // Blocked is final for a probe: a later clean reply does not lift it. A recording blocks both
  // kinds of exit. Unsaved input with `drafts_preserved` true is Clear for a full exit but Blocked
  // for an update; when that member is absent, it blocks both.
  const bool blocked =
      state->second == WorkExitReplyState::Blocked || reply.recording || dirty_blocks;
  state->second = blocked ? WorkExitReplyState::Blocked : WorkExitReplyState::Clear;
  if (update) {
    // The first reply starts the entry at true and later ones keep it, so a mismatch sticks. With
    // 7 expected, replies of 7, 6 and 7 leave true, false and false.
    auto [entry, created] = slot->database_versions.try_emplace(std::string(window), true);
    const std::uint64_t expected = slot->expected_database_version;
    // A missing version is a mismatch, and an expected version of 0 or above the exact limit
    // matches no reply.
    const bool matches = reply.clinic_database_version &&
                         *reply.clinic_database_version == expected && expected >= 1 &&
                         expected <= kMaxClinicDatabaseVersion;
    entry->second = entry->second && matches;
  }
  return {};
}

WorkExitOutcome evaluate_work_exit_replies(const ExitProbe& probe) {
  // One blocked window decides at once, even while others are pending. The map is sorted by label,
  // so with "work-chart" and "work-sales" both blocked, "work-chart" is named.
  for (const auto& [label, state] : probe.replies) {
    if (state == WorkExitReplyState::Blocked) {
      return {WorkExitOutcome::Kind::BlockingWindow, label};
    }
  }
  // Full exits record no versions, so this loop can only decide an update.
  for (const auto& [label, matched] : probe.database_versions) {
    if (!matched) return {WorkExitOutcome::Kind::DatabaseMismatch, {}};
  }
  const bool pending =
      probe.replies.empty() ||
      std::any_of(probe.replies.begin(), probe.replies.end(),
                  [](const auto& entry) { return entry.second == WorkExitReplyState::Pending; });
  if (pending) return {WorkExitOutcome::Kind::Pending, {}};
  if (probe.reason == ExitReason::UpdateInstall) {
    for (const auto& [label, state] : probe.replies) {
      // For an update, an answered window without a recorded version does not yet count as clear.
      if (!probe.database_versions.contains(label)) return {WorkExitOutcome::Kind::Pending, {}};
    }
  }
  return {WorkExitOutcome::Kind::AllClear, {}};
}

Result<> wait_work_exit_replies(framework::App& app, ExitReason reason,
                                const std::string& request_id, UnsavedExit unsaved) {
  auto windows = work_windows_of(app);
  if (!windows) return work_window_failure(WORK_WINDOW_BUSY, "work windows are not registered");
  const auto limit = reason == ExitReason::UpdateInstall ? windows->timing.update_install_wait
                                                         : windows->timing.full_exit_wait;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Both results are copied out under the lock, so the dialog, the window calls and the sleep
    // below run without it and replies can still be recorded.
    WorkExitOutcome outcome;
    bool all_replied = false;
    {
      auto guard = windows->probe.lock();
      if (!guard) return work_window_failure(WORK_WINDOW_BUSY, guard.error().detail);
      const auto& slot = **guard;
      // Another caller ends this wait by releasing the probe; the wait then fails within about one
      // poll interval.
      if (!slot || slot->request_id != request_id) {
        return work_window_failure(WORK_WINDOW_EXIT_STALE, "the probe was released or replaced");
      }
      outcome = evaluate_work_exit_replies(*slot);
      // Needed beside the outcome because BlockingWindow can be reported while other windows are
      // still pending.
      all_replied = !slot->replies.empty() &&
                    std::none_of(slot->replies.begin(), slot->replies.end(), [](const auto& e) {
                      return e.second == WorkExitReplyState::Pending;
                    });
    }
    // Read after the evaluation, so the replies are judged at least once and a clear verdict wins
    // even when the deadline has just passed.
    const bool expired = std::chrono::steady_clock::now() >= deadline;
    using Kind = WorkExitOutcome::Kind;
    if (outcome.kind == Kind::AllClear) return {};
    if (outcome.kind == Kind::DatabaseMismatch) {
      return work_window_failure(WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE);
    }
    if (reason == ExitReason::UpdateInstall) {
      // For an update a blocked window is final: it is brought forward so the user can see what
      // holds the update up, and there is no question to override it.
      if (outcome.kind == Kind::BlockingWindow) {
        if (auto window = app.get_window(outcome.window)) {
          (void)window->show();
          (void)window->set_focus();
        }
        return work_window_failure(DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN, outcome.window);
      }
      if (expired) {
        return work_window_failure(WORK_WINDOW_DATABASE_FORMAT_UNAVAILABLE, "no verdict in time");
      }
    } else if (all_replied || expired) {
      // A full exit asks once, when all windows have answered or time is up. With "main" Clear and
      // "work-chart" Blocked it asks at once; with "main" still Pending it waits out the limit, 5
      // s by default. `Proceed` is tested first, so no dialog appears then.
      if (unsaved == UnsavedExit::Proceed || confirm_unsaved_exit_dialog(app)) return {};
      return work_window_failure(DESKTOP_HOST_EXIT_CANCELLED);
    }
    std::this_thread::sleep_for(windows->timing.poll);
  }
}

bool confirm_unsaved_exit_dialog(framework::App& app) {
  framework::MessageBox box;
  box.title = std::string(kUnsavedExitTitle);
  box.message = std::string(kUnsavedExitText);
  box.buttons = framework::MessageBoxButtons::YesNo;
  box.icon = framework::MessageBoxIcon::Warning;
  // Enter keeps the user working; only a deliberate Yes ends the program.
  box.default_answer = framework::MessageBoxAnswer::No;
  // The parent is set only while "main" exists, so the question can still be put without it.
  if (app.get_window(config::kMainWindowLabel)) box.parent = std::string(config::kMainWindowLabel);
  return app.message_box(box) == framework::MessageBoxAnswer::Yes;
}

void release_work_windows(framework::App& app) {
  // A probe lock that fails or a missing state does not stop the event below; the windows are told
  // even when the slot was already empty.
  if (auto windows = work_windows_of(app)) empty_probe_slot(*windows, nullptr);
  send_release(app);
}

void release_work_exit_probe(framework::App& app, const std::string& request_id) {
  auto windows = work_windows_of(app);
  if (!windows) return;
  // The slot is emptied before the event goes out, so a window that asks for its context on
  // receiving it does not find this probe still held.
  if (empty_probe_slot(*windows, &request_id)) send_release(app);
}

}  // namespace qv::shell
