// The status operations of the store hotspot: the read-only probe, the
// preparation (default SSID, generated passphrase, WPA2, start, idle timeout
// off, address wait), the credentials read and the ensure that serves the
// pairing bootstrap. They run on a hotspot worker; prepare and ensure inside
// the settings lock.
#include <array>
#include <cstdio>
#include <thread>

#include "network/store_hotspot.h"
#include "platform/random.h"

namespace qv::network {
namespace {

using platform::AuthenticationKind;
using platform::TetheringState;

// Codes that go through failed() get an HRESULT suffix; those given straight to
// hotspot_failure_status stay as written.
constexpr std::string_view NO_INTERNET_PROFILE = "NO_INTERNET_PROFILE";
constexpr std::string_view CAPABILITY_READ_FAILED = "CAPABILITY_READ_FAILED";
constexpr std::string_view MANAGER_CREATE_FAILED = "MANAGER_CREATE_FAILED";
constexpr std::string_view CONFIGURATION_READ_FAILED = "CONFIGURATION_READ_FAILED";
constexpr std::string_view HOTSPOT_WPA2_UNSUPPORTED = "HOTSPOT_WPA2_UNSUPPORTED";
constexpr std::string_view HOTSPOT_STOP_FAILED = "HOTSPOT_STOP_FAILED";
constexpr std::string_view HOTSPOT_CONFIGURATION_INVALID = "HOTSPOT_CONFIGURATION_INVALID";
constexpr std::string_view HOTSPOT_CONFIGURE_FAILED = "HOTSPOT_CONFIGURE_FAILED";
constexpr std::string_view HOTSPOT_START_FAILED = "HOTSPOT_START_FAILED";
constexpr std::string_view HOTSPOT_START_RESULT_FAILED = "HOTSPOT_START_RESULT_FAILED";
// The start result's number is appended, so status 3 is reported as HOTSPOT_START_STATUS:3.
constexpr std::string_view kStartStatusPrefix = "HOTSPOT_START_STATUS:";
constexpr std::string_view CREDENTIALS_UNAVAILABLE = "CREDENTIALS_UNAVAILABLE";

// The probe and the preparation share some diagnostic codes but not their texts:
// NO_INTERNET_PROFILE carries this message from the probe and kPrepareNoProfile from the
// preparation.
constexpr std::string_view kProbeNoProfile = "PC의 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
constexpr std::string_view kProbeCapabilityFailed =
    "이 Windows 설치형 프로그램에서 매장 전용망 권한을 확인하지 못했습니다.";
constexpr std::string_view kManagerFailed = "매장 전용망 관리 기능을 열지 못했습니다.";
constexpr std::string_view kProbeReady = "PC의 매장 전용망과 폴더폰 연결 경로가 준비되었습니다.";
constexpr std::string_view kProbeAddressPending =
    "매장 전용망 주소를 확인하고 있습니다. 잠시 후 자동으로 다시 확인합니다.";
constexpr std::string_view kProbeCanPrepare =
    "이 PC는 프로그램에서 매장 전용망을 준비할 수 있습니다.";
constexpr std::string_view kPrepareNoProfile =
    "PC 인터넷을 확인하는 동안에도 기기 저장은 유지됩니다. 인터넷 연결 후 자동으로 다시 "
    "준비합니다.";
constexpr std::string_view kPrepareCapabilityFailed =
    "Windows의 매장 전용망 권한을 확인하지 못했습니다.";
constexpr std::string_view kConfigurationReadFailed = "매장 전용망 설정을 읽지 못했습니다.";
constexpr std::string_view kWpa2Unsupported =
    "이 PC의 모바일 핫스팟이 폴더폰 자동 연결에 필요한 WPA2를 지원하지 않습니다.";
constexpr std::string_view kInvalidSsid = "Windows 모바일 핫스팟 이름을 설정에서 확인해 주세요.";
constexpr std::string_view kStopFailed =
    "기존 Windows 모바일 핫스팟을 안전하게 전환하지 못했습니다.";
constexpr std::string_view kConfigurationInvalid =
    "매장 전용망 이름과 보안 설정을 적용하지 못했습니다.";
constexpr std::string_view kConfigureFailed = "Windows에서 매장 전용망 설정을 저장하지 못했습니다.";
constexpr std::string_view kStartFailed = "Windows에서 매장 전용망을 시작하지 못했습니다.";
constexpr std::string_view kStartResultFailed =
    "Windows의 매장 전용망 시작 결과를 확인하지 못했습니다.";
constexpr std::string_view kPrepareReady =
    "매장 전용망이 준비되었습니다. 폴더폰은 한 번 연결한 뒤 자동으로 다시 찾습니다.";
constexpr std::string_view kPrepareAddressPending =
    "Windows 모바일 핫스팟은 켜졌고 전용망 주소를 확인하고 있습니다.";
constexpr std::string_view kOutcomeUnknownMessage =
    "전용 Wi-Fi 설정에서 현재 저장 상태를 확인해 주세요.";
constexpr std::string_view kCredentialsUnavailable =
    "Windows 매장 전용망은 켜졌지만 보안 설정을 읽지 못했습니다.";

// Rounds after the preparation, each ending in a pause and a new probe, so a failing ensure sleeps
// ten times ensure_pause on top of the calls themselves.
constexpr std::size_t kEnsureRepeats = 10;

// `word` goes into the status as its capability and `message` becomes the operator text.
struct Capability {
  std::string_view word;
  std::string_view message;
};

// Called for non-zero values, as 0 means enabled to both callers. Unlisted values, 6 among them,
// share the unknown-cause answer.
Capability disabled_capability(std::uint32_t value) {
  switch (value) {
    case 1:
      return {"disabledByGroupPolicy", "Windows 조직 정책에서 모바일 핫스팟 사용을 막고 있습니다."};
    case 2:
      return {"disabledByHardwareLimitation",
              "이 PC의 Wi-Fi 장치가 모바일 핫스팟을 지원하지 않습니다."};
    case 3:
      return {"disabledByOperator", "현재 인터넷 연결에서 모바일 핫스팟을 허용하지 않습니다."};
    case 4:
      return {"disabledBySku", "현재 Windows 버전에서 모바일 핫스팟을 사용할 수 없습니다."};
    case 5:
      return {"disabledByRequiredAppNotInstalled",
              "Windows 모바일 핫스팟에 필요한 구성 요소가 없습니다."};
    case 7:
      return {"disabledBySystemCapability",
              "이 프로그램의 Windows 권한으로 모바일 핫스팟을 제어할 수 없습니다."};
    default:
      return {"disabledDueToUnknownCause",
              "Windows에서 모바일 핫스팟을 사용할 수 없는 상태입니다."};
  }
}

// An unlisted status gets the general retry text; its number is still kept in the diagnostic code.
std::string_view start_status_message(std::uint32_t status) {
  switch (status) {
    case 3:
      return "PC의 Wi-Fi가 꺼져 있습니다. 프로그램이 다음 감시 주기에 다시 준비합니다.";
    case 6:
      return "Windows가 이미 모바일 핫스팟 상태를 바꾸고 있습니다. 잠시 후 자동으로 다시 "
             "확인합니다.";
    case 8:
      return "PC 인터넷 연결이 제한되어 매장 전용망을 준비하지 못했습니다.";
    case 10:
      return "Windows 무선 장치 제한으로 매장 전용망을 시작하지 못했습니다.";
    case 11:
      return "주변 무선 간섭으로 매장 전용망을 시작하지 못했습니다. 잠시 후 자동으로 재시도합니다.";
    default:
      return "Windows에서 매장 전용망을 시작하지 못했습니다. 프로그램이 자동으로 다시 시도합니다.";
  }
}

// The state is written as "off" without asking Windows, because both callers stop here before a
// manager is created. No diagnostic code is set; the capability word tells the reason.
HotspotStatus disabled_status(std::uint32_t capability) {
  const Capability c = disabled_capability(capability);
  HotspotStatus status;
  status.capability = c.word;
  status.operational_state = "off";
  status.operator_message = c.message;
  return status;
}

HotspotStatus failed(std::string_view code, platform::HResult hresult, std::string_view message) {
  return hotspot_failure_status(hresult_code(code, hresult), message);
}

// A failed read and an unlisted state both give "unknown". Readiness compares with "on", so
// neither can make a status ready.
std::string_view state_word(const platform::WinRt<TetheringState>& state) {
  if (!state) return "unknown";
  switch (*state) {
    case TetheringState::on:
      return "on";
    case TetheringState::off:
      return "off";
    case TetheringState::in_transition:
      return "inTransition";
    default:
      return "unknown";
  }
}

// A count that cannot be read stays absent and ends as null in the JSON, not as 0.
std::optional<std::uint32_t> optional_count(const platform::WinRt<std::uint32_t>& count) {
  if (!count) return std::nullopt;
  return *count;
}

// A WinRT call can fail with an error or succeed with a null object. The second case has no error
// to report, so kNoObject stands in. Meant for an answer already found unusable, since a good
// object would give kNoObject too.
template <class T>
platform::HResult failure_of(const platform::WinRt<T>& answer) {
  return answer ? platform::kNoObject : answer.error();
}

}  // namespace

// Pads to eight upper-case hex digits: HOTSPOT_START_FAILED with 0x80004005 gives
// "HOTSPOT_START_FAILED:0x80004005", and a value of 5 would end in ":0x00000005". The buffer has
// room for the digits and the terminator.
std::string hresult_code(std::string_view code, platform::HResult hresult) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%08X", static_cast<unsigned>(hresult));
  return std::string(code) + ":0x" + digits.data();
}

