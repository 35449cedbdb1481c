/*
 * Reads journal copies and the guards that close an edit id, and accepts a copy only when its
 * name, digests and cleanup record agree with each other. `read_cleaned_edit` turns a stored file
 * into a `JournalEntry`; `journal_list_item` then looks up the guard for that entry and builds
 * what a list shows. Both sides of a cleanup meet in `cleanup_chain_extends`, which compares the
 * guard's passes with those of the copy. Nothing is cached between calls, so each answer reflects
 * the files at that moment, and a failure comes back as a code.
 */
#include "journal/storage_edit_cleanup.h"

#include <algorithm>
#include <array>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"

namespace qv::journal {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Checked in this order; every pass of a chain carries the record's values.
constexpr std::array<std::string_view, 9> kIdentityMembers = {
    "schema",  "id",      "digest",  "workspaceId", "database",
    "actorId", "storeId", "realmId", "customerId"};

bool text_equals(const json& value, std::string_view name, std::string_view expected) {
  const auto* text = common::string_member(value, name);
  return text != nullptr && *text == expected;
}

// The length test comes first, so 63 or 65 hex digits fail just as a single wrong character does.
bool is_digest_text(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 && std::all_of(text.begin(), text.end(), common::is_hex_digit);
}

Result<json> parse_record(std::string_view bytes) {
  // The byte limit sits one above what `read_journal_file` lets through, so a file of the largest
  // size is not refused here for its size. Every parse failure, too deep nesting included, becomes
  // the same code.
  auto value = common::parse_strict(
      bytes, common::ReadLimits{.max_bytes = kJournalFileMaxBytes + 1, .max_depth = 1024});
  if (!value) return journal_failure(STORAGE_EDIT_INVALID);
  return std::move(*value);
}

}  // namespace

bool journal_values_equal(const json& a, const json& b) { return common::strict_equal(a, b); }

// The result refers into `value` or to one shared static null. `value` must therefore outlive the
// reference and stay unchanged; passing a temporary would leave it dangling.
const json& member_or_null(const json& value, std::string_view name) {
  static const json null_value;
  const json* found = common::find_member(value, name);
  return found == nullptr ? null_value : *found;
}

namespace {

// The guard file of the edit id in the staged-edit folder `staged`.
Result<fs::path> guard_path_in(EditJournal& journal, const fs::path& staged,
                               std::string_view edit_id, bool create) {
  // When `staged` does not exist the path comes back unchecked, even with `create`, because this
  // function leaves making that folder to `encrypted_edits_dir`.
  auto exists = journal_entry_exists(journal, staged);
  if (!exists) return std::unexpected(exists.error());
  fs::path guards = staged / fs::path(std::string(kCleanupGuardsFolder));
  const fs::path file = guards / (std::string(edit_id) + std::string(kJournalFileExtension));
  if (!*exists) return file;
  if (!create) {
    // `staged` passed the path rule a moment ago in `encrypted_edits_dir`: a
    // guard folder that is not there needs no second look at it. A guard
    // that is there is read through the path rule of its own.
    auto status = journal.io.status(guards, platform::Links::refuse);
    if (!status) {
      // Only a missing folder means "no guard". Another error must stop the action, since treating
      // it as absence would open an edit id whose guard merely could not be seen.
      if (!platform::names_missing_entry(status.error())) {
        return journal_failure(STORAGE_PATH_UNAVAILABLE);
      }
      return file;
    }
  }
  auto checked = edit_dir(journal, staged, kCleanupGuardsFolder, create);
  if (!checked) return checked;
  return *checked / file.filename();
}

}  // namespace

Result<fs::path> cleanup_guard_path(EditJournal& journal, std::string_view workspace_id,
                                    std::string_view edit_id, bool create) {
  auto staged = encrypted_edits_dir(journal, workspace_id, create);
  if (!staged) return staged;
  return guard_path_in(journal, *staged, edit_id, create);
}

Result<std::optional<json>> check_cleanup_guard(EditJournal& journal, std::string_view workspace_id,
                                                std::string_view edit_id) {
  auto staged = encrypted_edits_dir(journal, workspace_id, false);
  if (!staged) return std::unexpected(staged.error());
  return check_cleanup_guard(journal, *staged, workspace_id, edit_id);
}

// The result has three outcomes: an error, an empty optional for no guard, and the guard itself.
// Callers have to test both layers, as a successful result alone does not mean a guard exists.
Result<std::optional<json>> check_cleanup_guard(EditJournal& journal, const fs::path& staged,
                                                std::string_view workspace_id,
                                                std::string_view edit_id) {
  auto path = guard_path_in(journal, staged, edit_id, false);
  if (!path) return std::unexpected(path.error());
  auto exists = journal_entry_exists(journal, *path);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<json>();
  auto bytes = read_journal_file(journal, *path);
  if (!bytes) return std::unexpected(bytes.error());
  auto guard = parse_record(*bytes);
  if (!guard) return std::unexpected(guard.error());
  // The file name alone proves nothing about the content, so the record must name the same edit
  // and workspace before it counts as this edit's guard.
  if (!text_equals(*guard, "schema", kCleanupGuardSchema) || !text_equals(*guard, "id", edit_id) ||
      !text_equals(*guard, "workspaceId", workspace_id)) {
    return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  }
  return std::optional<json>(std::move(*guard));
}

