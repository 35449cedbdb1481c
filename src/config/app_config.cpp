/*
 * Assembles the application's start-up context from compiled-in constants, the embedded files and
 * an identifier. `build_app_context` checks the version and the development server address first
 * and returns an error before it builds anything. It then fills one config, with the window from
 * `main_window_config` and the icon from `default_window_icon_rgba`. The asset server shares the
 * context's file store and gets the same content security policy that the config holds.
 */
#include "config/app_config.h"

#include <charconv>
#include <cmath>

#include "config/core_permissions.h"

namespace qv::config {
namespace {

constexpr double kMainWidth = 1440;
constexpr double kMainHeight = 960;
constexpr double kMainMinWidth = 1024;
constexpr double kMainMinHeight = 720;

std::optional<std::uint64_t> parse_version_number(std::string_view text) {
  // "0" is a number but "01" is not, as semantic versions forbid leading zeros.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "1a"; the error code covers signs and values
  // beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "http://" host [":" port] "/" ...: enough to catch a broken compiled-in address.
bool is_http_address(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (!text.starts_with(kScheme)) return false;
  std::string_view rest = text.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return false;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return false;
    }
  }
  return true;
}

}  // namespace

framework::WindowConfig main_window_config() {
  framework::WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = std::string(kMainWindowUrl);
  main.title = std::string(kProductName);
  main.width = kMainWidth;
  main.height = kMainHeight;
  main.min_width = kMainMinWidth;
  main.min_height = kMainMinHeight;
  main.visible = true;
  main.focus = true;
  main.resizable = true;
  main.drag_drop = true;
  main.create = true;
  return main;
}

Result<AppContext> build_app_context(std::string_view identifier, const FileTable& files) {
  auto version = parse_semantic_version(kVersion);
  if (!version) return fail(std::string(kAppContextInvalid), "version: " + version.error().detail);
  if (!is_http_address(kDevelopmentServerAddress)) {
    return fail(std::string(kAppContextInvalid), "the development server address is not a URL");
  }
  AppContext context;
  context.version = *version;
  // The store is held by shared pointer because the context and the asset server both keep using
  // it.
  context.files = std::make_shared<const EmbeddedFileStore>(files);
  auto& config = context.config;
  config.identifier = std::string(identifier);
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.windows = {main_window_config()};
  config.csp = std::string(kContentSecurityPolicy);
  config.permissions = served_permission_table();
  // Needs `context.files` and `config.csp`, so both must be set before this line.
  config.assets = std::make_shared<framework::EmbeddedAssetServer>(context.files, config.csp);
  config.default_icon_rgba = default_window_icon_rgba();
  return context;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Everything from the first "-" or "+" is cut off, neither checked nor kept: "1.2.3-rc.1" yields
  // 1, 2 and 3.
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return fail("VERSION_INVALID", "\"" + std::string(text) + "\" is not major.minor.patch");
    }
    auto number = parse_version_number(core.substr(0, dot));
    if (!number) {
      return fail("VERSION_INVALID", "\"" + std::string(text) + "\" has an invalid number");
    }
    *parts[i] = *number;
    if (!last) core.remove_prefix(dot + 1);
  }
  return version;
}

std::string default_window_icon_rgba() {
  // A teal disc with a white ring, drawn once at start.
  constexpr int kSize = 32;
  // Four bytes per pixel, row by row; the zero fill makes every pixel that the loop skips fully
  // transparent.
  std::string rgba(kSize * kSize * 4, '\0');
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The half moves the sample to the pixel's centre, so the disc is symmetric: x = 0 gives
      // -15.5 and x = 31 gives 15.5.
      const double dx = x + 0.5 - kSize / 2.0;
      const double dy = y + 0.5 - kSize / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      unsigned char* px = reinterpret_cast<unsigned char*>(rgba.data()) + (y * kSize + x) * 4;
      if (r > 15.5) continue;
      const bool ring = r > 6.5 && r < 10.0;
      px[0] = ring ? 255 : 18;
      px[1] = ring ? 255 : 128;
      px[2] = ring ? 255 : 128;
      px[3] = 255;
    }
  }
  return rgba;
}

}  // namespace qv::config
