/*
 * Turns a web client's install request and the hub's preparation record into a plan, and that plan
 * into one attempt with a result journal in its work folder. Each check stops at its first failure
 * and answers with a coded payload. Record members are mostly read through a lookup that yields
 * null for an absent one, so a missing text fails like a wrong one. Until the journal exists a
 * failure can only be answered; after that it can also be written down.
 */
#include "install/windows_install_coordinator.h"

#include <array>

#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_journals.h"

namespace qv::install {
namespace {

constexpr std::array<std::string_view, 6> kRequestMembers = {
    "confirmed", "jobId", "operationId", "expected", "expectedDirectory", "storeId"};
// These seven must be present in both records. The evidence hash is not listed because it may be
// absent, provided it is absent from both.
constexpr std::array<std::string_view, 7> kUnchangedMembers = {
    "schema",     "preparationId", "jobId",        "operationId",
    "preparedAt", "installerPath", "workDirectory"};

std::unexpected<Error> answer(ErrorPayload payload) {
  return fail_with_payload(std::move(payload));
}

std::unexpected<Error> request_invalid() {
  return answer(install_error_payload(kWindowsInstallRequestInvalid));
}

std::unexpected<Error> preparation_changed() {
  return answer(install_error_payload(kWindowsInstallPreparationChanged));
}

// The attempt's own failures before it exists: nothing was recorded.
std::unexpected<Error> attempt_failure(std::string_view code) {
  auto payload = install_error_payload(code);
  payload["installation"] = kInstallationUnconfirmed;
  payload["resultSaved"] = false;
  return answer(std::move(payload));
}

// The member at `path` (objects only), or null when any step is missing.
const common::Json& member_at(const common::Json& value,
                              std::initializer_list<std::string_view> path) {
  // Static because a reference to it is returned; a local null would be gone before the caller
  // reads it.
  static const common::Json kNull;
  const common::Json* current = &value;
  for (auto name : path) {
    current = common::find_member(*current, name);
    if (current == nullptr) return kNull;
  }
  return *current;
}

// The null that `member_at` gives for a missing member is no string, so it counts as unequal. The
// type test must come first because `get_ref` needs a string.
bool text_is(const common::Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_digest_text(const common::Json& value) {
  return value.is_string() && common::is_lower_hex(value.get_ref<const std::string&>(), 64);
}

// The seven values of a runtime-formats record in member order.
std::array<std::uint64_t, 7> runtime_values(const RuntimeFormats& f) {
  return {f.device_sync, f.customer_workspace, f.local_hub, f.security, f.workroom, f.benefit,
          f.audio};
}

}  // namespace

// With handle 7 the result is /proc/self/fd/7. It works only in this process and only while the
// attempt keeps the handle open; later the same number may belong to another file.
std::filesystem::path InstallAttempt::work_folder_path() const {
  return std::filesystem::path("/proc/self/fd") / std::to_string(work_folder.entry.get());
}

ErrorPayload install_error_payload(std::string_view code) {
  return ErrorPayload{{"code", code}, {"installation", kInstallationNotStarted}};
}

Result<common::Json> validate_install_request(const common::Json& payload) {
  // Keys in an object are unique, so six members with all six names present leave no room for an
  // unknown one.
  if (!payload.is_object() || payload.size() != kRequestMembers.size()) return request_invalid();
  for (auto name : kRequestMembers) {
    if (common::find_member(payload, name) == nullptr) return request_invalid();
  }
  // Indexing a const object needs the key to exist, which the loop above has proven.
  const common::Json& confirmed = payload["confirmed"];
  const common::Json& operation = payload["operationId"];
  if (!confirmed.is_boolean() || !confirmed.get<bool>() || !is_digest_text(payload["jobId"]) ||
      !operation.is_string() || !is_valid_operation_id(operation.get_ref<const std::string&>()) ||
      !payload["expected"].is_object() || !payload["expectedDirectory"].is_object() ||
      !payload["storeId"].is_string()) {
    return request_invalid();
  }
  common::Json accepted = payload;
  accepted.erase("confirmed");
  return accepted;
}

// The first character must be an ASCII letter or digit: "a1:b-2" passes, "-a1" fails. The empty
// text is refused before `text[0]` is read.
bool is_valid_operation_id(std::string_view text) {
  if (text.empty() || text.size() > kOperationIdMaxBytes) return false;
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text[0])) return false;
  for (char c : text) {
    if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<InstallPlan> parse_install_preparation(const common::Json& record,
                                              const common::Json& request) {
  const auto& job = member_at(request, {"jobId"});
  const auto& evidence = member_at(record, {"evidence"});
  // The job must match in the record and again in its evidence, and the protocol section must
  // carry the digest of the same installer file. The request's own members are not type-checked
  // here, so it has to have passed `validate_install_request`.
  const bool accepted =
      text_is(member_at(record, {"schema"}), kPreparationSchema) &&
      common::strict_equal(member_at(record, {"jobId"}), job) &&
      common::strict_equal(member_at(record, {"operationId"}),
                           member_at(request, {"operationId"})) &&
      common::strict_equal(member_at(evidence, {"jobId"}), job) &&
      text_is(member_at(evidence, {"product", "edition"}), kReleaseEdition) &&
      text_is(member_at(evidence, {"product", "platform"}), kReleasePlatform) &&
      text_is(member_at(evidence, {"product", "id"}), kReleaseProductId) &&
      text_is(member_at(evidence, {"installationProtocol", "protocol"}),
              kControlledUpdateProtocol) &&
      text_is(member_at(evidence, {"installationProtocol", "option"}), kControlledUpdateOption) &&
      common::strict_equal(member_at(evidence, {"installationProtocol", "installerSha256"}),
                           member_at(evidence, {"installerFile", "sha256"})) &&
      is_digest_text(member_at(record, {"preparationId"})) &&
      is_digest_text(member_at(record, {"evidenceHash"}));
  if (!accepted) return preparation_changed();
  // Renames the evidence members to the plan's names. An absent value goes in as null and is left
  // for `read_install_plan` to judge. Bindings are not set here; `begin_install_attempt` adds
  // them.
  const common::Json plan{
      {"preparationId", member_at(record, {"preparationId"})},
      {"jobId", member_at(record, {"jobId"})},
      {"operationId", member_at(record, {"operationId"})},
      {"evidenceHash", member_at(record, {"evidenceHash"})},
      {"workDirectory", member_at(record, {"workDirectory"})},
      {"installerPath", member_at(record, {"installerPath"})},
      {"expectedBytes", member_at(evidence, {"installerFile", "bytes"})},
      {"expectedSha256", member_at(evidence, {"installerFile", "sha256"})},
      {"expectedSignerSha256", member_at(evidence, {"expectedSignerSha256"})},
      {"installedFiles", member_at(evidence, {"installedRelativeFiles"})},
      {"version", member_at(evidence, {"product", "version"})},
      {"controlledUpdateProtocol", member_at(evidence, {"installationProtocol", "protocol"})}};
  auto read = read_install_plan(plan);
  if (!read) return preparation_changed();
  return read;
}

Result<Formats> check_release_client_formats(const std::optional<Formats>& embedded,
                                             const common::Json& record) {
  if (!embedded) return answer(install_error_payload(kReleaseFormatsUnavailable));
  const auto& evidence = member_at(record, {"evidence"});
  const common::Json* client = common::find_member(evidence, "clientFormats");
  const common::Json* declarations = common::find_member(evidence, "formatDeclarations");
  // A release without these sections answers "required", while sections that are present but
  // unreadable answer "unavailable" below.
  if (client == nullptr || declarations == nullptr) {
    return answer(install_error_payload(kReleaseFormatsRequired));
  }
  auto release = read_formats(*client);
  auto declared = read_runtime_formats(*declarations);
  auto runtime = read_runtime_formats(member_at(record, {"runtimeFormats"}));
  if (!release || !declared || !runtime) {
    return answer(install_error_payload(kReleaseFormatsUnavailable));
  }
  bool same = *release == *embedded && *declared == *runtime &&
              declared->device_sync == embedded->device_sync &&
              declared->customer_workspace == embedded->customer_workspace;
  // Equality alone would accept records that agree on 0, so each value must also lie between 1 and
  // the maximum, both included.
  for (auto value : runtime_values(*runtime))
    same = same && value >= 1 && value <= kClientFormatsMaxValue;
  for (auto value : runtime_values(*declared))
    same = same && value >= 1 && value <= kClientFormatsMaxValue;
  if (!same) return answer(install_error_payload(kFormatConversionRequired));
  return *embedded;
}

Result<void> check_preparation_unchanged(const common::Json& first, const common::Json& second) {
  for (auto name : kUnchangedMembers) {
    const common::Json* a = common::find_member(first, name);
    const common::Json* b = common::find_member(second, name);
    if (a == nullptr || b == nullptr || !common::strict_equal(*a, *b)) return preparation_changed();
  }
  const common::Json* a = common::find_member(first, "evidenceHash");
  const common::Json* b = common::find_member(second, "evidenceHash");
  // Absent from both passes, absent from one fails, and two present hashes must be equal. Once the
  // first test is past, a non-null `a` means `b` is non-null too.
  if ((a == nullptr) != (b == nullptr) || (a != nullptr && !common::strict_equal(*a, *b))) {
    return preparation_changed();
  }
  return {};
}

Result<InstallAttempt> begin_install_attempt(
    platform::FileIo& io, const platform::DriveMap& drives, InstallPlan plan,
    const std::expected<Bindings, ErrorPayload>& bindings) {
  // Bindings go in before validation so that the plan is checked as it will be used. If they
  // failed, the work still goes on as far as the journal, because the failure is to be recorded
  // there.
  if (bindings) plan.startup = *bindings;
  if (!validate_install_plan(plan)) return attempt_failure(kInstallPlanInvalid);
  auto held = open_checked_path(drives, plan.work_directory, true);
  if (!held) return attempt_failure(held.error().code);
  InstallAttempt attempt{platform::UniqueFd(), std::move(plan), std::move(*held),
                         InstallAttempt::CommitState::open};
  const auto folder = attempt.work_folder_path();
  // Either name in the folder marks an earlier attempt. Only "file not found" lets the loop go on;
  // any other status error leaves the question open and stops the attempt. This runs before the
  // journal is created, so a refused folder gets no new one.
  for (auto name : {kStartedJournalName, kHelperCopyName}) {
    auto status = io.status(folder / name, platform::Links::refuse);
    if (status) return attempt_failure(kInstallAttemptExists);
    if (status.error().code != platform::kFileNotFound) {
      return attempt_failure(kInstallFileUnavailable);
    }
  }
  auto journal = create_result_journal(io, folder, attempt.plan);
  if (!journal) return attempt_failure(kInstallJournalFailed);
  attempt.journal = std::move(*journal);
  if (!bindings) {
    return answer(record_precommit_failure(io, attempt, bindings.error()));
  }
  return attempt;
}

ErrorPayload record_precommit_failure(platform::FileIo& io, InstallAttempt& attempt,
                                      ErrorPayload answer) {
  bool saved = false;
  if (attempt.commit_state == InstallAttempt::CommitState::open) {
    // The state changes before the write, so the result is written at most once even if that write
    // fails. A second call finds the state no longer open and answers "unconfirmed" with
    // `resultSaved` false, whatever the first one saved.
    attempt.commit_state = InstallAttempt::CommitState::precommit_failed;
    if (attempt.journal) {
      saved = write_install_result(io, attempt.plan, attempt.journal.get(), kStateNotStarted,
                                   kCodePrecommitFailed)
                  .has_value();
    }
  }
  // The two members set below need an object. A caller's object keeps its own code, and
  // "not_started" is claimed only when the journal took the result.
  if (!answer.is_object()) answer = install_error_payload(kWindowsInstallPreparationFailed);
  answer["installation"] = saved ? kInstallationNotStarted : kInstallationUnconfirmed;
  answer["resultSaved"] = saved;
  return answer;
}

}  // namespace qv::install
