// A manager's change of the store Wi-Fi's name (SSID) and passphrase: the
// apply with its revision check, read-back and rollback (run by a hotspot
// worker inside the settings lock), and the bodies of the two settings
// commands with their session gate and error payloads.
//
// The settings commands hand out the passphrase in clear, so the manager's
// session is checked before the work and again before the answer; nothing
// here logs the passphrase.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "network/store_hotspot.h"

namespace qv::network {

inline constexpr std::string_view AUTH_REQUIRED = "AUTH_REQUIRED";
inline constexpr std::string_view ROLE_NOT_ALLOWED = "ROLE_NOT_ALLOWED";

// --- Apply (hotspot worker, settings lock held) ---

SettingsApply apply_hotspot_settings(StoreHotspot& hotspot, TetheringContext& context,
                                     const std::string& ssid, const std::string& passphrase,
                                     const std::string& expected_revision);
SettingsApply apply_access_point_change(StoreHotspot& hotspot, bool was_on,
                                        TetheringContext& context, const std::string& ssid,
                                        const std::string& passphrase);
std::expected<void, HotspotSettingsError> rollback_hotspot_settings(
    StoreHotspot& hotspot, TetheringContext& context, const AccessPointState& previous);

// --- Commands ---

// The Korean message of a settings error code (any unknown code gets the
// read-failure message).
std::string_view hotspot_settings_message(std::string_view code);

// {code, message, outcomeUnknown, rolledBack}.
ErrorPayload hotspot_settings_error_payload(const HotspotSettingsError& error);

// Passes when `authenticated` is true, `actorId` is a non-empty text and
// `actorRole` is "hq" or "director"; else AUTH_REQUIRED or ROLE_NOT_ALLOWED.
std::expected<void, std::string_view> check_hotspot_manager_session(const nlohmann::json& session);

// What the settings commands use of the hub and the pairing session.
struct HotspotSettingsServices {
  // The hub action "status" with the payload {} (through the bridge's
  // ordered path); any failure is an error.
  std::function<Result<nlohmann::json>()> session_status;
  // `apply_store_wifi_to_hub` with the relaunch flag: true on success.
  std::function<bool(bool relaunch, const StoreWifiCredentials& wifi)> apply_store_wifi_to_hub;
  // The pairing-session lock, tried; its refusal carries the pairing payload.
  std::function<Result<std::shared_ptr<void>>()> lock_pairing_session;
};

// Nothing, or the AUTH_REQUIRED / ROLE_NOT_ALLOWED payload.
std::optional<ErrorPayload> authorize_hotspot_settings(const HotspotSettingsServices& services);

// The update's answer: the settings kept (and `settingsReadRequired` false)
// only when the re-read session passes the gate.
nlohmann::json gate_hotspot_settings_request(const AppliedHotspotSettings& applied, bool hub_ready,
                                             const std::optional<nlohmann::json>& session);

// The command bodies (blocking): the answer or the rejection payload.
std::expected<nlohmann::json, ErrorPayload> read_hotspot_settings_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services);
std::expected<nlohmann::json, ErrorPayload> update_hotspot_settings_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services, const std::string& ssid,
    const std::string& passphrase, const std::string& expected_revision);

// `store_hotspot_prepare` on the main window for a manager: the status, or
// the gate's payload.
std::expected<HotspotStatus, ErrorPayload> prepare_hotspot_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services);

}  // namespace qv::network
