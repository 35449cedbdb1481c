#include "framework/tray_icon_folders.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/process.h"

namespace qv::framework {
namespace fs = std::filesystem;

namespace {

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
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    int pid = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc{} || end != digits.data() + digits.size() || pid <= 0) continue;
    if (platform::process_exists(pid)) continue;
    std::error_code ignored;
    if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    fs::remove_all(entry.path(), ignored);
  }
}

void remove_tray_icon_folder(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(tray_icon_folder(root), ignored);
}

}  // namespace qv::framework
