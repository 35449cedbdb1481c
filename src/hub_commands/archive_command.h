// The archive command: the data archive and recovery screen's operations,
// passed to the hub unchanged. The recovery steps that switch the shop's data
// hold the work windows' storage-busy guard for as long as the hub may be
// switching, so no work window opens and no second switch starts meanwhile.
#pragma once

#include <chrono>
#include <functional>

#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

inline constexpr std::string_view ARCHIVE_REQUEST_INVALID = "ARCHIVE_REQUEST_INVALID";
inline constexpr std::string_view kInvalidArchiveRequestMessage = "Invalid archive request";
inline constexpr std::size_t kMaxArchiveInputBytes = 1'048'576;
// How long the web client waits for a guarded step: the bridge's read
// time-out of "archive".
inline constexpr std::chrono::milliseconds kArchiveAnswerTimeout{60'000};

// `expected` and `request` objects (further members allowed), at most
// 1048576 bytes of compact JSON.
Result<> validate_archive_input(const nlohmann::json& input);

// The recovery steps that switch the clinic data: "recovery.schedule",
// "recovery.return", "recovery.commit" and "recovery.complete" (the step the
// web client sends to finish a switch), compared exactly.
bool is_guarded_recovery_step(const nlohmann::json& input);

// Sends "archive" for a guarded step and waits for the hub's own answer with
// no read time-out: it ends when the hub answers or the connection breaks
// (the hub process is gone). Blocking. It runs on a thread of its own, not on
// the blocking pool, so a hub that never answers cannot hold up the
// program's exit; it must not use the application.
using GuardedArchiveSend = std::function<hub_wire::BridgeResult()>;

// Prepares the send of `payload` on the command's task, where the
// application's state is at hand.
using GuardedArchiveBridge =
    std::function<GuardedArchiveSend(framework::App& app, nlohmann::json payload)>;

// The program's: `dispatch_bridge_action` with the application's hub runtime
// and no read time-out.
GuardedArchiveBridge archive_bridge_without_read_timeout();

struct ArchiveOptions {
  HubBridge bridge = desktop_bridge();  // unguarded operations
  GuardedArchiveBridge guarded_bridge = archive_bridge_without_read_timeout();
  std::chrono::milliseconds answer_timeout = kArchiveAnswerTimeout;
};

// `hub_archive` (`window`, `input`). A guarded step takes the storage-busy
// guard for the calling window first (its refusal answers as it comes) and
// keeps it until the hub has answered or its connection broke, also when the
// web client was already answered DESKTOP_BRIDGE_READ_FAILED after
// `answer_timeout`.
framework::CommandHandler hub_archive(ArchiveOptions options = {});

}  // namespace qv::hub_commands
