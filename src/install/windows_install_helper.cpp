/*
 * Checks that paths, file contents, the uninstall registration and the parent process are the ones
 * an install plan names. Paths are walked from the drive root one name at a time, and the walk
 * hands back open handles, so contents are read from the very file that was checked and not from a
 * path looked up again. The installed files and the registration both rely on that walk, while the
 * parent is proven by its process id, creation time and image. The first failure ends a check, and
 * the handles it had opened close with it.
 */
#include "install/windows_install_helper.h"

#include "common/digest.h"
#include "common/hex.h"
#include "common/text.h"
#include "config/app_config.h"
#include "install/install_codes.h"
#include "install/windows_path_text.h"
#include "platform/process.h"

namespace qv::install {
namespace {

using platform::FileKind;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text rule of a checkable path: UTF-8 of at least 4 bytes, "X:\" first,
// no "/", no double quote, no C0 or C1 control and no DEL.
bool checkable_text(std::string_view path) {
  // The length test makes the three index reads below valid. It also refuses a bare "C:\", which
  // has three bytes.
  if (path.size() < 4 || !common::is_valid_utf8(path)) return false;
  if (!is_ascii_letter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could turn negative and
    // be refused as controls.
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '"') return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// Ignores case, as Windows names do. A text that cannot be lowered counts as different.
bool same_final_path(std::string_view final_path, std::string_view built) {
  const auto a = common::unicode_lower(final_path);
  const auto b = common::unicode_lower(built);
  return a && b && *a == *b;
}

// Checks one opened entry of the walk; `last` tells whether it is the path itself.
Result<void> check_entry(const platform::DriveMap& drives, const platform::OpenedEntry& entry,
                         std::string_view built, bool last, bool folder) {
  if (entry.kind == FileKind::reparse_point) return fail(kInstallPathUnsafe, "a link");
  // Everything above the last name has to be a folder; `folder` decides only what the last one
  // must be. A file with a second hard link is refused because it could be changed under its other
  // name.
  if (!last || folder) {
    if (entry.kind != FileKind::folder) return fail(kInstallPathUnsafe, "not a folder");
  } else if (entry.kind != FileKind::regular || entry.links != 1) {
    return fail(kInstallPathUnsafe, "not a file with one name");
  }
  // Asks the open handle where it really is, so a name that opened but leads elsewhere than the
  // walked text is caught.
  auto final_path = platform::final_windows_path(drives, entry.fd.get());
  if (!final_path || !same_final_path(*final_path, built)) {
    return fail(kInstallPathUnsafe, "final path differs");
  }
  return {};
}

}  // namespace

// For "C:\QV\app.exe" the root is opened first, then "QV" inside it, then "app.exe" inside that.
// The result holds the file in `entry` and the root and "QV" in `folders`, outermost first.
Result<HeldPath> open_checked_path(const platform::DriveMap& drives, std::string_view path,
                                   bool folder) {
  if (!checkable_text(path)) return fail(kInstallPathUnsafe, "path text");
  std::vector<std::string_view> names;
  for (const auto name : windows_path_names(path.substr(3))) {
    if (name == ".." || !is_safe_relative_path(name)) return fail(kInstallPathUnsafe, "a name");
    names.push_back(name);
  }
  std::string built(path.substr(0, 3));
  HeldPath held;
  auto root = platform::open_drive_root(drives, path[0]);
  if (!root) return fail(kInstallFileUnavailable, root.error().detail);
  // With no names left the root is itself the last entry, so it passes only when a folder is
  // wanted.
  if (auto checked = check_entry(drives, *root, built, names.empty(), folder); !checked) {
    return std::unexpected(checked.error());
  }
  platform::UniqueFd current = std::move(root->fd);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto entry = platform::open_in_folder(current.get(), names[i]);
    if (!entry) return fail(kInstallFileUnavailable, entry.error().detail);
    // The root text already ends in a backslash, so "C:\" takes "QV" directly and only later names
    // need a separator.
    if (built.back() != '\\') built += '\\';
    built += names[i];
    if (auto checked = check_entry(drives, *entry, built, i + 1 == names.size(), folder);
        !checked) {
      return std::unexpected(checked.error());
    }
    // The parent's handle moves only after the next entry was opened through it and checked. It is
    // kept, not closed, so the whole chain stays held.
    held.folders.push_back(std::move(current));
    current = std::move(entry->fd);
  }
  held.entry = std::move(current);
  return held;
}

// Reads on from the handle's current position to the end, so it needs a freshly opened handle and
// leaves it at the end.
Result<void> verify_open_file(platform::FileIo& io, int fd, std::uint64_t expected_bytes,
                              std::string_view expected_sha256) {
  std::vector<char> buffer(kVerifyChunkBytes);
  common::Sha256 digest;
  std::uint64_t count = 0;
  for (;;) {
    auto got = io.read(fd, buffer);
    if (!got) return fail(kInstallFileUnavailable, got.error().detail);
    if (*got == 0) break;
    // `count` never exceeds `expected_bytes`, so the subtraction cannot wrap, whereas a sum could.
    // With 10 expected and 8 counted, a read of 3 fails because only 2 remain.
    if (*got > expected_bytes - count) return fail(kInstallFileMismatch, "longer than expected");
    count += *got;
    digest.update(std::string_view(buffer.data(), *got));
  }
  if (count != expected_bytes) return fail(kInstallFileMismatch, "shorter than expected");
  const auto actual = digest.finish();
  if (common::to_hex(actual) != expected_sha256) return fail(kInstallFileMismatch, "digest");
  return {};
}

Result<std::vector<HeldPath>> verify_installed_files(const platform::DriveMap& drives,
                                                     std::string_view installation_folder,
                                                     const std::vector<InstalledFile>& files,
                                                     platform::FileIo& io) {
  std::vector<HeldPath> held;
  for (const auto& file : files) {
    std::string path(installation_folder);
    if (!path.empty() && path.back() != '\\') path += '\\';
    // The plan writes "/" between folders, which the path check refuses: "C:\QV" and "bin/a.dll"
    // become "C:\QV\bin\a.dll".
    for (char c : file.path) path += c == '/' ? '\\' : c;
    auto opened = open_checked_path(drives, path, false);
    if (!opened) return std::unexpected(opened.error());
    if (auto verified = verify_open_file(io, opened->entry.get(), file.bytes, file.sha256);
        !verified) {
      return std::unexpected(verified.error());
    }
    held.push_back(std::move(*opened));
  }
  return held;
}

Result<std::string> read_uninstall_value(const platform::SimulatedMachine& machine,
                                         std::string_view identifier, std::string_view name) {
  if (identifier != config::kDemoApplicationIdentifier) return fail(kInstallProductInvalid);
  const auto registration = machine.uninstall_registration();
  if (!registration) return fail(kInstallRegistrationRequired, "no uninstall key");
  const std::string* value = nullptr;
  if (name == kUninstallMainBinaryName) {
    value = &registration->main_binary_name;
  } else if (name == kUninstallInstallLocation) {
    value = &registration->install_location;
  } else {
    return fail(kInstallRegistrationRequired, "no such value");
  }
  // The limit counts bytes of UTF-16 with the closing null: "abc" takes (3 + 1) * 2 = 8. A null
  // inside the text is refused, as readers that stop at it would see a shorter value.
  const auto units = common::utf16_length(*value);
  if (!units || value->empty() || value->find('\0') != std::string::npos ||
      (*units + 1) * 2 > kUninstallValueMaxBytes) {
    return fail(kInstallRegistrationRequired, "unusable value");
  }
  return *value;
}

Result<std::string> read_registration(const platform::SimulatedMachine& machine,
                                      std::string_view identifier) {
  auto binary = read_uninstall_value(machine, identifier, kUninstallMainBinaryName);
  if (!binary) return std::unexpected(binary.error());
  if (*binary != kMainBinaryName) return fail(kInstallRegistrationMismatch, "main binary name");
  auto location = read_uninstall_value(machine, identifier, kUninstallInstallLocation);
  if (!location) return std::unexpected(location.error());
  // At least one character must stand between the quotes, and the next quote after the first must
  // be the last character. `"C:\QV"` gives C:\QV, while `""` is refused.
  if (location->size() < 3 || location->front() != '"' || location->back() != '"' ||
      location->find('"', 1) != location->size() - 1) {
    return fail(kInstallRegistrationRequired, "install location not quoted");
  }
  return location->substr(1, location->size() - 2);
}

Result<std::string> check_registration(const platform::SimulatedMachine& machine,
                                       const platform::DriveMap& drives,
                                       std::string_view executable, const InstallPlan& plan,
                                       std::string_view identifier) {
  auto folder = read_registration(machine, identifier);
  if (!folder) return std::unexpected(folder.error());
  const auto parent = windows_parent_path(executable);
  if (!parent || !same_windows_path(*parent, *folder)) {
    return fail(kInstallRegistrationMismatch, "executable outside the installation");
  }
  if (windows_path_within(plan.work_directory, *folder)) {
    return fail(kInstallRegistrationMismatch, "work folder inside the installation");
  }
  // This comparison is exact, so a name that differs only in case is refused.
  const auto name = windows_final_name(executable);
  if (!name || !common::is_valid_utf8(*name) || *name != kMainBinaryName) {
    return fail(kInstallRegistrationMismatch, "executable name");
  }
  bool listed = false;
  // `verify_installed_files` checks only listed files, so a plan that leaves out the main binary
  // would never have it verified.
  for (const auto& file : plan.installed_files) listed = listed || file.path == kMainBinaryName;
  if (!listed) return fail(kInstallExecutableMissing);
  // So far only texts were compared; these two walks test the disk. Their handles close with each
  // `if`, so nothing stays held for the caller.
  if (auto held = open_checked_path(drives, *folder, true); !held) {
    return std::unexpected(held.error());
  }
  if (auto held = open_checked_path(drives, executable, false); !held) {
    return std::unexpected(held.error());
  }
  return *folder;
}

Result<std::string> process_image_path(const platform::DriveMap& drives, int pid) {
  auto executable = platform::process_executable(pid);
  if (!executable) return fail(kInstallParentUnknown, executable.error().detail);
  auto windows = drives.windows_path(*executable);
  if (!windows) return fail(kInstallParentUnknown, "no drive holds the executable");
  return *windows;
}

Result<std::uint64_t> process_creation_time(int pid) {
  auto created = platform::process_creation_time(pid);
  if (!created) return fail(kInstallParentUnknown, created.error().detail);
  return *created;
}

// Gives the same three values that `verify_parent` compares, so a child handed them can prove who
// started it.
Result<ParentIdentity> own_identity(const platform::DriveMap& drives) {
  const int pid = platform::current_process_id();
  auto created = process_creation_time(pid);
  if (!created) return std::unexpected(created.error());
  auto image = process_image_path(drives, pid);
  if (!image) return std::unexpected(image.error());
  return ParentIdentity{static_cast<std::uint32_t>(pid), *created, std::move(*image)};
}

// A mismatch code means a value was known and differs; the unknown code means it could not be read
// or the parent is gone.
Result<platform::ProcessHandle> verify_parent(const platform::DriveMap& drives,
                                              const ParentIdentity& parent) {
  if (parent.pid == 0) return fail(kInstallParentMismatch, "no process id");
  auto recorded = platform::recorded_parent_process_id();
  if (!recorded) return fail(kInstallParentUnknown, recorded.error().detail);
  if (static_cast<std::uint32_t>(*recorded) != parent.pid) {
    return fail(kInstallParentMismatch, "not our parent");
  }
  auto handle = platform::ProcessHandle::open(static_cast<int>(parent.pid));
  if (!handle) return fail(kInstallParentUnknown, handle.error().detail);
  auto created = process_creation_time(handle->pid());
  if (!created) return std::unexpected(created.error());
  // The system may reuse a process id, so the same number with another creation time is another
  // process.
  if (*created != parent.created) return fail(kInstallParentMismatch, "another creation time");
  auto image = process_image_path(drives, handle->pid());
  if (!image) return std::unexpected(image.error());
  if (!same_windows_path(*image, parent.image)) return fail(kInstallParentMismatch, "image");
  // Still running, so what was read above belongs to the process the handle names.
  auto ended = handle->ended();
  // Being unable to tell counts as ended.
  if (!ended || *ended) return fail(kInstallParentUnknown, "the parent has ended");
  return std::move(*handle);
}

}  // namespace qv::install
