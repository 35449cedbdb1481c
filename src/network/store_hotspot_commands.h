// The store hotspot's commands of the web client: `store_hotspot_capability`
// (synchronous; it waits for the hotspot worker off the main thread),
// `store_hotspot_prepare`,
// `store_hotspot_read_settings` and `store_hotspot_update_settings`
// (asynchronous, their bodies on the blocking pool). They use the
// application's managed `StoreHotspot`, hub runtime and bridge access.
//
// Prepare and the settings commands change or hand out the store Wi-Fi, so
// they answer only the main window and a manager's session.
#pragma once

#include "framework/command.h"
#include "network/store_hotspot_settings.h"

namespace qv::framework {
class App;
}

namespace qv::network {

// The program's services of the settings commands: the hub action "status"
// through the bridge, the hub runtime's store Wi-Fi update and the
// process-wide pairing-session lock.
HotspotSettingsServices program_hotspot_settings_services(framework::App& app);

framework::CommandResult store_hotspot_capability(framework::Call& call);
framework::CommandResult store_hotspot_prepare(framework::Call& call);
framework::CommandResult store_hotspot_read_settings(framework::Call& call);
framework::CommandResult store_hotspot_update_settings(framework::Call& call);

}  // namespace qv::network
