// Chart live exchange and edit session commands: shape rules on the web
// client's request, then one hub operation; every decision about leases and
// live previews is the hub's.
#pragma once

#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

// `hub_chart_live_exchange` (`input`): {expected, request} objects of at most
// 262144 bytes, sent unchanged as "chart-live-exchange".
BodyResult hub_chart_live_exchange(const framework::Call& call);

// `hub_edit_session` (`request`): the edit-session request rules, then
// "edit-session" with {"request": the request unchanged}.
BodyResult hub_edit_session(const framework::Call& call);

}  // namespace qv::hub_commands
