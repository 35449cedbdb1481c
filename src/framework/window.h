// A window with one web view on the application origin.
//
// Operations may be called from any thread: the framework carries them to the
// main thread and waits for them there (so a thread must not call them while
// the main thread waits for that thread). Operations on a window that has
// been closed fail with `WINDOW_CLOSED`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/error.h"
#include "framework/config.h"

namespace qv::framework {

class App;

enum class CloseDecision { Allow, Prevent };

enum class PageLoadKind { Started, Finished };

struct PageLoadEvent {
  PageLoadKind kind;
  std::string url;  // full URL of the page, e.g. "qvapp://app.localhost/?mode=staff"
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Decides a close request (the close button, or `close()`); runs on the main
  // thread. It may hide the window before it answers Prevent.
  using CloseHandler = std::function<CloseDecision(Window&)>;

  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  App& app() const { return *app_; }

  Result<> show();
  Result<> hide();
  Result<> unminimize();
  Result<> set_focus();
  Result<bool> is_visible();
  // Asks to close: the close handler decides, as for the close button.
  Result<> close();
  // Reloads the current page.
  Result<> reload();
  // Current URL of the web view.
  Result<std::string> url();
  // Clears the cache storage and the service workers of this web view's data
  // (nothing else: IndexedDB, localStorage and cookies stay). `done` runs on
  // the main thread when the clearing finished, with its outcome.
  Result<> clear_cache_storage_and_service_workers(std::function<void(Result<>)> done);

  // Replaces the close handler (none: a close request closes the window).
  void on_close_requested(CloseHandler handler);

  // True once the window was destroyed.
  bool closed() const;

  // --- used by the framework and the hosts ---
  // Event listeners of the page: event id -> {event name, callback id}.
  struct Listener {
    std::string event;
    std::uint64_t handler;
  };
  std::uint64_t add_listener(std::string event, std::uint64_t handler);
  void remove_listener(std::string_view event, std::uint64_t event_id);
  std::vector<std::pair<std::uint64_t, Listener>> listeners_of(std::string_view event) const;
  // A new document replaced the page: the old page's listeners went with it, so
  // the new page's first listener of an event is heard as the first again.
  void forget_listeners();
  // Runs the close handler and destroys the window unless it refused; main thread.
  void handle_close_request();
  // Destroys the window without asking (program exit); main thread.
  void destroy();

 protected:
  Window(App& app, WindowConfig config);

  // Host parts, called on the main thread only.
  virtual Result<> do_show() = 0;
  virtual Result<> do_hide() = 0;
  virtual Result<> do_unminimize() = 0;
  virtual Result<> do_focus() = 0;
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<> do_reload() = 0;
  virtual Result<std::string> do_url() = 0;
  virtual Result<> do_clear_cache(std::function<void(Result<>)> done) = 0;
  virtual void do_destroy() = 0;

 public:
  // Hands one event message {event, id, payload} to the page's callback `handler`.
  // Any thread; delivery is asynchronous.
  virtual Result<> deliver_event(std::uint64_t handler, const nlohmann::json& message) = 0;

 private:
  App* app_;
  WindowConfig config_;
  mutable std::mutex mutex_;
  CloseHandler close_handler_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
  bool closed_ = false;
  template <class R>
  Result<R> on_main(std::function<Result<R>()> step);
};

}  // namespace qv::framework
