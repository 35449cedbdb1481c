// The storage records as JSON: writing them in listed member order and
// reading them strictly (clinic_storage.h, "records").
#include "storage/clinic_storage.h"

namespace qv::storage {
using common::Json;
using common::OrderedJson;

namespace {

// Answers nullopt for a value that integer_form does not accept between 0 and 4294967295, so the
// cast below cannot cut off high bits. The member has to exist already; the readers below test
// has_exact_members first.
std::optional<std::uint32_t> u32_member(const Json& value, std::string_view name) {
  auto v = common::integer_form(value.at(std::string(name)), 0, 0xFFFF'FFFFLL);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// File and byte counts use the full 64-bit range, since a move can exceed 4294967295 bytes.
std::optional<std::uint64_t> u64_member(const Json& value, std::string_view name) {
  return common::unsigned_integer_form(value.at(std::string(name)));
}

}  // namespace

// These seven names must stay the same as the list in volume_evidence_from. A member added on one
// side only would make the strict reader refuse records written here.
OrderedJson to_json(const VolumeEvidence& e) {
  OrderedJson j = OrderedJson::object();
  j["volumeId"] = e.volumeId;
  j["persistentId"] = e.persistentId;
  j["fileSystem"] = e.fileSystem;
  j["driveType"] = e.driveType;
  j["conversion"] = e.conversion;
  j["protection"] = e.protection;
  j["locked"] = e.locked;
  return j;
}

OrderedJson to_json(const StorageSelection& s) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = s.schema;
  j["workspaceId"] = s.workspaceId;
  j["root"] = s.root;
  j["volume"] = to_json(s.volume);
  return j;
}

OrderedJson to_json(const WorkspaceMarker& m) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = m.schema;
  j["workspaceId"] = m.workspaceId;
  j["volume"] = to_json(m.volume);
  j["manifestDigest"] = m.manifestDigest;
  j["required"] = m.required;
  return j;
}

// The selection nests the volume evidence, so a plan carries the destination's evidence as it
// stood when the plan was made.
OrderedJson to_json(const MigrationPlan& p) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = p.schema;
  j["id"] = p.id;
  j["source"] = p.source;
  j["selection"] = to_json(p.selection);
  j["preparedFiles"] = p.preparedFiles;
  j["preparedBytes"] = p.preparedBytes;
  j["actorId"] = p.actorId;
  j["storeId"] = p.storeId;
  return j;
}

OrderedJson to_json(const CopiedFile& f) {
  OrderedJson j = OrderedJson::object();
  j["path"] = f.path;
  j["bytes"] = f.bytes;
  j["digest"] = f.digest;
  return j;
}

// Checks form only: a missing, extra or wrongly typed member gives nullopt, but a driveType of 5
// is read without complaint. Judging the values is left to the callers.
std::optional<VolumeEvidence> volume_evidence_from(const Json& v) {
  if (!common::has_exact_members(v, {"volumeId", "persistentId", "fileSystem", "driveType",
                                     "conversion", "protection", "locked"})) {
    return std::nullopt;
  }
  auto volume_id = common::string_member(v, "volumeId");
  auto persistent_id = common::string_member(v, "persistentId");
  auto file_system = common::string_member(v, "fileSystem");
  auto drive_type = u32_member(v, "driveType");
  auto conversion = u32_member(v, "conversion");
  auto protection = u32_member(v, "protection");
  const auto& locked = v.at("locked");
  // The boolean test comes before get<bool>, so a 0 or "false" in place of locked refuses the
  // record.
  if (!volume_id || !persistent_id || !file_system || !drive_type || !conversion || !protection ||
      !locked.is_boolean()) {
    return std::nullopt;
  }
  // Filled by position, so the order must follow the struct's fields. Swapping two of the strings
  // or two of the numbers would still compile.
  return VolumeEvidence{*volume_id,  *persistent_id, *file_system,      *drive_type,
                        *conversion, *protection,    locked.get<bool>()};
}

// The schema text is handed on as read and not compared here. A refused volume refuses the whole
// selection.
std::optional<StorageSelection> storage_selection_from(const Json& v) {
  if (!common::has_exact_members(v, {"schema", "workspaceId", "root", "volume"}))
    return std::nullopt;
  auto schema = common::string_member(v, "schema");
  auto workspace = common::string_member(v, "workspaceId");
  auto root = common::string_member(v, "root");
  auto volume = volume_evidence_from(v.at("volume"));
  if (!schema || !workspace || !root || !volume) return std::nullopt;
  return StorageSelection{*schema, *workspace, *root, *volume};
}

std::optional<WorkspaceMarker> workspace_marker_from(const Json& v) {
  if (!common::has_exact_members(
          v, {"schema", "workspaceId", "volume", "manifestDigest", "required"})) {
    return std::nullopt;
  }
  auto schema = common::string_member(v, "schema");
  auto workspace = common::string_member(v, "workspaceId");
  auto volume = volume_evidence_from(v.at("volume"));
  auto digest = common::string_member(v, "manifestDigest");
  const auto& required = v.at("required");
  if (!schema || !workspace || !volume || !digest || !required.is_array()) return std::nullopt;
  // The marker starts with an empty required list, which stays empty for an empty array.
  WorkspaceMarker marker{*schema, *workspace, *volume, *digest, {}};
  for (const auto& entry : required) {
    // One entry that is not a string refuses the whole marker, so a caller never gets a shortened
    // list. Order and duplicates are kept.
    if (!entry.is_string()) return std::nullopt;
    marker.required.push_back(entry.get<std::string>());
  }
  return marker;
}

std::optional<MigrationPlan> migration_plan_from(const Json& v) {
  if (!common::has_exact_members(v, {"schema", "id", "source", "selection", "preparedFiles",
                                     "preparedBytes", "actorId", "storeId"})) {
    return std::nullopt;
  }
  auto schema = common::string_member(v, "schema");
  auto id = common::string_member(v, "id");
  auto source = common::string_member(v, "source");
  // Reads two levels down, selection and then volume, and a fault in either refuses the plan.
  auto selection = storage_selection_from(v.at("selection"));
  auto files = u64_member(v, "preparedFiles");
  auto bytes = u64_member(v, "preparedBytes");
  auto actor = common::string_member(v, "actorId");
  auto store = common::string_member(v, "storeId");
  if (!schema || !id || !source || !selection || !files || !bytes || !actor || !store) {
    return std::nullopt;
  }
  return MigrationPlan{*schema, *id, *source, *selection, *files, *bytes, *actor, *store};
}

std::optional<VolumeEvidence> parse_volume_evidence(std::string_view text) {
  // The limit is the text's own length, so size alone never refuses it here. Callers must bound
  // the input first, as volume_evidence does with kEvidenceOutputLimit.
  auto value = common::parse_strict(text, {.max_bytes = text.size()});
  if (!value) return std::nullopt;
  return volume_evidence_from(*value);
}
}  // namespace qv::storage
