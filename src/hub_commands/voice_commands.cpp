/*
 * Turns nine voice commands into hub operations by pairing each one with a fixed action name. The
 * command functions differ only in that name. A shared helper fetches the `input` argument, moves
 * it into the operation and passes on the error when the fetch fails.
 */
#include "hub_commands/voice_commands.h"

#include <utility>

namespace qv::hub_commands {
namespace {

// `input`, any JSON value, as the payload of `action`; no size is measured
// here (the bridge bounds the request).
BodyResult input_unread(const framework::Call& call, std::string_view action) {
  // The value is neither parsed nor checked, so a malformed request reaches the hub as it is.
  auto input = call.value("input");
  if (!input) return std::unexpected(std::move(input.error()));
  // Callers pass string literals as `action`, so the view stays valid however long the operation
  // is kept.
  return HubOperation{action, std::move(*input)};
}

}  // namespace

BodyResult voice_list(const framework::Call& call) { return input_unread(call, "voice-list"); }
BodyResult voice_sync(const framework::Call& call) { return input_unread(call, "voice-sync"); }
BodyResult voice_bind(const framework::Call& call) { return input_unread(call, "voice-bind"); }
BodyResult voice_status(const framework::Call& call) { return input_unread(call, "voice-status"); }
BodyResult voice_update(const framework::Call& call) { return input_unread(call, "voice-update"); }
BodyResult voice_policy(const framework::Call& call) { return input_unread(call, "voice-policy"); }
BodyResult voice_read_chunk(const framework::Call& call) {
  return input_unread(call, "voice-read-chunk");
}
BodyResult voice_delete_preview(const framework::Call& call) {
  return input_unread(call, "voice-delete-preview");
}
BodyResult voice_delete_apply(const framework::Call& call) {
  return input_unread(call, "voice-delete-apply");
}

}  // namespace qv::hub_commands