// Fields other than the code and the message keep the struct's defaults.
HotspotStatus hotspot_failure_status(std::string diagnostic_code, std::string_view message) {
  HotspotStatus status;
  status.diagnostic_code = std::move(diagnostic_code);
  status.operator_message = message;
  return status;
}

// `platform` and `autoRecovery` are constants that do not depend on the status, while missing
// counts and a missing diagnostic code are written as null.
common::OrderedJson hotspot_status_value(const HotspotStatus& status) {
  auto count = [](const std::optional<std::uint32_t>& c) {
    return c ? common::OrderedJson(*c) : common::OrderedJson(nullptr);
  };
  common::OrderedJson json = common::OrderedJson::object();
  json["platform"] = "windows";
  json["available"] = status.available;
  json["ready"] = status.ready;
  json["capability"] = status.capability;
  json["operationalState"] = status.operational_state;
  json["connectedClients"] = count(status.connected_clients);
  json["maximumClients"] = count(status.maximum_clients);
  json["existingConfiguration"] = status.existing_configuration;
  json["hotspotAddressReady"] = status.hotspot_address_ready;
  json["autoRecovery"] = true;
  json["diagnosticCode"] = status.diagnostic_code ? common::OrderedJson(*status.diagnostic_code)
                                                  : common::OrderedJson(nullptr);
  json["operatorMessage"] = status.operator_message;
  return json;
}

