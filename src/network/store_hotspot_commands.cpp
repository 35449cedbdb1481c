/*
 * Connects the web client's store hotspot commands to the managed `StoreHotspot` and to the hub.
 * The settings commands share one path: check the window, fetch the hotspot, run the body on the
 * blocking pool with a fresh set of services, then turn the nested result into a value or a
 * rejection. Prepare takes the same steps but reports a lost task as a failure status, and
 * capability probes directly on the calling thread. The services are callbacks around the
 * application, so the settings code reaches the hub and the pairing lock through them.
 */
#include "network/store_hotspot_commands.h"

#include "config/app_config.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "hub_runtime/paired_keln_hub_runtime.h"

namespace qv::network {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

constexpr std::string_view kSessionAction = "status";
constexpr std::string_view PREPARE_THREAD_FAILED = "PREPARE_THREAD_FAILED";
constexpr std::string_view kPrepareThreadFailedMessage =
    "매장 전용망 준비 작업을 완료하지 못했습니다.";

// The status as `hotspot_status_json` writes it: its members in their fixed
// order. A status that cannot be written rejects with the writer's text.
CommandResult status_answer(const HotspotStatus& status) {
  try {
    return framework::json_text_value(hotspot_status_json(status));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json(e.what()));
  }
}

// Work windows never reach the store Wi-Fi's settings or its preparation.
bool main_window(const Call& call) { return call.window() == config::kMainWindowLabel; }

// Prepare rejects with this settings error too, although its other failures may come back as a
// status.
CommandResult wrong_window() {
  return std::unexpected(
      hotspot_settings_error_payload(HotspotSettingsError{ROLE_NOT_ALLOWED, false, false}));
}

// `lost` is the rejection used when the pool task itself gives no result. The body's own error
// payload passes through unchanged.
template <class Body>
CommandResult settings_command(Call& call, const HotspotSettingsError& lost, Body body) {
  if (!main_window(call)) return wrong_window();
  auto hotspot = call.state<StoreHotspot>();
  if (!hotspot) return std::unexpected(hotspot.error());
  auto outcome = call.blocking([&call, hotspot = *hotspot, &body] {
    return body(*hotspot, program_hotspot_settings_services(call.app()));
  });
  // Two layers are unwrapped here: the outer one says whether the task ran to its end, the inner
  // one whether the body succeeded.
  if (!outcome) return std::unexpected(hotspot_settings_error_payload(lost));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return std::move(**outcome);
}

}  // namespace

// The callbacks keep `app` by reference, so the services must not outlive the application.
HotspotSettingsServices program_hotspot_settings_services(framework::App& app) {
  HotspotSettingsServices services;
  services.session_status = [&app]() -> Result<json> {
    return hub_bridge::call_desktop_bridge(app, kSessionAction, json::object());
  };
  services.apply_store_wifi_to_hub = [&app](bool relaunch, const StoreWifiCredentials& wifi) {
    // A missing hub runtime and a failed update both come back as false; the error's details are
    // dropped.
    auto runtime = app.state<hub_runtime::PairedKelnHubRuntime>();
    if (!runtime) return false;
    return hub_runtime::apply_store_wifi_to_hub(*runtime, relaunch, {wifi.ssid, wifi.passphrase})
        .has_value();
  };
  services.lock_pairing_session = []() -> Result<std::shared_ptr<void>> {
    auto guard = hub_bridge::lock_pairing_session();
    if (!guard) return std::unexpected(guard.error());
    // The guard moves into a `shared_ptr<void>`, which still runs the guard's own destructor, so
    // the lock lasts until the last copy of the pointer is gone.
    return std::make_shared<hub_bridge::PairingSessionLock::Guard>(std::move(*guard));
  };
  return services;
}

CommandResult store_hotspot_capability(Call& call) {
  auto hotspot = call.state<StoreHotspot>();
  if (!hotspot) return std::unexpected(hotspot.error());
  return status_answer((*hotspot)->probe_store_hotspot());
}

CommandResult store_hotspot_prepare(Call& call) {
  if (!main_window(call)) return wrong_window();
  auto hotspot = call.state<StoreHotspot>();
  if (!hotspot) return std::unexpected(hotspot.error());
  auto outcome = call.blocking([&call, hotspot = *hotspot] {
    return prepare_hotspot_command(*hotspot, program_hotspot_settings_services(call.app()));
  });
  if (!outcome) {
    // A lost task still resolves with a status, so the client gets its code and message in the
    // usual shape.
    return status_answer(
        hotspot_failure_status(std::string(PREPARE_THREAD_FAILED), kPrepareThreadFailedMessage));
  }
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return status_answer(**outcome);
}

CommandResult store_hotspot_read_settings(Call& call) {
  // A lost read changes nothing, so it is reported as a plain read failure.
  return settings_command(call, HotspotSettingsError{HOTSPOT_SETTINGS_READ_FAILED, false, false},
                          [](StoreHotspot& hotspot, const HotspotSettingsServices& services) {
                            return read_hotspot_settings_command(hotspot, services);
                          });
}

CommandResult store_hotspot_update_settings(Call& call) {
  // The three texts live in this frame because the body below captures them by reference.
  auto ssid = call.text("ssid");
  if (!ssid) return std::unexpected(ssid.error());
  auto passphrase = call.text("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  auto revision = call.text("expectedRevision");
  if (!revision) return std::unexpected(revision.error());
  // A lost update may already have changed the access point, so it is reported as an unknown
  // outcome and not as a failure.
  return settings_command(call, HotspotSettingsError{HOTSPOT_SETTINGS_OUTCOME_UNKNOWN, false, true},
                          [&](StoreHotspot& hotspot, const HotspotSettingsServices& services) {
                            return update_hotspot_settings_command(hotspot, services, *ssid,
                                                                   *passphrase, *revision);
                          });
}

}  // namespace qv::network
