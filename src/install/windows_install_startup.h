// The install-startup binding: computed from the running program's storage
// state, its embedded client formats and the install request when an install
// attempt begins and again at its commit, and checked wherever a binding is
// used. An install may begin only while the clinic storage is settled.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "install/embedded_client_formats.h"
#include "install/install_bindings.h"
#include "platform/windows_files.h"
#include "storage/clinic_storage.h"

namespace qv::install {

inline constexpr const char* kInstallStartupStorageUnavailable =
    "INSTALL_STARTUP_STORAGE_UNAVAILABLE";
inline constexpr const char* kInstallStartupFormatsUnavailable =
    "INSTALL_STARTUP_FORMATS_UNAVAILABLE";
inline constexpr const char* kInstallStartupBindingInvalid = "INSTALL_STARTUP_BINDING_INVALID";

inline constexpr std::size_t kBindingIdMaxBytes = 256;
inline constexpr std::uint64_t kRuntimeFormatMax = 9'007'199'254'740'991ULL;  // 2^53 - 1

// {"code": code}, the answer of every install-startup operation.
ErrorPayload install_startup_error_payload(std::string_view code);

// The binding of the active storage (fresh status: ready, no restart
// required, no migration error or pending migration), the embedded formats,
// the preparation's `runtimeFormats` and the request's `expected` realm and
// device, once `check_install_binding` accepts it. The storage's folders are
// named by their Windows paths. Errors (each carrying
// `install_startup_error_payload`): `kInstallStartupStorageUnavailable`,
// `kInstallStartupFormatsUnavailable`, `kInstallStartupBindingInvalid`.
Result<Bindings> install_startup_storage_readiness(storage::ActiveStorage& storage,
                                                   const EmbeddedClientFormats& formats,
                                                   const platform::DriveMap& drives,
                                                   const common::Json& preparation,
                                                   const common::Json& request);

// The storage is settled for an install: a fresh status that is ready, with no
// restart required, no migration error and no migration pending.
bool install_storage_ready(storage::ActiveStorage& storage);

// Both folders absolute and the same folder, realm and device of 1 to 256
// bytes, a clinic database format that is not 0, valid runtime formats whose
// device-sync and customer-workspace formats are the client's.
bool check_install_binding(const Bindings& bindings);

// An object of exactly the seven runtime formats, each an integer from 1 to
// 2^53 - 1 written without fraction or exponent.
bool check_runtime_formats(const common::Json& value);

}  // namespace qv::install
