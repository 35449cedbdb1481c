/*
 * Names, finds and removes per-process icon folders under the root it is given. The name built for
 * this process is the same pattern the stale sweep parses back, so both must change together.
 */
#include "framework/tray_icon_folders.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace qv::framework {
namespace fs = std::filesystem;

namespace {

// The closing dash ends the user id: "qv-tray-100-" does not match "qv-tray-1000-7".
std::string folder_prefix() {
  return "qv-tray-" + std::to_string(platform::current_user_id()) + "-";
}

}  // namespace

Result<fs::path> tray_icon_root() { return platform::user_runtime_folder(); }

fs::path tray_icon_folder(const fs::path& root) {
  return root / (folder_prefix() + std::to_string(platform::current_process_id()));
}

void remove_stale_tray_icon_folders(const fs::path& root) {
  const std::string prefix = folder_prefix();
  platform::FileIo& io = platform::system_file_io();
  auto names = io.list_folder(root);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    int pid = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole rest must be a positive number: "12x" stops early, an empty rest fails to parse,
    // and "0" or "-5" is refused.
    if (err != std::errc{} || end != digits.data() + digits.size() || pid <= 0) continue;
    // This run's own folder stays too, since its process exists.
    if (platform::process_exists(pid)) continue;
    auto status = io.status(root / name, platform::Links::refuse);
    if (!status || status->kind != platform::FileKind::folder) continue;
    (void)io.remove_tree(root / name);
  }
}

void remove_tray_icon_folder(const fs::path& root) {
  (void)platform::system_file_io().remove_tree(tray_icon_folder(root));
}

}  // namespace qv::framework
