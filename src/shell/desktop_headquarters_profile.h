// The headquarters data folder: settled at start in the headquarters channel,
// given to every window as its web-view data folder, kept as managed state.
//
// Earlier installations may have left data folders in the local data folder
// and inside per-package storage; the selection takes the remembered choice,
// the only folder, or asks once per candidate. Existing folders are never
// moved, merged or deleted; when the choice cannot be made safely the program
// shows a warning and does not start.
//
// Runs on the main thread during start-up, before any window exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "framework/dialogs.h"
#include "platform/file_io.h"

namespace qv::shell {

inline constexpr std::string_view kHeadquartersProfileWarningTitle = "쿼베인 · 본사 자료 위치 확인";
inline constexpr std::string_view kProfileQuestionTitle = "쿼베인 · 기존 본사 자료 선택";
inline constexpr std::string_view kProfileSelectionSchema = "QV-HQ-PROFILE-1";
inline constexpr std::string_view kValidationIdentifierSuffix = ".validation";
inline constexpr std::size_t kProfileSelectionLimit = 65'536;
inline constexpr std::string_view kUnknownFolderTime = "확인할 수 없음";

inline constexpr std::string_view HQ_PROFILE_LOCAL_PATH_UNAVAILABLE =
    "HQ_PROFILE_LOCAL_PATH_UNAVAILABLE";
inline constexpr std::string_view HQ_PROFILE_IDENTIFIER_INVALID = "HQ_PROFILE_IDENTIFIER_INVALID";
inline constexpr std::string_view HQ_PROFILE_UNREADABLE = "HQ_PROFILE_UNREADABLE";
inline constexpr std::string_view HQ_PROFILE_LINK_NOT_ALLOWED = "HQ_PROFILE_LINK_NOT_ALLOWED";
inline constexpr std::string_view HQ_PROFILE_INVALID = "HQ_PROFILE_INVALID";
inline constexpr std::string_view HQ_PROFILE_IDENTITY_UNAVAILABLE =
    "HQ_PROFILE_IDENTITY_UNAVAILABLE";
inline constexpr std::string_view HQ_PROFILE_PACKAGES_UNREADABLE = "HQ_PROFILE_PACKAGES_UNREADABLE";
inline constexpr std::string_view HQ_PROFILE_SELECTION_UNREADABLE =
    "HQ_PROFILE_SELECTION_UNREADABLE";
inline constexpr std::string_view HQ_PROFILE_SELECTION_INVALID = "HQ_PROFILE_SELECTION_INVALID";
inline constexpr std::string_view HQ_PROFILE_SELECTED_UNAVAILABLE =
    "HQ_PROFILE_SELECTED_UNAVAILABLE";
inline constexpr std::string_view HQ_PROFILE_SELECTION_DIALOG_UNAVAILABLE =
    "HQ_PROFILE_SELECTION_DIALOG_UNAVAILABLE";
inline constexpr std::string_view HQ_PROFILE_SELECTION_CANCELLED = "HQ_PROFILE_SELECTION_CANCELLED";
inline constexpr std::string_view HQ_PROFILE_SELECTION_UNWRITABLE =
    "HQ_PROFILE_SELECTION_UNWRITABLE";

// Managed state: the headquarters data folder chosen at start.
struct HeadquartersProfile {
  std::filesystem::path folder;
};

// What the selection asks of the desktop. Each member may be left empty to
// take the platform's: the known folders of the user, and a Yes/No/Cancel box
// without owner window (nothing when the box could not be shown).
struct ProfileDesktop {
  std::function<Result<std::filesystem::path>()> local_data_folder;
  std::function<Result<std::filesystem::path>()> profile_folder;
  std::function<std::optional<framework::MessageBoxAnswer>(const framework::MessageBox&)> ask;
};

// The folder this run uses, or the error text for the warning box.
std::expected<std::filesystem::path, std::string> select_headquarters_profile(
    std::string_view identifier, const ProfileDesktop& desktop);

// The warning box showing `error_text` (warning icon, OK, no owner window).
framework::MessageBox headquarters_profile_warning(std::string error_text);

// The one message every failure yields, its code in parentheses at the end.
std::string headquarters_profile_error_text(std::string_view code);

// The question for candidate `index` (from 1) of `count`.
std::string profile_question_text(std::size_t count, std::size_t index,
                                  const std::filesystem::path& candidate);

// Where the choice is remembered for `identifier` under the profile folder.
std::filesystem::path profile_selection_path(const std::filesystem::path& profile_folder,
                                             std::string_view identifier);

// Writes a new selection record; never replaces an existing one (the write
// then fails with HQ_PROFILE_SELECTION_UNWRITABLE and leaves no temporary file).
Result<void> write_profile_selection(const std::filesystem::path& record_path,
                                     std::string_view identifier, const std::filesystem::path& root,
                                     platform::FileIo& io = platform::system_file_io());

// Creates `temporary` new, writes, flushes and closes it, then moves it to
// `target` unless `target` exists. Any failure: HQ_PROFILE_SELECTION_UNWRITABLE.
Result<void> commit_selection_file(const std::filesystem::path& temporary, std::string_view bytes,
                                   const std::filesystem::path& target,
                                   platform::FileIo& io = platform::system_file_io());

}  // namespace qv::shell
