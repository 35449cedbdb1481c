// The eight commands of the Android tablet installer. None takes the calling
// window, the channel, the sign-in or the role: the USB install's role gate
// is its operation's, the portal's checks are the hub's. Seven run their
// operation as one blocking step while no task worker waits; the Wi-Fi
// settings command runs on the main thread and only starts a process.
#pragma once

#include <string_view>

#include "framework/command.h"

namespace qv::android {

inline constexpr std::string_view ANDROID_USB_TASK_FAILED = "ANDROID_USB_TASK_FAILED";

framework::CommandResult android_usb_list_devices(framework::Call& call);
framework::CommandResult android_usb_inspect_device(framework::Call& call);
framework::CommandResult android_usb_install_status(framework::Call& call);
framework::CommandResult android_usb_install_update(framework::Call& call);
framework::CommandResult android_lan_install_portal_open(framework::Call& call);
framework::CommandResult android_lan_install_portal_close(framework::Call& call);
framework::CommandResult android_lan_install_portal_status(framework::Call& call);
framework::CommandResult android_install_open_pc_wifi_settings(framework::Call& call);

}  // namespace qv::android
