// The configuration an application is built from: identity, window entries,
// the content security policy, the permission table of the core commands and
// the provider of the application origin's files. Plain values; the framework
// copies what it keeps, so a caller may patch its own copy freely.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::framework {

// Where the engine keeps a web view's storage inside its user data folder.
inline constexpr std::string_view kWebViewEngineFolder = "EBWebView";

class AssetProvider;

// One window entry. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url = "/";  // application-relative path with optional query, e.g. "/?mode=staff"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool drag_drop = true;
  // Created by the framework when its run loop starts; cleared for windows
  // that the program creates itself later.
  bool create = true;
  // The web view's user data folder: the engine keeps its storage (IndexedDB,
  // localStorage, caches) in its subfolder `kWebViewEngineFolder`. Empty: the
  // local data folder.
  std::optional<std::filesystem::path> data_directory;
};

// Core-command permissions: key "plugin:<group>|<command>" -> the window labels
// allowed to call it. Labels match whole, byte for byte (no wildcards).
using PermissionTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// The core commands of event listening, the ones the program's pages use.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

struct AppConfig {
  std::string identifier;    // reverse-domain application identifier
  std::string product_name;  // also the default window title
  std::string version;
  std::vector<WindowConfig> windows;
  std::string csp;  // applied to every HTML response (script hashes appended by the asset server)
  PermissionTable permissions;
  std::shared_ptr<const AssetProvider> assets;
  // Default window icon: 32 x 32 pixels, 8-bit RGBA, row by row (4,096 bytes), or empty.
  std::string default_icon_rgba;
};

// Finds the entry labelled `label`; nullptr when there is none.
const WindowConfig* find_window_config(const AppConfig& config, std::string_view label);

}  // namespace qv::framework
