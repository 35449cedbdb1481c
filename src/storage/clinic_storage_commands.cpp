// The storage commands and their frame.
#include "storage/clinic_storage_commands.h"

#include <array>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "framework/command.h"
#include "framework/dialogs.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_work_windows.h"
#include "storage/clinic_storage_bootstrap.h"
#include "storage/clinic_storage_migration.h"
#include "storage/clinic_storage_windows.h"

namespace qv::storage {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

// any_storage_work_window_open looks these labels up one by one. The count is part of the type, so
// a new label needs the number raised with it; a count higher than the list would add an empty
// label to the lookups.
constexpr std::array<std::string_view, 7> kWorkWindowLabels = {
    "work-chart",    "work-sales",     "work-records",     "work-benefits",
    "work-programs", "work-customers", "work-appointments"};

std::unexpected<json> reject(std::string_view code) {
  return std::unexpected(storage_error_payload(std::string(code)));
}

// An error that already carries a payload is passed on as it is, which lets another component's
// error value reach the caller unchanged. Otherwise the payload is built from the code alone and
// the error's detail is dropped.
std::unexpected<json> reject(const Error& error) {
  if (error.payload) return std::unexpected(*error.payload);
  return std::unexpected(storage_error_payload(error.code));
}

// What a manager's command on a destination folder starts from, in the order
// its refusals come: the argument, the manager gate, the storage state.
struct DestinationCall {
  std::filesystem::path destination;
  ManagerIdentity manager;
  std::shared_ptr<ActiveStorage> storage;
};

// The argument's and the state's errors are already JSON and are returned directly, while the
// gate's Error has to go through reject. The returned shared pointer keeps the storage state alive
// for a task that takes the result over.
std::expected<DestinationCall, json> start_destination_call(Call& call) {
  auto destination = call.text("destination");
  if (!destination) return std::unexpected(destination.error());
  auto manager = require_storage_manager(call.app(), call.window());
  if (!manager) return reject(manager.error());
  auto storage = call.state<ActiveStorage>();
  if (!storage) return std::unexpected(storage.error());
  return DestinationCall{std::filesystem::path(*destination), std::move(*manager),
                         std::move(*storage)};
}

}  // namespace

ErrorPayload storage_error_payload(std::string code) {
  return json{{"code", std::move(code)}, {"originalsPreserved", true}};
}

ErrorPayload storage_manager_required_error() {
  return storage_error_payload(std::string(STORAGE_MANAGER_REQUIRED));
}

// Each failed test gives the same code, so the caller cannot tell which one refused. For example,
// an authenticated, active session whose active "director" has staffId "s1" but storeId "" is
// refused because of the empty store id.
Result<ManagerIdentity> manager_from_session(const json& session) {
  auto refused = [] { return fail(std::string(STORAGE_MANAGER_REQUIRED)); };
  if (!session.is_object()) return refused();
  auto authenticated = session.find("authenticated");
  // The type test has to come before get<bool>(), which throws on a value that is not a boolean.
  if (authenticated == session.end() || !authenticated->is_boolean() ||
      !authenticated->get<bool>() || !common::text_member_is(session, "state", "active")) {
    return refused();
  }
  auto actor = session.find("actor");
  if (actor == session.end() || !actor->is_object() ||
      !common::text_member_is(*actor, "employmentState", "active") ||
      !(common::text_member_is(*actor, "role", "hq") ||
        common::text_member_is(*actor, "role", "director"))) {
    return refused();
  }
  auto staff = actor->find("staffId");
  auto store = actor->find("storeId");
  // The tests run left to right: each iterator is compared with end() before it is dereferenced,
  // and the type is known to be string before get_ref, which would throw on another type.
  if (staff == actor->end() || !staff->is_string() ||
      staff->get_ref<const std::string&>().empty() || store == actor->end() ||
      !store->is_string() || store->get_ref<const std::string&>().empty()) {
    return refused();
  }
  return ManagerIdentity{staff->get<std::string>(), store->get<std::string>()};
}

bool storage_reader_window(std::string_view label) {
  // "work-chart" passes and "work" does not. The bare prefix "work-" has five characters and
  // passes too.
  return label == "main" || (label.size() > 4 && label.starts_with("work-"));
}

Result<ManagerIdentity> require_storage_manager(framework::App& app, std::string_view window) {
  // Window and channel are tested before the session call, so a call from the wrong place is
  // refused without waiting for the hub.
  if (window != config::kMainWindowLabel ||
      app.config().identifier == config::kHeadquartersApplicationIdentifier) {
    return fail_with_payload(storage_error_payload(std::string(STORAGE_MAIN_REQUIRED)));
  }
  auto session =
      hub_bridge::call_desktop_bridge(app, kAppSessionStatusAction, json{{"appId", nullptr}});
  // A failed hub call keeps its own error here; only a session that was received and did not
  // qualify becomes STORAGE_MANAGER_REQUIRED.
  if (!session) return std::unexpected(session.error());
  auto manager = manager_from_session(*session);
  if (!manager) return fail_with_payload(storage_manager_required_error());
  return manager;
}

