#include "app/lib.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <mutex>

#include "app/commands.h"
#include "app/storage_edit_journal.h"
#include "common/text.h"
#include "config/app_config.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "hub_commands/hub_command_frame.h"
#include "hub_runtime/local_recovery_helper.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "install/committed_attempts.h"
#include "install/controlled_install_helper.h"
#include "install/embedded_client_formats.h"
#include "install/install_startup_observation.h"
#include "install/windows_install_launch.h"
#include "network/ble_pairing_windows.h"
#include "network/store_hotspot.h"
#include "platform/durable_write.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/resource_limits.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_headquarters_profile.h"
#include "shell/desktop_suite_tray.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"
#include "storage/clinic_recovery.h"
#include "storage/clinic_storage_bootstrap.h"

namespace qv::app {
namespace {

using framework::App;
using framework::MessageBox;
using framework::MessageBoxButtons;
using framework::MessageBoxIcon;

// The local recovery helper (demo channel only, the flag alone and exactly);
// every refusal or failure shows its error box.
std::optional<int> run_local_recovery_helper(const std::vector<std::string>& args,
                                             const HostFactory& make_host,
                                             std::string_view identifier, std::ostream& err) {
  hub_runtime::LocalRecoveryOptions options;
  options.show_error_box = [&] {
    show_standalone_box(make_host, identifier, hub_runtime::local_recovery_error_box(), err);
  };
  return hub_runtime::run_local_recovery_helper(args, identifier, options);
}

// Questions asked before the application exists, all on one host of their
// own; nothing when no host can show a box.
std::function<std::optional<framework::MessageBoxAnswer>(const MessageBox&)> standalone_questions(
    const HostFactory& make_host, std::string_view identifier) {
  struct Questions {
    std::shared_ptr<App> app;
    bool tried = false;
    bool ready = false;
  };
  auto questions = std::make_shared<Questions>();
  return [questions, make_host, id = std::string(identifier)](
             const MessageBox& box) -> std::optional<framework::MessageBoxAnswer> {
    if (!questions->tried) {
      questions->tried = true;
      if (make_host) {
        framework::AppConfig config;
        config.identifier = id;
        questions->app = App::create(make_host(), std::move(config));
        questions->ready = questions->app->host().init(*questions->app).has_value();
      }
    }
    if (!questions->ready) return std::nullopt;
    return questions->app->host().message_box(box);
  };
}

// A second launch shows, restores and focuses the main window; its arguments
// and working folder are not used.
void second_instance_handler(App& app, const std::vector<std::string>&, const std::string&) {
  (void)shell::show_roradeve_window(app);
}

constexpr std::string_view kResourceFolderFailed = "설치 리소스 경로를 확인하지 못했습니다: ";
constexpr std::string_view kHeadquartersFolderUnsettled =
    "본사 자료 위치가 확정되지 않았습니다. 기존 자료를 지우지 말고 앱을 다시 시작해 주세요.";

// What the clinic storage's start-up hands to the setup hook.
struct ClinicStorageStart {
  // The web-view data folder of "main"; "native-temp" lies in it.
  std::filesystem::path webview_data_dir;
};

// The clinic storage's start-up (load, approval of volume probes, a scheduled
// migration, the web-view data folder, "native-temp" with TEMP and TMP); the
// rebuilt storage state is registered as `ActiveStorage`.
std::expected<ClinicStorageStart, std::string> boot_clinic_storage(App& app) {
  auto boot = storage::bootstrap_clinic_storage(app);
  if (!boot) return std::unexpected(boot.error());
  app.manage(boot->storage);
  // The storage edit command's journal over whichever storage it is handed.
  app.manage(make_storage_edit_journal());
  // A new work window keeps its web-view data with the clinic data.
  if (auto windows = app.state<shell::DesktopWorkWindows>()) {
    windows->set_active_data_dir_source(
        [clinic = boot->storage]() -> std::expected<std::filesystem::path, std::string> {
          auto folder = storage::active_data_dir(*clinic);
          if (!folder) return std::unexpected(folder.error().code);
          return *folder;
        });
  }
  return ClinicStorageStart{boot->webview_data_dir};
}

// Stops the store hotspot monitor when the application ends.
struct StoreHotspotMonitorStop {
  explicit StoreHotspotMonitorStop(std::shared_ptr<network::StoreHotspot> h)
      : hotspot(std::move(h)) {}
  StoreHotspotMonitorStop(const StoreHotspotMonitorStop&) = delete;
  StoreHotspotMonitorStop& operator=(const StoreHotspotMonitorStop&) = delete;
  ~StoreHotspotMonitorStop() { hotspot->stop_monitor(); }
  std::shared_ptr<network::StoreHotspot> hotspot;
};

std::expected<void, std::string> setup_hook(App& app, Channel channel,
                                            const framework::AppConfig& config,
                                            const ServicePorts& ports) {
  std::optional<framework::WindowConfig> main_copy;
  if (channel == Channel::Demo) {
    // Before any window can begin an install: an earlier attempt whose helper
    // ended while its installer ran is settled, so it can be tried again.
    install::settle_committed_attempts_at_start(config.identifier, app.local_data_dir());
    hub_runtime::SyntheticHubOptions demo_hub;
    if (ports.demo_hub) demo_hub.port = *ports.demo_hub;
    app.manage(std::make_shared<hub_runtime::SyntheticHubHandle>(
        hub_runtime::start_synthetic_hub(demo_hub)));

    auto storage = boot_clinic_storage(app);
    if (!storage) return std::unexpected(storage.error());
    // The storage's approval box may have been open when the program's end
    // began (a log-out): what the start-up has not started yet stays unstarted.
    if (app.end_requested()) return {};

    const auto* main = framework::find_window_config(config, config::kMainWindowLabel);
    if (!main) return std::unexpected(std::string(kMainWindowMissing));
    main_copy = *main;
    main_copy->data_directory = storage->webview_data_dir;
    main_copy->create = true;
    if (auto hotspot = app.state<network::StoreHotspot>()) {
      if (auto started = hotspot->start_store_hotspot_monitor(); !started) {
        return std::unexpected(started.error());
      }
      // Owned by the application: its end stops the monitor's ticks before
      // the process tears down what a tick uses.
      app.manage(std::make_shared<StoreHotspotMonitorStop>(hotspot));
    }
  }

  if (app.end_requested()) return {};
  auto runtime = resolve_hub_helper_paths(app, ports);
  if (!runtime) return std::unexpected(runtime.error());
  app.manage(*runtime);
  // The hub bridge reaches the runtime through this access.
  app.manage(
      std::make_shared<hub_wire::HubRuntimeAccess>(hub_runtime::hub_runtime_access(*runtime)));
  auto monitor = hub_runtime::start_hub_monitor(*runtime);
  if (!monitor) return std::unexpected(monitor.error().detail);
  // Owned by the application so the thread is stopped and joined before the
  // process tears down what a tick still uses.
  app.manage(std::make_shared<hub_runtime::HubMonitor>(std::move(*monitor)));

  if (app.end_requested()) return {};
  if (main_copy) {
    if (auto made = app.create_window(std::move(*main_copy)); !made) {
      return std::unexpected(made.error().detail);
    }
    shell::install_main_close_handler(app);
    if (auto tray = shell::build_suite_tray(app); !tray)
      return std::unexpected(tray.error().detail);
  }
  if (auto startup = app.state<install::Startup>()) {
    install::spawn_install_startup_observer(startup);
  }
  return {};
}

// The port a test seam's variable names; nothing when it is not set.
std::expected<std::optional<std::uint16_t>, std::string> test_port(std::string_view variable) {
  const auto value = platform::environment_variable(std::string(variable));
  if (!value) return std::nullopt;
  const std::string_view text(*value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
      port > 65'535) {
    return std::unexpected(std::string(variable) + " is not a port: " + std::string(text));
  }
  return static_cast<std::uint16_t>(port);
}

bool is_about_page(std::string_view url) {
  return common::ascii_lower(url.substr(0, 6)) == "about:";
}

}  // namespace

std::expected<std::shared_ptr<hub_runtime::PairedKelnHubRuntime>, std::string>
resolve_hub_helper_paths(App& app, const ServicePorts& ports) {
  const bool headquarters = channel_of(app.config().identifier) == Channel::Headquarters;
  auto resources = app.resource_dir();
  if (!resources)
    return std::unexpected(std::string(kResourceFolderFailed) + resources.error().detail);

  std::filesystem::path base;
  if (headquarters) {
    auto profile = app.state<shell::HeadquartersProfile>();
    if (!profile) return std::unexpected(std::string(kHeadquartersFolderUnsettled));
    base = profile->folder;
  } else if (auto clinic = app.state<storage::ActiveStorage>(); clinic) {
    // The hub keeps its data with the clinic data; while the volume cannot be
    // proven it gets a folder of its own in the storage control folder.
    auto data = storage::active_data_dir(*clinic);
    base = data ? *data : clinic->control_dir() / "unavailable";
  } else {
    base = app.local_data_dir();
  }

  hub_runtime::HubRuntimeSetup setup;
  setup.resources_folder = hub_runtime::strip_verbatim_prefix(*resources) /
                           (headquarters ? "resources/headquarters" : "paired-hub");
  setup.hub_data_folder = hub_runtime::strip_verbatim_prefix(base) /
                          (headquarters ? "headquarters-helper" : "paired-keln-helper");
  setup.headquarters_edition = headquarters;

  auto services = hub_runtime::HubRuntimeServices::system();
  // Nothing is started once the program's end has begun: a hub command still
  // under way then (or a monitor tick) launches no hub after the end stopped it.
  services.end_begun = [weak = app.weak_from_this()] {
    auto held = weak.lock();
    return !held || held->end_requested();
  };
  // The hub is launched for the store hotspot too while the worker knows its
  // address.
  if (auto hotspot = app.state<network::StoreHotspot>(); hotspot && !headquarters) {
    services.network.store_hotspot_address = [hotspot]() -> std::optional<hub_runtime::HubHost> {
      auto address = hotspot->check_store_hotspot_address();
      if (!address) return std::nullopt;
      const std::uint32_t v = address->value;
      return hub_runtime::HubHost{static_cast<std::uint8_t>(v >> 24),
                                  static_cast<std::uint8_t>(v >> 16),
                                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
  }
  auto clinic = app.state<storage::ActiveStorage>();
  if (clinic) {
    services.check_active_volume = [clinic]() {
      return storage::check_active_volume(*clinic, false);
    };
  }
  // The recovery selection picks the data set the hub runs on. Without a
  // proven volume the runtime gets none and refuses to launch until a restart.
  if (!clinic || storage::check_active_volume(*clinic, false)) {
    auto recovery = storage::select_recovery_data(setup.hub_data_folder, headquarters);
    if (!recovery) return std::unexpected(recovery.error().detail);
    setup.hub_data_folder = recovery->data_folder;
    setup.recovery_data_set =
        hub_runtime::RecoveryDataSet{recovery->recovery_root, recovery->set_id, recovery->trial_id};
    services.check_recovery_files = [context = *recovery](const hub_runtime::RecoveryDataSet&) {
      return storage::check_recovery_files(context);
    };
    // The recovery commands work on the same context (and its lock).
    app.manage(std::make_shared<storage::RecoveryContext>(std::move(*recovery)));
  }
  // A hub on other ports is told so (the stand-in hub's controls).
  if (ports.hub_rpc) {
    services.desktop_rpc_port = *ports.hub_rpc;
    services.environment.push_back({"QV_STANDIN_RPC_PORT", std::to_string(*ports.hub_rpc)});
  }
  if (ports.hub_pairing) {
    services.environment.push_back({"QV_STANDIN_PAIRING_PORT", std::to_string(*ports.hub_pairing)});
    hub_wire::PairingServiceOptions pairing;
    pairing.port = *ports.hub_pairing;
    services.probe_pairing_service = [pairing] { return hub_wire::probe_pairing_service(pairing); };
    // The pairing QR snapshot dials the same port.
    app.manage(std::make_shared<hub_wire::PairingServiceOptions>(pairing));
  }
  return std::make_shared<hub_runtime::PairedKelnHubRuntime>(std::move(setup), std::move(services));
}

Result<> ShellCacheRecovery::recover_once(framework::Window& webview) {
  if (webview.label() != config::kMainWindowLabel) return {};
  const std::filesystem::path marker = webview.app().local_data_dir() / kShellCacheMarker;
  if (platform::system_file_io().status(marker, platform::Links::follow)) {
    state_ = State::Done;
    return {};
  }
  State expected = State::NotStarted;
  switch (state_.load()) {
    case State::Clearing:
    case State::Done:
      return {};
    case State::Cleared: {
      // The local data folder: owner-only, as the start made it.
      (void)platform::create_private_folders(marker.parent_path());
      state_ = platform::write_metadata_durably(marker, kShellCacheMarkerContent)
                   ? State::Done
                   : State::NotStarted;
      return {};
    }
    case State::NotStarted:
      if (!state_.compare_exchange_strong(expected, State::Clearing)) return {};
      break;
  }
  std::weak_ptr<framework::Window> weak = webview.shared_from_this();
  auto requested = webview.clear_cache_storage_and_service_workers([this, weak](Result<>) {
    auto window = weak.lock();
    if (!window) {
      state_ = State::NotStarted;
      return;
    }
    state_ = State::Cleared;
    if (!window->reload()) state_ = State::NotStarted;
  });
  if (!requested) {
    state_ = State::NotStarted;
    return requested;
  }
  return {};
}

ShellCacheRecovery& shell_cache_recovery() {
  static ShellCacheRecovery recovery;
  return recovery;
}

void on_page_load_hook(framework::Window& webview, const framework::PageLoadEvent& event) {
  if (event.kind != framework::PageLoadKind::Finished) return;
  if (is_about_page(event.url)) return;
  (void)shell_cache_recovery().recover_once(webview);
}

std::optional<Channel> channel_of(std::string_view identifier) {
  if (identifier.size() == config::kHeadquartersApplicationIdentifier.size() &&
      identifier == config::kHeadquartersApplicationIdentifier) {
    return Channel::Headquarters;
  }
  if (identifier.size() == config::kDemoApplicationIdentifier.size() &&
      identifier == config::kDemoApplicationIdentifier) {
    return Channel::Demo;
  }
  return std::nullopt;
}

Result<> run_on_startup_thread(const std::function<void()>& step, std::size_t stack_bytes) {
  if (auto ran = platform::run_on_thread_with_stack(step, stack_bytes); !ran) {
    return fail("STARTUP_THREAD_FAILED", ran.error().detail);
  }
  return {};
}

void show_standalone_box(const HostFactory& make_host, std::string_view identifier,
                         const MessageBox& box, std::ostream& err) {
  // The line goes to standard error in every case (logs of a run without a
  // display see it); the box is shown when a host can open one.
  err << box.title << ": " << box.message << std::endl;
  if (!make_host) return;
  auto host = make_host();
  if (!host) return;
  framework::Host& h = *host;
  framework::AppConfig config;
  config.identifier = std::string(identifier);
  auto app = App::create(std::move(host), std::move(config));
  if (h.init(*app)) h.message_box(box);
}

std::variant<int, std::shared_ptr<App>> start(const ConfiguredProgram& program,
                                              const HostFactory& make_host,
                                              const StartOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;
  const auto& args = options.args;
  // Served files and copy buffers are large and come again and again.
  platform::keep_freed_memory();

  // 1. The application context, built where a deep build cannot exhaust the
  //    main thread's stack.
  Result<config::AppContext> context = fail(std::string(config::kAppContextInvalid), "not built");
  auto thread = run_on_startup_thread([&] {
    try {
      if (!program.files) {
        context = fail(std::string(config::kAppContextInvalid), "no embedded files");
      } else {
        context = config::build_app_context(program.identifier, *program.files);
      }
    } catch (const std::exception& e) {
      context = fail(std::string(config::kAppContextInvalid), e.what());
    }
  });
  if (!thread) {
    err << kStartupThreadFailed << std::endl;
    return kFatalExitCode;
  }
  if (!context) {
    err << kContextFailed << ": " << context.error().detail << std::endl;
    return kFatalExitCode;
  }

  // 2. The channel.
  const std::string identifier = context->config.identifier;
  const auto channel = channel_of(identifier);
  if (!channel) {
    err << kChannelMismatch << std::endl;
    return kFatalExitCode;
  }

  // 3. The client-formats document.
  auto files = context->files;
  const install::EmbeddedLookup lookup = [files](std::string_view key) {
    return files->lookup(key);
  };
  auto formats = std::make_shared<install::EmbeddedClientFormats>(
      install::load_embedded_client_formats(identifier, lookup));

  // 4. Helper modes, in this order.
  if (auto code = install::run_install_helper(identifier, args)) return *code;
  if (auto code = run_local_recovery_helper(args, make_host, identifier, err)) {
    return *code;
  }
  if (auto code = install::run_client_formats_mode(identifier, lookup, args, out)) return *code;

  // The test seams' ports, read once (docs/testing.md, "Test seams").
  ServicePorts ports = options.ports;
  for (auto [variable, port] : {std::pair{kTestHubRpcPortVariable, &ports.hub_rpc},
                                std::pair{kTestDemoHubPortVariable, &ports.demo_hub}}) {
    if (*port) continue;
    auto seam = test_port(variable);
    if (!seam) {
      err << seam.error() << std::endl;
      return kFatalExitCode;
    }
    *port = *seam;
  }
  const auto listener_log = platform::environment_variable(std::string(kTestListenerLogVariable));
  if (listener_log && *listener_log != "1") {
    err << kTestListenerLogVariable << " is not 1: " << *listener_log << std::endl;
    return kFatalExitCode;
  }

  // 5. The channel's window preparation.
  std::optional<std::filesystem::path> headquarters_folder;
  if (*channel == Channel::Headquarters) {
    shell::ProfileDesktop desktop;
    desktop.ask = standalone_questions(make_host, identifier);
    auto folder = shell::select_headquarters_profile(identifier, desktop);
    if (!folder) {
      show_standalone_box(make_host, identifier,
                          shell::headquarters_profile_warning(folder.error()), err);
      return 0;
    }
    // The chosen folder holds the headquarters' data: owner-only, narrowed
    // when an earlier run or another installation left it wider. A failure
    // here is reported by the window that opens its engine in it.
    (void)platform::create_private_folders(*folder);
    headquarters_folder = *folder;
    for (auto& window : context->config.windows) window.data_directory = *folder;
  } else {
    for (auto& window : context->config.windows) window.create = false;
  }

  // 6. The install-startup observation (observe mode may wait for its
  //    envelope on standard input).
  auto startup = install::new_install_startup(identifier, args, options.install_startup_streams);

  // 7. Registration, in this order.
  framework::AppOptions app_options;
  app_options.args = args;
  app_options.working_dir = options.working_dir;
  app_options.resource_dir = options.resource_dir;
  app_options.local_data_dir = options.local_data_dir;
  framework::AppConfig app_config = context->config;
  if (options.adjust_config) options.adjust_config(app_config);
  auto app = App::create(make_host(), app_config, app_options);
  if (headquarters_folder) {
    app->manage(std::make_shared<shell::HeadquartersProfile>(*headquarters_folder));
  }
  app->single_instance(second_instance_handler);
  app->manage(formats);
  app->manage(startup);
  app->manage(std::make_shared<shell::DesktopAddonsRuntime>());
  app->manage(std::make_shared<shell::DesktopAuthorityServicesRuntime>());
  app->manage(std::make_shared<shell::DesktopHostExitRuntime>());
  app->manage(std::make_shared<shell::DesktopWorkWindows>());
  app->manage(network::store_hotspot());
  app->manage(network::ble_pairing());
  // A settings change ends the pairing session whose bootstrap carries the
  // old Wi-Fi values.
  network::store_hotspot()->set_stop_ble_nearby(
      [pairing = std::weak_ptr<network::BlePairing>(network::ble_pairing())] {
        if (auto held = pairing.lock()) (void)held->stop_ble_nearby();
      });
  app->add_plugin(framework::Plugin{std::string(kPairedHubPluginName), [](App& a) -> Result<> {
                                      a.manage(
                                          std::make_shared<hub_commands::PairedHubPluginState>());
                                      return {};
                                    }});

  const Channel hook_channel = *channel;
  app->on_setup([hook_channel, app_config, ports](App& a) -> std::expected<void, std::string> {
    return setup_hook(a, hook_channel, app_config, ports);
  });
  app->on_page_load(on_page_load_hook);
  app->on_terminate(shell::end_host_for_session);
  app->on_listen(shell::announce_pending_host_exit);
  if (listener_log) {
    // Pages' calls may arrive on several threads: one whole line at a time.
    app->on_listener_added([log = &err, lock = std::make_shared<std::mutex>()](
                               App&, std::string_view label, std::string_view event) {
      std::lock_guard held(*lock);
      *log << kListenerLine << label << ' ' << event << std::endl;
    });
  }
  register_commands(*app);
  return app;
}

int run(const ConfiguredProgram& program, const HostFactory& make_host, StartOptions options) {
  auto started = start(program, make_host, options);
  if (auto* code = std::get_if<int>(&started)) return *code;
  const int code = std::get<std::shared_ptr<App>>(started)->run();
  // A release install's helper runs the installer only once it knows this.
  install::announce_install_helper_exit(code);
  return code;
}

}  // namespace qv::app
