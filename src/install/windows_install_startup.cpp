/*
 * Puts together the binding of an install attempt and decides whether a binding holds. A fresh
 * storage status comes first; then the folders, the embedded formats and the request's ids are
 * gathered into one value, which must pass the same check that is offered to other callers. Parts
 * missing from the two JSON inputs are not reported where they are read: they travel on as null or
 * empty and are refused by that check. No state is kept here between calls.
 */
#include "install/windows_install_startup.h"

#include <array>

#include "install/windows_path_text.h"

namespace qv::install {
namespace {

constexpr std::array<std::string_view, 7> kRuntimeFormatNames = {
    "deviceSync", "customerWorkspace", "localHub", "security", "workroom", "benefit", "audio"};

std::unexpected<Error> startup_failure(const char* code) {
  return fail_with_payload(install_startup_error_payload(code));
}

// Absent stands for a missing member, a value with no plain unsigned form, 0 and anything above
// the maximum alike, so a present result is always a usable format number.
std::optional<std::uint64_t> runtime_format(const common::Json& value, std::string_view name) {
  const common::Json* member = common::find_member(value, name);
  if (member == nullptr) return std::nullopt;
  const auto number = common::unsigned_integer_form(*member);
  if (!number || *number < 1 || *number > kRuntimeFormatMax) return std::nullopt;
  return number;
}

// The text of member `name` of the request's `expected`, else empty.
std::string expected_text(const common::Json& request, std::string_view name) {
  const common::Json* expected = common::find_member(request, "expected");
  if (expected == nullptr) return {};
  const std::string* text = common::string_member(*expected, name);
  return text ? *text : std::string();
}

bool is_ready(const common::Json& status) {
  // A missing `migrationError` counts the same as null; any other value, even an empty string,
  // means the storage is not settled.
  const common::Json* migration_error = common::find_member(status, "migrationError");
  return common::bool_member_is(status, "ready", true) &&
         common::bool_member_is(status, "restartRequired", false) &&
         (migration_error == nullptr || migration_error->is_null()) &&
         common::bool_member_is(status, "pendingMigration", false);
}

}  // namespace

ErrorPayload install_startup_error_payload(std::string_view code) {
  return code_only_payload(code);
}

Result<Bindings> install_startup_storage_readiness(storage::ActiveStorage& storage,
                                                   const EmbeddedClientFormats& formats,
                                                   const platform::DriveMap& drives,
                                                   const common::Json& preparation,
                                                   const common::Json& request) {
  if (!install_storage_ready(storage)) {
    return startup_failure(kInstallStartupStorageUnavailable);
  }
  const auto profile = drives.windows_path(storage::webview_data_dir(storage));
  auto data_root = storage::active_data_dir(storage);
  if (!data_root) return startup_failure(kInstallStartupStorageUnavailable);
  const auto data_root_text = drives.windows_path(*data_root);
  // A folder no drive holds has no Windows path to bind.
  if (!profile || !data_root_text) return startup_failure(kInstallStartupStorageUnavailable);
  if (!formats.formats) return startup_failure(kInstallStartupFormatsUnavailable);
  // A preparation without `runtimeFormats` becomes null here, which is no object, so the check
  // below answers with the invalid-binding code.
  const common::Json* runtime = common::find_member(preparation, "runtimeFormats");
  Bindings bindings{*profile,
                    *data_root_text,
                    *formats.formats,
                    runtime ? *runtime : common::Json(nullptr),
                    expected_text(request, "realmId"),
                    expected_text(request, "deviceId")};
  if (!check_install_binding(bindings)) return startup_failure(kInstallStartupBindingInvalid);
  return bindings;
}

bool install_storage_ready(storage::ActiveStorage& storage) {
  return is_ready(storage::storage_status(storage, true));
}

bool check_install_binding(const Bindings& bindings) {
  // The folders are compared as texts: "C:\Data" and "c:/Data/" agree, while "C:\data" and
  // "C:\Data" do not.
  if (!is_absolute_windows_path(bindings.profile) ||
      !is_absolute_windows_path(bindings.data_root) ||
      !same_windows_path(bindings.profile, bindings.data_root)) {
    return false;
  }
  const auto id_ok = [](const std::string& id) {
    // The limit counts bytes, not characters: 128 two-byte characters just fit.
    return !id.empty() && id.size() <= kBindingIdMaxBytes;
  };
  if (!id_ok(bindings.realm_id) || !id_ok(bindings.device_id)) return false;
  if (bindings.client_formats.clinic_database == 0) return false;
  if (!check_runtime_formats(bindings.runtime_formats)) return false;
  // The full check above has already proven both members present and in range, so an absent value
  // never takes part in this comparison.
  return runtime_format(bindings.runtime_formats, "deviceSync") ==
             bindings.client_formats.device_sync &&
         runtime_format(bindings.runtime_formats, "customerWorkspace") ==
             bindings.client_formats.customer_workspace;
}

bool check_runtime_formats(const common::Json& value) {
  // Seven members in total and all seven names found below leave no room for an unknown extra one.
  if (!value.is_object() || value.size() != kRuntimeFormatNames.size()) return false;
  for (auto name : kRuntimeFormatNames) {
    if (!runtime_format(value, name)) return false;
  }
  return true;
}

}  // namespace qv::install
