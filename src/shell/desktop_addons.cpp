/*
 * Keeps track of add-on child processes and relays add-on and session calls to the hub. The
 * functions that look at the shared process map lock it and prune it first, so ended children are
 * discovered on demand, not by a watcher. The hub calls do not touch that map; they go through
 * `dispatch`, which looks up the runtime on each call.
 */
#include "shell/desktop_addons.h"

#include "common/json.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "journal/storage_edits.h"

namespace qv::shell {
namespace {

using nlohmann::json;

constexpr double kDefaultCentralSessionHours = 8.0;

// Drops the add-ons that ended and those whose status cannot be read.
void prune_addons(std::map<std::string, AddonProcess>& processes) {
  for (auto it = processes.begin(); it != processes.end();) {
    // An empty optional inside a successful result means the child still runs. An entry without a
    // child is given a made-up failure so that the test below removes it too, which lets callers
    // use `child` without a null check afterwards.
    auto status = it->second.child ? it->second.child->try_wait()
                                   : Result<std::optional<platform::ExitStatus>>(
                                         fail(platform::kProcessStatusFailed, "no child"));
    if (!status || status->has_value()) {
      // `erase` invalidates the iterator it is given, so the loop continues from the one it
      // returns.
      it = processes.erase(it);
    } else {
      ++it;
    }
  }
}

// The hub runtime the bridge runs on, or the bridge's unavailable error when
// none is registered (no hub can be reached then).
hub_wire::BridgeResult dispatch(framework::App& app, std::string_view action, json payload) {
  auto runtime = app.state<hub_wire::HubRuntimeAccess>();
  if (!runtime) {
    return fail_with_payload(hub_wire::bridge_error_payload(hub_wire::DESKTOP_BRIDGE_UNAVAILABLE),
                             "hub runtime access is not registered");
  }
  return hub_bridge::dispatch_bridge_action(*runtime, action, std::move(payload));
}

}  // namespace

// The code doubles as the message; the specific cause goes separately, as the detail in
// `managed_failure`.
ErrorPayload managed_error_payload(std::string_view code) {
  return json{{"code", code},
              {"message", code},
              {"managedByDesktopApp", true},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false}};
}

std::unexpected<Error> managed_failure(std::string_view code, std::string detail) {
  return fail_with_payload(managed_error_payload(code), std::move(detail));
}

std::string addon_close_line() {
  const json line{{"action", "request-close"}, {"protocol", 1}};
  // `dump()` without an indent stays on one line, so the newline marks the end of the message:
  // {"action":"request-close","protocol":1}.
  return line.dump() + "\n";
}

bool any_addon_running(DesktopAddonsRuntime& addons) {
  auto guard = addons.registry.processes.lock();
  // A failed registry counts as no add-on; its error is dropped.
  if (!guard) return false;
  prune_addons(**guard);
  return !(*guard)->empty();
}

// Asks, but does not wait for any add-on to end. The count returned is of add-ons that were sent
// the line, zero when none runs; they stay in the map until a later prune finds them ended.
Result<std::size_t> request_addons_close(DesktopAddonsRuntime& addons) {
  auto guard = addons.registry.processes.lock();
  if (!guard) return managed_failure(DESKTOP_ADDON_STATE_FAILED, guard.error().detail);
  auto& processes = **guard;
  prune_addons(processes);
  std::string line;
  try {
    line = addon_close_line();
  } catch (const json::exception& e) {
    return managed_failure(DESKTOP_ADDON_CLOSE_REQUEST_FAILED, e.what());
  }
  for (auto& [id, addon] : processes) {
    // Pruning under this same lock has removed entries without a child, so the pointer can be used
    // directly. The first failed write stops the loop: add-ons earlier in key order have already
    // received the request, later ones have not.
    if (auto written = addon.child->write_stdin(line); !written) {
      return managed_failure(DESKTOP_ADDON_STDIN_WRITE_FAILED, id + ": " + written.error().detail);
    }
  }
  return processes.size();
}

Result<json> query_addon_status(framework::App& app, const std::optional<std::string>& app_id) {
  // Any given id is refused, even an empty one; only the general status, sent as a null "appId",
  // is supported.
  if (app_id) return managed_failure(DESKTOP_ADDON_UNSUPPORTED_APP);
  auto answer = dispatch(app, journal::kAppSessionStatusAction, json{{"appId", nullptr}});
  if (!answer) return answer;
  // These three members are set here over whatever the hub sent under the same names. An answer
  // that is not an object is returned unchanged.
  if (answer->is_object()) {
    (*answer)["nativeAvailable"] = true;
    (*answer)["desktopSuiteAvailable"] = false;
    (*answer)["processRunning"] = false;
  }
  return answer;
}

Result<json> report_suite_activity(framework::App& app, std::optional<double> idle_lock_minutes,
                                   std::optional<double> central_session_hours) {
  // An absent session length becomes 8.0 hours, while an absent idle limit is sent as an explicit
  // null. A given 0 is passed on as 0 in both cases, since only absence is replaced.
  json payload{{"centralSessionHours", central_session_hours.value_or(kDefaultCentralSessionHours)},
               {"idleLockMinutes", idle_lock_minutes ? json(*idle_lock_minutes) : json(nullptr)}};
  return dispatch(app, journal::kSuiteActivityAction, std::move(payload));
}

}  // namespace qv::shell
