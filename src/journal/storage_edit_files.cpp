/*
 * Stores and loads the journal's staged edits. A staged file is a JSON envelope of schema,
 * workspace id and base64 ciphertext; loading checks the path, reads a bounded number of bytes,
 * opens the envelope, unprotects the payload with entropy bound to the workspace, and parses the
 * edit inside. Writing goes through a temp twin beside the target, after the folder is checked and
 * a useless leftover twin is removed. The helpers take an `EditJournal`, which bundles the volume,
 * the file access, the protection, the session slot, the clock and one process-wide lock; they do
 * not take that lock themselves.
 */
#include "journal/storage_edit_files.h"

#include <chrono>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "platform/durable_write.h"

namespace qv::journal {
namespace fs = std::filesystem;

namespace {

// The three members of a `ProtectedEdit`, in record order.
constexpr std::string_view kSchemaMember = "schema";
constexpr std::string_view kWorkspaceMember = "workspaceId";
constexpr std::string_view kCiphertextMember = "ciphertext";

// Binds a payload to its workspace: for "w1" the result is the constant followed by "/w1".
// Protecting and unprotecting must build the same string, so a change here makes stored edits
// unreadable.
std::string entropy_for(std::string_view workspace_id) {
  std::string entropy(kEditEntropyConstant);
  entropy.push_back('/');
  entropy.append(workspace_id);
  return entropy;
}

// Syncing the folder counts as a flush, since both decide whether the write outlives a crash. A
// failed read back and a differing one keep separate codes.
std::string_view write_failure_code(platform::WriteStep step) {
  using platform::WriteStep;
  switch (step) {
    case WriteStep::flush:
    case WriteStep::sync_folder:
      return STORAGE_FLUSH_FAILED;
    case WriteStep::read_back:
      return STORAGE_EDIT_READ_FAILED;
    case WriteStep::compare:
      return STORAGE_COPY_MISMATCH;
    default:
      return STORAGE_EDIT_WRITE_FAILED;
  }
}

// The whole file, at most `limit` + 1 bytes of it.
Result<std::string> read_capped(EditJournal& journal, const fs::path& path, std::size_t limit) {
  // A file over the limit is not refused here: the caller gets the one byte too many and has to
  // compare the size or the content itself.
  auto fd = journal.io.open_for_reading(path, platform::Links::refuse);
  if (!fd) return journal_failure(STORAGE_EDIT_READ_FAILED);
  auto bytes = platform::read_at_most(journal.io, fd->get(), limit);
  if (!bytes) return journal_failure(STORAGE_EDIT_READ_FAILED);
  return bytes;
}

}  // namespace

// The bare `unexpected` converts to a `Result` of any value type, so functions with different
// results can return it directly.
std::unexpected<Error> journal_failure(std::string_view code) { return fail(std::string(code)); }

// A function-local static: created on first use and shared by every journal that `edit_journal`
// hands out, so they exclude one another within the process.
common::StateLock<>& journal_lock() {
  static common::StateLock<> lock{std::string(STORAGE_BUSY)};
  return lock;
}

EditJournal edit_journal(EditVolume& volume) {
  auto protection = platform::current_user_data_protection();
  // Without data protection the journal is still built, with a null pointer. Path and folder work
  // goes on, and `protect_edit_payload` refuses when a payload has to be sealed or opened.
  return EditJournal{volume,
                     protection ? *protection : nullptr,
                     platform::system_file_io(),
                     edit_session_slot(),
                     journal_lock(),
                     [] {
                       // Rounded down to whole milliseconds, so 1.9999 seconds after the epoch
                       // gives 1999.
                       const auto now = std::chrono::floor<std::chrono::milliseconds>(
                           std::chrono::system_clock::now());
                       return std::int64_t{now.time_since_epoch().count()};
                     }};
}

Result<EditSession> require_journal_session(EditJournal& journal) {
  return require_edit_session(journal.slot, journal.now_ms());
}

// Only an error that names a missing entry means "not there". Any other one is a failure, because
// callers take false as leave to create the file.
Result<bool> journal_entry_exists(EditJournal& journal, const fs::path& path) {
  auto status = journal.io.status(path, platform::Links::refuse);
  if (status) return true;
  if (platform::names_missing_entry(status.error())) return false;
  return journal_failure(STORAGE_EDIT_READ_FAILED);
}

Result<fs::path> edit_dir(EditJournal& journal, const fs::path& base, std::string_view name,
                          bool create) {
  const fs::path joined = base / fs::path(std::string(name));
  auto status = journal.io.status(joined, platform::Links::refuse);
  // The check of a folder that is there walks every folder above it, `base`
  // among them: only a folder that is not there needs `base` checked first.
  if (!status) {
    if (auto ok = journal.volume.check_storage_path(base); !ok) return std::unexpected(ok.error());
    if (!platform::names_missing_entry(status.error())) {
      return journal_failure(STORAGE_PATH_UNAVAILABLE);
    }
    // Without `create` the path of an absent folder is still answered as a success, so a caller
    // that goes on to read must expect it to be missing.
    if (!create) return joined;
    if (!journal.io.create_folder(joined, platform::kPrivateFolderMode)) {
      return journal_failure(STORAGE_EDIT_WRITE_FAILED);
    }
    // The new folder is an entry in `base`; until `base` is flushed, a crash could lose the folder
    // together with the files written into it.
    if (!journal.io.flush_folder(base)) return journal_failure(STORAGE_FLUSH_FAILED);
  }
  // Reached for a folder that was there and for one just made, so both pass the same check before
  // anything uses them.
  if (auto ok = journal.volume.check_storage_path(joined); !ok) return std::unexpected(ok.error());
  return joined;
}

Result<fs::path> encrypted_edits_dir(EditJournal& journal, std::string_view workspace_id,
                                     bool create) {
  auto edits =
      edit_dir(journal, journal.volume.storage_control_dir(), kEncryptedEditsFolder, create);
  if (!edits) return edits;
  // Without `create` the outer folder may be absent. `edit_dir` would then check it as the base of
  // the inner one, so the path is put together without a check.
  if (!journal.io.status(*edits, platform::Links::refuse)) {
    return *edits / fs::path(std::string(workspace_id));
  }
  return edit_dir(journal, *edits, workspace_id, create);
}

namespace {

// The twin left by an interrupted write of a target that never came into
// being holds nothing anyone relies on: without its removal the edit would
// stay stuck until the file was removed by hand.
Result<void> prepare_edit_target(EditJournal& journal, const fs::path& target,
                                 bool parent_checked) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || parent == target) return journal_failure(STORAGE_PATH_INVALID);
  // The caller passes true when the file before this one had the same parent, which saves a second
  // walk up the same folders.
  if (!parent_checked) {
    if (auto ok = journal.volume.check_storage_path(parent); !ok) return ok;
  }
  const fs::path temp = platform::journal_temp_path(target);
  auto twin = journal_entry_exists(journal, temp);
  if (!twin) return std::unexpected(twin.error());
  // A twin is removed only when its target is absent. Beside an existing target it is left as it
  // is.
  if (*twin) {
    auto target_there = journal_entry_exists(journal, target);
    if (!target_there) return std::unexpected(target_there.error());
    if (!*target_there && !journal.io.remove(temp)) {
      return journal_failure(STORAGE_EDIT_WRITE_FAILED);
    }
  }
  return {};
}

