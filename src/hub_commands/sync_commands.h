// Sync push and pull, and the work-room transport that this platform's
// bridge does not carry. The hub owns sequence numbers, cursors and
// acknowledgements; these commands only check and shape what is sent.
#pragma once

#include <cstdint>

#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

inline constexpr std::uint32_t kDefaultPullLimit = 200;
inline constexpr std::uint32_t kMaxPullLimit = 500;

// `sync_push` (`operations`, `lastPulledServerSeq`, `syncRequestId`):
// "sync-push" with {lastPulledServerSeq (or 0), operations unchanged,
// syncRequestId when given}.
BodyResult sync_push(const framework::Call& call);

// `sync_pull` (`cursor`, `limit`, `allowStoreNetworkSwitch`,
// `syncRequestProgress`, `customerDeviceResults`, `customerUseControlAcks`):
// "sync-pull" with the cursor (or null), the two result lists (or []), the
// limit (200 when absent, then clamped to 1..500) and the checked progress.
BodyResult sync_pull(const framework::Call& call);

// `workroom_pull` and `workroom_push` (`input`): their checks, then the
// bridge, which refuses both operations.
BodyResult workroom_pull(const framework::Call& call);
BodyResult workroom_push(const framework::Call& call);

}  // namespace qv::hub_commands
