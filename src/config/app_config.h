// The program's compiled-in application configuration and the application
// context built from it: identity, the one window entry "main", the content
// security policy, the permission table and the embedded file store. Nothing
// of it is read from a file at run time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "config/embedded_files.h"
#include "framework/config.h"

namespace qv::config {

// The two channels' application identifiers (35 and 34 characters).
inline constexpr std::string_view kDemoApplicationIdentifier =
    "com.quorvane.charting.demonstration";
inline constexpr std::string_view kHeadquartersApplicationIdentifier =
    "com.quorvane.charting.headquarters";
static_assert(kDemoApplicationIdentifier.size() == 35);
static_assert(kHeadquartersApplicationIdentifier.size() == 34);

// The application context could not be built.
inline constexpr std::string_view kAppContextInvalid = "APP_CONTEXT_INVALID";
inline constexpr std::string_view kProductName = "쿼베인 차팅 데모";
inline constexpr std::string_view kVersion = "0.3.34";
// The release channel of this build, as the hub programs and the web client learn it.
inline constexpr std::string_view kBuildChannel = "stable";
inline constexpr std::string_view kPackageName = "quorvane-charting-demo";
inline constexpr std::string_view kPackageAuthors = "Quorvane";
inline constexpr std::string_view kPackageDescription = "Quorvane charting demo client";
// Used only by development builds; the policy admits its web-socket origin.
inline constexpr std::string_view kDevelopmentServerAddress = "http://127.0.0.1:1420/";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

inline constexpr std::string_view kMainWindowLabel = "main";
// The marker, in the local data folder, of the main web view's one-time cache
// recovery (the shell writes it; a workspace move's clean-up leaves it).
inline constexpr std::string_view kShellCacheMarker = "packaged-shell-cache-recovery-v2.complete";
inline constexpr std::string_view kMainWindowUrl = "/?mode=staff";

// Applied to every web view; the serving layer appends the hashes of the
// embedded scripts to script-src of every HTML answer.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' "
    "data:; img-src 'self' asset: http://asset.localhost data: blob:; media-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:43180 ws://127.0.0.1:1420; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'self'";
static_assert(kContentSecurityPolicy.size() == 339);

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// What the start-up builds once and the framework is started with.
struct AppContext {
  framework::AppConfig config;  // identifier, windows, policy, permissions, assets, icon
  SemanticVersion version;
  std::shared_ptr<const EmbeddedFileStore> files;
};

// The window entry "main" exactly as configured.
framework::WindowConfig main_window_config();

// Builds the context around the embedded file store. `identifier` is the
// configured identifier of this build. Fails only on broken compiled-in data
// (a version that is not a semantic version, a development address that is
// not an http address) with `APP_CONTEXT_INVALID`.
Result<AppContext> build_app_context(std::string_view identifier, const FileTable& files);

// "major.minor.patch", decimal, no leading zeros (a pre-release or build
// suffix after "-" or "+" is accepted and ignored).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The default window icon: 32 x 32 pixels, 8-bit RGBA, 4,096 bytes.
std::string default_window_icon_rgba();

}  // namespace qv::config