Result<void> require_no_cleanup_guard(EditJournal& journal, std::string_view workspace_id,
                                      std::string_view edit_id) {
  auto staged = encrypted_edits_dir(journal, workspace_id, false);
  if (!staged) return std::unexpected(staged.error());
  return require_no_cleanup_guard(journal, *staged, workspace_id, edit_id);
}

// An unreadable or mismatched guard also ends in an error, so a damaged guard keeps the edit id
// closed instead of releasing it.
Result<void> require_no_cleanup_guard(EditJournal& journal, const fs::path& staged,
                                      std::string_view workspace_id, std::string_view edit_id) {
  auto guard = check_cleanup_guard(journal, staged, workspace_id, edit_id);
  if (!guard) return std::unexpected(guard.error());
  if (*guard) return journal_failure(STORAGE_EDIT_CUSTOMER_CLEANUP);
  return {};
}

Result<std::string> read_journal_file(EditJournal& journal, const fs::path& path) {
  if (auto ok = journal.volume.check_storage_path(path); !ok) return std::unexpected(ok.error());
  auto fd = journal.io.open_for_reading(path, platform::Links::refuse);
  if (!fd) return journal_failure(STORAGE_EDIT_READ_FAILED);
  auto bytes = platform::read_at_most(journal.io, fd->get(), kJournalFileMaxBytes);
  if (!bytes) return journal_failure(STORAGE_EDIT_READ_FAILED);
  // Exactly `kJournalFileMaxBytes` bytes still pass; a longer result is refused rather than handed
  // on cut short.
  if (bytes->size() > kJournalFileMaxBytes) return journal_failure(STORAGE_EDIT_TOO_LARGE);
  return bytes;
}

// With history [p1, p2] and the record as p3, the chain is [p1, p2, p3]: the base digest of p2
// must equal the projection digest of p1, and that of p3 the one of p2. The base of p1 has no
// predecessor and is not compared.
Result<std::vector<json>> check_cleanup_history(const json& record) {
  std::vector<json> chain;
  if (const json* history = common::find_member(record, "history"); history != nullptr) {
    if (!history->is_array() || history->size() > kCleanupHistoryMax) {
      return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    }
    chain.assign(history->begin(), history->end());
  }
  // Must stay ahead of the `erase` below, which throws on a JSON value that is not an object.
  if (!record.is_object()) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  json last = record;
  last.erase("history");
  chain.push_back(std::move(last));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const json& pass = chain[i];
    // Two passes that both lack a member agree on it, as both sides read as null; a member present
    // on one side with a non-null value breaks the chain.
    for (const auto name : kIdentityMembers) {
      if (!journal_values_equal(member_or_null(pass, name), member_or_null(record, name))) {
        return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
      }
    }
    // History is flat: an earlier pass that carries the member at all, even as null, is refused.
    if (common::find_member(pass, "history") != nullptr) {
      return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    }
    if (i > 0 && !journal_values_equal(member_or_null(pass, "baseProjectionDigest"),
                                       member_or_null(chain[i - 1], "projectionDigest"))) {
      return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    }
  }
  return chain;
}

// A broken chain on either side is an error, while two sound chains that diverge give false. For A
// = [p1, p2, p3], B = [p1, p2] gives true and B = [p1, x] false; equal chains give true. Whole
// passes are compared, not just their digests.
Result<bool> cleanup_chain_extends(const json& a, const json& b) {
  auto longer = check_cleanup_history(a);
  if (!longer) return std::unexpected(longer.error());
  auto prefix = check_cleanup_history(b);
  if (!prefix) return std::unexpected(prefix.error());
  // Needed before `std::equal`, which takes no end for the second range and would read past a
  // shorter `longer`.
  if (prefix->size() > longer->size()) return false;
  return std::equal(prefix->begin(), prefix->end(), longer->begin(), journal_values_equal);
}