Result<std::string> read_file_range(int fd, std::uint64_t size, std::uint64_t offset,
                                    std::uint64_t length, std::string_view error_code) {
  auto refused = [&] { return fail(std::string(error_code)); };
  // The offset is tested first so that size - offset cannot wrap below zero, and offset + length
  // is never formed, so it cannot overflow. With size 100 and offset 90, a length of 20 is refused
  // because 20 > 10, while 10 is accepted.
  if (offset > size || length > size - offset) return refused();
  // An empty range is answered before the seek, so the file is not touched; offset equal to size
  // is valid here.
  if (length == 0) return std::string();
  platform::FileIo& io = storage_file_io();
  if (!io.set_position(fd, offset)) return refused();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  // One read may deliver fewer bytes than asked for, so the loop continues behind what is already
  // filled. A read of 0 bytes means the file ended early and must refuse, or the loop would never
  // finish.
  while (filled < bytes.size()) {
    auto got = io.read(fd, std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!got || *got == 0) return refused();
    filled += *got;
  }
  return bytes;
}

bool any_storage_work_window_open(framework::App& app) {
  for (auto label : kWorkWindowLabels) {
    if (app.get_window(label)) return true;
  }
  return false;
}

CommandResult desktop_storage_status(Call& call) {
  auto fresh = call.optional_boolean("fresh");
  if (!fresh) return std::unexpected(fresh.error());
  if (!storage_reader_window(call.window())) return reject(STORAGE_MAIN_REQUIRED);
  auto storage = call.app().state<ActiveStorage>();
  if (!storage) return storage_status_unavailable();
  const bool forced = fresh->value_or(false);
  // The task holds its own shared pointer to the state. The outer result tells only whether the
  // task delivered one; the status itself lies inside it.
  auto status = call.blocking([storage, forced] { return storage_status(*storage, forced); });
  if (!status) return reject(STORAGE_BUSY);
  return std::move(*status);
}

CommandResult desktop_storage_approve_probe(Call& call) {
  auto started = start_destination_call(call);
  if (!started) return std::unexpected(started.error());
  auto approved = call.blocking([started = std::move(*started)] {
    return approve_volume_probe(*started.storage, started.destination);
  });
  // Two layers are unpacked: first a task that ended without a result, then the error that
  // approve_volume_probe itself returned.
  if (!approved) return reject(STORAGE_PROBE_UNAVAILABLE);
  if (!*approved) return reject(approved->error());
  return json{{"readOnly", true}, {"settingsChanged", false}};
}

CommandResult desktop_storage_restart(Call& call) {
  auto storage = call.app().state<ActiveStorage>();
  // The null test must stay first, because restart_required is read through the pointer. All the
  // refusals share one code.
  if (!storage || call.window() != config::kMainWindowLabel || !storage->restart_required.load() ||
      any_storage_work_window_open(call.app())) {
    return reject(STORAGE_RESTART_NOT_ALLOWED);
  }
  call.app().restart();
  return json{{"restartRequired", true}};
}

CommandResult desktop_storage_prepare(Call& call) {
  auto started = start_destination_call(call);
  if (!started) return std::unexpected(started.error());
  auto windows = call.state<shell::DesktopWorkWindows>();
  if (!windows) return std::unexpected(windows.error());
  // The guard is a local, so it stays held across the blocking task and until the command returns.
  auto guard = shell::acquire_storage_busy_guard(call.app(), *windows, call.window());
  if (!guard) return reject(guard.error());
  auto reply = call.blocking([started = std::move(*started)] {
    return prepare_storage_migration(*started.storage, started.destination, started.manager.staffId,
                                     started.manager.storeId);
  });
  if (!reply) return reject(STORAGE_BUSY);
  if (!*reply) return reject(reply->error());
  return std::move(**reply);
}

