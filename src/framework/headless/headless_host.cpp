/*
 * Stands in for a desktop: windows, dialogs, trays and opened addresses show on no screen but
 * become JSON records, kept in a list and passed to an optional sink. Posted tasks run one at a
 * time in `run_loop` until `quit`; `init` has to come first, as it stores the app and takes the
 * calling thread as the main one. A caller plays the user by queueing dialog answers ahead of time
 * and by sending tray clicks, page loads and close requests through the app's `call_on_main`.
 * `mutex_` guards the host's shared state, and `record` locks it itself, so it must not be held
 * when recording.
 */
#include "framework/headless/headless_host.h"

#include "framework/app.h"
#include "framework/headless/attach_server.h"

namespace qv::framework {
namespace {

using nlohmann::json;

// A window that is only state: show, hide and the like change fields and leave a record. It points
// to the host without owning it, so the host must outlive it.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(App& app, WindowConfig config, HeadlessHost& host)
      : Window(app, std::move(config)), host_(&host) {
    // Read through `this->config()` because the parameter of the same name has already been moved
    // from.
    visible_ = this->config().visible;
    url_ = this->config().url;
  }

  Result<> deliver_event(std::uint64_t handler, const json& message) override {
    // Recorded before `attach_mutex_` is taken. `attach` locks the host's `mutex_` first and
    // `attach_mutex_` inside it, so recording under `attach_mutex_` would take the two in the
    // opposite order and could deadlock.
    host_->record(json{{"kind", "event_delivered"},
                       {"window", label()},
                       {"handler", handler},
                       {"message", message}});
    std::lock_guard lock(attach_mutex_);
    if (attached_) attached_->push_event(handler, message);
    return {};
  }

  // Shares its lock with `deliver_event`: once this returns, no delivery is still using the
  // previous pointer.
  void set_attached(AttachServer* server) {
    std::lock_guard lock(attach_mutex_);
    attached_ = server;
  }
  void set_url(std::string url) { url_ = std::move(url); }

 protected:
  Result<> do_show() override {
    visible_ = true;
    minimized_ = false;
    note("window_shown");
    return {};
  }
  Result<> do_hide() override {
    visible_ = false;
    note("window_hidden");
    return {};
  }
  Result<> do_unminimize() override {
    minimized_ = false;
    note("window_unminimized");
    return {};
  }
  Result<> do_focus() override {
    note("window_focused");
    return {};
  }
  Result<bool> do_is_visible() override { return visible_; }
  Result<> do_reload() override {
    note("window_reloaded");
    return {};
  }
  Result<std::string> do_url() override { return url_; }
  Result<> do_clear_cache(std::function<void(Result<>)> done) override {
    note("cache_storage_and_service_workers_cleared");
    // `done` goes through the app's main-thread queueing instead of being called here; it may be
    // empty, hence the check.
    app().run_on_main([done = std::move(done)] {
      if (done) done({});
    });
    return {};
  }
  void do_destroy() override {
    // Later events are still recorded but reach no server. The server itself stays in the host's
    // `attached_` map, which owns it.
    set_attached(nullptr);
    note("window_destroyed");
  }

 private:
  void note(std::string_view kind) { host_->record(json{{"kind", kind}, {"window", label()}}); }

  HeadlessHost* host_;
  bool visible_ = true;
  bool minimized_ = false;
  std::string url_;
  std::mutex attach_mutex_;
  AttachServer* attached_ = nullptr;
};

// The answer when none is queued, the one that declines where the buttons allow it: No for YesNo,
// Cancel for YesNoCancel, Ok where it is the only button.
MessageBoxAnswer unscripted_answer(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::Ok:
      return MessageBoxAnswer::Ok;
    case MessageBoxButtons::YesNo:
      return MessageBoxAnswer::No;
    case MessageBoxButtons::YesNoCancel:
      return MessageBoxAnswer::Cancel;
  }
  return MessageBoxAnswer::Cancel;
}

}  // namespace

HeadlessHost::HeadlessHost() = default;

HeadlessHost::~HeadlessHost() {
  std::map<std::string, std::unique_ptr<AttachServer>> servers;
  {
    std::lock_guard lock(mutex_);
    // The servers are moved out under the lock and destroyed after it is released. Their
    // destructor joins request threads, and one of those may be waiting for work that needs
    // `mutex_`; joining with the lock held could then never end.
    servers.swap(attached_);
  }
}

