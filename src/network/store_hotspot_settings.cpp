/*
 * Changes the access point's name and passphrase by reading the state, comparing revisions,
 * stopping, configuring, starting and reading back, and tries to restore the former state when a
 * step fails. The read and update command bodies take the pairing-session lock, pass the session
 * gate and call StoreHotspot. Failures travel as HotspotSettingsError values with a code and two
 * flags, and gain their text from one message table when a command turns them into a payload. The
 * update looks at the session again after the hub was told, so its answer can leave out the
 * settings and still report the change.
 */
#include "network/store_hotspot_settings.h"

#include <array>
#include <utility>

namespace qv::network {
namespace {

using nlohmann::json;

struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// The array size is written out, so a new entry needs the count raised too. A count larger than
// the list would leave entries with an empty code, and those would match an empty code with an
// empty message.
constexpr std::array<CodeMessage, 14> kSettingsMessages{{
    {AUTH_REQUIRED, "PC 앱에서 실장·원장 계정으로 로그인한 뒤 확인해 주세요."},
    {ROLE_NOT_ALLOWED, "전용 Wi-Fi 설정은 실장·원장 또는 본사 관리자만 확인·변경할 수 있습니다."},
    {HOTSPOT_SETTINGS_BUSY, "전용 Wi-Fi 설정 작업이 진행 중입니다. 잠시 후 다시 확인해 주세요."},
    {"PLATFORM_NOT_SUPPORTED", "전용 Wi-Fi 설정은 Windows PC 앱에서 사용할 수 있습니다."},
    {HOTSPOT_SETTINGS_CONFLICT,
     "Windows의 Wi-Fi 설정이 바뀌었습니다. 현재 설정을 다시 확인해 주세요."},
    {HOTSPOT_SETTINGS_STOP_FAILED, "Wi-Fi를 잠시 중지하지 못해 설정을 변경하지 못했습니다."},
    {HOTSPOT_SETTINGS_INVALID_SSID, "Wi-Fi 이름은 제어문자 없이 1~32바이트로 입력해 주세요."},
    {HOTSPOT_SETTINGS_START_FAILED, "변경한 Wi-Fi를 시작하지 못했습니다."},
    {HOTSPOT_SETTINGS_OUTCOME_UNKNOWN,
     "Windows의 변경 결과를 아직 확인하지 못했습니다. 다시 저장하지 말고 현재 설정을 확인해 "
     "주세요."},
    {HOTSPOT_SETTINGS_ROLLBACK_FAILED,
     "Wi-Fi 설정을 복원했는지 확인하지 못했습니다. 현재 설정을 다시 확인해 주세요."},
    {HOTSPOT_SETTINGS_READBACK_FAILED, "Windows에서 저장된 Wi-Fi 설정을 확인하지 못했습니다."},
    {HOTSPOT_SETTINGS_CONFIGURE_FAILED, "Windows가 새 Wi-Fi 설정을 저장하지 못했습니다."},
    {HOTSPOT_SETTINGS_WPA2_UNSUPPORTED, "이 PC는 필요한 WPA2 전용 Wi-Fi 설정을 지원하지 않습니다."},
    {HOTSPOT_SETTINGS_INVALID_PASSPHRASE,
     "비밀번호는 영문·숫자·기호·공백으로 8~63자 입력해 주세요."},
}};
constexpr std::string_view kReadFailedMessage =
    "Windows의 전용 Wi-Fi 설정을 읽지 못했습니다. 잠시 후 다시 확인해 주세요.";

// The values come from the state read back from the system, not from the request.
AppliedHotspotSettings as_settings(const AccessPointState& state, bool changed) {
  return AppliedHotspotSettings{state.ssid,  state.passphrase,        state.revision,
                                state.ready, state.connected_clients, changed};
}

// Revision, readiness and client count are left out, so a device joining meanwhile does not make a
// restored access point look different.
bool same_access_point(const AccessPointState& a, const AccessPointState& b) {
  return a.ssid == b.ssid && a.passphrase == b.passphrase && a.on == b.on && a.wpa2 == b.wpa2;
}

// An unknown count becomes null, which keeps it apart from a real 0.
json clients_value(const std::optional<std::uint32_t>& clients) {
  return clients ? json(*clients) : json(nullptr);
}

json settings_value(const std::string& ssid, const std::string& passphrase,
                    const std::string& revision, bool ready,
                    const std::optional<std::uint32_t>& clients) {
  return json{{"ssid", ssid},
              {"passphrase", passphrase},
              {"revision", revision},
              {"ready", ready},
              {"connectedClients", clients_value(clients)}};
}

// Both flags are false because the gate refuses before a change is started.
ErrorPayload refusal_payload(std::string_view code) {
  return hotspot_settings_error_payload(HotspotSettingsError{code, false, false});
}

}  // namespace

SettingsApply apply_hotspot_settings(StoreHotspot& hotspot, TetheringContext& context,
                                     const std::string& ssid, const std::string& passphrase,
                                     const std::string& expected_revision) {
  if (auto valid = validate_hotspot_settings(ssid, passphrase); !valid) {
    return std::unexpected(valid.error());
  }
  // This one read serves the revision check, the nothing-to-do check and, later, the rollback
  // target.
  auto previous = read_access_point_state(hotspot, context);
  if (!previous) return std::unexpected(previous.error());
  // An empty revision is a conflict too, so a caller cannot skip the comparison by leaving it out.
  if (expected_revision.empty() || expected_revision != previous->revision) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_CONFLICT});
  }
  // Asking for what is already set returns without interrupting the network. The same name and
  // passphrase under another authentication kind still go through the full change.
  if (previous->ssid == ssid && previous->passphrase == passphrase && previous->wpa2) {
    return as_settings(*previous, false);
  }
  hotspot.stop_ble_nearby();
  // Must be taken before the stop and start below, so that it holds the addresses present before
  // the change.
  context.baseline = private_host_addresses(hotspot);
  auto changed = apply_access_point_change(hotspot, previous->on, context, ssid, passphrase);
  if (changed) return changed;
  // After a good rollback the caller gets this first failure's code with rolled_back true. If the
  // rollback fails too, ROLLBACK_FAILED replaces the code and outcome_unknown is set, since the
  // stored settings are then uncertain.
  const HotspotSettingsError failure = changed.error();
  if (rollback_hotspot_settings(hotspot, context, *previous)) {
    return std::unexpected(HotspotSettingsError{failure.code, true, failure.outcome_unknown});
  }
  return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_ROLLBACK_FAILED, false, true});
}

