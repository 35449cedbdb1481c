// The runtime's state and what other components read of it: the payloads of
// its failures, its services, the bridge token and the install-startup check.
#include "hub_runtime/paired_keln_hub_runtime.h"

#include <algorithm>
#include <cctype>

#include "hub_runtime/paired_keln_hub_runtime_internal.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"
#include "hub_wire/desktop_pairing_qr_client.h"
#include "platform/random.h"

namespace qv::hub_runtime {

namespace {

constexpr std::string_view kTokenText = "PC 내부 연결 토큰이 준비되지 않았습니다.";

}  // namespace

// The message goes into both the payload and the error's own text; `hub_status_failure` supplies a
// payload only.
std::unexpected<Error> hub_failure(std::string_view code, std::string_view message) {
  return fail_with_payload(hub_error_payload(code, message), std::string(message));
}

std::unexpected<Error> hub_status_failure(std::string_view code) {
  return fail_with_payload(hub_update_status_payload(code));
}

// An empty exit status means that the child still runs. A failed query stays an error, so callers
// decide for themselves what an unknown state means.
Result<bool> child_running(platform::ChildProcess& child) {
  auto status = child.try_wait();
  if (!status) return std::unexpected(status.error());
  return !status->has_value();
}

// Forgets what belonged to one launch. The child, the last failure text and a pending update exit
// stay, so they can still be read afterwards. The caller must hold the state lock.
void clear_launch_configuration(HubState& state) {
  state.launch_hosts.clear();
  state.network_key.clear();
  state.store_wifi.reset();
  state.bridge_token.reset();
}

ErrorPayload hub_error_payload(std::string_view code, std::string_view message) {
  return ErrorPayload{
      {"code", std::string(code)},       {"managedByDesktopApp", true},
      {"message", std::string(message)}, {"realCustomerDataAllowed", false},
      {"syntheticDataOnly", true},
  };
}

ErrorPayload hub_update_status_payload(std::string_view code) {
  return ErrorPayload{
      {"code", std::string(code)},
      {"installation", "not_started"},
      {"nativeAvailable", true},
      {"servicesRestored", false},
  };
}

// The storage check, the recovery file check and `end_begun` stay empty here; whoever needs them
// sets them on the returned value.
HubRuntimeServices HubRuntimeServices::system() {
  HubRuntimeServices services;
  services.launcher = &platform::system_process_launcher();
  services.new_token = [] { return new_desktop_bridge_token(); };
  services.probe_desktop_rpc = [](std::optional<std::string_view> token, std::uint16_t port) {
    return hub_wire::probe_desktop_rpc(token, port);
  };
  services.probe_pairing_service = [] { return hub_wire::probe_pairing_service(); };
  return services;
}

PairedKelnHubRuntime::PairedKelnHubRuntime(HubRuntimeSetup setup, HubRuntimeServices services)
    : setup_(std::move(setup)), services_(std::move(services)) {
  // Only the launcher and the token source get a default, so these two are always set after
  // construction. Probes left empty by the caller stay empty.
  if (!services_.launcher) services_.launcher = &platform::system_process_launcher();
  if (!services_.new_token) services_.new_token = [] { return new_desktop_bridge_token(); };
}

std::uint16_t PairedKelnHubRuntime::desktop_rpc_port() const {
  // 0 is the mark for "not set", so any other value overrides the edition's port.
  if (services_.desktop_rpc_port != 0) return services_.desktop_rpc_port;
  return hub_wire::desktop_rpc_port_for(setup_.headquarters_edition);
}

// 32 bytes give 64 digits, the length that `desktop_bridge_token` insists on; the two must change
// together.
Result<std::string> new_desktop_bridge_token() { return platform::random_hex(32); }

// Each callback holds its own shared pointer, so the runtime lives at least as long as any of
// them. The hub is ensured without force, Wi-Fi credentials or ticket.
hub_wire::HubRuntimeAccess hub_runtime_access(std::shared_ptr<PairedKelnHubRuntime> runtime) {
  return hub_wire::HubRuntimeAccess{
      .ensure_hub_running =
          [runtime] { return ensure_hub_running(*runtime, false, std::nullopt, std::nullopt); },
      .desktop_bridge_token = [runtime] { return desktop_bridge_token(*runtime); },
      .desktop_rpc_port = [runtime] { return runtime->desktop_rpc_port(); },
      .check_hub_for_install_startup =
          [runtime] { return check_hub_for_install_startup(*runtime); },
  };
}

Result<std::string> desktop_bridge_token(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  if (!state) return hub_failure(HUB_BRIDGE_TOKEN_UNAVAILABLE, kTokenText);
  const auto& token = (*state)->bridge_token;
  // A token of the wrong length or with a non-hexadecimal character is reported like a missing
  // one. The unsigned char parameter matters, because std::isxdigit is undefined for negative
  // values.
  if (!token || token->size() != 64 ||
      !std::all_of(token->begin(), token->end(),
                   [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return hub_failure(HUB_BRIDGE_TOKEN_UNAVAILABLE, kTokenText);
  }
  // Returned as a copy, since the reference is protected only while the lock is held.
  return *token;
}

std::optional<std::string> last_hub_failure(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  // An unavailable state looks the same to the caller as no recorded failure.
  if (!state) return std::nullopt;
  return (*state)->last_failure;
}

Result<std::string> check_hub_for_install_startup(PairedKelnHubRuntime& runtime) {
  // Decided from the fixed setup alone, so these cases are refused without taking the lock.
  if (runtime.headquarters_edition() || runtime.trial_run()) {
    return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  }
  auto locked = runtime.state.lock();
  if (!locked) return hub_status_failure(HUB_STATE_UNAVAILABLE);
  HubState& state = **locked;
  // The child must be known to exist before it is queried below. A running or pending update exit
  // also rules the hub out, even if its process is still alive.
  if (!state.child || runtime.update_exit_in_progress.load() || state.update_exit ||
      !state.bridge_token || state.bridge_token->empty()) {
    return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  }
  // A stored child proves only that a hub was launched, so its process is asked as well. A failed
  // query counts as not running.
  auto running = child_running(*state.child);
  if (!running || !*running) return hub_status_failure(INSTALL_STARTUP_HUB_UNAVAILABLE);
  // Copied under the same lock as the checks above, so the token belongs to the child just found
  // running.
  return *state.bridge_token;
}

}  // namespace qv::hub_runtime
