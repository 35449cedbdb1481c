/*
 * Produces what a new device needs to pair: the QR data, or a compact text for Bluetooth LE. Both
 * builders get the hub running, resolve the preferred endpoint once, fetch from the pairing
 * service, and relaunch the hub for a fresh fetch when the first fetch fails in certain ways or
 * the answer names another endpoint. The QR path takes the pairing-session lock itself; the
 * Bluetooth path relies on its caller for that and starts from the store Wi-Fi credentials.
 */
#include "hub_bridge/desktop_pairing_qr.h"

#include "common/base64.h"

namespace qv::hub_bridge {

namespace {

constexpr std::string_view kHeadquartersSnapshotText =
    "본사판은 새 휴대폰 연결을 제공하지 않습니다.";
constexpr std::string_view kSessionBusyText =
    "PC가 이미 새 기기 연결을 준비하고 있습니다. 잠시만 기다려 주세요.";
constexpr std::string_view kQrMismatchText =
    "PC 연결 QR이 우선 연결 주소를 가리키지 않습니다. 자동 재시도 후에도 일치하지 않습니다.";
constexpr std::string_view kBootstrapMismatchText =
    "PC 연결 도우미가 우선 연결 주소로 준비되지 않았습니다. 자동 재시도 후에도 일치하지 "
    "않습니다.";
constexpr std::string_view kHubNotReadyPrefix =
    "PC 연결 도우미가 준비되지 않았습니다. 앱을 다시 실행한 뒤 재시도해 주세요. (";
constexpr std::string_view kBleTooLargeText = "Bluetooth 연결정보가 허용 크기를 초과했습니다.";
constexpr std::string_view kCompactPrefix = "qv-edge-v1.";

// Prefers the code inside the pairing error object; the plain code serves errors that carry no
// payload.
std::string error_code_of(const Error& error) {
  return error.payload ? hub_wire::pairing_error_code(*error.payload) : error.code;
}

// A missing or non-string endpoint counts as a mismatch and so leads to a relaunch. The type is
// tested first because `get_ref` throws on another type. The comparison is exact, so even a
// trailing slash makes a difference.
bool qr_matches(const nlohmann::json& qr, const std::string& endpoint) {
  const auto it = qr.find("hubEndpoint");
  return it != qr.end() && it->is_string() && it->get_ref<const std::string&>() == endpoint;
}

}  // namespace

PairingSessionLock& pairing_session_lock() {
  static PairingSessionLock lock{std::string(CONNECTION_SESSION_BUSY)};
  return lock;
}

Result<PairingSessionLock::Guard> lock_pairing_session(PairingSessionLock& lock) {
  auto guard = lock.try_lock();
  if (!guard) return hub_wire::pairing_failure(CONNECTION_SESSION_BUSY, kSessionBusyText);
  return std::move(*guard);
}

Result<nlohmann::json> pairing_qr_snapshot(hub_runtime::PairedKelnHubRuntime& runtime, bool refresh,
                                           const hub_wire::PairingServiceOptions& options,
                                           PairingSessionLock& lock) {
  // Answered before the lock is tried, so this edition gets its own error even while another
  // pairing is under way.
  if (runtime.headquarters_edition()) {
    return hub_wire::pairing_failure(hub_runtime::EDITION_ACTION_UNAVAILABLE,
                                     kHeadquartersSnapshotText);
  }
  auto guard = lock_pairing_session(lock);
  if (!guard) return std::unexpected(guard.error());
  if (auto running = hub_runtime::ensure_hub_running(runtime, false, std::nullopt, std::nullopt);
      !running) {
    return std::unexpected(running.error());
  }
  auto endpoint = hub_runtime::resolve_pairing_hub_network(runtime);
  if (!endpoint) return std::unexpected(endpoint.error());

  // Forces a relaunch and asks for a refreshed QR, whatever `refresh` the caller passed.
  auto relaunch_and_fetch = [&]() -> Result<nlohmann::json> {
    if (auto forced = hub_runtime::ensure_hub_running(runtime, true, std::nullopt, std::nullopt);
        !forced) {
      return std::unexpected(forced.error());
    }
    return hub_wire::fetch_pairing_qr(true, options);
  };

  auto qr = hub_wire::fetch_pairing_qr(refresh, options);
  if (!qr) {
    const std::string code = error_code_of(qr.error());
    // These three codes are worth a relaunch; other errors go back to the caller at once.
    if (code == hub_wire::PAIRING_QR_EXPIRED || code == hub_wire::PAIRING_QR_HUB_OFFLINE ||
        code == hub_wire::PAIRING_QR_READ_FAILED) {
      qr = relaunch_and_fetch();
      if (!qr) return qr;
    } else {
      // Only the message is replaced, so the caller still sees the original code. The closing
      // bracket matches the one that ends the prefix.
      if (auto failure = hub_runtime::last_hub_failure(runtime); failure && qr.error().payload) {
        (*qr.error().payload)["message"] = std::string(kHubNotReadyPrefix) + *failure + ")";
      }
      return qr;
    }
  }
  if (qr_matches(*qr, *endpoint)) return qr;
  // This relaunch is separate from the one after a failed fetch. An expired QR can cause the first
  // and a wrong endpoint the second; a wrong endpoint after that is the final error.
  qr = relaunch_and_fetch();
  if (!qr) return qr;
  if (qr_matches(*qr, *endpoint)) return qr;
  return hub_wire::pairing_failure(PAIRING_HUB_ENDPOINT_MISMATCH, kQrMismatchText);
}

Result<BlePairingBootstrap> build_ble_pairing_bootstrap(
    hub_runtime::PairedKelnHubRuntime& runtime, bool refresh,
    const EnsureStoreHotspot& ensure_store_hotspot,
    const hub_wire::PairingServiceOptions& options) {
  StoreHotspotAnswer hotspot = ensure_store_hotspot();
  // An error wins over credentials, and credentials win over a not-ready report. With none of the
  // three, an empty report is used and the message is empty.
  if (hotspot.error) return fail_with_payload(std::move(*hotspot.error));
  if (!hotspot.credentials) {
    const StoreHotspotNotReady report = hotspot.not_ready.value_or(StoreHotspotNotReady{});
    ErrorPayload payload = hub_wire::pairing_error_payload(STORE_WIFI_NOT_READY, report.message);
    if (report.diagnostic_code) payload["diagnosticCode"] = *report.diagnostic_code;
    payload["operationalState"] = report.operational_state;
    return fail_with_payload(std::move(payload), report.message);
  }
  // A reference into `hotspot`, also used by the relaunch lambda, so `hotspot` must stay alive and
  // unchanged until the end.
  const hub_runtime::StoreWifi& wifi = *hotspot.credentials;
  if (auto applied = hub_runtime::apply_store_wifi_to_hub(runtime, false, wifi); !applied) {
    return std::unexpected(applied.error());
  }
  auto endpoint = hub_runtime::resolve_pairing_hub_network(runtime);
  if (!endpoint) return std::unexpected(endpoint.error());

  auto relaunch_and_fetch = [&]() -> Result<hub_wire::PairingBootstrap> {
    if (auto forced = hub_runtime::apply_store_wifi_to_hub(runtime, true, wifi); !forced) {
      return std::unexpected(forced.error());
    }
    return hub_wire::fetch_pairing_bootstrap(true, options);
  };

  auto bootstrap = hub_wire::fetch_pairing_bootstrap(refresh, options);
  if (!bootstrap) {
    const std::string code = error_code_of(bootstrap.error());
    // Unlike in the QR snapshot, an expired code is returned here without a relaunch.
    if (code != hub_wire::PAIRING_QR_HUB_OFFLINE && code != hub_wire::PAIRING_QR_READ_FAILED) {
      return std::unexpected(bootstrap.error());
    }
    bootstrap = relaunch_and_fetch();
    if (!bootstrap) return std::unexpected(bootstrap.error());
  }
  if (bootstrap->hub_endpoint != *endpoint) {
    bootstrap = relaunch_and_fetch();
    if (!bootstrap) return std::unexpected(bootstrap.error());
    if (bootstrap->hub_endpoint != *endpoint) {
      return hub_wire::pairing_failure(PAIRING_HUB_ENDPOINT_MISMATCH, kBootstrapMismatchText);
    }
  }
  // Joins the parts with dots, which URL-safe Base64 never contains, so a reader can split them
  // again. Credentials "ab" and "cd" give "qv-edge-v1.YWI.Y2Q." and then the bootstrap text
  // without its own prefix.
  std::string compact(kCompactPrefix);
  compact += base64url_encode(wifi.first);
  compact += ".";
  compact += base64url_encode(wifi.second);
  compact += ".";
  // Cuts by length alone, so it relies on the fetched text starting with that prefix.
  compact +=
      std::string_view(bootstrap->bootstrap).substr(hub_wire::kPairingBootstrapPrefix.size());
  // Measured after encoding, where 32 bytes have become 43 characters. Exactly 512 bytes pass, 513
  // fail.
  if (compact.size() > kBleBootstrapMaxBytes) {
    return hub_wire::pairing_failure(PAIRING_BOOTSTRAP_TOO_LARGE, kBleTooLargeText);
  }
  return BlePairingBootstrap{std::move(compact), std::move(bootstrap->expires_at)};
}

std::string base64url_encode(std::string_view bytes) {
  return common::base64_encode(bytes, common::Base64Alphabet::url_safe,
                               common::Base64Padding::unpadded);
}

}  // namespace qv::hub_bridge