std::vector<json> HeadlessHost::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void HeadlessHost::set_record_sink(std::function<void(const json&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void HeadlessHost::record(json entry) {
  std::function<void(const json&)> sink;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(entry);
    // The sink is copied so it can be called without the lock, which lets it call back into the
    // host, for instance `records`. When several threads record at once, sink calls may overlap or
    // come in another order than the list.
    sink = sink_;
  }
  if (sink) sink(entry);
}

void HeadlessHost::queue_dialog_answers(std::vector<MessageBoxAnswer> answers) {
  std::lock_guard lock(mutex_);
  for (auto a : answers) dialog_answers_.push_back(a);
}

void HeadlessHost::queue_folder_answers(std::vector<std::optional<std::filesystem::path>> answers) {
  std::lock_guard lock(mutex_);
  for (auto& a : answers) folder_answers_.push_back(std::move(a));
}

Result<> HeadlessHost::click_tray(const std::string& tray_id, const std::string& item_id) {
  return app_->call_on_main<void>([this, tray_id, item_id]() -> Result<> {
    // Recorded ahead of the app's handler, so the click precedes whatever records the handler
    // causes.
    record(json{{"kind", "tray_clicked"}, {"id", tray_id}, {"item", item_id}});
    app_->tray_menu_clicked(tray_id, item_id);
    return {};
  });
}

Result<> HeadlessHost::page_load(const std::string& label, PageLoadKind kind,
                                 const std::string& url) {
  return app_->call_on_main<void>([this, label, kind, url]() -> Result<> {
    auto window = app_->get_window(label);
    if (!window) return fail("WINDOW_NOT_FOUND", "no window " + label);
    // The cast holds because `create_window` makes only this type. The address is set before the
    // app hears of the load, so a handler that asks the window for its URL gets the new one.
    static_cast<HeadlessWindow&>(*window).set_url(url);
    // No document of its own: a load that starts replaces the page at once.
    if (kind == PageLoadKind::Started) window->forget_listeners();
    app_->page_load(*window, PageLoadEvent{kind, url});
    return {};
  });
}

Result<> HeadlessHost::request_close(const std::string& label) {
  return app_->call_on_main<void>([this, label]() -> Result<> {
    auto window = app_->get_window(label);
    if (!window) return fail("WINDOW_NOT_FOUND", "no window " + label);
    record(json{{"kind", "close_requested"}, {"window", label}});
    window->handle_close_request();
    return {};
  });
}

Result<AttachInfo> HeadlessHost::attach(const std::string& label, std::uint16_t port) {
  return app_->call_on_main<AttachInfo>([this, label, port]() -> Result<AttachInfo> {
    auto window = app_->get_window(label);
    if (!window) return fail("WINDOW_NOT_FOUND", "no window " + label);
    // Held to the end, so the check for an existing server and the insertion are one step: a
    // second attach of a label fails with WINDOW_ATTACHED.
    std::lock_guard lock(mutex_);
    if (attached_.count(label)) return fail("WINDOW_ATTACHED", label + " is attached already");
    auto server = AttachServer::start(*app_, label, {}, port);
    if (!server) return std::unexpected(server.error());
    AttachInfo info{(*server)->port(), (*server)->secret(), (*server)->origin()};
    // The window keeps a raw pointer; moving the `unique_ptr` into the map below leaves the server
    // at the same address.
    static_cast<HeadlessWindow&>(*window).set_attached(server->get());
    attached_.emplace(label, std::move(*server));
    return info;
  });
}

Result<> HeadlessHost::init(App& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  main_thread_ = std::this_thread::get_id();
  return {};
}

void HeadlessHost::run_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping is checked before the queue, so waiting tasks are dropped: with three queued and
      // the first calling `quit`, the other two never run.
      if (stopping_) {
        ended_ = true;
        queue_.clear();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so a task can itself post, record or quit.
    task();
  }
}

void HeadlessHost::quit(int code) {
  // Must precede the lock, which `record` takes too. The code is only recorded; `run_loop` returns
  // nothing.
  record(json{{"kind", "exit"}, {"code", code}});
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

// False means the task was refused because the loop is stopping or has ended. True means queued,
// not run: a `quit` that comes first still discards it.
bool HeadlessHost::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_ || stopping_) return false;
  queue_.push_back(std::move(task));
  wake_.notify_one();
  return true;
}