// Pending and recovered copies share the `read_staged_edit` route, and only the retained area is
// parsed as plain JSON here. The checks on name, edit and digest then apply to all areas alike.
Result<JournalEntry> read_cleaned_edit(EditJournal& journal, std::string_view area,
                                       const fs::path& path, std::string_view workspace_id) {
  const bool retained = area == kRetainedArea;
  json record;
  std::string bytes;
  if (retained) {
    auto read = read_journal_file(journal, path);
    if (!read) return std::unexpected(read.error());
    auto parsed = parse_record(*read);
    if (!parsed) return std::unexpected(parsed.error());
    record = std::move(*parsed);
    bytes = std::move(*read);
  } else {
    auto content = read_staged_edit(journal, path, workspace_id);
    if (!content) return std::unexpected(content.error());
    record = std::move(content->value);
    bytes = std::move(content->bytes);
  }
  const bool cleaned = text_equals(record, "schema", kCleanedEditSchema);
  // A cleaned edit keeps its edit under "projection", a plain retained record under "edit", and a
  // plain staged record is the edit itself. `edit_value` refers into `record`, so `record` must
  // not change before the edit is read.
  const json& edit_value = cleaned ? member_or_null(record, "projection")
                                   : (retained ? member_or_null(record, "edit") : record);
  auto edit = edit_from_value(edit_value);
  if (!edit) return journal_failure(STORAGE_EDIT_INVALID);
  if (auto valid = validate_edit(*edit); !valid) return std::unexpected(valid.error());
  const std::string name = path.filename().string();
  // Ties the file name to the id inside, so the guard later looked up by `entry.edit.id` belongs
  // to this very file.
  if (!common::is_valid_utf8(name) || name != edit->id + std::string(kJournalFileExtension)) {
    return journal_failure(STORAGE_EDIT_INVALID);
  }
  auto digest = edit_digest(*edit);
  if (!digest) return std::unexpected(digest.error());

  // The digest is copied, not moved, because the checks below still compare against it. From here
  // on the edit is reached through `entry.edit`, as `edit` has been moved from.
  JournalEntry entry{std::move(*edit), std::move(bytes), *digest, std::nullopt, std::nullopt};
  if (cleaned) {
    const json& cleanup = member_or_null(record, "cleanup");
    const bool matches = text_equals(cleanup, "schema", kCleanupGuardSchema) &&
                         text_equals(cleanup, "workspaceId", workspace_id) &&
                         text_equals(cleanup, "id", entry.edit.id) &&
                         text_equals(cleanup, "actorId", entry.edit.actorId) &&
                         text_equals(cleanup, "storeId", entry.edit.storeId) &&
                         text_equals(cleanup, "database", entry.edit.database) &&
                         text_equals(cleanup, "projectionDigest", *digest) &&
                         is_digest_text(member_or_null(cleanup, "digest"));
    if (!matches) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    // For a cleaned edit the computed digest is that of the projection and has just been matched
    // with "projectionDigest". The entry takes the record's "digest" instead, so receipts go on
    // naming the edit as it was before cleanup. Indexing a const object needs the key to exist,
    // which `is_digest_text` has established.
    entry.digest = cleanup["digest"].get<std::string>();
    entry.cleanup = cleanup;
  }
  if (retained) {
    if (cleaned) {
      // May hold a JSON null inside a filled optional when the member is missing;
      // `journal_list_item` tests for both.
      entry.retainedMetadata = member_or_null(record, "retainedMetadata");
    } else {
      const json& receipt = member_or_null(record, "receipt");
      // A plain retained record is bound to its edit through its receipt, whose digest must equal
      // the one just computed from the stored edit.
      if (!text_equals(record, "schema", kStagedEditSchema) ||
          !text_equals(receipt, "id", entry.edit.id) ||
          !text_equals(receipt, "workspaceId", workspace_id) ||
          !text_equals(receipt, "digest", *digest)) {
        return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
      }
      json metadata = record;
      metadata.erase("edit");
      entry.retainedMetadata = std::move(metadata);
    }
  }
  return entry;
}

Result<json> journal_list_item(EditJournal& journal, std::string_view workspace_id,
                               const JournalEntry& entry) {
  auto guard = check_cleanup_guard(journal, workspace_id, entry.edit.id);
  if (!guard) return std::unexpected(guard.error());
  if (entry.cleanup) {
    // A cleaned copy needs a guard whose chain reaches at least as far as its own. Guard [p1, p2]
    // with copy [p1] passes, as the guard is written first; guard [p1] with copy [p1, p2] is
    // refused.
    if (!*guard) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
    auto extends = cleanup_chain_extends(**guard, *entry.cleanup);
    if (!extends) return std::unexpected(extends.error());
    if (!*extends) return journal_failure(STORAGE_EDIT_ACK_MISMATCH);
  }
  json item = json::object();
  if (entry.retainedMetadata && !entry.retainedMetadata->is_null()) {
    // Only an object can start an item; a cleaned copy that carries anything
    // else as its metadata is damaged.
    if (!entry.retainedMetadata->is_object()) return journal_failure(STORAGE_EDIT_INVALID);
    item = *entry.retainedMetadata;
  }
  // Set after the metadata has been copied in, so `edit` and `receipt` from the entry replace
  // members of the same name.
  item["edit"] = edit_to_value(entry.edit);
  item["receipt"] = json{
      {"digest", entry.digest}, {"id", entry.edit.id}, {"workspaceId", std::string(workspace_id)}};
  if (*guard) {
    const json& stored = **guard;
    // "applied" needs a copy whose cleanup record equals the guard in full and a guard not marked
    // incomplete. An uncleaned copy, or one a pass behind its guard, is reported as "pending".
    const bool applied = entry.cleanup && journal_values_equal(*entry.cleanup, stored) &&
                         !common::bool_member_is(stored, "incomplete", true);
    item["customerDataRequestCleanup"] = json{{"originalDigest", entry.digest},
                                              {"requestId", member_or_null(stored, "requestId")},
                                              {"state", applied ? "applied" : "pending"}};
  }
  return item;
}

}  // namespace qv::journal
