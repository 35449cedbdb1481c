#include "storage/clinic_recovery.h"

#include <array>

#include "common/hex.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/durable_write.h"

namespace qv::storage {
namespace {

namespace fs = std::filesystem;
using common::Json;

using hub_runtime::ARCHIVE_RECOVERY_NOT_READY;
constexpr std::string_view kClientNamePrefix = "quorvane-recovery-";

std::unexpected<Error> refuse(std::string_view message) {
  return fail(std::string(ARCHIVE_RECOVERY_NOT_READY), std::string(message));
}

// A member's value, or null when it is missing (or the holder is no object).
const Json& member(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

bool is_text(const Json& value) { return value.is_string(); }

std::string_view text_of(const Json& value) { return value.get_ref<const std::string&>(); }

bool descriptor_holds(const Json& value, std::string_view edition) {
  if (!value.is_object()) return false;
  const Json& client = member(value, "client");
  const Json& name = member(client, "name");
  if (!is_text(name) || !text_of(name).starts_with(kClientNamePrefix) ||
      !is_uuid_text(text_of(name).substr(kClientNamePrefix.size()))) {
    return false;
  }
  const Json& digest = member(client, "digest");
  if (!is_text(digest) || text_of(digest).size() != 64) return false;
  for (char c : text_of(digest)) {
    if (!common::is_hex_digit(c)) return false;
  }
  const Json& id = member(value, "id");
  if (!is_text(id) || !is_uuid_text(text_of(id))) return false;
  const Json& own_edition = member(value, "edition");
  if (!is_text(own_edition) || text_of(own_edition) != edition) return false;
  // Integers parsed from the file are either unsigned or negative; a fraction
  // is a float and fails too.
  const Json& version = member(client, "version");
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() == 0) return false;
  for (std::string_view field : {"storeId", "deviceId", "realmId"}) {
    const Json& own = member(value, field);
    if (!is_text(own)) return false;
    if (!client.contains(field) || client.at(std::string(field)) != own) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Result<void> check_recovery_descriptor(const Json& value, std::string_view edition) {
  if (value.is_null() || descriptor_holds(value, edition)) return {};
  return refuse(kRecoveryDescriptorText);
}

Result<Json> read_recovery_selection(const fs::path& recovery_root, std::string_view edition) {
  const fs::path file = recovery_root / kRecoverySelectionFile;
  std::error_code ec;
  if (const auto status = fs::status(file, ec); ec || !fs::exists(status)) {
    return Json{{"schema", kRecoverySelectionSchema},
                {"edition", edition},
                {"revision", 0},
                {"active", nullptr},
                {"previous", nullptr},
                {"pending", nullptr},
                {"hasPrevious", false}};
  }

  auto bytes = platform::read_file_limited(file, kRecoverySelectionMaxBytes);
  if (!bytes) {
    return refuse(bytes.error().code == platform::kFileTooLarge ? kRecoverySizeText
                                                                : kRecoveryReadFailedText);
  }
  Json selection = Json::parse(*bytes, nullptr, false);
  if (selection.is_discarded()) return refuse(kRecoveryParseText);
  const Json& schema = member(selection, "schema");
  const Json& own_edition = member(selection, "edition");
  const Json& revision = member(selection, "revision");
  if (!selection.is_object() || !is_text(schema) || text_of(schema) != kRecoverySelectionSchema ||
      !is_text(own_edition) || text_of(own_edition) != edition || !revision.is_number_unsigned()) {
    return refuse(kRecoverySelectionWrongText);
  }
  if (auto checked = check_recovery_descriptor(member(selection, "active"), edition); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = check_recovery_descriptor(member(selection, "previous"), edition); !checked) {
    return std::unexpected(checked.error());
  }
  const Json& pending = member(selection, "pending");
  if (!pending.is_null()) {
    const Json& id = member(pending, "id");
    if (!is_text(id) || !is_uuid_text(text_of(id))) return refuse(kRecoveryPendingWrongText);
    if (auto checked = check_recovery_descriptor(member(pending, "selection"), edition); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return selection;
}

Result<RecoveryContext> select_recovery_data(fs::path recovery_root, bool headquarters) {
  RecoveryContext context;
  context.edition = headquarters ? "headquarters" : "store";
  auto selection = read_recovery_selection(recovery_root, context.edition);
  if (!selection) return std::unexpected(selection.error());

  const Json& pending = member(*selection, "pending");
  const Json& pending_id = member(pending, "id");
  if (is_text(pending_id) && !text_of(pending_id).empty()) {
    context.trial_id = std::string(text_of(pending_id));
    context.descriptor = member(pending, "selection");
  } else {
    context.descriptor = member(*selection, "active");
  }
  const Json& set_id = member(context.descriptor, "id");
  if (is_text(set_id) && !text_of(set_id).empty()) {
    context.set_id = std::string(text_of(set_id));
    context.data_folder = recovery_root / "recovery-data" / context.set_id;
  } else {
    context.data_folder = recovery_root;
  }
  context.recovery_root = std::move(recovery_root);
  return context;
}

Result<void> check_recovery_files(const RecoveryContext& context) {
  if (context.set_id.empty() && context.trial_id.empty()) return {};
  static constexpr std::array<std::string_view, 4> kCommonFiles = {
      "db/paired-keln-hub.sqlite", "db/paired-keln-security.sqlite",
      "db/paired-keln-security.sqlite.desktop-device.json", "secrets/security-pepper.bin"};
  auto regular = [&](std::string_view relative) {
    std::error_code ec;
    return fs::is_regular_file(context.data_folder / relative, ec);
  };
  for (auto relative : kCommonFiles) {
    if (!regular(relative)) return refuse(kRecoveryFilesMissingText);
  }
  if (context.edition == "store" && !regular("certificates/paired-hub-stable-key.pem")) {
    return refuse(kRecoveryStableKeyMissingText);
  }
  return {};
}

}  // namespace qv::storage
