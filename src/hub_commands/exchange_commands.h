// Exchange commands: the {expected, request} envelopes of customer data
// requests, daily closes, business operations, benefits and appointments, and
// the support site hand-off. Each checks only the envelope's form and size;
// what the request means is the hub's business.
#pragma once

#include "hub_commands/hub_command_frame.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_commands {

using hub_wire::HQ_REQUEST_INVALID;
inline constexpr std::string_view kInvalidBusinessRequestMessage = "Invalid business request";
inline constexpr std::size_t kMaxBusinessExchangeInputBytes = 1'048'576;
inline constexpr std::string_view HQ_STORE_SUPPORT_SITE_OPEN_FAILED =
    "HQ_STORE_SUPPORT_SITE_OPEN_FAILED";
inline constexpr std::string_view kSupportSiteOpenFailedMessage =
    "공식 제보 사이트를 열지 못했습니다.";

// `hub_business_exchange` envelope: `expected` and `request` objects (further
// members allowed), at most 1048576 bytes of compact JSON.
Result<> validate_business_exchange_input(const nlohmann::json& input);

// Bridge bodies: `input` checked, then sent unchanged.
BodyResult hub_customer_data_request_exchange(const framework::Call& call);
BodyResult hub_close_request_exchange(const framework::Call& call);
BodyResult hub_business_exchange(const framework::Call& call);
BodyResult hub_appointment_exchange(const framework::Call& call);

// `hub_benefit_exchange` (`input`): the benefit request rules; the action
// travels as the hub operation "benefit-" + action, the payload is
// {request, expected}.
BodyResult hub_benefit_exchange(const framework::Call& call);

// Opens an address in the system browser; an error when the shell could not.
using OpenUrl = std::function<Result<>(framework::App& app, const std::string& url)>;

// The program's way: the application's URL opener (`App::open_url`).
OpenUrl system_browser();

// `hub_store_support_site` (`input`): "store-support-site" through `bridge`;
// the hand-off address of the answer is checked, opened with `open_url` and
// removed from the answer before it reaches the web client.
framework::CommandHandler hub_store_support_site(HubBridge bridge = desktop_bridge(),
                                                 OpenUrl open_url = system_browser());

}  // namespace qv::hub_commands