std::string hotspot_status_json(const HotspotStatus& status) {
  return hotspot_status_value(status).dump();
}

// Yields one character per byte, so the caller sets the length by the number of bytes. The
// remainder keeps the index inside the alphabet: a byte equal to the alphabet's size wraps to its
// first character. No bytes give an empty text.
std::string random_code_from_alphabet(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t b : bytes) text.push_back(kPassphraseAlphabet[b % kPassphraseAlphabet.size()]);
  return text;
}

// The profile, the capability and the manager are needed in that order, and the first one missing
// ends the probe with its own code. Reads after that point cannot fail the probe; they only leave
// a field unknown, absent or false.
HotspotStatus probe_hotspot_capability(StoreHotspot& hotspot) {
  auto& tethering = hotspot.tethering();
  auto profile = tethering.internet_connection_profile();
  if (!profile || !*profile)
    return failed(NO_INTERNET_PROFILE, failure_of(profile), kProbeNoProfile);
  auto capability = tethering.tethering_capability();
  if (!capability)
    return failed(CAPABILITY_READ_FAILED, capability.error(), kProbeCapabilityFailed);
  if (*capability != 0) return disabled_status(*capability);
  auto manager = tethering.create_manager();
  if (!manager || !*manager)
    return failed(MANAGER_CREATE_FAILED, failure_of(manager), kManagerFailed);

  HotspotStatus status;
  status.available = true;
  status.capability = "enabled";
  status.operational_state = state_word((*manager)->operational_state());
  status.connected_clients = optional_count((*manager)->client_count());
  status.maximum_clients = optional_count((*manager)->max_client_count());
  // An unreadable configuration is no failure here. The field becomes true only for a name that
  // was read and is not empty.
  if (auto configuration = (*manager)->current_access_point_configuration();
      configuration && *configuration) {
    auto ssid = (*configuration)->ssid();
    status.existing_configuration = ssid && !ssid->empty();
  }
  // Looks once without waiting, unlike the preparation, so a caller that needs the address has to
  // probe again.
  status.hotspot_address_ready = current_hotspot_address(hotspot).has_value();
  // Being on is not enough: without a hotspot address the status is not ready and carries the
  // address-pending text.
  status.ready = status.operational_state == "on" && status.hotspot_address_ready;
  status.operator_message = status.ready                       ? kProbeReady
                            : status.operational_state == "on" ? kProbeAddressPending
                                                               : kProbeCanPrepare;
  return status;
}