Result<void> write_edit_files_durably(EditJournal& journal,
                                      std::span<const platform::JournalFile> files) {
  // All targets are prepared before the first write, so one that is refused here stops the batch
  // with none of its files written.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Compares with the file just before, so files of one folder should stand together: a/1, a/2,
    // b/3 checks a once and b once, while a/1, b/3, a/2 checks a twice.
    const bool parent_checked =
        i > 0 && files[i].target.parent_path() == files[i - 1].target.parent_path();
    if (auto ok = prepare_edit_target(journal, files[i].target, parent_checked); !ok) return ok;
  }
  // Twins are kept after a failure. If the target never came into being, `prepare_edit_target`
  // removes its twin at the next attempt.
  auto written =
      platform::write_journal_files_durably(files, platform::TempAfterFailure::keep, journal.io);
  if (!written) return journal_failure(write_failure_code(written.error().step));
  return {};
}

}  // namespace

// Does not look at what the target already holds; `write_edit_file_once` is the variant that
// compares first.
Result<void> write_edit_file_durably(EditJournal& journal, const fs::path& target,
                                     std::string_view bytes) {
  const platform::JournalFile file{target, bytes};
  return write_edit_files_durably(journal, std::span(&file, 1));
}

Result<void> write_edit_file_once(EditJournal& journal, const fs::path& target,
                                  std::string_view bytes) {
  const EditFileWrite file{target, bytes};
  return write_edit_files_once(journal, std::span(&file, 1));
}

