// Client of the hub's pairing service: the new-device pairing QR code, the
// pairing bootstrap token handed to nearby devices, and the service's
// readiness status.
//
// The service speaks plain HTTP/1.1 on 127.0.0.1, one request per connection.
// Each answer is checked for its marker header, content type, safety flags and
// body before anything of it is used. Every failure is a pairing error object
// (`pairing_error_payload`) carried by the returned `Error`; nothing is thrown.
//
// The client holds no state: every exchange has a connection of its own, so
// any number of calls may run at once on any thread. All calls block (the
// fetchers for up to their whole retry budget).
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
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_wire {

inline constexpr std::uint16_t kPairingServicePort = 43182;

inline constexpr std::string_view PAIRING_QR_HUB_OFFLINE = "PAIRING_QR_HUB_OFFLINE";
inline constexpr std::string_view PAIRING_QR_READ_FAILED = "PAIRING_QR_READ_FAILED";
inline constexpr std::string_view PAIRING_QR_TOO_LARGE = "PAIRING_QR_TOO_LARGE";
inline constexpr std::string_view PAIRING_QR_INVALID_RESPONSE = "PAIRING_QR_INVALID_RESPONSE";
inline constexpr std::string_view PAIRING_QR_UNTRUSTED_SOURCE = "PAIRING_QR_UNTRUSTED_SOURCE";
inline constexpr std::string_view PAIRING_QR_EXPIRED = "PAIRING_QR_EXPIRED";
inline constexpr std::string_view PAIRING_QR_UNAVAILABLE = "PAIRING_QR_UNAVAILABLE";
inline constexpr std::string_view PAIRING_MANAGER_AUTH_REQUIRED = "PAIRING_MANAGER_AUTH_REQUIRED";
inline constexpr std::string_view PAIRING_MANAGER_ROLE_REQUIRED = "PAIRING_MANAGER_ROLE_REQUIRED";
// PAIRING_BOOTSTRAP_INVALID_RESPONSE: hub_wire/desktop_paired_hub_errors.h.

// One GET exchange's fixed settings.
struct PairingExchange {
  std::string_view path;
  std::string_view accept;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds io_timeout;
  std::size_t response_cap;
};

// Where the service is and how long the fetchers pause between attempts. The
// program uses the defaults; tests point the client at a server of their own
// and shorten the pause.
struct PairingServiceOptions {
  std::uint16_t port = kPairingServicePort;
  std::chrono::milliseconds retry_pause{125};
  // When set, replaces each exchange's own connect and read/write deadlines:
  // tests whose server must answer give a long one, so a loaded machine cannot
  // turn an answer the client should judge into a time-out.
  std::optional<std::chrono::milliseconds> deadline;
};

// Every pairing bootstrap token begins with this.
inline constexpr std::string_view kPairingBootstrapPrefix = "qv-pair-v2.";

// What `fetch_pairing_bootstrap` returns; the texts are trimmed.
struct PairingBootstrap {
  std::string bootstrap;     // "qv-pair-v2." ..., 11 to 512 bytes
  std::string expires_at;    // not empty
  std::string hub_endpoint;  // begins with "https://"
};

// One GET on 127.0.0.1:`port`: the whole raw answer (head and body) as sent
// before the service closed the connection. Errors: PAIRING_QR_HUB_OFFLINE
// (connect or write failed), PAIRING_QR_READ_FAILED (read failed or timed out),
// PAIRING_QR_TOO_LARGE (more than the cap arrived; exactly the cap is kept).
Result<std::string> pairing_service_get(const PairingExchange& exchange,
                                        std::uint16_t port = kPairingServicePort);

// The pairing QR object {available, expiresAt, hubEndpoint, managedByDesktopApp,
// realCustomerDataAllowed, storeNetworkIncluded, svg, syntheticDataOnly}; `svg`
// is the body exactly as received. Retries a transient failure (offline, read
// failed) up to 24 attempts, 125 ms apart; any other failure ends at once.
Result<nlohmann::json> fetch_pairing_qr(bool refresh, const PairingServiceOptions& options = {});

// The bootstrap record. Retries offline, read failures and refused answers
// (PAIRING_BOOTSTRAP_INVALID_RESPONSE) up to 40 attempts, 125 ms apart; an
// oversize answer and the two manager refusals end at once.
Result<PairingBootstrap> fetch_pairing_bootstrap(bool refresh,
                                                 const PairingServiceOptions& options = {});

// One readiness question, no retry: true only for a 200 JSON answer with the
// service marker and {ready: true, syntheticDataOnly: true,
// realCustomerDataAllowed: false}. Never an error.
bool probe_pairing_service(const PairingServiceOptions& options = {});

// The manager refusal that the answer head's "X-Quorvane-Pairing-Error-Code"
// names ("AUTH_REQUIRED", "ROLE_NOT_ALLOWED"); nothing for any other value.
std::optional<ErrorPayload> pairing_error_from_header(std::string_view head);

// The manager refusal of a service code: "AUTH_REQUIRED" gives
// PAIRING_MANAGER_AUTH_REQUIRED, "ROLE_NOT_ALLOWED" gives
// PAIRING_MANAGER_ROLE_REQUIRED; nothing for any other code.
std::optional<ErrorPayload> pairing_manager_refusal(std::string_view service_code);

// The trimmed value of the first header line of `head` (after the status line)
// whose trimmed name equals `name` ignoring ASCII case; nothing when absent.
std::optional<std::string> find_response_header(std::string_view head, std::string_view name);

// {code, message, realCustomerDataAllowed: false, syntheticDataOnly: true}.
ErrorPayload pairing_error_payload(std::string_view code, std::string_view message);

// The payload's `code` when it is a string, else "".
std::string pairing_error_code(const ErrorPayload& payload);

// PAIRING_QR_HUB_OFFLINE or PAIRING_QR_READ_FAILED.
bool is_transient_pairing_error(const ErrorPayload& payload);

// The error value of `pairing_error_payload(code, message)`, with the message
// as its detail.
std::unexpected<Error> pairing_failure(std::string_view code, std::string_view message);

}  // namespace qv::hub_wire
