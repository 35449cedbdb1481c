// The recovery selection: which hub data set the hub service runs on.
//
// Beside the data the hub service makes itself, its helper data folder can
// hold complete recovery data sets under "recovery-data/<id>".
// "recovery-selection.json" in that folder (written by the hub service) says
// which set is in force and which one is on trial; the program reads it once
// at start and refuses to run the hub on an incomplete set.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/state_lock.h"

namespace qv::framework {
class Call;
}  // namespace qv::framework

namespace qv::storage {

inline constexpr std::string_view kRecoverySelectionFile = "recovery-selection.json";
inline constexpr std::string_view kRecoverySelectionSchema = "QV-RECOVERY-SELECTION-1";
inline constexpr std::size_t kRecoverySelectionMaxBytes = 1'048'576;

inline constexpr std::string_view kRecoveryReadFailedText = "복구 선택 파일을 읽지 못했습니다.";
inline constexpr std::string_view kRecoverySizeText = "복구 선택 파일 크기가 올바르지 않습니다.";
inline constexpr std::string_view kRecoveryParseText = "복구 선택 파일을 확인하지 못했습니다.";
inline constexpr std::string_view kRecoverySelectionWrongText = "복구 선택 정보가 맞지 않습니다.";
inline constexpr std::string_view kRecoveryPendingWrongText = "복구 대기 정보가 맞지 않습니다.";
inline constexpr std::string_view kRecoveryDescriptorText =
    "복구 자료 선택 정보가 손상되었습니다. 기존 파일을 지우지 말고 지원을 요청해주세요.";
inline constexpr std::string_view kRecoveryFilesMissingText =
    "복구 자료 일부를 찾지 못했습니다. 빈 자료로 시작하지 않습니다.";
inline constexpr std::string_view kRecoveryStableKeyMissingText =
    "기존 기기 연결 키를 찾지 못했습니다. 원래 자료로 돌아가주세요.";
inline constexpr std::string_view kRecoveryClockText = "시각 확인 실패";
inline constexpr std::string_view kRecoveryCreateText = "복구 상태 저장 실패";
inline constexpr std::string_view kRecoverySerializeText = "복구 상태 변환 실패";
inline constexpr std::string_view kRecoveryWriteText = "복구 상태 쓰기 실패";
inline constexpr std::string_view kRecoveryFlushText = "복구 상태 보관 실패";
inline constexpr std::string_view kRecoveryTransitionText = "복구 상태 전환 실패";
inline constexpr std::string_view kRecoveryNoContextText = "복구 실행 정보가 없습니다.";
inline constexpr std::string_view kRecoveryLockBrokenText = "복구 상태 사용 중";
inline constexpr std::string_view kRecoveryCancelStaleText =
    "이미 확정되었거나 다른 복구 작업입니다.";
inline constexpr std::string_view kRecoveryVerifyStaleText =
    "복구 실행이 바뀌었습니다. 다시 시작해주세요.";
inline constexpr std::string_view kRecoveryDigestMismatchText =
    "복구 사본의 내용이 일치하지 않습니다. 원래 자료로 돌아가주세요.";

using RecoveryLock = common::StateLock<>;

// What the hub runtime keeps of the selection for the whole run.
struct RecoveryContext {
  std::filesystem::path recovery_root;
  std::filesystem::path data_folder;  // a set's folder, or the recovery root itself
  std::string set_id;                 // empty: the hub's original data
  std::string trial_id;               // not empty while a trial was pending at start
  std::string edition;                // "store" or "headquarters"
  common::Json descriptor;            // the chosen descriptor, or null
  // Orders the recovery commands' read-change-write of the selection file;
  // copies of one context share it. Marked failed for good when a holder fails.
  std::shared_ptr<RecoveryLock> recovery_lock =
      std::make_shared<RecoveryLock>(std::string(kRecoveryLockBrokenText));
};

// 36 characters, "-" at 8, 13, 18 and 23, lower-case hexadecimal elsewhere.
bool is_uuid_text(std::string_view text);

// The selection file of `recovery_root`, checked; a missing file answers the
// default selection. Failures are the Korean messages above (the detail).
Result<common::Json> read_recovery_selection(const std::filesystem::path& recovery_root,
                                             std::string_view edition);

// Null passes; anything else must be a complete descriptor of `edition`.
Result<void> check_recovery_descriptor(const common::Json& value, std::string_view edition);

// The context of this run: the trial set when one is pending, else the
// active set, else the original data in the recovery root. Writes nothing.
Result<RecoveryContext> select_recovery_data(std::filesystem::path recovery_root,
                                             bool headquarters);

// Whether the chosen set's files are there (the original data always passes).
Result<void> check_recovery_files(const RecoveryContext& context);

// Raises `selection.revision` by one (1 when it is no non-negative integer)
// and replaces the selection file through a new temporary file
// "recovery-selection.<pid>.<ns>.tmp" in the same folder: compact, keys in
// byte order, flushed, renamed over. A failure after the temporary file was
// created leaves it behind; the old file is untouched until the rename.
Result<void> write_recovery_selection(const std::filesystem::path& recovery_root,
                                      common::Json& selection);

// The recovery state for the web client: canReturn, phase, restartRequired,
// selection, trialId, verifyClient. Reads the file afresh.
Result<common::Json> recovery_state(const RecoveryContext& context);

// The recovery commands (synchronous; rows in app/commands.cpp). They work
// on the managed `RecoveryContext` and reject with the hub-family error object
// of ARCHIVE_RECOVERY_NOT_READY; a cancel refused the storage-busy guard
// rejects with the guard's object.
std::expected<common::Json, common::Json> hub_recovery_boot(framework::Call& call);
std::expected<common::Json, common::Json> hub_recovery_cancel(framework::Call& call);
std::expected<common::Json, common::Json> hub_recovery_verify(framework::Call& call);

}  // namespace qv::storage
