// The PowerShell stand-in's connection preparation runs (see the .cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/simulated_machine.h"

namespace qv::sim {

// -EncodedCommand: the inspection or the elevated installation; nothing when
// the text is neither (the caller tries its other scripts).
std::optional<int> run_connection_encoded(const platform::SimulatedMachine& machine,
                                          const std::string& encoded);

// -Command: the launcher line; nothing when the text is not the launcher.
std::optional<int> run_connection_launcher(const platform::SimulatedMachine& machine,
                                           const std::string& command, const char* self);

}  // namespace qv::sim