// Undoes nothing itself: a failed step returns at once and may leave the access point stopped or
// reconfigured, which the caller's rollback handles. On success the access point is on, even if it
// was off before.
SettingsApply apply_access_point_change(StoreHotspot& hotspot, bool was_on,
                                        TetheringContext& context, const std::string& ssid,
                                        const std::string& passphrase) {
  if (was_on) {
    if (auto stopped = stop_tethering(context); !stopped) return std::unexpected(stopped.error());
  }
  if (auto configured = configure_access_point(hotspot, context, ssid, passphrase); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto started = start_tethering(hotspot, context); !started) {
    return std::unexpected(started.error());
  }
  auto now = read_access_point_state(hotspot, context);
  if (!now) return std::unexpected(now.error());
  // Accepted calls are not proof enough; the change counts once the system reports the new name
  // and passphrase, WPA2 and the on state.
  if (now->ssid != ssid || now->passphrase != passphrase || !now->wpa2 || !now->on) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_READBACK_FAILED});
  }
  return as_settings(*now, true);
}

std::expected<void, HotspotSettingsError> rollback_hotspot_settings(
    StoreHotspot& hotspot, TetheringContext& context, const AccessPointState& previous) {
  // If the failed change left the state as it was, there is nothing to restore and the network is
  // not interrupted. A failed read here is no error and leads into the full restore.
  if (auto now = read_access_point_state(hotspot, context);
      now && same_access_point(*now, previous)) {
    return {};
  }
  // Stops without looking at previous.on, because the failed change may have started the access
  // point with the new settings.
  if (auto stopped = stop_tethering(context); !stopped) return std::unexpected(stopped.error());
  if (auto restored = restore_saved_configuration(context); !restored) {
    return std::unexpected(restored.error());
  }
  // An access point that was off before the change stays off after the restore.
  if (previous.on) {
    if (auto started = start_tethering(hotspot, context); !started) {
      return std::unexpected(started.error());
    }
  }
  auto now = read_access_point_state(hotspot, context);
  if (!now) return std::unexpected(now.error());
  if (!same_access_point(*now, previous)) {
    return std::unexpected(HotspotSettingsError{HOTSPOT_SETTINGS_ROLLBACK_FAILED});
  }
  return {};
}

std::string_view hotspot_settings_message(std::string_view code) {
  for (const auto& entry : kSettingsMessages) {
    if (entry.code == code) return entry.message;
  }
  return kReadFailedMessage;
}

ErrorPayload hotspot_settings_error_payload(const HotspotSettingsError& error) {
  return json{{"code", error.code},
              {"message", hotspot_settings_message(error.code)},
              {"rolledBack", error.rolled_back},
              {"outcomeUnknown", error.outcome_unknown}};
}

