// Client of the hub's desktop RPC: one POST per call on a fresh TCP connection
// to 127.0.0.1, the answer read whole until the hub closes. Every action is a
// named action with a JSON payload sent in the desktop RPC envelope under the
// bridge token; the path, size limits and read time-out follow from the action.
// A call gives the hub's result, or an error whose payload is the bridge (or
// benefit) error object the web client receives; nothing is thrown.
//
// Holds no state: any number of calls may run at once on any thread. Every
// call blocks, up to the action's read time-out. Takes no lock and launches no
// hub: ordering and relaunching are the dispatcher's (hub_bridge/desktop_paired_hub.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "hub_wire/desktop_paired_hub_actions.h"
#include "hub_wire/desktop_paired_hub_benefits.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_wire {

// The desktop RPC ports of the hub service, by channel.
inline constexpr std::uint16_t kStoreDesktopRpcPort = 43184;
inline constexpr std::uint16_t kHeadquartersDesktopRpcPort = 43194;

// 43194 for the headquarters edition, else 43184.
constexpr std::uint16_t desktop_rpc_port_for(bool headquarters_edition) {
  return headquarters_edition ? kHeadquartersDesktopRpcPort : kStoreDesktopRpcPort;
}

// The hub's result, or an error carrying the JSON error object (`payload`).
using BridgeResult = Result<nlohmann::json>;

// What the bridge needs of the hub runtime. The program fills it from its
// `PairedKelnHubRuntime`; tests give fakes or a stand-in hub they started.
// Every member may be called from any blocking thread; errors are passed on
// to the caller unchanged.
struct HubRuntimeAccess {
  // Success once the hub process runs with its current launch configuration
  // (launching or relaunching it when needed; every launch makes a new bridge
  // token). Called with no store Wi-Fi credentials, no ticket, not forced.
  std::function<Result<void>()> ensure_hub_running;
  // The current bridge token (64 hexadecimal characters), or
  // HUB_BRIDGE_TOKEN_UNAVAILABLE.
  std::function<Result<std::string>()> desktop_bridge_token;
  // The desktop RPC port for the runtime's edition (`desktop_rpc_port_for`);
  // read again for every request.
  std::function<std::uint16_t()> desktop_rpc_port;
  // The current bridge token when the hub is usable for the install-startup
  // handshake, else its error object.
  std::function<Result<std::string>()> check_hub_for_install_startup;
};

// Read time-outs are the table's seconds times `read_timeout_unit`; tests
// shorten the unit instead of waiting.
struct DesktopRpcOptions {
  std::chrono::milliseconds connect_timeout{900};
  std::chrono::milliseconds write_timeout{5'000};
  std::chrono::milliseconds read_timeout_unit{1'000};
};

inline constexpr std::string_view DESKTOP_BRIDGE_TOKEN_UNAVAILABLE =
    "DESKTOP_BRIDGE_TOKEN_UNAVAILABLE";
inline constexpr std::string_view DESKTOP_BRIDGE_SERIALIZATION_FAILED =
    "DESKTOP_BRIDGE_SERIALIZATION_FAILED";
inline constexpr std::string_view DESKTOP_BRIDGE_REQUEST_TOO_LARGE =
    "DESKTOP_BRIDGE_REQUEST_TOO_LARGE";
inline constexpr std::string_view DESKTOP_BRIDGE_RESPONSE_TOO_LARGE =
    "DESKTOP_BRIDGE_RESPONSE_TOO_LARGE";
inline constexpr std::string_view DESKTOP_BRIDGE_REDIRECT_REJECTED =
    "DESKTOP_BRIDGE_REDIRECT_REJECTED";
inline constexpr std::string_view INSTALL_STARTUP_HUB_CHANGED = "INSTALL_STARTUP_HUB_CHANGED";

inline constexpr std::string_view kDesktopRpcPath = "/desktop/v1/rpc";
inline constexpr std::string_view kBenefitRpcPath = "/desktop/v1/benefits/rpc";

// Path and size limits of an action: the request limit applies to the
// serialised envelope, the response limit to all bytes read.
struct DesktopRpcRoute {
  std::string_view path;
  std::size_t request_limit;
  std::size_t response_limit;
};
DesktopRpcRoute desktop_rpc_route(std::string_view action);

// The read time-out of one action, in whole seconds (first matching rule).
std::chrono::seconds desktop_rpc_read_timeout(std::string_view action,
                                              const nlohmann::json& payload);

// The `DesktopRpcEnvelope` text: compact, keys in byte order.
Result<std::string> desktop_rpc_envelope(std::string_view action, const nlohmann::json& payload);

// The request head, up to and including the empty line.
std::string desktop_rpc_request_head(std::string_view path, std::uint16_t port,
                                     std::string_view token, std::size_t body_length);

// Blocking: sends `action` with `payload` to the desktop RPC on
// 127.0.0.1:`port` under `token`. The hub's result, or the bridge error.
BridgeResult post_desktop_rpc(std::string_view action, nlohmann::json payload,
                              std::string_view token, std::uint16_t port,
                              const DesktopRpcOptions& options = {});

// Turns all bytes of an answer into the hub's result or an error object.
BridgeResult parse_desktop_rpc_response(std::string_view bytes);

// The hub's result of a 2xx answer's parsed body.
BridgeResult read_bridge_success(nlohmann::json body);

// The readiness probe: "status" with {"readinessProbe": true}; true exactly
// when the hub answered a result. No token: false without a connection. Takes
// no lock and launches nothing.
bool probe_desktop_rpc(std::optional<std::string_view> token, std::uint16_t port,
                       const DesktopRpcOptions& options = {});

// "update-startup-observe" under the token of the install-startup check,
// refused with INSTALL_STARTUP_HUB_CHANGED when the hub was relaunched during
// the call. No order lock, no hub launch, no retry.
BridgeResult observe_update_startup(HubRuntimeAccess& runtime,
                                    const DesktopRpcOptions& options = {});

// A cursor over the words of a text: the runs between Unicode white space.
struct WhiteSpaceWords {
  std::string_view rest;
};

// The next word, or nothing at the end; empty runs are skipped.
std::optional<std::string_view> split_next_token(WhiteSpaceWords& words);

// Position of the first CR LF CR LF in `bytes`, or nothing.
std::optional<std::size_t> find_header_terminator(std::string_view bytes);

// Checks the answer envelope of a benefit action (`bytes`: the whole answer)
// and gives the benefit result (its `result`, or the whole body without one).
// Failures: the bridge error BENEFIT_RESPONSE_INVALID.
BridgeResult check_benefit_envelope(std::string_view bytes, std::string_view action);

}  // namespace qv::hub_wire
