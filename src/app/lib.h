// The program's start-up: the application context on a start-up thread, the
// channel from the configured identifier, the helper command-line modes, the
// channel's window preparation, the managed state and plugins in their fixed
// order, the hooks and the command dispatcher, then the framework's loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "config/app_config.h"
#include "config/file_table.h"
#include "framework/app.h"
#include "framework/host.h"
#include "framework/window.h"
#include "install/install_startup_observation.h"

namespace qv::hub_runtime {
class PairedKelnHubRuntime;
}

namespace qv::app {

enum class Channel { Demo, Headquarters };

inline constexpr int kHelperRefusedExitCode = 1;
inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kStartupThreadStackBytes = 8 * 1024 * 1024;

inline constexpr std::string_view kStartupThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailed =
    "the generated application context failed during creation";
inline constexpr std::string_view kChannelMismatch =
    "desktop build channel and configured installation identifier differ";
inline constexpr std::string_view kMainWindowMissing = "main window configuration missing";
inline constexpr std::string_view kPairedHubPluginName = "pairedHub";

// What one executable is built with: its configured identifier and its
// embedded client files. Each executable's channel file defines `configured_program`.
struct ConfiguredProgram {
  std::string_view identifier;
  const config::FileTable* files = nullptr;
};
ConfiguredProgram configured_program();

// The channel of a configured identifier, or nothing for any other text.
std::optional<Channel> channel_of(std::string_view identifier);

using HostFactory = std::function<std::unique_ptr<framework::Host>()>;

// Ports of the services the start-up starts. The program runs on the fixed
// ones; the headless driver gives tests free ports so that runs side by side
// never meet.
struct ServicePorts {
  std::optional<std::uint16_t> demo_hub;     // 43180; 0 binds any free port
  std::optional<std::uint16_t> hub_rpc;      // the edition's desktop RPC port
  std::optional<std::uint16_t> hub_pairing;  // the hub's pairing service port
};

// The test seams of process-level tests (docs/testing.md, "Test seams"): `start`
// reads each variable once; a port there becomes `ServicePorts::hub_rpc` (or
// `demo_hub`) unless the options name one. Any other value is a fatal start-up
// error.
inline constexpr std::string_view kTestHubRpcPortVariable = "QV_TEST_HUB_RPC_PORT";
inline constexpr std::string_view kTestDemoHubPortVariable = "QV_TEST_DEMO_HUB_PORT";
// "1": every listener a page adds is written to the start's error stream as one
// line `kListenerLine` <window label> " " <event name>, so that a test knows when
// a page listens (a page's own listeners are out of a test's sight without a
// driver). Unset: nothing is written; any other value is a fatal start-up error.
inline constexpr std::string_view kTestListenerLogVariable = "QV_TEST_LISTENER_LOG";
inline constexpr std::string_view kListenerLine = "listening: ";

struct StartOptions {
  std::vector<std::string> args;  // command line after the program path, as passed
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> resource_dir;    // default: the executable's folder
  std::optional<std::filesystem::path> local_data_dir;  // default: LocalAppData / identifier
  std::ostream* out = nullptr;                          // default: standard output
  std::ostream* err = nullptr;                          // default: standard error
  ServicePorts ports;
  // Changes the configuration just before the application is created. The
  // program passes none; drivers that watch the program (benchmarks) wrap its
  // files or admit a command of their own.
  std::function<void(framework::AppConfig&)> adjust_config;
  // Where the install-startup observe mode reads its envelope and writes its
  // Ready (default: the process's own standard streams).
  install::StartupStreams install_startup_streams;
};

// Everything of the start-up before the event loop. Either an exit code (a
// helper mode ran or was refused, a fatal error, the headquarters warning) or
// the application, registered and ready to `run`.
std::variant<int, std::shared_ptr<framework::App>> start(const ConfiguredProgram& program,
                                                         const HostFactory& make_host,
                                                         const StartOptions& options);

// The whole process: `start`, then the framework's loop. Returns the exit code.
int run(const ConfiguredProgram& program, const HostFactory& make_host, StartOptions options);

// --- hooks ---

// The setup hook's hub runtime: the hub's resource and data folders of the
// channel (the configured identifier decides), without recovery data set
// unless the clinic storage selects one. The error is a Korean text.
std::expected<std::shared_ptr<hub_runtime::PairedKelnHubRuntime>, std::string>
resolve_hub_helper_paths(framework::App& app, const ServicePorts& ports = {});

using config::kShellCacheMarker;
inline constexpr std::string_view kShellCacheMarkerContent = "completed\n";

// The one-time clearing of the main web view's cache storage and service
// workers (its databases stay): cleared and reloaded on the first finished
// page load of "main" of an installation, the marker written on the next one.
class ShellCacheRecovery {
 public:
  enum class State { NotStarted, Clearing, Cleared, Done };
  // Acts only for the web view labelled "main".
  Result<> recover_once(framework::Window& webview);
  State state() const { return state_.load(); }

 private:
  std::atomic<State> state_{State::NotStarted};
};

// The process-wide recovery state the page-load hook uses.
ShellCacheRecovery& shell_cache_recovery();

// Every page-load event of every web view: a finished load of a page that is
// not an "about:" page runs the shell-cache recovery; its errors are dropped.
void on_page_load_hook(framework::Window& webview, const framework::PageLoadEvent& event);

// Runs `step` on a new thread with an 8 MiB stack and waits for it. Fails
// when the thread cannot be created.
Result<> run_on_startup_thread(const std::function<void()>& step,
                               std::size_t stack_bytes = kStartupThreadStackBytes);

// Shows one message box before (or without) an application, on a host of its
// own when it can open one; its title and text also go to `err` as one line.
void show_standalone_box(const HostFactory& make_host, std::string_view identifier,
                         const framework::MessageBox& box, std::ostream& err);

}  // namespace qv::app
