// The program's command list: every command the web client may call, with
// its kind. A command is added by one row in `commands.cpp`; a name that has
// no row is answered by the framework as unknown ("Command x not found").
#pragma once

#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/command.h"

namespace qv::app {

struct CommandRow {
  std::string_view name;
  framework::CommandHandler handler;
};

// Run on the main thread inside the dispatcher.
const std::vector<CommandRow>& synchronous_commands();
// Started as tasks on the task runtime.
const std::vector<CommandRow>& asynchronous_commands();

// Installs both tables as the application's command dispatcher.
void register_commands(framework::App& app);

}  // namespace qv::app
