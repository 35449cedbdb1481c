// The GTK host's tray icons on Ayatana AppIndicator, and whether the desktop
// shows them. Included only by the GTK host's sources and their tests; main
// thread only.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

namespace qv::framework {

// A new indicator `id` with the icon `icon_name`, as app_indicator_new makes
// it, that also keeps the icon it falls back to where no indicator host
// exists (an XEmbed icon for a notification area), so `tray_indicator_shown`
// can ask that icon.
AppIndicator* new_tray_indicator(const char* id, const char* icon_name);

// Whether the desktop shows `indicator` where the user can reach it: an
// indicator host (the session's StatusNotifierWatcher) took it, or its
// fallback icon is embedded in a notification area. False on a desktop with
// neither (a virtual display), and until one of them has answered.
bool tray_indicator_shown(AppIndicator* indicator);

// Whether `indicator` has fallen back to a notification area's icon (no
// indicator host took it).
bool tray_indicator_has_fallback(AppIndicator* indicator);

}  // namespace qv::framework