// Brings the access point to a valid name, a valid passphrase, WPA2 and the on state, changing as
// little as it can. A usable configuration is left alone, and an access point that is already on
// is not restarted for it. A failed step returns at once and nothing is rolled back, so the access
// point may be left stopped.
HotspotStatus prepare_hotspot(StoreHotspot& hotspot) {
  auto& tethering = hotspot.tethering();
  // Taken before a possible start, so the wait below can tell the hotspot's new address from those
  // the PC already had.
  const AddressSet baseline = private_host_addresses(hotspot);
  auto profile = tethering.internet_connection_profile();
  if (!profile || !*profile) {
    return failed(NO_INTERNET_PROFILE, failure_of(profile), kPrepareNoProfile);
  }
  auto capability = tethering.tethering_capability();
  if (!capability) {
    return failed(CAPABILITY_READ_FAILED, capability.error(), kPrepareCapabilityFailed);
  }
  if (*capability != 0) return disabled_status(*capability);
  auto made = tethering.create_manager();
  if (!made || !*made) return failed(MANAGER_CREATE_FAILED, failure_of(made), kManagerFailed);
  platform::TetheringManager& manager = **made;
  auto read = manager.current_access_point_configuration();
  if (!read || !*read) {
    return failed(CONFIGURATION_READ_FAILED, failure_of(read), kConfigurationReadFailed);
  }
  platform::AccessPointConfiguration& configuration = **read;

  // A failed read turns into an empty text. For the name that leads to the default; for the
  // passphrase the validity check below decides.
  const std::string ssid_read = configuration.ssid().value_or(std::string());
  const std::string passphrase_read = configuration.passphrase().value_or(std::string());
  const auto kind = configuration.authentication_kind();
  // Settled before anything is stopped or written, so a PC without WPA2 support keeps its access
  // point as it is.
  auto supported = configuration.is_authentication_kind_supported(AuthenticationKind::wpa2);
  if (!supported || !*supported) {
    return hotspot_failure_status(std::string(HOTSPOT_WPA2_UNSUPPORTED), kWpa2Unsupported);
  }
  // The default replaces an empty name only. A name that is present but invalid is refused, not
  // overwritten, and the operator is asked to look at it.
  std::string ssid = ssid_read.empty() ? std::string(kDefaultHotspotSsid) : ssid_read;
  if (!ssid_read.empty() && !is_valid_hotspot_ssid(ssid_read)) {
    return hotspot_failure_status(std::string(HOTSPOT_SETTINGS_INVALID_SSID), kInvalidSsid);
  }
  const bool passphrase_valid = is_valid_hotspot_passphrase(passphrase_read);
  // Needs a name, a valid passphrase and WPA2; an authentication kind that could not be read
  // counts as a difference. When this holds, stop and configure are skipped, so devices that know
  // the network keep its name and passphrase.
  const bool unchanged =
      !ssid_read.empty() && kind && *kind == AuthenticationKind::wpa2 && passphrase_valid;

  if (!unchanged) {
    // The running access point is stopped before it is configured, and a stop that does not report
    // success ends the preparation with the old configuration still stored. If the state cannot be
    // read, the stop is skipped.
    if (auto state = manager.operational_state(); state && *state == TetheringState::on) {
      auto stopped = manager.stop_tethering();
      if (!stopped || *stopped != platform::kTetheringSuccess) {
        return hotspot_failure_status(std::string(HOTSPOT_STOP_FAILED), kStopFailed);
      }
    }
    std::string passphrase = passphrase_read;
    // A valid passphrase is kept. A network with a good name and passphrase but another
    // authentication kind is therefore rewritten with the same two values and WPA2.
    if (!passphrase_valid) {
      auto bytes = platform::random_bytes(kGeneratedPassphraseLength);
      // Without random bytes there is no passphrase to set, so the preparation fails before
      // touching the configuration object.
      if (!bytes) {
        return hotspot_failure_status(std::string(HOTSPOT_CONFIGURATION_INVALID),
                                      kConfigurationInvalid);
      }
      passphrase = random_code_from_alphabet(*bytes);
    }
    // These calls fill the configuration object; configure_access_point below hands it to Windows.
    // The first setter that fails skips the rest.
    if (!configuration.set_ssid(ssid) || !configuration.set_passphrase(passphrase) ||
        !configuration.set_authentication_kind(AuthenticationKind::wpa2)) {
      return hotspot_failure_status(std::string(HOTSPOT_CONFIGURATION_INVALID),
                                    kConfigurationInvalid);
    }
    if (auto configured = manager.configure_access_point(configuration); !configured) {
      return failed(HOTSPOT_CONFIGURE_FAILED, configured.error(), kConfigureFailed);
    }
  }

  // The state is read again because the block above may have stopped the access point. An
  // unreadable state counts as not on, and starting one that is on after all is harmless here
  // because the already-on result is accepted.
  if (auto state = manager.operational_state(); !state || *state != TetheringState::on) {
    auto started = manager.start_tethering();
    if (!started) return failed(HOTSPOT_START_FAILED, started.error(), kStartFailed);
    if (*started != platform::kTetheringSuccess && *started != platform::kTetheringAlreadyOn) {
      return hotspot_failure_status(std::string(kStartStatusPrefix) + std::to_string(*started),
                                    start_status_message(*started));
    }
  }

  // Runs whether the access point was just started or was on already.
  disable_hotspot_idle_timeout(hotspot);
  // Finding no address is not an error: the status then says the access point is available but not
  // ready, and a later probe can find the address. The remembered address is replaced only by one
  // that was found.
  const auto address = wait_for_hotspot_address(hotspot, baseline);
  if (address) remember_hotspot_address(hotspot, *address);

  HotspotStatus status;
  status.available = true;
  status.capability = "enabled";
  status.connected_clients = optional_count(manager.client_count());
  status.maximum_clients = optional_count(manager.max_client_count());
  // Read again after the wait, so readiness reflects the state now and not the start result.
  status.operational_state = state_word(manager.operational_state());
  // By this point a configuration was either found usable or written above.
  status.existing_configuration = true;
  status.hotspot_address_ready = address.has_value();
  status.ready = status.operational_state == "on" && status.hotspot_address_ready;
  status.operator_message = status.ready ? kPrepareReady : kPrepareAddressPending;
  return status;
}

