// The storage edit journal: the edit record and the edit session slot.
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

#include <array>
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

// ---------------------------------------------------------------------------
// Edit record, validation and digest
// ---------------------------------------------------------------------------
//
// One change a window of the web client makes to the clinic database while
// the clinic data lives on an external volume. Pure values: nothing here
// touches a file or takes a lock.

inline constexpr std::string_view STORAGE_EDIT_INVALID = "STORAGE_EDIT_INVALID";

// The eight members, in record order (the order `serialize_edit` writes).
struct Edit {
  std::string id;          // hyphenated UUID, 36 characters
  std::string kind;        // one of `kEditKinds`
  std::string database;    // "quorvane-..."
  std::string actorId;     // staff id of the person who made the edit
  std::string storeId;     // store in which it was made
  std::string windowId;    // "main" or "work-..."
  std::string createdAt;   // RFC 3339, as the web client wrote it
  nlohmann::json payload;  // an object once validated; keys in byte order

  friend bool operator==(const Edit&, const Edit&) = default;
};

// True for a hyphenated UUID: 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal
// digits of either case elsewhere (the version is not checked).
bool is_edit_id(std::string_view id);

// Where an edit of a kind names the customer it concerns (`edit_customer_id`).
enum class CustomerAt {
  payload_customer_id,               // payload.customerId
  first_argument,                    // payload.args[0], a text
  first_argument_scope_customer_id,  // payload.args[0].scope.customerId
  first_argument_customer_id_or_id,  // payload.args[0].customerId, else payload.args[0].id
  first_argument_customer_id,        // payload.args[0].customerId
};

struct EditKind {
  std::string_view name;
  CustomerAt customer;
};

// The 31 kinds an edit may have, each with where it names its customer.
extern const std::array<EditKind, 31> kEditKinds;
// The kind named `name`, or nullptr when edits cannot have it.
const EditKind* find_edit_kind(std::string_view name);

// Reads an edit from a JSON object of exactly the eight members, `id` to
// `createdAt` strings, `payload` any value. Else STORAGE_EDIT_INVALID. The
// rules of `validate_edit` are not applied.
Result<Edit> edit_from_value(const nlohmann::json& value);

// The compact JSON text: members in record order, payload objects in byte
// order at every depth, no white space, non-ASCII as UTF-8. These bytes are
// encrypted by the journal and digested. Fails (STORAGE_EDIT_INVALID) only
// for a text that is not UTF-8.
Result<std::string> serialize_edit(const Edit& edit);

// The edit as a JSON object (members in byte order when written).
nlohmann::json edit_to_value(const Edit& edit);

// Success, or STORAGE_EDIT_INVALID at the first rule that fails (id, kind,
// database, windowId, createdAt, payload object). Actor and store are checked
// against the session by `check_edit_actor`.
Result<void> validate_edit(const Edit& edit);

// 64 lower-case hexadecimal digits of the SHA-256 of `serialize_edit`, or
// STORAGE_EDIT_INVALID.
Result<std::string> edit_digest(const Edit& edit);

// The customer the edit concerns (a non-empty text inside its payload), or
// nothing. Borrows from `edit.payload`.
std::optional<std::string_view> edit_customer_id(const Edit& edit);

// The edit's actor and store must be the session's (byte for byte), else
// STORAGE_EDIT_AUTH_REQUIRED; then the answer of `validate_edit`.
Result<void> check_edit_actor(const Edit& edit, const EditSession& session);

}  // namespace qv::journal
