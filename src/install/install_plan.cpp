/*
 * Reads an install plan from JSON, writes it back and judges whether its values are acceptable.
 * Reading looks only at the shape and the member types, so a plan that was read may still be
 * invalid; `validate_install_plan` is the separate second step that tests the values. The checks
 * build on one another: a relative path is split into names, each name is decoded into code points
 * and tested, and the list of files is then tested for repeated paths. Both writers start from the
 * same ordered record.
 */
#include "install/install_plan.h"

#include <array>
#include <set>

#include "common/hex.h"
#include "common/text.h"
#include "install/install_records.h"
#include "install/windows_path_text.h"

namespace qv::install {
namespace {

// `read_install_plan` addresses members by their index in this table. The optional member must
// stay last, because the required ones are counted from the front.
constexpr std::array<std::string_view, 13> kPlanMembers = {
    "preparationId",  "jobId",          "operationId",
    "evidenceHash",   "workDirectory",  "installerPath",
    "expectedBytes",  "expectedSha256", "expectedSignerSha256",
    "installedFiles", "version",        "controlledUpdateProtocol",
    "startup"};
// Only `startup`, the thirteenth name, may be left out.
constexpr std::size_t kRequiredPlanMembers = 12;

constexpr std::array<std::string_view, 3> kFileMembers = {"path", "bytes", "sha256"};

constexpr std::size_t kDigestLength = 64;

// Takes any texts for path and digest; `check_installed_file_hashes` judges them later.
Result<InstalledFile> read_installed_file(const common::Json& value) {
  auto members = record_members(value, kFileMembers, kFileMembers.size());
  if (!members) return std::unexpected(members.error());
  auto path = record_text(*(*members)[0]);
  auto bytes = record_u64(*(*members)[1]);
  auto sha256 = record_text(*(*members)[2]);
  if (!path || !bytes || !sha256) return fail(kInstallRecordInvalid, "installed file member type");
  return InstalledFile{std::move(*path), *bytes, std::move(*sha256)};
}

// Covers the two Unicode control ranges and DEL: U+0085 counts as a control character, the
// no-break space U+00A0 does not.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Decodes valid UTF-8 into code points; absent when it is not valid.
std::optional<std::u32string> code_points(std::string_view text) {
  // The decoding below relies on this test: it takes the length from the lead byte and reads the
  // following bytes without checking the end of the text.
  if (!common::is_valid_utf8(text)) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length, and each later byte adds six bits. For C3 A9
    // the length is 2, `c` starts as 3, and (3 << 6) | 0x29 gives U+00E9.
    std::size_t length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = length == 1   ? b0
                 : length == 2 ? (b0 & 0x1F)
                 : length == 3 ? (b0 & 0x0F)
                               : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// Expects the part of a name before its first dot. Windows reserves these device names whatever
// their case; only ASCII letters need folding, as the names have no others.
bool is_device_stem(std::string_view stem) {
  const std::string upper = [&] {
    std::string s(stem);
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }();
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (auto name : kNames) {
    if (upper == name) return true;
  }
  for (std::string_view prefix : {"COM", "LPT"}) {
    // The length test leaves at least one byte after the prefix, so "COM" alone passes. Exactly
    // one digit from 1 to 9 makes a device name: "com1" is refused, "COM0" and "COM10" are not.
    if (upper.size() < 4 || upper.substr(0, 3) != prefix) continue;
    const std::string_view rest = std::string_view(upper).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (common::trim_white_space(name) != name) return false;
  // Windows drops trailing dots from a name, so "a.dll." would reach the same file as "a.dll" and
  // slip past the search for repeated paths.
  if (name.back() == '.') return false;
  const auto points = code_points(name);
  if (!points) return false;
  for (char32_t c : *points) {
    if (is_control(c)) return false;
    // Neither slash is in this list: `is_safe_relative_path` splits at "/" and refuses "\" before
    // a name gets here. A colon would select a drive or an alternate data stream on Windows.
    switch (c) {
      case U'<':
      case U'>':
      case U':':
      case U'"':
      case U'|':
      case U'?':
      case U'*':
        return false;
      default:
        break;
    }
  }
  // The first dot counts, not the last: "nul.tar.gz" has the stem "nul" and is refused, while
  // "console.txt" passes. Without a dot the whole name is the stem.
  const auto dot = name.find('.');
  return !is_device_stem(name.substr(0, dot));
}

bool is_operation_id(std::string_view text) {
  if (text.empty() || text.size() > kOperationIdMaxBytes) return false;
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The first character must be a letter or a digit, so "a:1" is accepted and "-a" is not.
  if (!alnum(text[0])) return false;
  for (char c : text) {
    if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

// The limit counts bytes, not characters. No number format is required: any valid UTF-8 without
// control characters or outer white space will do.
bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > kVersionMaxBytes) return false;
  if (common::trim_white_space(version) != version) return false;
  const auto points = code_points(version);
  if (!points) return false;
  for (char32_t c : *points) {
    if (is_control(c)) return false;
  }
  return true;
}

bool is_digest(std::string_view text) { return common::is_lower_hex(text, kDigestLength); }

// The comparison is exact, including case, unlike the one in `same_parent`.
bool final_name_is(std::string_view path, std::string_view expected) {
  const auto name = windows_final_name(path);
  return name && common::is_valid_utf8(*name) && *name == expected;
}

bool same_parent(std::string_view a, std::string_view b) {
  const auto parent_a = windows_parent_path(a);
  const auto parent_b = windows_parent_path(b);
  // Two paths without a parent count as agreeing; if only one has a parent they differ.
  if (!parent_a && !parent_b) return true;
  return parent_a && parent_b && same_windows_path(*parent_a, *parent_b);
}

}  // namespace

Result<InstallPlan> read_install_plan(const common::Json& value) {
  auto members = record_members(value, kPlanMembers, kRequiredPlanMembers);
  if (!members) return std::unexpected(members.error());
  const auto& m = *members;
  InstallPlan plan;
  // Position i here is also index i in `kPlanMembers`, which lets the error name the member that
  // failed.
  std::array<std::string*, 6> leading_texts = {&plan.preparation_id, &plan.job_id,
                                               &plan.operation_id,   &plan.evidence_hash,
                                               &plan.work_directory, &plan.installer_path};
  for (std::size_t i = 0; i < leading_texts.size(); ++i) {
    auto text = record_text(*m[i]);
    if (!text) return fail(kInstallRecordInvalid, std::string(kPlanMembers[i]) + " is not a text");
    *leading_texts[i] = std::move(*text);
  }
  auto bytes = record_u64(*m[6]);
  if (!bytes) return fail(kInstallRecordInvalid, "expectedBytes");
  plan.expected_bytes = *bytes;
  // These are the texts that remain; index 6 is a number and index 9 an array, so each needs its
  // own reading.
  for (auto [index, target] :
       {std::pair{7, &plan.expected_sha256}, std::pair{8, &plan.expected_signer_sha256},
        std::pair{10, &plan.version}, std::pair{11, &plan.controlled_update_protocol}}) {
    auto text = record_text(*m[index]);
    if (!text) {
      return fail(kInstallRecordInvalid, std::string(kPlanMembers[index]) + " is not a text");
    }
    *target = std::move(*text);
  }
  if (!m[9]->is_array()) return fail(kInstallRecordInvalid, "installedFiles is not an array");
  for (const auto& entry : *m[9]) {
    auto file = read_installed_file(entry);
    if (!file) return std::unexpected(file.error());
    plan.installed_files.push_back(std::move(*file));
  }
  // A null pointer means the member was left out, a JSON null that it was written without a value.
  // Both leave `startup` empty.
  if (m[12] != nullptr && !m[12]->is_null()) {
    auto startup = read_bindings(*m[12]);
    if (!startup) return std::unexpected(startup.error());
    plan.startup = std::move(*startup);
  }
  return plan;
}

common::OrderedJson install_plan_record(const InstallPlan& plan) {
  common::OrderedJson files = common::OrderedJson::array();
  for (const auto& file : plan.installed_files) {
    common::OrderedJson entry = common::OrderedJson::object();
    entry["path"] = file.path;
    entry["bytes"] = file.bytes;
    entry["sha256"] = file.sha256;
    files.push_back(std::move(entry));
  }
  common::OrderedJson record = common::OrderedJson::object();
  record["preparationId"] = plan.preparation_id;
  record["jobId"] = plan.job_id;
  record["operationId"] = plan.operation_id;
  record["evidenceHash"] = plan.evidence_hash;
  record["workDirectory"] = plan.work_directory;
  record["installerPath"] = plan.installer_path;
  record["expectedBytes"] = plan.expected_bytes;
  record["expectedSha256"] = plan.expected_sha256;
  record["expectedSignerSha256"] = plan.expected_signer_sha256;
  record["installedFiles"] = std::move(files);
  record["version"] = plan.version;
  record["controlledUpdateProtocol"] = plan.controlled_update_protocol;
  // The member is written even when there are no bindings, as null, which the reader above takes
  // back as an empty `startup`.
  record["startup"] = plan.startup ? bindings_record(*plan.startup) : common::OrderedJson(nullptr);
  return record;
}

Result<std::string> write_install_plan(const InstallPlan& plan) {
  return common::write_compact(install_plan_record(plan));
}

Result<common::Json> serialize_install_plan(const InstallPlan& plan) {
  auto record = install_plan_record(plan);
  // The text is only written to find a path that is not valid Unicode.
  if (auto text = common::write_compact(record); !text) return std::unexpected(text.error());
  // The result has its members sorted by name, unlike the text of `write_install_plan`, which
  // keeps the record order.
  return common::to_sorted(record);
}

Result<void> validate_install_plan(const InstallPlan& plan) {
  // The two final names tie the plan to its own ids: the work folder must end in the prefix and
  // the preparation id, the installer in the job id and the extension. The ids are tested as
  // digests earlier in the chain, so neither can bring a separator into the expected name. All
  // failures give the same error, without saying which test failed.
  const bool valid =
      is_valid_version(plan.version) && is_operation_id(plan.operation_id) &&
      is_digest(plan.preparation_id) && is_digest(plan.job_id) && is_digest(plan.evidence_hash) &&
      is_digest(plan.expected_sha256) && is_digest(plan.expected_signer_sha256) &&
      plan.expected_bytes != 0 && plan.controlled_update_protocol == kControlledUpdateProtocol &&
      !plan.installed_files.empty() && is_absolute_windows_path(plan.work_directory) &&
      is_absolute_windows_path(plan.installer_path) &&
      final_name_is(plan.work_directory, std::string(kWorkDirectoryPrefix) + plan.preparation_id) &&
      final_name_is(plan.installer_path, plan.job_id + std::string(kInstallerExtension)) &&
      same_parent(plan.work_directory, plan.installer_path) &&
      check_installed_file_hashes(plan.installed_files);
  if (!valid) return fail(kInstallPlanInvalid);
  return {};
}

// An empty list passes here; `validate_install_plan` refuses it on its own.
bool check_installed_file_hashes(const std::vector<InstalledFile>& files) {
  std::set<std::string> seen;
  for (const auto& file : files) {
    if (!is_safe_relative_path(file.path) || !is_digest(file.sha256)) return false;
    // Windows normally ignores case in file names, so paths are compared in lower case:
    // "Bin/A.dll" and "bin/a.dll" count as one file and the list is refused. A path that cannot be
    // lowered is refused too.
    auto lower = common::unicode_lower(file.path);
    if (!lower || !seen.insert(std::move(*lower)).second) return false;
  }
  return true;
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kRelativePathMaxBytes) return false;
  // Windows also separates at a backslash, so without this test "..\x" would go through as one
  // harmless-looking name.
  if (text.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    // For "bin/a.dll" the first slash is at 3, giving "bin"; the next search starts at 4, finds
    // none and takes "a.dll" as the last name. A slash at the start, at the end or doubled yields
    // an empty name, which `is_safe_name` refuses, as it does "..".
    const auto slash = text.find('/', start);
    const auto name =
        text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (!is_safe_name(name)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace qv::install
