// `windows_install_received_release`: the web client of "main" (demo channel)
// asks the program to install a release that headquarters prepared and the
// hub received. The command prepares the attempt and starts a controlled
// install helper that answers READY (first blocking stage), makes the update
// exit (add-ons, the exit claim, the work windows' probe), asks the hub again
// and drains it (second blocking stage), then commits the helper, hands its
// pipe over, removes the tray and asks the framework to end the program with
// exit code 0. The program never runs the installer itself.
//
// Answers: {installation "not_confirmed", state "exiting"} on success; an
// error answer that says what was left behind otherwise (`installation`,
// `resultSaved`, and after a failed update exit `reason`, `servicesRestored`,
// `recoveryState` and perhaps `recoveryCode`). One install at a time in the
// process.
#pragma once

#include "framework/command.h"

namespace qv::install {

inline constexpr const char* kWindowsInstallUnavailable = "WINDOWS_INSTALL_UNAVAILABLE";
inline constexpr const char* kWindowsInstallInProgress = "WINDOWS_INSTALL_IN_PROGRESS";
inline constexpr const char* kInstallStartupBindingChanged = "INSTALL_STARTUP_BINDING_CHANGED";

// The command (asynchronous): argument `payload`, the install request.
framework::CommandResult windows_install_received_release(framework::Call& call);

}  // namespace qv::install
