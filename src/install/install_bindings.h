// The install-startup bindings: what a program restarted after an install must
// find again for the install to count as confirmed (the web views' data folder,
// the clinic data folder, the client formats, the hub's runtime formats, the
// hub's realm and device). This module reads, writes and compares the record;
// what makes one acceptable is `check_install_binding`
// (windows_install_startup.h).
//
// Pure functions, safe from any thread.
#pragma once

#include <string>

#include "common/error.h"
#include "common/json.h"
#include "install/embedded_client_formats.h"

namespace qv::install {

struct Bindings {
  std::string profile;           // Windows path of the web views' data folder
  std::string data_root;         // Windows path of the clinic data folder
  Formats client_formats;        // of the program that began the attempt
  common::Json runtime_formats;  // the hub's, kept as given (any JSON value)
  std::string realm_id;
  std::string device_id;
};

// Reads a binding by the install record rules. Error: `kInstallRecordInvalid`.
Result<Bindings> read_bindings(const common::Json& value);

// The record in member order (profile, dataRoot, clientFormats,
// runtimeFormats, realmId, deviceId); `runtimeFormats` keeps its value, an
// object's keys in byte order.
common::OrderedJson bindings_record(const Bindings& bindings);

// Compact text of `bindings_record`. Fails (`JSON_SERIALIZE_FAILED`) when a
// text is not valid UTF-8.
Result<std::string> write_bindings(const Bindings& bindings);

// The same members as a run-time value (keys in byte order).
common::Json bindings_to_json(const Bindings& bindings);

// Equal member by member: the two folders as Windows paths, the formats by
// number, the runtime formats as strict JSON values (1 and 1.0 differ), the
// realm and device byte for byte.
bool same_bindings(const Bindings& a, const Bindings& b);

}  // namespace qv::install
