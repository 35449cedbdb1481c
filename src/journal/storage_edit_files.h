// The journal's folders, its durable writes and the protection of staged
// edits.
//
// A staged edit waits on the PC, in "encrypted-edits/<workspace id>/<edit
// id>.json" of the storage control folder, as a `ProtectedEdit`: the edit's
// compact JSON protected for the current user with the workspace bound in.
// Acknowledged edits go to "recovered-edits" (a byte-for-byte copy and an
// acknowledgement) and retained ones to "retained-edits" of the workspace data
// folder on the external volume.
//
// Journal files are written through a temporary twin whose last extension is
// "writing": created new, written, flushed, read back, compared, moved over
// the target, and the folder flushed. A twin left by an interrupted write is
// removed by the next write of its target while the target does not exist;
// while the target exists a twin makes the write fail.
//
// Every operation answers a journal code alone (`Error::code`). Nothing here
// takes a lock: the journal actions call it while they hold the journal lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/state_lock.h"
#include "journal/storage_edits.h"
#include "platform/data_protection.h"
#include "platform/file_io.h"

namespace qv::journal {

// --- codes -------------------------------------------------------------------
inline constexpr std::string_view STORAGE_PATH_INVALID = "STORAGE_PATH_INVALID";
inline constexpr std::string_view STORAGE_PATH_UNAVAILABLE = "STORAGE_PATH_UNAVAILABLE";
inline constexpr std::string_view STORAGE_LINK_NOT_ALLOWED = "STORAGE_LINK_NOT_ALLOWED";
inline constexpr std::string_view STORAGE_FLUSH_FAILED = "STORAGE_FLUSH_FAILED";
inline constexpr std::string_view STORAGE_COPY_MISMATCH = "STORAGE_COPY_MISMATCH";
inline constexpr std::string_view STORAGE_CONFIRM_REQUIRED = "STORAGE_CONFIRM_REQUIRED";
inline constexpr std::string_view STORAGE_EDIT_WRITE_FAILED = "STORAGE_EDIT_WRITE_FAILED";
inline constexpr std::string_view STORAGE_EDIT_READ_FAILED = "STORAGE_EDIT_READ_FAILED";
inline constexpr std::string_view STORAGE_EDIT_COLLISION = "STORAGE_EDIT_COLLISION";
inline constexpr std::string_view STORAGE_EDIT_TOO_LARGE = "STORAGE_EDIT_TOO_LARGE";
inline constexpr std::string_view STORAGE_EDIT_WORKSPACE_MISMATCH =
    "STORAGE_EDIT_WORKSPACE_MISMATCH";
inline constexpr std::string_view STORAGE_EDIT_PROTECTION_FAILED = "STORAGE_EDIT_PROTECTION_FAILED";
inline constexpr std::string_view STORAGE_EDIT_CUSTOMER_CLEANUP = "STORAGE_EDIT_CUSTOMER_CLEANUP";
inline constexpr std::string_view STORAGE_EDIT_ACK_MISMATCH = "STORAGE_EDIT_ACK_MISMATCH";
inline constexpr std::string_view STORAGE_EDIT_CLEANUP_FAILED = "STORAGE_EDIT_CLEANUP_FAILED";

// --- names and limits ----------------------------------------------------------
inline constexpr std::string_view kStagedEditSchema = "QV-STAGED-EDIT-1";
inline constexpr std::string_view kCleanedEditSchema = "QV-CLEANED-EDIT-1";
inline constexpr std::string_view kEncryptedEditsFolder = "encrypted-edits";
inline constexpr std::string_view kRecoveredEditsFolder = "recovered-edits";
inline constexpr std::string_view kRetainedEditsFolder = "retained-edits";
inline constexpr std::string_view kJournalFileExtension = ".json";
inline constexpr std::string_view kAcknowledgementExtension = ".ack.json";
// The fixed part of the protection entropy; journal files written by every
// earlier build were protected with it, so it never changes.
inline constexpr std::string_view kEditEntropyConstant = "QV-EDIT-ENTROPY1";
static_assert(kEditEntropyConstant.size() == 16);
// A staged file, and the input of protection, holds at most 16 MiB.
inline constexpr std::size_t kJournalFileMaxBytes = 16'777'216;

// What the journal needs of the clinic storage; the storage subsystem hands
// in an implementation over its active storage. Called only under the
// journal lock; the answers are the storage's codes, passed on unchanged.
class EditVolume {
 public:
  virtual ~EditVolume() = default;
  // The storage control folder on the PC (absolute).
  virtual std::filesystem::path storage_control_dir() = 0;
  // The workspace id of the active selection, or STORAGE_EDIT_RESTART_REQUIRED,
  // the stored selection's load error or STORAGE_EDIT_NOT_EXTERNAL.
  virtual Result<std::string> require_external_edit_storage() = 0;
  // The selected volume is present, the selected one, and protected.
  virtual Result<void> check_active_volume(bool fresh) = 0;
  // The workspace data folder ("data" under the workspace root).
  virtual Result<std::filesystem::path> active_data_dir() = 0;
  // The storage path rule for the path and every folder above it:
  // STORAGE_PATH_INVALID, STORAGE_PATH_UNAVAILABLE (a missing path included)
  // or STORAGE_LINK_NOT_ALLOWED.
  virtual Result<void> check_storage_path(const std::filesystem::path& path) = 0;
};

// The process-wide journal lock; it answers STORAGE_BUSY for good once a
// holder failed while holding it.
common::StateLock<>& journal_lock();

// Everything a journal operation works with. The program builds it with
// `edit_journal`; tests hand in their own file access, key, slot, lock or clock.
struct EditJournal {
  EditVolume& volume;
  platform::DataProtection* protection;  // null: every protection fails
  platform::FileIo& io;
  EditSessionSlot& slot;
  common::StateLock<>& lock;
  std::function<std::int64_t()> now_ms;  // the UTC wall clock, Unix milliseconds
};

// The program's journal over `volume`: the real file system, the current
// user's data protection, the process-wide session slot and lock.
EditJournal edit_journal(EditVolume& volume);

// `require_edit_session` on the journal's slot at its clock.
Result<EditSession> require_journal_session(EditJournal& journal);

// --- folders -------------------------------------------------------------------

// The folder of staged edits of the workspace. With `create`, missing
// folders are made (owner-only).
Result<std::filesystem::path> encrypted_edits_dir(EditJournal& journal,
                                                  std::string_view workspace_id, bool create);

// The folder `name` under `base` (which passes the path rule: checked with
// the folder when it is there, else first). Without `create` a missing
// folder's path comes back unchecked. A folder it creates
// is made durable at once (`base` is flushed: STORAGE_FLUSH_FAILED), so the
// files later flushed inside it cannot vanish with it in a power cut.
Result<std::filesystem::path> edit_dir(EditJournal& journal, const std::filesystem::path& base,
                                       std::string_view name, bool create);

// True when an entry is at `path` (a link counts); STORAGE_EDIT_READ_FAILED
// when the question fails.
Result<bool> journal_entry_exists(EditJournal& journal, const std::filesystem::path& path);

// --- writes ----------------------------------------------------------------------

// The journal's durable write (see the header). Codes: STORAGE_PATH_INVALID
// (no parent), the path rule's codes for the parent, STORAGE_EDIT_WRITE_FAILED
// (create, write, close, move; a twin beside an existing target),
// STORAGE_FLUSH_FAILED (the file or, after the move, its folder),
// STORAGE_EDIT_READ_FAILED (read-back), STORAGE_COPY_MISMATCH.
Result<void> write_edit_file_durably(EditJournal& journal, const std::filesystem::path& target,
                                     std::string_view bytes);

// Writes `bytes` unless the target exists: a target holding the same bytes
// is success without a write, other bytes STORAGE_EDIT_COLLISION.
Result<void> write_edit_file_once(EditJournal& journal, const std::filesystem::path& target,
                                  std::string_view bytes);

// One file of `write_edit_files_once`.
struct EditFileWrite {
  std::filesystem::path target;
  std::string_view bytes;
};

// `write_edit_file_once` of several files as one group: every existing target
// is compared first (a collision writes nothing), then the absent ones are
// written as one durable group (platform/durable_write.h: all twins flushed
// and read back before the first move, each folder flushed once after the
// last), so a crash leaves each target absent or whole. Same codes.
Result<void> write_edit_files_once(EditJournal& journal, std::span<const EditFileWrite> files);

// --- protection --------------------------------------------------------------------

// The protected bytes of `bytes` (protect) or the plain bytes of a blob
// (!protect) for the workspace. STORAGE_EDIT_TOO_LARGE for an input that is
// empty or over 16 MiB; STORAGE_EDIT_PROTECTION_FAILED when protection fails
// (another user's key, another workspace, damaged data).
Result<std::string> protect_edit_payload(EditJournal& journal, std::string_view bytes,
                                         std::string_view workspace_id, bool protect);

// Standard Base64 with padding; decoding takes only canonical text. Both
// release (wipe) their input.
std::string encode_edit_ciphertext(std::string&& blob);
std::optional<std::string> decode_edit_ciphertext(std::string&& text);

struct ProtectedEdit {
  std::string schema;  // kStagedEditSchema
  std::string workspaceId;
  std::string ciphertext;  // Base64 of the protected bytes
};

// Compact JSON, members in record order (`schema`, `workspaceId`, `ciphertext`).
Result<std::string> serialize_protected_edit(const ProtectedEdit& record);

// --- reading staged files ------------------------------------------------------------

struct StagedContent {
  nlohmann::json value;  // the decrypted content
  std::string bytes;     // the file exactly as read
};

// Reads and opens a protected journal file of the workspace. Codes: the path
// rule's (a missing file is STORAGE_PATH_UNAVAILABLE), STORAGE_EDIT_READ_FAILED,
// STORAGE_EDIT_TOO_LARGE, STORAGE_EDIT_INVALID (not a `ProtectedEdit`, not
// canonical Base64, plaintext not JSON), STORAGE_EDIT_WORKSPACE_MISMATCH,
// the protection's codes.
Result<StagedContent> read_staged_edit(EditJournal& journal, const std::filesystem::path& path,
                                       std::string_view workspace_id);

// Opens the text of a protected journal file held in memory, with the codes of
// `read_staged_edit` after its read: the decrypted content.
Result<nlohmann::json> open_staged_record(EditJournal& journal, std::string_view bytes,
                                          std::string_view workspace_id);

// `open_staged_record` as an `Edit`, with the codes of `load_staged_edit`.
Result<Edit> open_protected_edit(EditJournal& journal, std::string_view bytes,
                                 std::string_view workspace_id);

struct StagedEdit {
  Edit edit;          // not validated
  std::string bytes;  // the file exactly as read
};

// `read_staged_edit` as an `Edit`: STORAGE_EDIT_CUSTOMER_CLEANUP when the file
// now holds a cleaned record, STORAGE_EDIT_INVALID when it holds no edit.
Result<StagedEdit> load_staged_edit(EditJournal& journal, const std::filesystem::path& path,
                                    std::string_view workspace_id);

// `load_staged_edit` of a staged file that an action read before as `known`,
// to tell whether it changed meanwhile: true when it still holds exactly those
// bytes (read through at most one byte more, neither decrypted nor parsed, as
// the same bytes open to the same edit); false when it holds other bytes that
// load as an edit; the load's own code when they no longer load.
Result<bool> staged_edit_unchanged(EditJournal& journal, const std::filesystem::path& path,
                                   std::string_view workspace_id, std::string_view known);

// The journal's failure of one code.
std::unexpected<Error> journal_failure(std::string_view code);

}  // namespace qv::journal
