// The web client's commands of the desktop shell: each takes its arguments
// from the call in declaration order (an argument error answers before the
// body runs) and answers with its body's value or error object.
#pragma once

#include "framework/command.h"

namespace qv::shell::commands {

// Synchronous (main thread).
framework::CommandResult desktop_work_window_context(framework::Call& call);
framework::CommandResult desktop_work_window_exit_reply(framework::Call& call);
framework::CommandResult desktop_host_exit_request(framework::Call& call);
framework::CommandResult desktop_suite_activity(framework::Call& call);
framework::CommandResult desktop_addon_status(framework::Call& call);

// Asynchronous (tasks).
framework::CommandResult desktop_work_window_open(framework::Call& call);
framework::CommandResult desktop_host_exit_respond(framework::Call& call);

}  // namespace qv::shell::commands
