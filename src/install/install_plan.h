// The install plan: the complete description of one controlled install
// attempt (the prepared release, its work folder and installer, what the
// installer must be, which files the installation must hold afterwards, the
// install protocol and the install-startup bindings), with its record forms,
// its validity check and the safe relative path rule.
//
// A plan is never written alone: it travels as the `plan` member of the two
// hand-off envelopes (install_messages.h). Reading and writing enforce the
// record's shape only; `validate_install_plan` enforces the values.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "install/install_bindings.h"

namespace qv::install {

inline constexpr const char* kInstallPlanInvalid = "INSTALL_PLAN_INVALID";
inline constexpr std::string_view kControlledUpdateProtocol = "QV-WINDOWS-CONTROLLED-UPDATE-1";
inline constexpr std::string_view kWorkDirectoryPrefix = "installation-";
inline constexpr std::string_view kInstallerExtension = ".exe";
inline constexpr std::size_t kVersionMaxBytes = 256;
inline constexpr std::size_t kOperationIdMaxBytes = 160;
inline constexpr std::size_t kRelativePathMaxBytes = 1024;

struct InstalledFile {
  std::string path;  // relative to the installation folder, names joined by "/"
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const InstalledFile&) const = default;
};

struct InstallPlan {
  std::string preparation_id;
  std::string job_id;
  std::string operation_id;
  std::string evidence_hash;
  std::string work_directory;  // Windows path
  std::string installer_path;  // Windows path
  std::uint64_t expected_bytes = 0;
  std::string expected_sha256;
  std::string expected_signer_sha256;
  std::vector<InstalledFile> installed_files;
  std::string version;
  std::string controlled_update_protocol;
  std::optional<Bindings> startup;  // empty until the attempt begins
};

// Reads a plan (object or positional array of 12 or 13 values; an absent or
// null `startup` is empty). Error: `kInstallRecordInvalid`.
Result<InstallPlan> read_install_plan(const common::Json& value);

// The record in member order, `startup` null when empty.
common::OrderedJson install_plan_record(const InstallPlan& plan);

// Compact text of the record. Fails (`JSON_SERIALIZE_FAILED`) when a text is
// not valid UTF-8; nothing partial is returned.
Result<std::string> write_install_plan(const InstallPlan& plan);

// The same thirteen members as a run-time value, for comparing two plans with
// `common::strict_equal`. Fails like `write_install_plan`.
Result<common::Json> serialize_install_plan(const InstallPlan& plan);

// Nothing, or `kInstallPlanInvalid` (the first failing check ends it; which one
// is not said). `startup` and the entries' `bytes` are not checked.
Result<void> validate_install_plan(const InstallPlan& plan);

// Every entry's path is a safe relative path, every digest 64 lower-case
// hexadecimal digits, and no two paths are equal after full Unicode
// lower-casing.
bool check_installed_file_hashes(const std::vector<InstalledFile>& files);

// A relative path of 1 to 1,024 bytes, names joined by "/", no backslash, and
// every name one that Windows keeps as written: not empty, "." or "..", no
// white space at either end, no trailing dot, no control character or any of
// < > : " | ? *, and no device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1-9, LPT1-9, COM/LPT with a superscript 1-3) as its stem.
bool is_safe_relative_path(std::string_view text);

}  // namespace qv::install