// The order matters: the steps that can refuse come before app.exit, and scheduling is the last of
// them. Once the exit probe has succeeded, each later refusal must call release_work_windows
// before it returns.
CommandResult desktop_storage_schedule(Call& call) {
  auto plan_id = call.text("planId");
  if (!plan_id) return std::unexpected(plan_id.error());
  auto confirmed = call.boolean("confirmed");
  if (!confirmed) return std::unexpected(confirmed.error());
  framework::App& app = call.app();
  auto manager = require_storage_manager(app, call.window());
  if (!manager) return reject(manager.error());
  if (!*confirmed) return reject(STORAGE_CONFIRM_REQUIRED);
  auto storage = call.state<ActiveStorage>();
  if (!storage) return std::unexpected(storage.error());
  if (shell::any_work_window_open(app)) return reject(shell::WORK_WINDOWS_STORAGE_BUSY);
  if (auto addons = app.state<shell::DesktopAddonsRuntime>();
      addons && shell::any_addon_running(*addons)) {
    return reject(shell::WORK_WINDOWS_STORAGE_BUSY);
  }
  if (auto probed = shell::probe_work_windows_for_exit(app, "exit_" + *plan_id,
                                                       shell::ExitReason::FullExit, 0);
      !probed) {
    return reject(probed.error());
  }
  // The session may have changed while the work windows were being probed, so the gate is asked
  // again before anything is stopped or scheduled.
  auto again = require_storage_manager(app, call.window());
  if (!again) {
    shell::release_work_windows(app);
    return reject(again.error());
  }
  // Both the staff id and the store id must match the first answer; another manager signing in
  // meanwhile ends the attempt.
  if (*again != *manager) {
    shell::release_work_windows(app);
    return reject(STORAGE_PLAN_EXPIRED);
  }
  // The store services are stopped before the plan is scheduled, and a failed stop prevents the
  // scheduling. Without a registered runtime the step is skipped.
  if (auto services = app.state<shell::DesktopAuthorityServicesRuntime>(); services) {
    if (auto stopped = shell::stop_store_services(*services); !stopped) {
      shell::release_work_windows(app);
      return reject(stopped.error());
    }
  }
  if (auto scheduled =
          schedule_storage_migration(**storage, *plan_id, manager->staffId, manager->storeId);
      !scheduled) {
    shell::release_work_windows(app);
    return reject(scheduled.error());
  }
  // The end begins before the hub is stopped, so a hub command still under way
  // cannot launch it again on the data the move is about to take.
  app.exit(0);
  if (auto runtime = app.state<hub_runtime::PairedKelnHubRuntime>(); runtime) {
    hub_runtime::stop_hub(*runtime);
  }
  return json{{"originalsPreserved", true}, {"restartRequired", true}, {"state", "scheduled"}};
}

CommandResult desktop_storage_finish_cleanup(Call& call) {
  auto confirmed = call.boolean("confirmed");
  if (!confirmed) return std::unexpected(confirmed.error());
  auto manager = require_storage_manager(call.app(), call.window());
  if (!manager) return reject(manager.error());
  // Confirmation is tested after the gate, so a caller who is no manager gets the gate's error
  // even with confirmed false.
  if (!*confirmed) return reject(STORAGE_CONFIRM_REQUIRED);
  auto windows = call.state<shell::DesktopWorkWindows>();
  if (!windows) return std::unexpected(windows.error());
  auto guard = shell::acquire_storage_busy_guard(call.app(), *windows, call.window());
  if (!guard) return reject(guard.error());
  auto storage = call.state<ActiveStorage>();
  if (!storage) return std::unexpected(storage.error());
  auto receipt =
      call.blocking([storage = std::move(*storage)] { return finish_migration_cleanup(*storage); });
  if (!receipt) return reject(STORAGE_BUSY);
  if (!*receipt) return reject(receipt->error());
  return std::move(**receipt);
}

Result<std::optional<std::string>> pick_storage_folder(framework::App& app,
                                                       std::string_view owner) {
  framework::FolderPicker picker;
  picker.title = std::string(kStorageFolderPickerTitle);
  picker.parent = std::string(owner);
  auto chosen = app.pick_folder(picker);
  if (!chosen) return fail(std::string(STORAGE_PICKER_UNAVAILABLE), chosen.error().detail);
  // Cancelling is a success with an empty optional, distinct from a picker that failed.
  if (!*chosen) return std::optional<std::string>();
  std::string path = (*chosen)->string();
  // The path goes into a JSON reply, and the JSON library throws by default when it serializes
  // text that is not valid UTF-8.
  if (!common::is_valid_utf8(path)) return fail(std::string(STORAGE_PATH_INVALID));
  return std::optional<std::string>(std::move(path));
}

CommandResult desktop_storage_choose_folder(Call& call) {
  framework::App& app = call.app();
  if (auto manager = require_storage_manager(app, call.window()); !manager) {
    return reject(manager.error());
  }
  if (!app.get_window(call.window())) return reject(STORAGE_PICKER_UNAVAILABLE);
  // The dialog lives on a thread of its own, which the blocking task starts
  // and waits for; the host shows it owned by the calling window.
  auto picked = call.blocking([&app, owner = call.window()] {
    // The answer starts as a failure and is overwritten by the picker thread. That thread captures
    // by reference, so the locals must outlive it.
    Result<std::optional<std::string>> answer = fail(std::string(STORAGE_PICKER_UNAVAILABLE));
    std::thread picker([&] {
      // An exception leaving a std::thread's function would terminate the process, so it is turned
      // into an error here.
      try {
        answer = pick_storage_folder(app, owner);
      } catch (...) {
        answer = fail(std::string(STORAGE_PICKER_UNAVAILABLE));
      }
    });
    // Joining before the return keeps the captured references valid and ensures the answer is
    // completely written before it is read.
    picker.join();
    return answer;
  });
  if (!picked) return reject(STORAGE_PICKER_UNAVAILABLE);
  if (!*picked) return reject(picked->error());
  // The manager may have signed out while the dialog was open.
  if (auto manager = require_storage_manager(app, call.window()); !manager) {
    return reject(manager.error());
  }
  // Three layers are unpacked: the task's result, the picker's result and the optional path. A
  // cancelled dialog gives {"path": null}.
  return json{{"path", **picked ? json(***picked) : json(nullptr)}};
}

}  // namespace qv::storage
