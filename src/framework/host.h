// What a host (GTK, headless) implements under `App`. Only the framework and
// the hosts include this header; subsystems use `App` and `Window`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "framework/config.h"
#include "framework/dialogs.h"

namespace qv::framework {

class App;
class Window;

class Host {
 public:
  virtual ~Host() = default;

  // "gtk" or "headless".
  virtual std::string_view name() const = 0;

  // Called once by `App::run` on the thread that becomes the main thread,
  // before anything else of the host is used.
  virtual Result<> init(App& app) = 0;
  // Runs the event loop on the calling (main) thread until `quit`.
  virtual void run_loop() = 0;
  // Ends `run_loop` (the program exits with `code`); any thread.
  virtual void quit(int code) = 0;
  // Queues `task` for the main thread; any thread. False (and `task` dropped)
  // once the loop has ended; tasks still queued when it ends are dropped too.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Builds a window and its web view on the main thread.
  virtual Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) = 0;

  // Dialogs, on the main thread; they block until answered.
  virtual MessageBoxAnswer message_box(const MessageBox& box) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const FolderPicker& picker) = 0;

  // The tray icon with its menu, on the main thread.
  virtual Result<> add_tray(const TraySpec& tray) = 0;
  virtual bool remove_tray(std::string_view id) = 0;
  // Whether the tray `id` is shown where the user can reach it: a notification
  // area (or indicator host) of the desktop took it. False where the desktop
  // has none (or it has not answered yet), so a hidden window would have no
  // way back. Main thread.
  virtual bool tray_shown(std::string_view id) const = 0;

  // Opens an address with the system's browser; any thread.
  virtual Result<> open_url(std::string_view url) = 0;

  // An event was sent to one window (`target` its label) or to all (`target`
  // empty), before it is handed to the listeners. Hosts that record use it.
  virtual void event_emitted(std::string_view target, std::string_view event,
                             const nlohmann::json& payload) {
    (void)target, (void)event, (void)payload;
  }

  // Replaces the process with a new copy of the program (restart); called after
  // the loop ended. Returns only when that failed (or the host only records it).
  virtual void restart(const std::vector<std::string>& args) = 0;
};

}  // namespace qv::framework
