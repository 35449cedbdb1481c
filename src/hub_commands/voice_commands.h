// Voice record commands: the web client's request goes to the hub unread and
// unchanged, one hub action per command; the hub's answer comes back
// unchanged. The recordings live in the hub; nothing is kept here.
#pragma once

#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

BodyResult voice_list(const framework::Call& call);
BodyResult voice_sync(const framework::Call& call);
BodyResult voice_bind(const framework::Call& call);
BodyResult voice_status(const framework::Call& call);
BodyResult voice_update(const framework::Call& call);
BodyResult voice_policy(const framework::Call& call);
BodyResult voice_read_chunk(const framework::Call& call);
BodyResult voice_delete_preview(const framework::Call& call);
BodyResult voice_delete_apply(const framework::Call& call);

}  // namespace qv::hub_commands