// Can be repeated: a target that already holds the same bytes counts as written, and different
// bytes answer a collision. Nothing is written until all targets have been looked at. If A is
// there with equal content and B is absent, B alone is written; if A differs, B is not written
// either.
Result<void> write_edit_files_once(EditJournal& journal, std::span<const EditFileWrite> files) {
  std::vector<platform::JournalFile> absent;
  for (const auto& file : files) {
    auto exists = journal_entry_exists(journal, file.target);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      absent.push_back(platform::JournalFile{file.target, file.bytes});
      continue;
    }
    if (auto ok = journal.volume.check_storage_path(file.target); !ok) return ok;
    // One byte more than the new content tells "same" from "longer".
    auto stored = read_capped(journal, file.target, file.bytes.size());
    if (!stored) return std::unexpected(stored.error());
    if (*stored != file.bytes) return journal_failure(STORAGE_EDIT_COLLISION);
  }
  if (absent.empty()) return {};
  return write_edit_files_durably(journal, absent);
}

Result<std::string> protect_edit_payload(EditJournal& journal, std::string_view bytes,
                                         std::string_view workspace_id, bool protect) {
  // The limit applies to the input in both directions: the clear text when protecting, the
  // protected blob when unprotecting. Empty input is refused with the same code.
  if (bytes.empty() || bytes.size() > kJournalFileMaxBytes) {
    return journal_failure(STORAGE_EDIT_TOO_LARGE);
  }
  if (journal.protection == nullptr) return journal_failure(STORAGE_EDIT_PROTECTION_FAILED);
  std::string entropy = entropy_for(workspace_id);
  auto out = protect ? journal.protection->protect(bytes, entropy)
                     : journal.protection->unprotect(bytes, entropy);
  // Wiped before the result is looked at, so the failing path clears it as well.
  platform::wipe(entropy);
  if (!out) return journal_failure(STORAGE_EDIT_PROTECTION_FAILED);
  return out;
}

// The parameter is a reference to the caller's own string, so the caller finds it wiped
// afterwards.
std::string encode_edit_ciphertext(std::string&& blob) {
  std::string text = common::base64_encode(std::string_view(blob));
  platform::wipe(blob);
  return text;
}

std::optional<std::string> decode_edit_ciphertext(std::string&& text) {
  auto bytes = common::base64_decode(text);
  // Comes before the check, so text that does not decode is wiped too.
  platform::wipe(text);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
  return out;
}

Result<std::string> serialize_protected_edit(const ProtectedEdit& record) {
  // The ordered type keeps the members as they are added; a plain nlohmann object would sort them
  // by name and put the ciphertext first.
  common::OrderedJson value = common::OrderedJson::object();
  value[std::string(kSchemaMember)] = record.schema;
  value[std::string(kWorkspaceMember)] = record.workspaceId;
  value[std::string(kCiphertextMember)] = record.ciphertext;
  auto text = common::write_compact(value);
  if (!text) return journal_failure(STORAGE_EDIT_INVALID);
  return text;
}

Result<nlohmann::json> open_staged_record(EditJournal& journal, std::string_view bytes,
                                          std::string_view workspace_id) {
  // The limit is the input's own size, so size never refuses a record here; callers that read from
  // a file bound the bytes beforehand.
  auto record = common::parse_strict(bytes, common::ReadLimits{.max_bytes = bytes.size()});
  if (!record ||
      !common::has_exact_members(*record, {kSchemaMember, kWorkspaceMember, kCiphertextMember})) {
    return journal_failure(STORAGE_EDIT_INVALID);
  }
  const auto* schema = common::string_member(*record, kSchemaMember);
  const auto* workspace = common::string_member(*record, kWorkspaceMember);
  // A mutable pointer, so the string can be moved into the decoder and wiped there. The member is
  // known to exist from the check above; a value that is not a string gives null.
  auto* ciphertext = (*record)[std::string(kCiphertextMember)].get_ptr<std::string*>();
  if (schema == nullptr || workspace == nullptr || ciphertext == nullptr) {
    return journal_failure(STORAGE_EDIT_INVALID);
  }
  // Compared before decoding, so a record of another workspace gets its own code and not a
  // protection failure.
  if (*schema != kStagedEditSchema || *workspace != workspace_id) {
    return journal_failure(STORAGE_EDIT_WORKSPACE_MISMATCH);
  }
  auto blob = decode_edit_ciphertext(std::move(*ciphertext));
  if (!blob) return journal_failure(STORAGE_EDIT_INVALID);
  auto plain = protect_edit_payload(journal, *blob, workspace_id, false);
  if (!plain) return std::unexpected(plain.error());
  // The edit's own text was written by `serialize_edit`, so the strict
  // reader's refusals (repeated names) never meet a file of ours.
  auto value = common::parse_strict(
      *plain, common::ReadLimits{.max_bytes = kJournalFileMaxBytes, .max_depth = 1024});
  // The clear text is wiped whether or not it parsed; the parsed value still holds the content and
  // passes to the caller.
  platform::wipe(*plain);
  if (!value) return journal_failure(STORAGE_EDIT_INVALID);
  return std::move(*value);
}

