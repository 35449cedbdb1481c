// The codes of a release install's records, journals and channels, written
// once. None carries a message text.
#pragma once

namespace qv::install {

// For wrong content on the line channel: an outgoing text that could not be built or is too long,
// or an incoming line that is not the expected signal.
inline constexpr const char* kInstallIpcInvalid = "INSTALL_IPC_INVALID";
// For a failed channel: a write error, no signal in time, or the peer's stream ending.
inline constexpr const char* kInstallIpcLost = "INSTALL_IPC_LOST";
inline constexpr const char* kInstallCancelled = "INSTALL_CANCELLED";
// Used while the program's pipe is still open; after it closes, a program that keeps running gives
// `INSTALL_IPC_LOST` instead.
inline constexpr const char* kInstallParentTimeout = "INSTALL_PARENT_TIMEOUT";
inline constexpr const char* kInstallParentUnknown = "INSTALL_PARENT_UNKNOWN";
inline constexpr const char* kInstallParentMismatch = "INSTALL_PARENT_MISMATCH";
inline constexpr const char* kInstallJournalFailed = "INSTALL_JOURNAL_FAILED";
inline constexpr const char* kInstallAttemptExists = "INSTALL_ATTEMPT_EXISTS";
inline constexpr const char* kInstallPathUnsafe = "INSTALL_PATH_UNSAFE";
inline constexpr const char* kInstallFileUnavailable = "INSTALL_FILE_UNAVAILABLE";
inline constexpr const char* kInstallFileMismatch = "INSTALL_FILE_MISMATCH";
inline constexpr const char* kInstallProductInvalid = "INSTALL_PRODUCT_INVALID";
inline constexpr const char* kInstallRegistrationRequired = "INSTALL_REGISTRATION_REQUIRED";
inline constexpr const char* kInstallRegistrationMismatch = "INSTALL_REGISTRATION_MISMATCH";
inline constexpr const char* kInstallExecutableMissing = "INSTALL_EXECUTABLE_MISSING";

}  // namespace qv::install
