/*
 * Builds the JSON records that tell how far an install attempt has got and puts them on disk
 * through the caller's file layer. One record builder serves both the write and the later check,
 * so the side that takes the journal over compares what it finds with its own plan. A journal's
 * descriptor reaches the caller only with its lock held and its content written or checked; an
 * early return destroys it and so closes the file. The started marker is a separate file that is
 * written once and closed at once.
 */
#include "install/install_journals.h"

#include <cstdio>

#include "common/time_stamp.h"
#include "install/install_codes.h"

namespace qv::install {
namespace {

std::unexpected<Error> journal_failure(std::string detail) {
  return fail(kInstallJournalFailed, std::move(detail));
}

}  // namespace

// The time comes in as finished JSON, so `open_result_journal` can pass back the value it found
// and compare the whole record in one step.
common::Json install_result_record(const InstallPlan& plan, std::string_view state,
                                   std::string_view code, common::Json updated_at) {
  return common::Json{{"code", code},
                      {"evidenceHash", plan.evidence_hash},
                      {"jobId", plan.job_id},
                      {"operationId", plan.operation_id},
                      {"preparationId", plan.preparation_id},
                      {"schema", kInstallResultSchema},
                      {"state", state},
                      {"updatedAt", std::move(updated_at)},
                      {"version", plan.version}};
}

std::string format_updated_at(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so the rest is never negative, even before 1970: -0.25 s
  // becomes -1 s and 750,000,000 ns.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto nanoseconds = duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  std::string text = common::format_rfc3339_offset(time_point_cast<system_clock::duration>(seconds),
                                                   0, common::FractionDigits::none);
  if (nanoseconds == 0) return text;
  char fraction[32];
  // The coarsest unit that divides evenly is chosen, and zero padding keeps the place value:
  // 5,000,000 ns gives ".005", 120,500,000 ns gives ".120500" and 1 ns gives ".000000001".
  if (nanoseconds % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld",
                  static_cast<long long>(nanoseconds / 1'000'000));
  } else if (nanoseconds % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld",
                  static_cast<long long>(nanoseconds / 1'000));
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
  }
  // The offset "+00:00" is the last six characters.
  text.insert(text.size() - 6, fraction);
  return text;
}

Result<void> write_install_result(platform::FileIo& io, const InstallPlan& plan, int journal,
                                  std::string_view state, std::string_view code,
                                  std::chrono::system_clock::time_point now) {
  auto text = common::write_compact(
      install_result_record(plan, state, code, common::Json(format_updated_at(now))));
  if (!text) return journal_failure(text.error().detail);
  *text += '\n';
  // The descriptor still stands behind the previous record, so without this step the new one would
  // be appended to it.
  if (auto moved = io.set_position(journal, 0); !moved)
    return journal_failure(moved.error().detail);
  if (auto written = io.write_all(journal, *text); !written) {
    return journal_failure(written.error().detail);
  }
  // Cutting comes after writing because a shorter record leaves the old tail behind: 380 bytes
  // over 400 would keep 20 stale bytes after the line feed.
  if (auto cut = io.set_length(journal, text->size()); !cut) {
    return journal_failure(cut.error().detail);
  }
  if (auto flushed = io.flush(journal); !flushed) return journal_failure(flushed.error().detail);
  return {};
}

Result<platform::UniqueFd> create_result_journal(platform::FileIo& io,
                                                 const std::filesystem::path& work_folder,
                                                 const InstallPlan& plan) {
  // Mode 0600 gives access to the owner only. A journal that already exists makes the creation
  // fail instead of being overwritten.
  auto journal = io.create_new(work_folder / kResultJournalName, 0600);
  if (!journal) return journal_failure(journal.error().code + ": " + journal.error().detail);
  // The lock comes before the first byte, so this function never writes to a journal it does not
  // hold.
  if (auto locked = io.try_lock_exclusive(journal->get()); !locked) {
    return journal_failure(locked.error().detail);
  }
  if (auto written =
          write_install_result(io, plan, journal->get(), kStatePreparing, kCodePrecommit);
      !written) {
    return std::unexpected(written.error());
  }
  return std::move(*journal);
}

Result<void> create_started_journal(platform::FileIo& io, const std::filesystem::path& work_folder,
                                    const InstallPlan& plan) {
  auto marker = io.create_new(work_folder / kStartedJournalName, 0600);
  if (!marker) return fail(kInstallAttemptExists, marker.error().detail);
  const common::Json record{{"evidenceHash", plan.evidence_hash},
                            {"jobId", plan.job_id},
                            {"operationId", plan.operation_id},
                            {"preparationId", plan.preparation_id},
                            {"schema", kInstallStartedSchema}};
  // Failures are collected here instead of returned, so that each path reaches the close below.
  // The marker is not removed after a failure and goes on blocking the folder.
  Result<void> outcome;
  auto text = common::write_compact(record);
  if (!text || text->size() > kStartedRecordMaxBytes) {
    outcome = fail(kInstallIpcInvalid, "started record cannot be written");
  } else if (auto written = io.write_all(marker->get(), *text + "\n"); !written) {
    outcome = fail(kInstallIpcLost, written.error().detail);
  } else if (auto flushed = io.flush(marker->get()); !flushed) {
    outcome = journal_failure(flushed.error().detail);
  }
  (void)io.close(std::move(*marker));
  return outcome;
}

Result<platform::UniqueFd> open_result_journal(platform::FileIo& io,
                                               const std::filesystem::path& work_folder,
                                               const InstallPlan& plan) {
  auto journal = io.open_for_update(work_folder / kResultJournalName, platform::Links::refuse);
  if (!journal) return journal_failure(journal.error().code + ": " + journal.error().detail);
  if (auto locked = io.try_lock_exclusive(journal->get()); !locked) {
    return journal_failure("another writer holds the result journal");
  }
  // The status is asked of the open descriptor, not of the path, so it describes the very file
  // that was locked. A link count other than 1 means the file can also be reached under another
  // name.
  auto status = io.descriptor_status(journal->get());
  if (!status) return journal_failure(status.error().detail);
  if (status->kind != platform::FileKind::regular || status->links != 1) {
    return journal_failure("not a lone regular file");
  }
  auto bytes = platform::read_at_most(io, journal->get(), kResultJournalMaxBytes);
  if (!bytes) return journal_failure(bytes.error().detail);
  if (bytes->size() > kResultJournalMaxBytes) return journal_failure("larger than 16,384 bytes");
  auto value = common::parse_strict(*bytes, common::ReadLimits{kResultJournalMaxBytes});
  if (!value) return journal_failure("not JSON");
  const common::Json* updated_at = common::find_member(*value, "updatedAt");
  // A missing `updatedAt` becomes null in the expected record. A record without the member does
  // not equal one that has it, so the pointer is not null once the comparison has passed. A
  // literal null does pass the comparison and is refused by the text test after it.
  const auto expected = install_result_record(plan, kStateUnknown, kCodeCommitRequested,
                                              updated_at ? *updated_at : common::Json(nullptr));
  if (!common::strict_equal(*value, expected)) return journal_failure("not the commit request");
  if (!updated_at->is_string() ||
      !common::is_rfc3339(updated_at->get<std::string>(), common::Rfc3339Dialect::general)) {
    return journal_failure("updatedAt is not RFC 3339");
  }
  return std::move(*journal);
}

}  // namespace qv::install
