/*
 * Converts the bindings between JSON and the struct and compares two of them. Reading accepts a
 * record only when each member has the right form; writing goes through the ordered record, so the
 * text keeps a fixed member order. The functions share no state beyond the constant name list,
 * whose order the reader relies on.
 */
#include "install/install_bindings.h"

#include <array>

#include "install/install_records.h"
#include "install/windows_path_text.h"

namespace qv::install {
namespace {

// `read_bindings` picks members by index, so moving a name here means changing the indexes there.
constexpr std::array<std::string_view, 6> kMembers = {"profile",        "dataRoot", "clientFormats",
                                                      "runtimeFormats", "realmId",  "deviceId"};

}  // namespace

Result<Bindings> read_bindings(const common::Json& value) {
  auto members = record_members(value, kMembers, kMembers.size());
  if (!members) return std::unexpected(members.error());
  const auto& m = *members;
  Bindings out;
  auto profile = record_text(*m[0]);
  auto data_root = record_text(*m[1]);
  auto realm = record_text(*m[4]);
  auto device = record_text(*m[5]);
  if (!profile || !data_root || !realm || !device) {
    return fail(kInstallRecordInvalid, "a text member is not a text");
  }
  auto formats = read_formats(*m[2]);
  // `read_formats` fails with its own code; it is replaced so that callers see a single code for a
  // bad record, with the member named in the detail.
  if (!formats) return fail(kInstallRecordInvalid, "clientFormats: " + formats.error().detail);
  out.profile = std::move(*profile);
  out.data_root = std::move(*data_root);
  out.client_formats = *formats;
  // Taken over unchecked: any JSON value is accepted here, and it matters again only when bindings
  // are compared.
  out.runtime_formats = *m[3];
  out.realm_id = std::move(*realm);
  out.device_id = std::move(*device);
  return out;
}

// Members appear in the order of assignment, so the order of these statements is the order in the
// written text.
common::OrderedJson bindings_record(const Bindings& bindings) {
  common::OrderedJson record = common::OrderedJson::object();
  record["profile"] = bindings.profile;
  record["dataRoot"] = bindings.data_root;
  record["clientFormats"] =
      common::OrderedJson{{"clinicDatabase", bindings.client_formats.clinic_database},
                          {"deviceSync", bindings.client_formats.device_sync},
                          {"customerWorkspace", bindings.client_formats.customer_workspace}};
  record["runtimeFormats"] = common::to_ordered(bindings.runtime_formats);
  record["realmId"] = bindings.realm_id;
  record["deviceId"] = bindings.device_id;
  return record;
}

Result<std::string> write_bindings(const Bindings& bindings) {
  return common::write_compact(bindings_record(bindings));
}

common::Json bindings_to_json(const Bindings& bindings) {
  return common::Json{{"profile", bindings.profile},
                      {"dataRoot", bindings.data_root},
                      {"clientFormats", formats_to_json(bindings.client_formats)},
                      {"runtimeFormats", bindings.runtime_formats},
                      {"realmId", bindings.realm_id},
                      {"deviceId", bindings.device_id}};
}

// Plain string equality would be too strict for the two folders, which go through the Windows path
// comparison; the identifiers get no such leniency.
bool same_bindings(const Bindings& a, const Bindings& b) {
  return same_windows_path(a.profile, b.profile) && same_windows_path(a.data_root, b.data_root) &&
         a.client_formats == b.client_formats &&
         common::strict_equal(a.runtime_formats, b.runtime_formats) && a.realm_id == b.realm_id &&
         a.device_id == b.device_id;
}

}  // namespace qv::install
