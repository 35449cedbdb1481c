// The Bluetooth LE pairing commands of the web client, all synchronous:
// `ble_nearby_start`, `ble_nearby_stop`, `ble_nearby_status` and
// `ble_nearby_capability`. They run one at a time, in the order taken, off
// the main thread (a start waits for the hub and the hotspot worker). They use
// the application's managed `BlePairing`, `StoreHotspot` and hub runtime.
#pragma once

#include "framework/command.h"
#include "network/ble_pairing_windows.h"
#include "network/store_hotspot.h"

namespace qv::framework {
class App;
}

namespace qv::network {

// The program's services of a start: the process-wide pairing-session lock,
// the pairing bootstrap (the store hotspot made sure through `hotspot`) and
// the hub's network.
BleStartServices program_ble_start_services(framework::App& app,
                                            std::shared_ptr<StoreHotspot> hotspot);

framework::CommandResult ble_nearby_start(framework::Call& call);
framework::CommandResult ble_nearby_stop(framework::Call& call);
framework::CommandResult ble_nearby_status(framework::Call& call);
framework::CommandResult ble_nearby_capability(framework::Call& call);

}  // namespace qv::network
