// The host users run: WebKitGTK web views in GTK windows, the application
// origin on a custom URI scheme, tray through Ayatana AppIndicator, GTK
// dialogs. Defined in the separate library of framework/gtk, which only the
// program executables link.
#pragma once

#include <memory>
#include <string_view>

#include "framework/host.h"

namespace qv::framework {

// URI scheme of the application origin in the desktop host.
inline constexpr std::string_view kDesktopScheme = "qvapp";

std::unique_ptr<Host> make_desktop_host();

}  // namespace qv::framework
