// The application: built from an `AppConfig` on one host, it owns the windows,
// the command table, the managed state, the plugins and hooks, the task
// runtime and the main-thread event loop.
//
// Life: create, register (state, plugins, single-instance hand-off, hooks,
// commands), then `run` on the thread that becomes the main thread. `run`
// runs the plugins' setup steps in registration order (the single-instance
// hand-off ends a second instance there), creates the windows marked to be
// created, calls the setup hook and runs the event loop until `exit`.
//
// Unless a member says otherwise it is safe to call from any thread; window,
// tray and dialog work is carried to the main thread.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "framework/command.h"
#include "framework/config.h"
#include "framework/dialogs.h"
#include "framework/runtime.h"
#include "framework/window.h"

namespace qv::framework {

class CommandQueue;
class Host;
class SingleInstance;

// Exit code of a start-up that failed in the framework or in the setup hook.
inline constexpr int kStartupFailureExitCode = 101;
// Prefix of the message written to standard error when the setup hook fails.
inline constexpr std::string_view kSetupFailedPrefix = "Failed to setup app: ";
// A step handed to the event loop after it ended, or one it dropped unrun.
inline constexpr std::string_view kMainLoopEnded = "MAIN_LOOP_ENDED";

struct AppOptions {
  std::vector<std::string> args;  // command line after the program path
  std::filesystem::path working_dir;
  // Folder of the installation's resources; default: the executable's folder.
  std::optional<std::filesystem::path> resource_dir;
  // Per-user local data folder of this application; default: LocalAppData
  // ($XDG_DATA_HOME or ~/.local/share) joined with the identifier.
  std::optional<std::filesystem::path> local_data_dir;
  std::size_t workers = 0;           // task runtime workers (0: processors)
  std::size_t blocking_threads = 0;  // blocking pool size (0: default)
};

struct Plugin {
  std::string name;
  std::function<Result<>(App&)> setup;  // may be empty
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// Every page-load event of every web view, on the main thread.
using PageLoadHook = std::function<void(Window&, const PageLoadEvent&)>;
// A page started listening to an event that no other listener of its window
// listens to: the window's label and the event's name (on the thread the page's
// call arrives on, after the page has its listener id).
using ListenHook = std::function<void(App&, std::string_view label, std::string_view event)>;
// Every listener a page adds, first of its event or not: the window's label and
// the event's name (on the thread the page's call arrives on, after the page has
// its listener id).
using ListenerAddedHook = std::function<void(App&, std::string_view label, std::string_view event)>;
// Ends the program when the session asks it to (the desktop's log-out or
// shut-down); it must end with `exit` without waiting for the user.
using TerminateHook = std::function<void(App&)>;
// In the running instance, on the main thread, when the program is launched
// again: the second launch's arguments and working folder.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>&, const std::string&)>;

class App : public std::enable_shared_from_this<App> {
 public:
  static std::shared_ptr<App> create(std::unique_ptr<Host> host, AppConfig config,
                                     AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  const AppOptions& options() const { return options_; }
  Host& host() const { return *host_; }
  TaskRuntime& runtime() { return runtime_; }

  // --- managed state, looked up by type ---
  // Registers `value` as the state of type T; false (and `value` dropped) when
  // a state of that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value);
  // The registered state of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> state() const;

  // The queue named `name` (made on first use), in which calls wait their
  // turn for a service that takes one caller at a time (command_queue.h).
  std::shared_ptr<CommandQueue> command_queue(std::string_view name);

  // --- registration, before `run` (not thread-safe) ---
  void add_plugin(Plugin plugin);
  // Registers the single-instance hand-off at this point of the plugin order.
  void single_instance(SecondInstanceHandler handler);
  void on_setup(SetupHook hook);
  void on_page_load(PageLoadHook hook);
  void on_terminate(TerminateHook hook);
  void on_listen(ListenHook hook);
  void on_listener_added(ListenerAddedHook hook);
  // Registers a command by exact name; a later registration of a name replaces it.
  void sync_command(std::string name, CommandHandler handler);
  void async_command(std::string name, CommandHandler handler);

  // Builds the application and runs the event loop on the calling thread;
  // returns the exit code (`exit`), 0 when a second instance handed over, or
  // `kStartupFailureExitCode` after a failed start-up (message on stderr).
  int run();

  // --- main thread ---
  bool on_main_thread() const;
  // Queues `task` for the main thread; false once the loop has ended.
  bool run_on_main(std::function<void()> task);
  // Runs `task` on the main thread and waits for its result (inline when
  // called there). Fails with `MAIN_LOOP_ENDED` when the loop is gone.
  template <class R>
  Result<R> call_on_main(std::function<Result<R>()> task);

  // --- windows ---
  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Builds a window from `config`; fails when its label is taken.
  Result<std::shared_ptr<Window>> create_window(WindowConfig config);

  // --- events: delivered to the page listeners of the event's name ---
  Result<> emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  Result<> emit(std::string_view event, const nlohmann::json& payload);

  // --- dialogs, tray, system browser ---
  // Shows a message box on the main thread and waits for the answer (from any
  // thread; not from a thread the main thread is waiting for).
  MessageBoxAnswer message_box(const MessageBox& box);
  // The folder picker, the same way: the chosen folder, nothing when the user
  // cancelled, or an error when the main thread could not show it (its loop
  // has ended).
  Result<std::optional<std::filesystem::path>> pick_folder(const FolderPicker& picker);
  Result<> add_tray(TraySpec tray);
  // False when no tray has this id.
  bool remove_tray(std::string_view id);
  // True while the tray `id` exists and the desktop shows it where the user
  // can reach it (see Host::tray_shown); false when it cannot be asked.
  bool tray_shown(std::string_view id);
  Result<> open_url(std::string_view url);

  // --- exit ---
  // Ends the event loop; `run` returns `code`. The first request wins.
  void exit(int code);
  // Ends the event loop and starts the program again with the same arguments.
  void restart();
  bool exit_requested() const { return exit_requested_.load(); }
  // The program's end has begun: an exit was asked for, or the session's end
  // reached `terminate`. Nothing new is started from then on (a start-up step
  // that waited on a dialog meanwhile stops there).
  bool end_requested() const { return terminate_requested_.load() || exit_requested_.load(); }
  // The session asks the program to end (the host calls it on the main
  // thread): the first request runs the terminate hook, a later one (or the
  // first without a hook) is `exit(0)`.
  void terminate();

  // --- folders ---
  Result<std::filesystem::path> resource_dir() const;
  std::filesystem::path local_data_dir() const;

  // --- used by the hosts ---
  // Dispatches one invocation from the page of window `label`. Core commands
  // ("plugin:…") are checked against the permission table; program commands go
  // to the command table. `respond` is called exactly once.
  void invoke(std::string label, std::string command, nlohmann::json args, Responder respond);
  // A page-load event of a window's web view (main thread).
  void page_load(Window& window, const PageLoadEvent& event);
  // A window was destroyed (main thread).
  void window_destroyed(std::string_view label);
  // A tray menu item was clicked (main thread).
  void tray_menu_clicked(std::string_view tray_id, const std::string& item_id);
  // The engine storage folder of web views without a user data folder.
  std::filesystem::path default_webview_data_dir() const;

 private:
  App(std::unique_ptr<Host> host, AppConfig config, AppOptions options);
  void dispatch_core(const std::string& label, const std::string& command,
                     const nlohmann::json& args, const Responder& respond);
  Result<> start();
  void stop_all();

  struct CommandEntry {
    CommandKind kind;
    CommandHandler handler;
  };
  struct PluginEntry {
    Plugin plugin;
    bool single_instance = false;
  };

  std::unique_ptr<Host> host_;
  AppConfig config_;
  AppOptions options_;
  TaskRuntime runtime_;

  mutable std::shared_mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  std::vector<PluginEntry> plugins_;
  SecondInstanceHandler second_instance_;
  std::unique_ptr<SingleInstance> single_instance_lock_;
  SetupHook setup_hook_;
  PageLoadHook page_load_hook_;
  TerminateHook terminate_hook_;
  ListenHook listen_hook_;
  ListenerAddedHook listener_added_hook_;
  std::atomic<bool> terminate_requested_{false};
  std::unordered_map<std::string, CommandEntry> commands_;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::mutex trays_mutex_;
  std::vector<TraySpec> trays_;

  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> loop_running_{false};
  // After the runtime: a queue dropped at the end answers the calls that waited in it.
  std::mutex queues_mutex_;
  std::unordered_map<std::string, std::shared_ptr<CommandQueue>> queues_;
};

// ---------------------------------------------------------------------------

template <class T>
bool App::manage(std::shared_ptr<T> value) {
  std::unique_lock lock(state_mutex_);
  return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(value)).second;
}

template <class T>
std::shared_ptr<T> App::state() const {
  std::shared_lock lock(state_mutex_);
  auto it = states_.find(std::type_index(typeid(T)));
  if (it == states_.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

template <class R>
Result<R> App::call_on_main(std::function<Result<R>()> task) {
  if (on_main_thread()) return task();
  auto packaged = std::make_shared<std::packaged_task<Result<R>()>>(std::move(task));
  auto future = packaged->get_future();
  if (!run_on_main([packaged] { (*packaged)(); })) {
    return fail(std::string(kMainLoopEnded), "the event loop has ended");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(std::string(kMainLoopEnded), "the event loop ended before the step ran");
  }
}

template <class T>
std::expected<std::shared_ptr<T>, nlohmann::json> Call::state() const {
  auto value = app_->state<T>();
  if (!value) return std::unexpected(state_missing(typeid(T).name()));
  return value;
}

template <class F>
auto Call::blocking(F&& step) const {
  return app_->runtime().run_blocking(std::forward<F>(step));
}

}  // namespace qv::framework