// Stops at the first unreadable part and names it in a code of its own, with the HRESULT attached.
// Neither the capability nor the on state is checked; callers that need a running access point
// check `ready` first.
std::expected<StoreWifiCredentials, CredentialError> read_store_wifi_credentials(
    StoreHotspot& hotspot) {
  auto failure = [](std::string_view code, platform::HResult h, std::string_view message) {
    return std::unexpected(CredentialError{hresult_code(code, h), message});
  };
  auto& tethering = hotspot.tethering();
  auto profile = tethering.internet_connection_profile();
  if (!profile || !*profile) {
    return failure("CREDENTIAL_NO_INTERNET_PROFILE", failure_of(profile),
                   "PC의 인터넷 연결 정보를 읽지 못했습니다.");
  }
  auto manager = tethering.create_manager();
  if (!manager || !*manager) {
    return failure("CREDENTIAL_MANAGER_CREATE_FAILED", failure_of(manager),
                   "Windows 매장 전용망 관리 기능을 열지 못했습니다.");
  }
  auto configuration = (*manager)->current_access_point_configuration();
  if (!configuration || !*configuration) {
    return failure("CREDENTIAL_CONFIGURATION_READ_FAILED", failure_of(configuration),
                   "Windows 매장 전용망 설정을 읽지 못했습니다.");
  }
  auto ssid = (*configuration)->ssid();
  if (!ssid) {
    return failure("CREDENTIAL_SSID_READ_FAILED", ssid.error(),
                   "Windows 매장 전용망 이름을 읽지 못했습니다.");
  }
  auto passphrase = (*configuration)->passphrase();
  if (!passphrase) {
    return failure("CREDENTIAL_PASSPHRASE_READ_FAILED", passphrase.error(),
                   "Windows 매장 전용망 보안값을 읽지 못했습니다.");
  }
  // Together with the WPA2 check below this asks for the same things as the `unchanged` test in
  // prepare_hotspot, so a configuration left alone there is accepted here. These two refusals
  // carry no HRESULT, since the reads themselves succeeded.
  if (!is_valid_hotspot_ssid(*ssid) || !is_valid_hotspot_passphrase(*passphrase)) {
    return std::unexpected(
        CredentialError{"CREDENTIAL_CONFIGURATION_INVALID",
                        "Windows 매장 전용망 이름 또는 보안 설정이 올바르지 않습니다."});
  }
  auto kind = (*configuration)->authentication_kind();
  if (!kind) {
    return failure("CREDENTIAL_AUTH_READ_FAILED", kind.error(),
                   "Windows 매장 전용망 암호화 방식을 확인하지 못했습니다.");
  }
  if (*kind != AuthenticationKind::wpa2) {
    return std::unexpected(CredentialError{"CREDENTIAL_WPA2_REQUIRED",
                                           "Windows 매장 전용망이 WPA2로 준비되지 않았습니다."});
  }
  return StoreWifiCredentials{std::move(*ssid), std::move(*passphrase)};
}

