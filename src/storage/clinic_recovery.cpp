/*
 * Decides from a JSON selection file which data folder the hub runs on, and lets the web client
 * inspect, cancel or verify a recovery trial. select_recovery_data turns the file into a
 * RecoveryContext, whose folder check_recovery_files can then test. The commands compare that
 * context, which they never update, with a fresh read of the file; a difference in the pending
 * trial is how a needed restart is noticed. Cancel and verify hold the context's recovery_lock
 * from their read to their write, while boot only reads and takes no lock.
 */
#include "storage/clinic_recovery.h"

#include <array>
#include <chrono>

#include "common/hex.h"
#include "common/text.h"
#include "framework/app.h"
#include "framework/command.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "platform/durable_write.h"
#include "platform/process.h"
#include "shell/desktop_work_windows.h"
#include "storage/clinic_storage.h"

namespace qv::storage {
namespace {

namespace fs = std::filesystem;
using common::Json;

using hub_runtime::ARCHIVE_RECOVERY_NOT_READY;
constexpr std::string_view kClientNamePrefix = "quorvane-recovery-";

// Gives every failure in this namespace the same code, so callers can tell them apart only by the
// message in the detail.
std::unexpected<Error> refuse(std::string_view message) {
  return fail(std::string(ARCHIVE_RECOVERY_NOT_READY), std::string(message));
}

// A member's value, or null when it is missing (or the holder is no object).
const Json& member(const Json& object, std::string_view name) {
  // Static, so the reference returned on a miss stays valid. A hit refers into `object` and lasts
  // only as long as that member. Because a miss gives null and null is no object, lookups can be
  // nested without checks between them.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

bool is_text(const Json& value) { return value.is_string(); }

// Needs is_text to have passed: get_ref throws on another type. The view borrows the string inside
// `value`.
std::string_view text_of(const Json& value) { return value.get_ref<const std::string&>(); }

bool descriptor_holds(const Json& value, std::string_view edition) {
  if (!value.is_object()) return false;
  const Json& client = member(value, "client");
  const Json& name = member(client, "name");
  // The order matters: text_of needs a string, and substr would throw on a name shorter than the
  // prefix. A passing name is the 18-character prefix plus a 36-character id, 54 in all.
  if (!is_text(name) || !text_of(name).starts_with(kClientNamePrefix) ||
      !is_uuid_text(text_of(name).substr(kClientNamePrefix.size()))) {
    return false;
  }
  const Json& digest = member(client, "digest");
  if (!is_text(digest) || text_of(digest).size() != 64) return false;
  for (char c : text_of(digest)) {
    if (!common::is_hex_digit(c)) return false;
  }
  const Json& id = member(value, "id");
  if (!is_text(id) || !is_uuid_text(text_of(id))) return false;
  const Json& own_edition = member(value, "edition");
  if (!is_text(own_edition) || text_of(own_edition) != edition) return false;
  // Integers parsed from the file are either unsigned or negative; a fraction
  // is a float and fails too.
  const Json& version = member(client, "version");
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() == 0) return false;
  // These three ids stand both in the descriptor and in its client object and must agree. The
  // client is known to be an object by now, since its name was found; contains comes first because
  // at throws on a missing key.
  for (std::string_view field : {"storeId", "deviceId", "realmId"}) {
    const Json& own = member(value, field);
    if (!is_text(own)) return false;
    if (!client.contains(field) || client.at(std::string(field)) != own) return false;
  }
  return true;
}

}  // namespace

// A set's id becomes a folder name in select_recovery_data, so this form also keeps slashes and
// dots out of that path. Upper-case digits fail; the version and variant digits are not examined.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A member that is missing altogether also arrives here as null through member, so a selection
// file without "active" or "previous" passes like one that sets them to null.
Result<void> check_recovery_descriptor(const Json& value, std::string_view edition) {
  if (value.is_null() || descriptor_holds(value, edition)) return {};
  return refuse(kRecoveryDescriptorText);
}

Result<Json> read_recovery_selection(const fs::path& recovery_root, std::string_view edition) {
  const fs::path file = recovery_root / kRecoverySelectionFile;
  // Only a file that does not exist gives the default: a selection that
  // cannot be examined may name a set in force, and the hub must not start on
  // the original data in its place.
  if (auto info = storage_file_io().status(file, platform::Links::follow); !info) {
    if (!platform::names_missing_entry(info.error())) return refuse(kRecoveryReadFailedText);
    // The default exists only in memory; reading does not create the file.
    return Json{{"schema", kRecoverySelectionSchema},
                {"edition", edition},
                {"revision", 0},
                {"active", nullptr},
                {"previous", nullptr},
                {"pending", nullptr},
                {"hasPrevious", false}};
  }

  auto bytes = platform::read_file_limited(file, kRecoverySelectionMaxBytes, storage_file_io());
  if (!bytes) {
    return refuse(bytes.error().code == platform::kFileTooLarge ? kRecoverySizeText
                                                                : kRecoveryReadFailedText);
  }
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
  Json selection = Json::parse(*bytes, nullptr, false);
  if (selection.is_discarded()) return refuse(kRecoveryParseText);
  // These lookups may run before the is_object test below, because member answers null for an
  // array or a number, and null then fails the text checks.
  const Json& schema = member(selection, "schema");
  const Json& own_edition = member(selection, "edition");
  const Json& revision = member(selection, "revision");
  if (!selection.is_object() || !is_text(schema) || text_of(schema) != kRecoverySelectionSchema ||
      !is_text(own_edition) || text_of(own_edition) != edition || !revision.is_number_unsigned()) {
    return refuse(kRecoverySelectionWrongText);
  }
  if (auto checked = check_recovery_descriptor(member(selection, "active"), edition); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = check_recovery_descriptor(member(selection, "previous"), edition); !checked) {
    return std::unexpected(checked.error());
  }
  const Json& pending = member(selection, "pending");
  // A pending entry needs a well-formed id, but its "selection" may be null or missing. Such a
  // trial runs on the recovery root itself.
  if (!pending.is_null()) {
    const Json& id = member(pending, "id");
    if (!is_text(id) || !is_uuid_text(text_of(id))) return refuse(kRecoveryPendingWrongText);
    if (auto checked = check_recovery_descriptor(member(pending, "selection"), edition); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return selection;
}

Result<RecoveryContext> select_recovery_data(fs::path recovery_root, bool headquarters) {
  RecoveryContext context;
  context.edition = headquarters ? "headquarters" : "store";
  auto selection = read_recovery_selection(recovery_root, context.edition);
  if (!selection) return std::unexpected(selection.error());

  const Json& pending = member(*selection, "pending");
  const Json& pending_id = member(pending, "id");
  // A pending trial wins over the active set. With active A and a pending trial T that selects B,
  // the context gets trial_id T and B's descriptor, and A is not looked at.
  if (is_text(pending_id) && !text_of(pending_id).empty()) {
    context.trial_id = std::string(text_of(pending_id));
    context.descriptor = member(pending, "selection");
  } else {
    context.descriptor = member(*selection, "active");
  }
  // The folder follows from the descriptor's id, not the trial's: set B under root R gives
  // R/recovery-data/B, and a null descriptor gives R.
  const Json& set_id = member(context.descriptor, "id");
  if (is_text(set_id) && !text_of(set_id).empty()) {
    context.set_id = std::string(text_of(set_id));
    context.data_folder = recovery_root / "recovery-data" / context.set_id;
  } else {
    context.data_folder = recovery_root;
  }
  // Moved last, because the read and the folder paths above still need it.
  context.recovery_root = std::move(recovery_root);
  return context;
}

Result<void> check_recovery_files(const RecoveryContext& context) {
  // Both ids must be empty to skip the check. A trial with a null selection has no set_id, yet its
  // files in the recovery root are still required.
  if (context.set_id.empty() && context.trial_id.empty()) return {};
  static constexpr std::array<std::string_view, 4> kCommonFiles = {
      "db/paired-keln-hub.sqlite", "db/paired-keln-security.sqlite",
      "db/paired-keln-security.sqlite.desktop-device.json", "secrets/security-pepper.bin"};
  // A failed status counts as a missing file. Links are followed, so a link to a regular file
  // passes, while a folder of that name does not.
  auto regular = [&](std::string_view relative) {
    auto status = storage_file_io().status(context.data_folder / relative, platform::Links::follow);
    return status && status->kind == platform::FileKind::regular;
  };
  for (auto relative : kCommonFiles) {
    if (!regular(relative)) return refuse(kRecoveryFilesMissingText);
  }
  // Only the store edition needs this key; a headquarters set passes with the four common files.
  if (context.edition == "store" && !regular("certificates/paired-hub-stable-key.pem")) {
    return refuse(kRecoveryStableKeyMissingText);
  }
  return {};
}

namespace {

// The whole nanoseconds since 1970 in decimal: the seconds followed by the
// nine digits of the nanoseconds within the second (as a 128-bit count would
// print, without needing one).
std::string nanoseconds_text(std::chrono::system_clock::duration since_epoch) {
  // For example, 5 s and 42 ns give "5", seven zeros and "42": 5000000042. The part within the
  // second is below 1,000,000,000, so it has at most nine digits and the padding length cannot go
  // below zero. The time must not be negative, which the caller checks first.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto within = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const std::string fraction = std::to_string(within.count());
  if (seconds.count() == 0) return fraction;
  return std::to_string(seconds.count()) + std::string(9 - fraction.size(), '0') + fraction;
}

}  // namespace

Result<void> write_recovery_selection(const fs::path& recovery_root, Json& selection) {
  // Changes the caller's object, and the raised number stays there even if a later step fails. A
  // revision of 4 becomes 5; a missing one is created as null by the lookup and becomes 1.
  Json& revision = selection["revision"];
  revision = revision.is_number_unsigned() ? revision.get<std::uint64_t>() + 1 : 1;

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return refuse(kRecoveryClockText);
  const fs::path temporary =
      recovery_root / ("recovery-selection." + std::to_string(platform::current_process_id()) +
                       "." + nanoseconds_text(since_epoch) + ".tmp");

  platform::FileIo& io = storage_file_io();
  auto file = io.create_new(temporary, 0600);
  if (!file) return refuse(kRecoveryCreateText);
  std::string bytes;
  // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
  // ordinary refusal.
  try {
    bytes = selection.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return refuse(kRecoverySerializeText);
  }
  // The order protects the selection: the bytes are written, flushed and closed under the
  // temporary name, and only then does the rename put them in force. Renaming earlier could leave
  // a half-written file under the real name after a crash.
  if (!io.write_all(file->get(), bytes)) return refuse(kRecoveryWriteText);
  if (!io.flush(file->get())) return refuse(kRecoveryFlushText);
  if (!io.close(std::move(*file))) return refuse(kRecoveryTransitionText);
  if (!io.rename_replace(temporary, recovery_root / kRecoverySelectionFile)) {
    return refuse(kRecoveryTransitionText);
  }
  return {};
}

Result<Json> recovery_state(const RecoveryContext& context) {
  auto selection = read_recovery_selection(context.recovery_root, context.edition);
  if (!selection) return std::unexpected(selection.error());
  const Json& pending = member(*selection, "pending");
  const Json& pending_id = member(pending, "id");
  // True while the trial this run started with is still the pending one in the file.
  const bool current =
      !context.trial_id.empty() && is_text(pending_id) && text_of(pending_id) == context.trial_id;
  const Json& has_previous = member(*selection, "hasPrevious");
  const Json& verify = member(pending, "verifyClient");
  const Json& verified = member(pending, "clientVerified");
  const std::string_view phase = !context.trial_id.empty() ? "trial"
                                 : !context.set_id.empty() ? "active"
                                                           : "original";
  // The phase and selection come from the start of the run, the other flags also from the file.
  // After a cancel of trial T the phase is still "trial", but `current` is false, so
  // restartRequired is true and verifyClient false. A run started without a trial never reports
  // restartRequired.
  return Json{
      {"canReturn", has_previous.is_boolean() && has_previous.get<bool>()},
      {"phase", phase},
      {"restartRequired", !context.trial_id.empty() && !current},
      {"selection", context.descriptor},
      {"trialId", context.trial_id},
      {"verifyClient", current && verify.is_boolean() && verify.get<bool>() &&
                           !(verified.is_boolean() && verified.get<bool>())},
  };
}

// --- the recovery commands ------------------------------------------------------------

namespace {

using framework::Call;
using CommandAnswer = std::expected<Json, Json>;

std::unexpected<Json> recovery_rejection(std::string_view message) {
  return std::unexpected(hub_wire::command_error_payload(ARCHIVE_RECOVERY_NOT_READY, message));
}

// Dropping the error's code loses nothing, since the errors passed here come from refuse, which
// uses this same code.
std::unexpected<Json> recovery_rejection(const Error& error) {
  return recovery_rejection(error.detail);
}

// The trial the caller names is the one this run started with and the one
// the file still names.
bool trial_is_current(const RecoveryContext& context, const std::string& trial_id,
                      const Json& selection) {
  // A run that started without a trial matches nothing, not even an empty id from the caller.
  const Json& pending_id = member(member(selection, "pending"), "id");
  return !context.trial_id.empty() && trial_id == context.trial_id && is_text(pending_id) &&
         text_of(pending_id) == trial_id;
}

}  // namespace

// Works without the lock because writers replace the file by a rename instead of editing it in
// place.
CommandAnswer hub_recovery_boot(Call& call) {
  auto context = call.app().state<RecoveryContext>();
  if (!context) return recovery_rejection(kRecoveryNoContextText);
  auto state = recovery_state(*context);
  if (!state) return recovery_rejection(state.error());
  return std::move(*state);
}

CommandAnswer hub_recovery_cancel(Call& call) {
  auto trial_id = call.text("trialId");
  if (!trial_id) return std::unexpected(trial_id.error());
  auto windows = call.state<shell::DesktopWorkWindows>();
  if (!windows) return std::unexpected(windows.error());
  // The guard is taken before the recovery lock and, as a local, is held until the command
  // returns, so it covers the write as well.
  auto guard = shell::acquire_storage_busy_guard(call.app(), *windows, call.window());
  if (!guard) {
    return std::unexpected(guard.error().payload ? *guard.error().payload
                                                 : shell::storage_busy_refusal());
  }
  auto context = call.app().state<RecoveryContext>();
  if (!context) return recovery_rejection(kRecoveryNoContextText);
  auto lock = context->recovery_lock->lock();
  if (!lock) return recovery_rejection(kRecoveryLockBrokenText);
  // Read again under the lock, so the change builds on the latest revision and not on what was
  // read at start.
  auto selection = read_recovery_selection(context->recovery_root, context->edition);
  if (!selection) return recovery_rejection(selection.error());
  if (!trial_is_current(*context, *trial_id, *selection)) {
    return recovery_rejection(kRecoveryCancelStaleText);
  }
  (*selection)["pending"] = nullptr;
  if (auto written = write_recovery_selection(context->recovery_root, *selection); !written) {
    return recovery_rejection(written.error());
  }
  // Only "pending" was cleared; "active" and "previous" are written back as read. This run stays
  // on the trial's folder, and the next start makes the new choice.
  return Json{{"originalPreserved", true}, {"restartRequired", true}};
}

CommandAnswer hub_recovery_verify(Call& call) {
  auto trial_id = call.text("trialId");
  if (!trial_id) return std::unexpected(trial_id.error());
  auto digest = call.text("digest");
  if (!digest) return std::unexpected(digest.error());
  auto context = call.app().state<RecoveryContext>();
  if (!context) return recovery_rejection(kRecoveryNoContextText);
  auto lock = context->recovery_lock->lock();
  if (!lock) return recovery_rejection(kRecoveryLockBrokenText);
  auto selection = read_recovery_selection(context->recovery_root, context->edition);
  if (!selection) return recovery_rejection(selection.error());
  if (!trial_is_current(*context, *trial_id, *selection)) {
    return recovery_rejection(kRecoveryVerifyStaleText);
  }
  // trial_is_current has shown that "pending" is an object with an id, so this refers to the
  // existing entry and the changes below land in `selection`.
  Json& pending = (*selection)["pending"];
  // The digest is compared only when the trial asks for it; otherwise the argument must be present
  // but its value is ignored. The expected digest is that of the descriptor this run started with.
  if (const Json& verify = member(pending, "verifyClient");
      verify.is_boolean() && verify.get<bool>()) {
    // The descriptor may write its digest in either case; the web client
    // sends lower case, so the stored digest is compared in lower case.
    const Json& expected = member(member(context->descriptor, "client"), "digest");
    if (!is_text(expected) || common::ascii_lower(text_of(expected)) != *digest) {
      return recovery_rejection(kRecoveryDigestMismatchText);
    }
  }
  // Set even when no comparison was asked for. Once written, it makes recovery_state report
  // verifyClient as false.
  pending["clientVerified"] = true;
  if (auto written = write_recovery_selection(context->recovery_root, *selection); !written) {
    return recovery_rejection(written.error());
  }
  // Reads back the file just written, with the lock still held; recovery_state takes no lock
  // itself, so it cannot block on this one.
  auto state = recovery_state(*context);
  if (!state) return recovery_rejection(state.error());
  return std::move(*state);
}

}  // namespace qv::storage
