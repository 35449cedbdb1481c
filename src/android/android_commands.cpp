/*
 * Carries each installer command from its call to an operation and its result back. Device and
 * portal commands read their arguments first, then hand a closure to run_blocking_operation, which
 * defers it and passes the outcome through answer. USB closures work on an AndroidUsbSystem put
 * together for that one call, while portal closures need just the application and an action name.
 * The Wi-Fi settings command is the exception: it calls its operation directly and answers at
 * once.
 */
#include "android/android_commands.h"

#include "android/lan_portal.h"
#include "android/usb_install.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/simulated_machine.h"

namespace qv::android {
using framework::Call;
using framework::CommandResult;
using nlohmann::json;

namespace {

// Sends `action` with an empty payload through the application's bridge.
// Blocking.
hub_wire::BridgeResult send_to_hub(framework::App& app, std::string_view action) {
  // Registered during setup; its absence is a programming error that ends the task.
  auto runtime = app.state<hub_wire::HubRuntimeAccess>();
  if (!runtime) throw std::logic_error("hub runtime access is not registered");
  return hub_bridge::dispatch_bridge_action(*runtime, action, json::object());
}

// The closure in hub_status keeps a reference to `app`, so the application must outlive the
// returned system. When the resource folder is unknown the field stays empty, and
// locate_android_resources turns that into ANDROID_USB_RESOURCE_UNAVAILABLE.
AndroidUsbSystem usb_system(framework::App& app) {
  AndroidUsbSystem system;
  if (auto folder = app.resource_dir()) system.resource_folder = std::move(*folder);
  system.runner.environment = platform::simulated_machine_environment();
  system.hub_status = [&app] { return send_to_hub(app, "status"); };
  return system;
}

// An error that carries a payload answers with it unchanged; one without is reduced to an object
// holding its code alone.
CommandResult answer(Result<json> outcome) {
  if (outcome) return std::move(*outcome);
  const Error& error = outcome.error();
  return std::unexpected(error.payload ? *error.payload : json{{"code", error.code}});
}

// Runs `operation` as one blocking step; one that ends by an exception
// answers `failure`.
template <class Operation>
CommandResult run_blocking_operation(Call& call, Operation operation, json failure) {
  // The step runs after this function has returned, so it owns both the operation and the failure
  // payload. An error the operation returns passes through as it is; `failure` stands in only for
  // a thrown exception, such as the logic_error of send_to_hub.
  auto step = [operation = std::move(operation), failure = std::move(failure)]() -> Result<json> {
    try {
      return operation();
    } catch (...) {
      return fail_with_payload(failure);
    }
  };
  return call.defer(std::move(step),
                    [](const Call&, Result<json> outcome) { return answer(std::move(outcome)); });
}

// The system is assembled while the closure is being built, before the step is deferred, so the
// step itself uses `app` only through hub_status.
CommandResult run_usb(Call& call, std::function<Result<json>(const AndroidUsbSystem&)> operation) {
  return run_blocking_operation(
      call,
      [system = usb_system(call.app()), operation = std::move(operation)] {
        return operation(system);
      },
      hub_wire::command_error_payload(ANDROID_USB_TASK_FAILED,
                                      "Android 설치 보조 작업이 중단되었습니다."));
}

CommandResult relay_portal(Call& call, std::string_view action) {
  return run_blocking_operation(
      call,
      [&app = call.app(), action] {
        // `action` is a view held until the step runs, so callers must pass text that lives that
        // long; the portal constants do.
        return android_install_portal_task([&] { return send_to_hub(app, action); });
      },
      portal_error_payload(ANDROID_INSTALL_PORTAL_TASK_FAILED));
}

}  // namespace

CommandResult android_usb_list_devices(Call& call) { return run_usb(call, list_android_devices); }

CommandResult android_usb_inspect_device(Call& call) {
  auto serial = call.text("serial");
  if (!serial) return std::unexpected(serial.error());
  // The serial moves into the closure because this function's locals are gone by the time the step
  // runs.
  return run_usb(call, [serial = std::move(*serial)](const AndroidUsbSystem& system) {
    return inspect_android_device(system, serial);
  });
}

CommandResult android_usb_install_status(Call& call) {
  return run_usb(call, android_install_status);
}

CommandResult android_usb_install_update(Call& call) {
  auto serial = call.text("serial");
  if (!serial) return std::unexpected(serial.error());
  auto package_id = call.text("confirmedPackageId");
  if (!package_id) return std::unexpected(package_id.error());
  auto version_code = call.u64("confirmedVersionCode");
  if (!version_code) return std::unexpected(version_code.error());
  return run_usb(call, [serial = std::move(*serial), package_id = std::move(*package_id),
                        version_code = *version_code](const AndroidUsbSystem& system) {
    return install_android_update(system, serial, package_id, version_code);
  });
}

CommandResult android_lan_install_portal_open(Call& call) {
  return relay_portal(call, kPortalOpenAction);
}

CommandResult android_lan_install_portal_close(Call& call) {
  return relay_portal(call, kPortalCloseAction);
}

CommandResult android_lan_install_portal_status(Call& call) {
  return relay_portal(call, kPortalStatusAction);
}

CommandResult android_install_open_pc_wifi_settings(Call&) {
  WifiSettingsSystem system;
  // Without a simulated machine the folder stays absent, and open_wifi_settings then answers
  // PC_WIFI_SETTINGS_UNAVAILABLE without starting anything.
  if (auto machine = platform::current_simulated_machine()) {
    system.windows_folder = machine->windows_folder();
  }
  system.environment = platform::simulated_machine_environment();
  return answer(open_wifi_settings(system));
}

}  // namespace qv::android