Result<StagedContent> read_staged_edit(EditJournal& journal, const fs::path& path,
                                       std::string_view workspace_id) {
  if (auto ok = journal.volume.check_storage_path(path); !ok) return std::unexpected(ok.error());
  auto bytes = read_capped(journal, path, kJournalFileMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // The capped read returns up to one byte more than the limit, which is how a longer file shows
  // here.
  if (bytes->size() > kJournalFileMaxBytes) return journal_failure(STORAGE_EDIT_TOO_LARGE);
  auto value = open_staged_record(journal, *bytes, workspace_id);
  if (!value) return std::unexpected(value.error());
  // The raw bytes travel with the value, so a caller can later tell whether the file still holds
  // exactly what was read.
  return StagedContent{std::move(*value), std::move(*bytes)};
}

namespace {

Result<Edit> edit_of_content(const nlohmann::json& value) {
  // Looked at before the edit is parsed, so a cleaned record answers that it was cleaned and not
  // that it is invalid.
  if (common::text_member_is(value, kSchemaMember, kCleanedEditSchema)) {
    return journal_failure(STORAGE_EDIT_CUSTOMER_CLEANUP);
  }
  auto edit = edit_from_value(value);
  if (!edit) return journal_failure(STORAGE_EDIT_INVALID);
  return std::move(*edit);
}

}  // namespace

Result<Edit> open_protected_edit(EditJournal& journal, std::string_view bytes,
                                 std::string_view workspace_id) {
  auto value = open_staged_record(journal, bytes, workspace_id);
  if (!value) return std::unexpected(value.error());
  return edit_of_content(*value);
}

Result<bool> staged_edit_unchanged(EditJournal& journal, const fs::path& path,
                                   std::string_view workspace_id, std::string_view known) {
  if (auto ok = journal.volume.check_storage_path(path); !ok) return std::unexpected(ok.error());
  auto fd = journal.io.open_for_reading(path, platform::Links::refuse);
  if (!fd) return journal_failure(STORAGE_EDIT_READ_FAILED);
  // One byte more than the known bytes tells "the same" from "longer".
  auto bytes = platform::read_at_most(journal.io, fd->get(), known.size());
  if (!bytes) return journal_failure(STORAGE_EDIT_READ_FAILED);
  // Equal bytes are answered without unprotecting anything.
  if (*bytes == known) return true;
  // Other bytes are read on to the staged file's limit and loaded, so a file
  // that no longer loads answers why, as any load of it does.
  if (bytes->size() <= kJournalFileMaxBytes) {
    // Goes on from where the first read stopped, on the same descriptor. With 100 known bytes and
    // a file of 300, the first read gives 101 bytes and this one the other 199. The size check
    // above keeps the subtraction from wrapping around.
    auto rest = platform::read_at_most(journal.io, fd->get(), kJournalFileMaxBytes - bytes->size());
    if (!rest) return journal_failure(STORAGE_EDIT_READ_FAILED);
    bytes->append(*rest);
  }
  if (bytes->size() > kJournalFileMaxBytes) return journal_failure(STORAGE_EDIT_TOO_LARGE);
  // Loaded for its error alone: false means that the file changed and still opens as an edit,
  // while a cleaned record comes back as an error.
  auto edit = open_protected_edit(journal, *bytes, workspace_id);
  if (!edit) return std::unexpected(edit.error());
  return false;
}

Result<StagedEdit> load_staged_edit(EditJournal& journal, const fs::path& path,
                                    std::string_view workspace_id) {
  auto content = read_staged_edit(journal, path, workspace_id);
  if (!content) return std::unexpected(content.error());
  auto edit = edit_of_content(content->value);
  if (!edit) return std::unexpected(edit.error());
  // The bytes are those the edit was decoded from and can serve as `known` for
  // `staged_edit_unchanged`.
  return StagedEdit{std::move(*edit), std::move(content->bytes)};
}

}  // namespace qv::journal
