/*
 * Turns four web-client commands into calls on the managed `BlePairing`, which does the Bluetooth
 * work. Stop, status and capability pass straight through `with_pairing`. A start first gathers a
 * `BleStartServices`: callbacks for the caller check, the pairing lock, the bootstrap and the
 * hub's network. Gathering them only looks up managed state; the hub and the hotspot are touched
 * when `start_ble_nearby` runs the callbacks, so that method decides the order.
 */
#include "network/ble_nearby_commands.h"

#include "common/json.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "hub_wire/desktop_pairing_qr_client.h"
#include "network/store_hotspot_settings.h"

namespace qv::network {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

constexpr std::string_view kSessionAction = "status";

// The two outcomes stay exclusive: with credentials `not_ready` keeps its default, and without
// them the hotspot's status is copied into it so that the bridge can say why. The status texts
// become strings that outlive `answer`.
hub_bridge::StoreHotspotAnswer store_hotspot_answer(EnsureAnswer answer) {
  hub_bridge::StoreHotspotAnswer out;
  if (auto* wifi = std::get_if<StoreWifiCredentials>(&answer)) {
    out.credentials = hub_runtime::StoreWifi{std::move(wifi->ssid), std::move(wifi->passphrase)};
    return out;
  }
  const auto& status = std::get<HotspotStatus>(answer);
  out.not_ready = hub_bridge::StoreHotspotNotReady{status.diagnostic_code,
                                                   std::string(status.operational_state),
                                                   std::string(status.operator_message)};
  return out;
}

// A pairing window may be opened from the main window by a signed-in manager
// only: the same session gate as the store Wi-Fi's settings, answered with the
// pairing service's own refusals.
std::optional<ErrorPayload> authorize_pairing_caller(Call& call) {
  // The window is compared first, so a call from another window is refused without asking the
  // bridge for a session.
  if (call.window() != config::kMainWindowLabel) {
    return hub_wire::pairing_manager_refusal(hub_wire::ROLE_NOT_ALLOWED);
  }
  auto session = hub_bridge::call_desktop_bridge(call.app(), kSessionAction, json::object());
  // A failed session query counts as not signed in; the bridge's own error is dropped.
  if (!session) return hub_wire::pairing_manager_refusal(hub_wire::AUTH_REQUIRED);
  if (auto passes = check_hotspot_manager_session(*session); !passes) {
    return hub_wire::pairing_manager_refusal(passes.error());
  }
  return std::nullopt;
}

template <class Body>
CommandResult with_pairing(Call& call, Body body) {
  auto pairing = call.state<BlePairing>();
  if (!pairing) return std::unexpected(pairing.error());
  return body(**pairing);
}

}  // namespace

BleStartServices program_ble_start_services(framework::App& app,
                                            std::shared_ptr<StoreHotspot> hotspot) {
  BleStartServices services;
  services.lock_pairing_session = []() -> Result<std::shared_ptr<void>> {
    auto guard = hub_bridge::lock_pairing_session();
    if (!guard) return std::unexpected(guard.error());
    // The guard moves to the heap behind a `shared_ptr<void>`, which still runs the guard's
    // destructor, so the lock lasts as long as the caller keeps the pointer.
    return std::make_shared<hub_bridge::PairingSessionLock::Guard>(std::move(*guard));
  };
  auto runtime = app.state<hub_runtime::PairedKelnHubRuntime>();
  // The service's port moves only when the start-up options name one.
  auto moved = app.state<hub_wire::PairingServiceOptions>();
  const hub_wire::PairingServiceOptions options =
      moved ? *moved : hub_wire::PairingServiceOptions{};
  // A missing runtime is reported when the callback runs, not while the services are gathered, so
  // the caller check in `start_ble_nearby` still comes first.
  services.build_bootstrap = [runtime, hotspot, options]() -> Result<BleStartServices::Bootstrap> {
    if (!runtime) return fail("HUB_STATE_UNAVAILABLE");
    auto built = hub_bridge::build_ble_pairing_bootstrap(
        *runtime, true, [hotspot] { return store_hotspot_answer(hotspot->ensure_store_hotspot()); },
        options);
    if (!built) return std::unexpected(built.error());
    return BleStartServices::Bootstrap{std::move(built->compact), std::move(built->expires_at)};
  };
  services.resolve_network = [runtime]() -> Result<json> {
    if (!runtime) return fail("HUB_STATE_UNAVAILABLE");
    auto network = hub_runtime::resolve_hub_network(*runtime);
    if (!network) return std::unexpected(network.error());
    return common::to_sorted(hub_runtime::hub_network_json(*network));
  };
  return services;
}

CommandResult ble_nearby_start(Call& call) {
  auto hotspot = call.state<StoreHotspot>();
  if (!hotspot) return std::unexpected(hotspot.error());
  return with_pairing(call, [&](BlePairing& pairing) -> CommandResult {
    BleStartServices services = program_ble_start_services(call.app(), *hotspot);
    // Capturing `call` by reference holds only because `start_ble_nearby` runs the check before it
    // returns; the services must not be kept beyond this call.
    services.authorize_caller = [&call] { return authorize_pairing_caller(call); };
    return pairing.start_ble_nearby(services);
  });
}

CommandResult ble_nearby_stop(Call& call) {
  return with_pairing(
      call, [](BlePairing& pairing) -> CommandResult { return pairing.stop_ble_nearby(); });
}

CommandResult ble_nearby_status(Call& call) {
  return with_pairing(call, [](BlePairing& pairing) -> CommandResult {
    return pairing.ble_nearby_status_snapshot();
  });
}

CommandResult ble_nearby_capability(Call& call) {
  return with_pairing(call, [](BlePairing& pairing) -> CommandResult {
    return pairing.ble_nearby_capability_snapshot();
  });
}

}  // namespace qv::network