// Tries the cheap path first: a probe that finds the access point ready, then the credentials.
// Otherwise it prepares once and then repeats only the probe and the credentials read, so one call
// reconfigures or starts the access point at most once.
EnsureAnswer ensure_hotspot_credentials(StoreHotspot& hotspot) {
  // Holds the latest credentials failure, so that a ready access point with unreadable credentials
  // is reported with its cause.
  std::optional<CredentialError> remembered;
  HotspotStatus current = probe_hotspot_capability(hotspot);
  if (current.ready) {
    auto credentials = read_store_wifi_credentials(hotspot);
    if (credentials) return std::move(*credentials);
    remembered = std::move(credentials.error());
  }
  // Checked after the ready path and before the preparation: credentials that can be read are
  // still served, but while the result of a settings change is unknown, nothing here may rewrite
  // the configuration.
  if (hotspot.settings_outcome_unknown.load()) {
    return hotspot_failure_status(std::string(HOTSPOT_SETTINGS_OUTCOME_UNKNOWN),
                                  kOutcomeUnknownMessage);
  }
  current = prepare_hotspot(hotspot);
  // The first round uses the preparation's own status, later ones the probe made at the end of the
  // round before. A round that is ready but cannot read the credentials keeps the error and goes
  // on, as the next read may succeed.
  for (std::size_t i = 0; i < kEnsureRepeats; ++i) {
    if (current.ready) {
      auto credentials = read_store_wifi_credentials(hotspot);
      if (credentials) return std::move(*credentials);
      remembered = std::move(credentials.error());
    }
    std::this_thread::sleep_for(hotspot.limits().ensure_pause);
    current = probe_hotspot_capability(hotspot);
  }
  // A status that is not ready is returned as it stands, with its own code and text, ahead of a
  // remembered credentials failure. The last fallback is reached when the access point became
  // ready at the final probe, after which no read follows.
  if (!current.ready) return current;
  if (remembered) return hotspot_failure_status(remembered->diagnostic_code, remembered->message);
  return hotspot_failure_status(std::string(CREDENTIALS_UNAVAILABLE), kCredentialsUnavailable);
}

}  // namespace qv::network
