// Emergency preparation, shop privacy screen, device sync and LAN approval
// commands: short, strict input rules before one hub operation (the privacy
// screen answers by itself: a tablet feature that does not apply here).
#pragma once

#include "hub_commands/hub_command_frame.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_commands {

using hub_wire::INVALID_REQUEST;
inline constexpr std::string_view kInvalidPrivacyActionMessage = "Invalid privacy action";
inline constexpr std::size_t kMaxPrivacyInputBytes = 320'000;

// `hub_emergency` (`input`): "emergency-manage" with the input unchanged.
BodyResult hub_emergency(const framework::Call& call);

// `hub_privacy` input rule: `action` one of status, uiReady, publish,
// endEmergency, startEmergency and at most 320000 bytes of compact JSON.
Result<> validate_privacy_input(const nlohmann::json& input);

// `hub_privacy` (plugin state, `input`): {available false, mode
// "not_applicable", protected false}.
framework::CommandResult hub_privacy(const framework::Call& call);

// `hub_device_sync` (`input`): "device-sync-status" or "device-sync-request"
// with the input less its `action`.
BodyResult hub_device_sync(const framework::Call& call);

// `hub_lan_approval` (`action`, optional `payload`): the step is the hub
// operation; an absent payload is sent as {}.
BodyResult hub_lan_approval(const framework::Call& call);

}  // namespace qv::hub_commands