bool HeadlessHost::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

Result<std::shared_ptr<Window>> HeadlessHost::create_window(App& app, const WindowConfig& config) {
  auto window = std::make_shared<HeadlessWindow>(app, config, *this);
  record(json{{"kind", "window_created"},
              {"window", config.label},
              {"url", config.url},
              {"title", config.title},
              {"visible", config.visible},
              {"width", config.width},
              {"height", config.height},
              {"minWidth", config.min_width ? json(*config.min_width) : json(nullptr)},
              {"minHeight", config.min_height ? json(*config.min_height) : json(nullptr)},
              {"dataDirectory",
               config.data_directory ? json(config.data_directory->string()) : json(nullptr)}});
  return std::shared_ptr<Window>(std::move(window));
}

// Never waits for a user: it takes the oldest queued answer, else the fallback. The queued answer
// is not matched to the buttons, so a queued Ok also answers a YesNo box. `scripted` in the record
// tells the two sources apart.
MessageBoxAnswer HeadlessHost::message_box(const MessageBox& box) {
  std::optional<MessageBoxAnswer> scripted;
  {
    std::lock_guard lock(mutex_);
    if (!dialog_answers_.empty()) {
      scripted = dialog_answers_.front();
      dialog_answers_.pop_front();
    }
  }
  const MessageBoxAnswer answer = scripted.value_or(unscripted_answer(box.buttons));
  record(json{
      {"kind", "message_box"},
      {"title", box.title},
      {"message", box.message},
      {"buttons", to_string(box.buttons)},
      {"icon", to_string(box.icon)},
      {"answer", to_string(answer)},
      {"defaultAnswer", box.default_answer ? json(to_string(*box.default_answer)) : json(nullptr)},
      {"scripted", scripted.has_value()}});
  return answer;
}

std::optional<std::filesystem::path> HeadlessHost::pick_folder(const FolderPicker& picker) {
  std::optional<std::filesystem::path> answer;
  // Kept apart from `answer` because a queued empty answer is a scripted cancel: it records a null
  // answer with `scripted` true, while an empty queue gives null with false.
  bool scripted = false;
  {
    std::lock_guard lock(mutex_);
    if (!folder_answers_.empty()) {
      answer = folder_answers_.front();
      folder_answers_.pop_front();
      scripted = true;
    }
  }
  record(json{{"kind", "folder_picker"},
              {"title", picker.title},
              {"parent", picker.parent ? json(*picker.parent) : json(nullptr)},
              {"answer", answer ? json(answer->string()) : json(nullptr)},
              {"scripted", scripted}});
  return answer;
}

Result<> HeadlessHost::add_tray(const TraySpec& tray) {
  json items = json::array();
  for (const auto& item : tray.items) {
    items.push_back(json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  }
  record(json{{"kind", "tray_added"},
              {"id", tray.id},
              {"tooltip", tray.tooltip},
              {"icon", !tray.icon_rgba.empty()},
              {"items", items}});
  return {};
}

bool HeadlessHost::remove_tray(std::string_view id) {
  record(json{{"kind", "tray_removed"}, {"id", id}});
  return true;
}

// The id plays no part: each tray counts as shown while `tray_area_` is set.
bool HeadlessHost::tray_shown(std::string_view) const {
  std::lock_guard lock(mutex_);
  return tray_area_;
}

void HeadlessHost::set_tray_area(bool present) {
  std::lock_guard lock(mutex_);
  tray_area_ = present;
}

Result<> HeadlessHost::open_url(std::string_view url) {
  record(json{{"kind", "open_url"}, {"url", url}});
  return {};
}

void HeadlessHost::event_emitted(std::string_view target, std::string_view event,
                                 const json& payload) {
  record(json{{"kind", "event"},
              {"target", target.empty() ? json(nullptr) : json(target)},
              {"event", event},
              {"payload", payload}});
}

// Only recorded: the loop keeps running and no process is started.
void HeadlessHost::restart(const std::vector<std::string>& args) {
  record(json{{"kind", "restart"}, {"args", args}});
}

}  // namespace qv::framework
