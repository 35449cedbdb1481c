// The desktop host's test option: started with `--automation`, the program
// accepts one automation session from the engine's WebDriver (WebKitWebDriver)
// and lets it drive the main window's own web view. The driver names the
// engine's inspector address in WEBKIT_INSPECTOR_SERVER; the engine listens
// there for it. Without the option no inspector listens at all: the variable
// is dropped before the engine starts.
//
// Pure functions over the command line and the variable's value; the GTK host
// (framework/gtk) applies them. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::framework {

inline constexpr std::string_view kAutomationFlag = "--automation";
inline constexpr std::string_view kInspectorServerVariable = "WEBKIT_INSPECTOR_SERVER";
// The engine's second inspector (served over HTTP to browsers); never wanted.
inline constexpr std::string_view kInspectorHttpServerVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";
// Error code of a start with the option whose inspector address is refused.
inline constexpr std::string_view kAutomationAddressRefused = "AUTOMATION_ADDRESS_REFUSED";

// Whether the command line (after the program path) carries the test option.
bool automation_requested(const std::vector<std::string>& args);

// The inspector address the option accepts: "<IPv4 address in 127.0.0.0/8>:<port 1-65535>",
// nothing around it. Anything else (unset, another host, a name, no port) fails with
// `kAutomationAddressRefused`: the session drives the shop's data, so it is
// never offered beyond this machine.
Result<> check_automation_address(const char* value);

}  // namespace qv::framework
