// Voice record commands: the input goes to the hub unread and unchanged.
#include "hub_commands/voice_commands.h"

#include <gtest/gtest.h>

#include "bridge_cases.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::argument_error;
using testing::run_bridge_cases;
using testing::sends;

// Runs nine voice command bodies through one shared list of five cases, so a rule that holds for
// one is checked for each. Four cases expect the value under "input" to be sent as it stands with
// the command's action name; the fifth expects an argument error.
TEST(VoiceCommands, EachSendsItsInputUnreadAsItsAction) {
  struct Command {
    const char* name;
    BodyResult (*body)(const framework::Call&);
    const char* action;
  };
  const Command commands[] = {
      {"voice_list", voice_list, "voice-list"},
      {"voice_sync", voice_sync, "voice-sync"},
      {"voice_bind", voice_bind, "voice-bind"},
      {"voice_status", voice_status, "voice-status"},
      {"voice_update", voice_update, "voice-update"},
      {"voice_policy", voice_policy, "voice-policy"},
      {"voice_read_chunk", voice_read_chunk, "voice-read-chunk"},
      {"voice_delete_preview", voice_delete_preview, "voice-delete-preview"},
      {"voice_delete_apply", voice_delete_apply, "voice-delete-apply"},
  };
  // One sample serves every command, also those whose names have nothing to do with chunks,
  // because the bodies are expected to pass the object on without looking at its fields.
  const json chunk = {{"segmentId", "seg-1"}, {"index", 3}};
  for (const auto& command : commands) {
    // A null under "input" still counts as given and is sent. The last case puts segmentId beside
    // the missing key, which must be refused, not sent.
    run_bridge_cases(command.body, command.name,
                     {
                         sends("an object", {{"input", chunk}}, command.action, chunk),
                         sends("null", {{"input", nullptr}}, command.action, nullptr),
                         sends("an array", {{"input", json::array({1, "a"})}}, command.action,
                               json::array({1, "a"})),
                         sends("a text", {{"input", "seg-1"}}, command.action, "seg-1"),
                         argument_error("no input key", {{"segmentId", "seg-1"}}),
                     });
  }
}

}  // namespace
}  // namespace qv::hub_commands
