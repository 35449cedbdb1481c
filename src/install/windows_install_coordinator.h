// What the program decides between the web client's install request, the
// hub's preparation record and the start of the install helper: the accepted
// request, the plan built from the record, the release's client formats
// against the program's own, the record unchanged at the exit, and the start
// of an attempt in the plan's work folder with its result journal.
//
// Every failure is an install error answer {code, installation[,
// resultSaved]} carried as the error's payload. Functions run on a blocking
// task of the release install command, one attempt at a time; they hold no
// lock and talk to no other process.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "install/embedded_client_formats.h"
#include "install/install_bindings.h"
#include "install/install_plan.h"
#include "install/windows_install_helper.h"
#include "platform/file_io.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr const char* kWindowsInstallRequestInvalid = "WINDOWS_INSTALL_REQUEST_INVALID";
inline constexpr const char* kWindowsInstallPreparationChanged =
    "WINDOWS_INSTALL_PREPARATION_CHANGED";
inline constexpr const char* kWindowsInstallPreparationFailed =
    "WINDOWS_INSTALL_PREPARATION_FAILED";
inline constexpr const char* kReleaseFormatsUnavailable = "HQ_RELEASE_INSTALL_FORMATS_UNAVAILABLE";
inline constexpr const char* kReleaseFormatsRequired = "HQ_RELEASE_INSTALL_FORMATS_REQUIRED";
inline constexpr const char* kFormatConversionRequired =
    "WINDOWS_INSTALL_FORMAT_CONVERSION_REQUIRED";

inline constexpr std::string_view kPreparationSchema = "QV-HQ-WINDOWS-INSTALL-PREPARATION-1";
inline constexpr std::string_view kReleaseProductId = "quorvane-charting-demo";
inline constexpr std::string_view kReleaseEdition = "store";
inline constexpr std::string_view kReleasePlatform = "windows";
inline constexpr std::string_view kControlledUpdateOption = "/QV-CONTROLLED-UPDATE-v1";
inline constexpr std::string_view kHelperCopyName = "qv-update-helper.exe";

inline constexpr std::string_view kInstallationNotStarted = "not_started";
inline constexpr std::string_view kInstallationUnconfirmed = "unconfirmed";

// One attempt of the program: its result journal (until the commit closes
// it), the plan with its bindings, the work folder held open, the commit
// state. Dropping it closes the journal and the folder handles.
struct InstallAttempt {
  enum class CommitState : std::uint8_t { open = 0, precommit_failed = 1, commit_requested = 2 };
  platform::UniqueFd journal;
  InstallPlan plan;
  HeldPath work_folder;
  CommitState commit_state = CommitState::open;

  // The work folder as a host path that resolves through the held handle, so
  // files made there land in the folder that was proven.
  std::filesystem::path work_folder_path() const;
};

// {code, installation "not_started"}.
ErrorPayload install_error_payload(std::string_view code);

// The request without `confirmed`: exactly the six members `confirmed`
// (true), `jobId` (64 lower-case hexadecimal digits), `operationId`,
// `expected` and `expectedDirectory` (objects) and `storeId` (a text).
// Error payload: `kWindowsInstallRequestInvalid`.
Result<common::Json> validate_install_request(const common::Json& payload);

bool is_valid_operation_id(std::string_view text);

// The plan (without bindings) of a preparation record that names this
// request's job and operation, this product's store edition for Windows and
// the controlled update protocol. Unknown members are ignored. Error payload:
// `kWindowsInstallPreparationChanged`.
Result<InstallPlan> parse_install_preparation(const common::Json& record,
                                              const common::Json& request);

// The embedded formats, when the release was built for exactly them. Error
// payloads: `kReleaseFormatsUnavailable`, `kReleaseFormatsRequired`,
// `kFormatConversionRequired`.
Result<Formats> check_release_client_formats(const std::optional<Formats>& embedded,
                                             const common::Json& record);

// The second record names the same preparation as the first (schema,
// preparation, job, operation, preparation time, installer and work folder,
// evidence hash). Error payload: `kWindowsInstallPreparationChanged`.
Result<void> check_preparation_unchanged(const common::Json& first, const common::Json& second);

// Sets the plan's bindings, checks the plan, holds its work folder, refuses a
// folder that already saw an attempt, creates the result journal ("preparing")
// and makes the attempt. A failed bindings computation (its answer given
// instead) is recorded as a pre-commit failure and answered with that answer.
// Other error payloads: install_error_payload of `kInstallPlanInvalid`,
// `kInstallPathUnsafe`, `kInstallFileUnavailable`, `kInstallAttemptExists`,
// `kInstallJournalFailed`, with installation "unconfirmed" and resultSaved
// false.
Result<InstallAttempt> begin_install_attempt(platform::FileIo& io, const platform::DriveMap& drives,
                                             InstallPlan plan,
                                             const std::expected<Bindings, ErrorPayload>& bindings);

// Writes "not_started" once (commit state open only) and answers `answer`
// (or the preparation-failed answer when it is not an object) with
// `installation` and `resultSaved`.
ErrorPayload record_precommit_failure(platform::FileIo& io, InstallAttempt& attempt,
                                      ErrorPayload answer);

}  // namespace qv::install
