/*
 * Carries window operations to the main thread and runs the `do_*` step of the concrete window
 * there, unless the window has closed. A close request first asks the close handler, then
 * `destroy` marks the window closed, tears it down and tells the app. One mutex guards the
 * handler, the listeners and the closed flag.
 */
#include "framework/window.h"

#include "framework/app.h"

namespace qv::framework {

Window::Window(App& app, WindowConfig config) : app_(&app), config_(std::move(config)) {}

Window::~Window() = default;

template <class R>
Result<R> Window::on_main(std::function<Result<R>()> step) {
  // The steps capture a bare `this`; `self` keeps the window alive until they have run. The window
  // must therefore be owned by a `shared_ptr`.
  auto self = shared_from_this();
  return app_->call_on_main<R>([self, step = std::move(step)]() -> Result<R> {
    // Checked as the step runs, so a window closed while the step was waiting gives WINDOW_CLOSED.
    if (self->closed()) return fail("WINDOW_CLOSED", "window " + self->label() + " is closed");
    return step();
  });
}

Result<> Window::show() {
  return on_main<void>([this] { return do_show(); });
}
Result<> Window::hide() {
  return on_main<void>([this] { return do_hide(); });
}
Result<> Window::unminimize() {
  return on_main<void>([this] { return do_unminimize(); });
}
Result<> Window::set_focus() {
  return on_main<void>([this] { return do_focus(); });
}
Result<bool> Window::is_visible() {
  return on_main<bool>([this] { return do_is_visible(); });
}
Result<> Window::reload() {
  return on_main<void>([this] { return do_reload(); });
}
Result<std::string> Window::url() {
  return on_main<std::string>([this] { return do_url(); });
}
Result<> Window::clear_cache_storage_and_service_workers(std::function<void(Result<>)> done) {
  return on_main<void>(
      [this, done = std::move(done)]() mutable { return do_clear_cache(std::move(done)); });
}
Result<> Window::close() {
  // Succeeds even when the handler prevents the close.
  return on_main<void>([this]() -> Result<> {
    handle_close_request();
    return {};
  });
}

void Window::on_close_requested(CloseHandler handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

bool Window::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t Window::add_listener(std::string event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_event_id_++;
  listeners_.emplace(id, Listener{std::move(event), handler});
  return id;
}

void Window::remove_listener(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event_id);
  // An id registered for another event is left alone.
  if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
}

std::vector<std::pair<std::uint64_t, Window::Listener>> Window::listeners_of(
    std::string_view event) const {
  std::lock_guard lock(mutex_);
  // Copies, so the caller can walk them without holding the lock.
  std::vector<std::pair<std::uint64_t, Listener>> out;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) out.emplace_back(id, listener);
  }
  return out;
}

void Window::forget_listeners() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

void Window::handle_close_request() {
  CloseHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    handler = close_handler_;
  }
  // Called outside the lock, because the handler may use `closed` or `on_close_requested`, which
  // lock `mutex_` themselves.
  if (handler && handler(*this) == CloseDecision::Prevent) return;
  destroy();
}

void Window::destroy() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set under the lock before the teardown, so a repeated or nested call returns early and
    // `do_destroy` runs once.
    closed_ = true;
    listeners_.clear();
  }
  auto keep = shared_from_this();
  do_destroy();
  app_->window_destroyed(label());
}

}  // namespace qv::framework
