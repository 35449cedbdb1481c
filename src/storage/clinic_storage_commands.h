// The storage command frame and the storage commands (their rows are in
// app/commands.cpp).
//
// Every storage command rejects with the storage error value {code,
// originalsPreserved: true}, except where another component's error value
// passes unchanged (the session query of the manager gate, the storage-busy
// guard, the work-window exit probe, the store services). Bodies that block
// run on the blocking pool; a task that ends without a result rejects with the
// command's task-failure code.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "journal/storage_edits.h"

namespace qv::framework {
class App;
class Call;
}  // namespace qv::framework

namespace qv::storage {

inline constexpr std::string_view STORAGE_MAIN_REQUIRED = "STORAGE_MAIN_REQUIRED";
inline constexpr std::string_view STORAGE_MANAGER_REQUIRED = "STORAGE_MANAGER_REQUIRED";
inline constexpr std::string_view STORAGE_RESTART_NOT_ALLOWED = "STORAGE_RESTART_NOT_ALLOWED";
inline constexpr std::string_view STORAGE_CONFIRM_REQUIRED = "STORAGE_CONFIRM_REQUIRED";
inline constexpr std::string_view STORAGE_PICKER_UNAVAILABLE = "STORAGE_PICKER_UNAVAILABLE";
inline constexpr std::string_view kStorageFolderPickerTitle = "DAS의 빈 작업자료 폴더 선택";
using journal::kAppSessionStatusAction;

// {code, originalsPreserved: true}.
ErrorPayload storage_error_payload(std::string code);
ErrorPayload storage_manager_required_error();

// The signed-in manager.
struct ManagerIdentity {
  std::string staffId;
  std::string storeId;
  friend bool operator==(const ManagerIdentity&, const ManagerIdentity&) = default;
};

// The session tests of the manager gate on the hub's "app-session-status"
// result: authenticated, active, an active actor of role "hq" or "director"
// with a staff and a store id. Else STORAGE_MANAGER_REQUIRED.
Result<ManagerIdentity> manager_from_session(const nlohmann::json& session);

// "main" exactly, or a label longer than four characters beginning "work-".
bool storage_reader_window(std::string_view label);

// The manager gate: "main" only, demo channel only, then the hub session.
// Runs on the command's task (it waits for a hub call). The error carries the
// rejection payload.
Result<ManagerIdentity> require_storage_manager(framework::App& app, std::string_view window);

// The folder picker owned by window `owner`, shown by the host on its main
// thread while the calling thread waits: the chosen folder, nothing when the
// user cancelled, STORAGE_PICKER_UNAVAILABLE when it could not be shown, or
// STORAGE_PATH_INVALID for a path that is not UTF-8 text.
Result<std::optional<std::string>> pick_storage_folder(framework::App& app, std::string_view owner);

// Exactly `length` bytes of the open file `fd` from `offset`, never past
// `size` (the file's size as the caller took it): `error_code` when the range
// passes the size, the seek fails or the file ends early (the system error is
// dropped). Length 0 gives an empty buffer.
Result<std::string> read_file_range(int fd, std::uint64_t size, std::uint64_t offset,
                                    std::uint64_t length, std::string_view error_code);

// True when one of the seven work windows exists, shown or hidden.
bool any_storage_work_window_open(framework::App& app);

// The command bodies (command rows in app/commands.cpp).
std::expected<nlohmann::json, nlohmann::json> desktop_storage_status(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_approve_probe(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_restart(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_prepare(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_schedule(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_finish_cleanup(framework::Call& call);
std::expected<nlohmann::json, nlohmann::json> desktop_storage_choose_folder(framework::Call& call);

}  // namespace qv::storage
