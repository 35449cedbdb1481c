// The storage edit journal.
//
// Edit session slot: the journal accepts edits only from a person the hub
// reports as signed in, active staff, working under their own staff id and
// store. Instead of asking the hub for every journal action, the process keeps
// the last session state the hub reported in one slot: the hub bridge empties
// it before sign-in, sign-out and account-closing actions and offers it every
// ordered success (only "app-session-status" and "suite-activity" fill it);
// the journal checks it. The slot's lock is always the innermost lock and is
// held only for the copy in or out. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"

namespace qv::journal {

inline constexpr std::string_view STORAGE_BUSY = "STORAGE_BUSY";
inline constexpr std::string_view STORAGE_EDIT_AUTH_REQUIRED = "STORAGE_EDIT_AUTH_REQUIRED";

// The two actions whose results report the session.
inline constexpr std::string_view kAppSessionStatusAction = "app-session-status";
inline constexpr std::string_view kSuiteActivityAction = "suite-activity";

struct EditSession {
  std::string actorId;        // the `staffId` of the hub's `actor`
  std::string storeId;        // the `storeId` of `actor`
  std::string role;           // the `role` of `actor`
  std::int64_t idleDeadline;  // Unix milliseconds (UTC) at which the hub ends the idle session

  friend bool operator==(const EditSession&, const EditSession&) = default;
};

// One slot: empty or one session. Its lock fails for good (answering
// STORAGE_BUSY) once a holder fails while holding it.
class EditSessionSlot {
 public:
  EditSessionSlot() : state_(std::string(STORAGE_BUSY)) {}
  EditSessionSlot(const EditSessionSlot&) = delete;
  EditSessionSlot& operator=(const EditSessionSlot&) = delete;

  common::StateLock<std::optional<EditSession>>& state() { return state_; }

 private:
  common::StateLock<std::optional<EditSession>> state_;
};

// The process-wide slot, created empty on first use.
EditSessionSlot& edit_session_slot();

// The session a qualifying "app-session-status"/"suite-activity" result
// reports, else nothing (the slot is then emptied).
std::optional<EditSession> edit_session_from_result(const nlohmann::json& result);

// Fills or empties the slot from the result of "app-session-status" or
// "suite-activity"; any other action leaves it alone. A failed slot lock
// leaves it unchanged. Never fails.
void apply_app_session_state(std::string_view action, const nlohmann::json& result,
                             EditSessionSlot& slot = edit_session_slot());

// Empties the slot (unless its lock failed). Never fails.
void clear_edit_session(EditSessionSlot& slot = edit_session_slot());

// A copy of the session when it is usable at `now_ms` (Unix milliseconds):
// not past its idle deadline, actor and store not empty, role "hq",
// "therapist" or "director". Else STORAGE_EDIT_AUTH_REQUIRED; STORAGE_BUSY
// when the slot's lock failed.
Result<EditSession> require_edit_session(EditSessionSlot& slot, std::int64_t now_ms);
// As above, at the system's UTC wall clock, on the process-wide slot.
Result<EditSession> require_edit_session();

}  // namespace qv::journal