std::expected<void, std::string_view> check_hotspot_manager_session(const json& session) {
  if (!session.is_object()) return std::unexpected(AUTH_REQUIRED);
  auto authenticated = session.find("authenticated");
  auto actor = session.find("actorId");
  // Compared as JSON values, so the text "true" or the number 1 does not pass. Identity is settled
  // before the role, so a signed-out session gets AUTH_REQUIRED whatever its role says.
  if (authenticated == session.end() || *authenticated != json(true) || actor == session.end() ||
      !actor->is_string() || actor->get_ref<const std::string&>().empty()) {
    return std::unexpected(AUTH_REQUIRED);
  }
  auto role = session.find("actorRole");
  if (role == session.end() || !role->is_string() ||
      (*role != json("hq") && *role != json("director"))) {
    return std::unexpected(ROLE_NOT_ALLOWED);
  }
  return {};
}

// Asks for a fresh session status on every call, which lets a caller check again after slow work.
// A status that cannot be read refuses like a signed-out session.
std::optional<ErrorPayload> authorize_hotspot_settings(const HotspotSettingsServices& services) {
  auto session = services.session_status();
  if (!session) return refusal_payload(AUTH_REQUIRED);
  if (auto passes = check_hotspot_manager_session(*session); !passes) {
    return refusal_payload(passes.error());
  }
  return std::nullopt;
}

// A missing session counts as not passing. The settings keys are then absent, not null: a session
// lost during a successful update gives changed true, settingsReadRequired true and no name or
// passphrase.
json gate_hotspot_settings_request(const AppliedHotspotSettings& applied, bool hub_ready,
                                   const std::optional<json>& session) {
  const bool passes = session && check_hotspot_manager_session(*session).has_value();
  json answer = json::object();
  if (passes) {
    answer = settings_value(applied.ssid, applied.passphrase, applied.revision, applied.ready,
                            applied.connected_clients);
  }
  answer["changed"] = applied.changed;
  answer["hubReady"] = hub_ready;
  answer["settingsReadRequired"] = !passes;
  return answer;
}

std::expected<json, ErrorPayload> read_hotspot_settings_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services) {
  // The pointer in `held` keeps the lock until the function returns, so both session checks and
  // the read happen under it.
  auto held = services.lock_pairing_session();
  if (!held)
    return std::unexpected(to_payload(held.error(), [](const Error& e) {
      return json{{"code", e.code}};
    }));
  if (auto refused = authorize_hotspot_settings(services)) return std::unexpected(*refused);
  auto read = hotspot.read_store_hotspot_settings();
  if (!read) return std::unexpected(hotspot_settings_error_payload(read.error()));
  // The session may have ended while the read was blocking; the settings just read are then
  // dropped.
  if (auto refused = authorize_hotspot_settings(services)) return std::unexpected(*refused);
  return settings_value(read->ssid, read->passphrase, read->revision, read->ready,
                        read->connected_clients);
}

std::expected<json, ErrorPayload> update_hotspot_settings_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services, const std::string& ssid,
    const std::string& passphrase, const std::string& expected_revision) {
  auto held = services.lock_pairing_session();
  if (!held)
    return std::unexpected(to_payload(held.error(), [](const Error& e) {
      return json{{"code", e.code}};
    }));
  if (auto refused = authorize_hotspot_settings(services)) return std::unexpected(*refused);
  // Bad input is answered here, before the hotspot is called.
  if (auto valid = validate_hotspot_settings(ssid, passphrase); !valid) {
    return std::unexpected(hotspot_settings_error_payload(valid.error()));
  }
  auto applied = hotspot.update_store_hotspot_settings(ssid, passphrase, expected_revision);
  if (!applied) return std::unexpected(hotspot_settings_error_payload(applied.error()));
  // The hub is told even when nothing changed, with the relaunch flag false in that case. A false
  // result does not fail the command, because the Wi-Fi is already changed; it shows as hubReady.
  const bool hub_ready = services.apply_store_wifi_to_hub(
      applied->changed, StoreWifiCredentials{applied->ssid, applied->passphrase});
  // The change is done by now, so a failed status read is not returned as an error; it leaves the
  // session empty and the gate withholds the settings.
  std::optional<json> session;
  if (auto status = services.session_status()) session = std::move(*status);
  return gate_hotspot_settings_request(*applied, hub_ready, session);
}

// Takes no pairing-session lock, unlike the read and update bodies, and checks the session once,
// before the work.
std::expected<HotspotStatus, ErrorPayload> prepare_hotspot_command(
    StoreHotspot& hotspot, const HotspotSettingsServices& services) {
  if (auto refused = authorize_hotspot_settings(services)) return std::unexpected(*refused);
  return hotspot.prepare_store_hotspot();
}

}  // namespace qv::network
