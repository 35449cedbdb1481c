// What the runtime's own sources (paired_keln_hub_runtime*.cpp) share; nothing
// else includes this header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

namespace qv::platform {
class ChildProcess;
}

namespace qv::hub_runtime {

class PairedKelnHubRuntime;
struct HubState;

// The system's text for an errno value.
inline std::string system_text(int error) { return std::generic_category().message(error); }

// A failure with `hub_error_payload(code, message)`; the message is its detail.
std::unexpected<Error> hub_failure(std::string_view code, std::string_view message);

// A failure with `hub_update_status_payload(code)`.
std::unexpected<Error> hub_status_failure(std::string_view code);

// Asks the child whether it still runs: true running, false exited.
Result<bool> child_running(platform::ChildProcess& child);

// Forgets the hosts, network key, store Wi-Fi and token of the last launch.
void clear_launch_configuration(HubState& state);

// One probe of the desktop RPC with `token`, and of the pairing service;
// false when the services name no probe.
bool probe_desktop(const PairedKelnHubRuntime& runtime, std::optional<std::string_view> token);
bool probe_pairing(const PairedKelnHubRuntime& runtime);

}  // namespace qv::hub_runtime
