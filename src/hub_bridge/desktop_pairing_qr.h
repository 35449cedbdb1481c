// The pairing QR snapshot and the Bluetooth LE pairing bootstrap: what the
// desktop pairing commands run on top of the hub's pairing service (its
// client is hub_wire/desktop_pairing_qr_client.h) and of the hub runtime,
// which they ask to launch or relaunch the hub until the service names the
// preferred endpoint. Every failure is a pairing error object carried by the
// returned `Error`; nothing is thrown. All calls block.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_wire/desktop_pairing_qr_client.h"

namespace qv::hub_bridge {

inline constexpr std::string_view CONNECTION_SESSION_BUSY = "CONNECTION_SESSION_BUSY";
inline constexpr std::string_view PAIRING_HUB_ENDPOINT_MISMATCH = "PAIRING_HUB_ENDPOINT_MISMATCH";
inline constexpr std::string_view STORE_WIFI_NOT_READY = "STORE_WIFI_NOT_READY";
inline constexpr std::string_view PAIRING_BOOTSTRAP_TOO_LARGE = "PAIRING_BOOTSTRAP_TOO_LARGE";
inline constexpr std::size_t kBleBootstrapMaxBytes = 512;

// The process-wide pairing-session lock: one QR snapshot, Bluetooth LE start
// or store hotspot settings read or update at a time. Only ever tried.
using PairingSessionLock = common::StateLock<>;
PairingSessionLock& pairing_session_lock();

// The guard, or CONNECTION_SESSION_BUSY when another holder has the lock or a
// holder failed while holding it. Never waits.
Result<PairingSessionLock::Guard> lock_pairing_session(
    PairingSessionLock& lock = pairing_session_lock());

// The body of `desktop_pairing_qr_snapshot`: makes sure the hub runs, fetches
// the QR and insists that it names the preferred endpoint, relaunching the
// hub at most twice. Holds the pairing-session lock throughout.
Result<nlohmann::json> pairing_qr_snapshot(hub_runtime::PairedKelnHubRuntime& runtime, bool refresh,
                                           const hub_wire::PairingServiceOptions& options = {},
                                           PairingSessionLock& lock = pairing_session_lock());

// What the store hotspot worker answers when asked to make sure the store
// Wi-Fi is up.
struct StoreHotspotNotReady {
  std::optional<std::string> diagnostic_code;
  std::string operational_state;
  std::string message;
};
struct StoreHotspotAnswer {
  std::optional<hub_runtime::StoreWifi> credentials;
  std::optional<StoreHotspotNotReady> not_ready;
  std::optional<ErrorPayload> error;
};
using EnsureStoreHotspot = std::function<StoreHotspotAnswer()>;

struct BlePairingBootstrap {
  std::string compact;  // "qv-edge-v1." ..., at most 512 bytes
  std::string expires_at;
};

// The Bluetooth LE bootstrap text: the store Wi-Fi credentials and the hub's
// pairing token. The caller holds the pairing-session lock.
Result<BlePairingBootstrap> build_ble_pairing_bootstrap(
    hub_runtime::PairedKelnHubRuntime& runtime, bool refresh,
    const EnsureStoreHotspot& ensure_store_hotspot,
    const hub_wire::PairingServiceOptions& options = {});

// URL-safe Base64 without padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace qv::hub_bridge
