// The page side of the script bridge: the source of the script that defines the
// frozen global `window.__QV_HOST__` before any page script runs. The API is the
// same for every host; only the transport to the host differs.
#pragma once

#include <string>
#include <string_view>

namespace qv::framework {

// Over a WebKit script message handler named `kWebKitMessageHandler` that
// answers each posted text with the text {"resolved":…} or {"rejected":…}; the
// host delivers events by calling `window.__qv_deliver__(handler, message)`.
inline constexpr std::string_view kWebKitMessageHandler = "qv";
std::string webkit_bridge_script(std::string_view label);

// Over HTTP to the headless host's browser attach on `origin`
// ("http://127.0.0.1:<port>"): POST /__qv/invoke with the window secret,
// events by Server-Sent Events from /__qv/events.
std::string http_bridge_script(std::string_view label, std::string_view origin,
                               std::string_view secret);

}  // namespace qv::framework
