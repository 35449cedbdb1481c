// Desktop add-ons: other applications of the suite that run beside the
// program and must be asked to close before it exits. Also the process
// registry both companion kinds share (add-ons here, store services in
// `desktop_authority_services`), their error payload, and the bodies of the
// synchronous commands `desktop_addon_status`, `desktop_addon_launch` and
// `desktop_suite_activity`.
//
// This edition starts no add-on: `desktop_addon_launch` refuses every app id,
// so the registry stays empty, but every operation works on a filled one.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"
#include "platform/process.h"

namespace qv::framework {
class App;
}  // namespace qv::framework

namespace qv::shell {

inline constexpr std::string_view DESKTOP_ADDON_STATE_FAILED = "DESKTOP_ADDON_STATE_FAILED";
inline constexpr std::string_view DESKTOP_ADDON_CLOSE_REQUEST_FAILED =
    "DESKTOP_ADDON_CLOSE_REQUEST_FAILED";
inline constexpr std::string_view DESKTOP_ADDON_STDIN_WRITE_FAILED =
    "DESKTOP_ADDON_STDIN_WRITE_FAILED";
inline constexpr std::string_view DESKTOP_ADDON_UNSUPPORTED_APP = "DESKTOP_ADDON_UNSUPPORTED_APP";

// {code, managedByDesktopApp: true, message: code, realCustomerDataAllowed:
// false, syntheticDataOnly: true}: every error of the add-on and store-service
// registries.
ErrorPayload managed_error_payload(std::string_view code);

// An error carrying `managed_error_payload(code)`.
std::unexpected<Error> managed_failure(std::string_view code, std::string detail = {});

// Both registries: the running companions by id (ordered by id, which is the
// order every loop over them follows) and one flag. A holder that fails while
// holding the lock fails it for good; it then answers the registry's state code.
template <class Record>
struct ProcessRegistry {
  explicit ProcessRegistry(std::string state_code) : processes(std::move(state_code)) {}
  common::StateLock<std::map<std::string, Record>> processes;
  std::atomic<bool> flag{false};
};

// An add-on: its child process, whose standard input is a pipe.
struct AddonProcess {
  std::unique_ptr<platform::ChildProcess> child;
};

// Managed state: the running add-ons. The flag is not used.
struct DesktopAddonsRuntime {
  ProcessRegistry<AddonProcess> registry{std::string(DESKTOP_ADDON_STATE_FAILED)};
};

// Whether an add-on still runs, after dropping those that ended (or whose
// status cannot be read). A failed registry counts as none. Never fails.
bool any_addon_running(DesktopAddonsRuntime& addons);

// Writes {"action":"request-close","protocol":1} and a line feed to every
// running add-on, in id order; the first failed write ends the loop. The
// number of add-ons left in the registry, or a managed error. Whether and when
// they close is theirs.
Result<std::size_t> request_addons_close(DesktopAddonsRuntime& addons);

// The close line the add-ons receive (compact, keys sorted, line feed).
std::string addon_close_line();

// Body of `desktop_addon_status`: refuses any app id (even an empty one);
// without one, the hub's "app-session-status" answer with `nativeAvailable`
// true, `desktopSuiteAvailable` false and `processRunning` false set on it.
// Also the hub session query of the work windows and the storage gate, which
// read only the hub's own members. Blocks on the hub on the calling thread.
Result<nlohmann::json> query_addon_status(framework::App& app,
                                          const std::optional<std::string>& app_id);

// Body of `desktop_suite_activity`: "suite-activity" with the session length
// (default 8.0 hours) and the idle-lock minutes (default null), passed on as
// numbers without range checks. Blocks on the hub on the calling thread.
Result<nlohmann::json> report_suite_activity(framework::App& app,
                                             std::optional<double> idle_lock_minutes,
                                             std::optional<double> central_session_hours);

}  // namespace qv::shell
