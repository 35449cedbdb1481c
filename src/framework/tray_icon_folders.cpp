#include "framework/tray_icon_folders.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace qv::framework {
namespace fs = std::filesystem;

namespace {

std::string folder_prefix() {
  return "qv-tray-" + std::to_string(platform::current_user_id()) + "-";
}

}  // namespace

fs::path tray_icon_folder(const fs::path& temp) {
  return temp / (folder_prefix() + std::to_string(platform::current_process_id()));
}

void remove_stale_tray_icon_folders(const fs::path& temp) {
  const std::string prefix = folder_prefix();
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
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

}  // namespace qv::framework
