/*
 * Carries the application from start-up to exit and connects web pages to native code. run()
 * prepares the host, start() brings up plugins, windows and the setup hook in that order, the
 * host's loop runs, and stop_all() takes everything down. Calls from pages enter at invoke(),
 * which sends core commands to dispatch_core() and the others to registered handlers, on the main
 * thread or on the runtime. Events go the other way, from emit() and emit_to() to the listeners
 * each window holds. Window and tray work passes through call_on_main(), while mutexes guard the
 * lists that other threads may read.
 */
#include "framework/app.h"

#include <iostream>

#include "common/digest.h"
#include "framework/command_queue.h"
#include "framework/host.h"
#include "framework/single_instance.h"
#include "platform/known_folders.h"

namespace qv::framework {
namespace {

using nlohmann::json;

// invoke() tests this prefix before it searches the registered commands, so a handler registered
// under such a name is not reached.
constexpr std::string_view kCorePrefix = "plugin:";

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Taking the bytes as unsigned matters: std::isalnum is undefined for the negative values a
  // plain char can hold.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// Makes a responder answer at most once, whatever the callers do.
Responder once(Responder respond) {
  // The flag is shared, so copies of the returned responder count as one. exchange() lets a single
  // caller through even when two threads answer at the same moment.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, respond = std::move(respond)](CommandResult result) {
    if (!done->exchange(true)) respond(std::move(result));
  };
}

}  // namespace

// The object must belong to a shared_ptr from the start: invoke() calls shared_from_this(), which
// throws without an owner, and start() takes a weak pointer in the same way.
std::shared_ptr<App> App::create(std::unique_ptr<Host> host, AppConfig config, AppOptions options) {
  return std::shared_ptr<App>(new App(std::move(host), std::move(config), std::move(options)));
}

// runtime_ reads the member options_, as the parameter has been moved from by then. options_ must
// therefore stay declared before runtime_.
App::App(std::unique_ptr<Host> host, AppConfig config, AppOptions options)
    : host_(std::move(host)),
      config_(std::move(config)),
      options_(std::move(options)),
      runtime_(options_.workers, options_.blocking_threads) {}

// Also covers an App whose run() was not called or failed early. After a normal run this is the
// second stop(), so stop() has to tolerate being repeated.
App::~App() { runtime_.stop(); }

// The first request for a name creates its queue, and later requests share it.
std::shared_ptr<CommandQueue> App::command_queue(std::string_view name) {
  std::lock_guard lock(queues_mutex_);
  auto& queue = queues_[std::string(name)];
  if (!queue) queue = std::make_shared<CommandQueue>();
  return queue;
}

void App::add_plugin(Plugin plugin) { plugins_.push_back({std::move(plugin), false}); }

// The entry takes its place among the plugins, and start() walks them in order. Plugins added
// earlier are set up before the instance check, even in a process that then turns out to be the
// second one.
void App::single_instance(SecondInstanceHandler handler) {
  second_instance_ = std::move(handler);
  plugins_.push_back({Plugin{"single-instance", {}}, true});
}

void App::on_setup(SetupHook hook) { setup_hook_ = std::move(hook); }
void App::on_page_load(PageLoadHook hook) { page_load_hook_ = std::move(hook); }
void App::on_terminate(TerminateHook hook) { terminate_hook_ = std::move(hook); }
void App::on_listen(ListenHook hook) { listen_hook_ = std::move(hook); }
void App::on_listener_added(ListenerAddedHook hook) { listener_added_hook_ = std::move(hook); }

// Registering a name again replaces its handler, whichever kind it had. The map is read without a
// lock in invoke(), so registration has to be finished before calls arrive.
void App::sync_command(std::string name, CommandHandler handler) {
  commands_[std::move(name)] = CommandEntry{CommandKind::Sync, std::move(handler)};
}

void App::async_command(std::string name, CommandHandler handler) {
  commands_[std::move(name)] = CommandEntry{CommandKind::Async, std::move(handler)};
}

int App::run() {
  // A failure here returns without stop_all(), as start() has not yet made any window, tray or
  // instance lock.
  if (auto init = host_->init(*this); !init) {
    std::cerr << "running the application failed: " << init.error().detail << "\n";
    return kStartupFailureExitCode;
  }
  auto started = start();
  if (!started) {
    // Finding another instance is a normal end, so the exit code is 0 and nothing is printed.
    if (started.error().code == "SECOND_INSTANCE") {
      stop_all();
      return 0;
    }
    std::cerr << started.error().detail << "\n";
    stop_all();
    return kStartupFailureExitCode;
  }
  loop_running_ = true;
  // A plugin or the setup hook may already have asked to exit during start(); the loop is then not
  // entered.
  if (!exit_requested_) host_->run_loop();
  loop_running_ = false;
  stop_all();
  // Must follow stop_all(), which releases the single-instance lock. Otherwise the new process
  // could find the lock still held and end as a second instance.
  if (restart_requested_) host_->restart(options_.args);
  return exit_code_.load();
}

// Stops at the first failure and undoes nothing itself; run() calls stop_all() for that.
Result<> App::start() {
  for (auto& entry : plugins_) {
    if (entry.single_instance) {
      // The App owns the lock and the lock's callback refers to the App. A strong pointer here
      // would form a cycle that keeps both alive.
      std::weak_ptr<App> weak = weak_from_this();
      // One instance per identifier and local data folder: a user has one
      // such folder per identifier, and runs with folders of their own (tests)
      // stay apart.
      const std::string instance_key =
          config_.identifier + "/" + common::sha256_hex(local_data_dir().string()).substr(0, 16);
      auto lock = SingleInstance::acquire(
          instance_key, options_.args, options_.working_dir.string(),
          [weak](std::vector<std::string> args, std::string cwd) {
            auto app = weak.lock();
            if (!app) return;
            // The notice of a second start is moved to the main thread, with a strong pointer that
            // keeps the App alive until the task has run.
            app->run_on_main([app, args = std::move(args), cwd = std::move(cwd)] {
              if (app->second_instance_) app->second_instance_(*app, args, cwd);
            });
          });
      if (!lock) {
        return fail("STARTUP_FAILED", "running the application failed: " + lock.error().detail);
      }
      // Success with an empty lock means that another instance holds the key; run() recognises
      // this code.
      if (!*lock) return fail("SECOND_INSTANCE");
      single_instance_lock_ = std::move(*lock);
      continue;
    }
    if (entry.plugin.setup) {
      if (auto r = entry.plugin.setup(*this); !r) {
        return fail("STARTUP_FAILED", "running the application failed: plugin " +
                                          entry.plugin.name + ": " + r.error().detail);
      }
    }
  }
  for (const auto& window : config_.windows) {
    if (!window.create) continue;
    if (auto made = create_window(window); !made) {
      return fail("STARTUP_FAILED", "running the application failed: " + made.error().detail);
    }
  }
  // Runs after the windows are made, so the hook can find them with get_window().
  if (setup_hook_) {
    if (auto r = setup_hook_(*this); !r) {
      return fail("SETUP_FAILED", std::string(kSetupFailedPrefix) + r.error());
    }
  }
  return {};
}

void App::stop_all() {
  // windows() returns a copy, so window_destroyed() can shorten the real list while this loop
  // runs.
  for (auto& window : windows()) window->destroy();
  {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) host_->remove_tray(tray.id);
    trays_.clear();
  }
  single_instance_lock_.reset();
  runtime_.stop();
}

bool App::on_main_thread() const { return host_->on_main_thread(); }

bool App::run_on_main(std::function<void()> task) { return host_->post(std::move(task)); }

// --- windows -----------------------------------------------------------------

std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

// The label check and the creation both run on the main thread, so two callers cannot both find
// the same label free.
Result<std::shared_ptr<Window>> App::create_window(WindowConfig config) {
  if (config.label.empty()) return fail("WINDOW_INVALID", "a window needs a label");
  return call_on_main<std::shared_ptr<Window>>(
      [this, config = std::move(config)]() -> Result<std::shared_ptr<Window>> {
        if (get_window(config.label)) {
          return fail("WINDOW_LABEL_TAKEN", "a window labelled " + config.label + " exists");
        }
        auto made = host_->create_window(*this, config);
        if (!made) return made;
        // Locked only for the insertion: get_window() above takes this mutex itself, and the
        // host's creation work runs without it.
        std::lock_guard lock(windows_mutex_);
        windows_.push_back(*made);
        return made;
      });
}

void App::window_destroyed(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

// --- events ------------------------------------------------------------------

Result<> App::emit_to(std::string_view label, std::string_view event, const json& payload) {
  if (!valid_event_name(event)) return fail("EVENT_INVALID", "invalid event name");
  // The host hears of the event even if no window has this label, which counts as success below.
  host_->event_emitted(label, event, payload);
  auto window = get_window(label);
  if (!window) return {};
  for (const auto& [id, listener] : window->listeners_of(event)) {
    json message{{"event", event}, {"id", id}, {"payload", payload}};
    // The first failed delivery ends the call. With three listeners and a failure at the second,
    // the third gets nothing.
    if (auto r = window->deliver_event(listener.handler, message); !r) return r;
  }
  return {};
}

Result<> App::emit(std::string_view event, const json& payload) {
  if (!valid_event_name(event)) return fail("EVENT_INVALID", "invalid event name");
  // The empty label stands for an event sent to all windows.
  host_->event_emitted("", event, payload);
  Result<> outcome;
  for (const auto& window : windows()) {
    for (const auto& [id, listener] : window->listeners_of(event)) {
      json message{{"event", event}, {"id", id}, {"payload", payload}};
      // Unlike emit_to(), a failure does not stop the round: the remaining listeners are still
      // served and the last error is returned.
      if (auto r = window->deliver_event(listener.handler, message); !r) outcome = r;
    }
  }
  return outcome;
}

// --- dialogs, tray, browser ----------------------------------------------------

MessageBoxAnswer App::message_box(const MessageBox& box) {
  auto answer = call_on_main<MessageBoxAnswer>(
      [this, box]() -> Result<MessageBoxAnswer> { return host_->message_box(box); });
  // If the box could not be shown, the caller sees Cancel, so an error is not taken for consent.
  return answer ? *answer : MessageBoxAnswer::Cancel;
}

Result<std::optional<std::filesystem::path>> App::pick_folder(const FolderPicker& picker) {
  return call_on_main<std::optional<std::filesystem::path>>(
      [this, picker]() -> Result<std::optional<std::filesystem::path>> {
        return host_->pick_folder(picker);
      });
}

Result<> App::add_tray(TraySpec tray) {
  return call_on_main<void>([this, tray = std::move(tray)]() -> Result<> {
    std::lock_guard lock(trays_mutex_);
    for (const auto& existing : trays_) {
      if (existing.id == tray.id)
        return fail("TRAY_EXISTS", "a tray with id " + tray.id + " exists");
    }
    // The tray is listed only once the host has accepted it, so a failed one leaves its id free
    // for another attempt.
    if (auto r = host_->add_tray(tray); !r) return r;
    trays_.push_back(tray);
    return {};
  });
}

bool App::remove_tray(std::string_view id) {
  auto removed = call_on_main<bool>([this, id = std::string(id)]() -> Result<bool> {
    std::lock_guard lock(trays_mutex_);
    auto it = std::find_if(trays_.begin(), trays_.end(), [&](const auto& t) { return t.id == id; });
    if (it == trays_.end()) return false;
    trays_.erase(it);
    host_->remove_tray(id);
    return true;
  });
  // False means either an unknown id or that the work on the main thread failed.
  return removed && *removed;
}

bool App::tray_shown(std::string_view id) {
  auto shown = call_on_main<bool>([this, id = std::string(id)]() -> Result<bool> {
    std::lock_guard lock(trays_mutex_);
    const bool exists =
        std::any_of(trays_.begin(), trays_.end(), [&](const auto& t) { return t.id == id; });
    return exists && host_->tray_shown(id);
  });
  return shown && *shown;
}

void App::tray_menu_clicked(std::string_view tray_id, const std::string& item_id) {
  // The handler is copied under the lock and called after its release, so a menu action may itself
  // add or remove trays, which takes the same mutex.
  std::function<void(App&, const std::string&)> handler;
  {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
      if (tray.id == tray_id) handler = tray.on_menu;
    }
  }
  if (handler) handler(*this, item_id);
}

Result<> App::open_url(std::string_view url) { return host_->open_url(url); }

// --- exit --------------------------------------------------------------------

void App::exit(int code) {
  bool expected = false;
  // The first request wins, and restart() shares the flag: after exit(3), a later exit(0) or
  // restart() changes nothing and the code stays 3.
  if (!exit_requested_.compare_exchange_strong(expected, true)) return;
  exit_code_ = code;
  host_->quit(code);
}

void App::terminate() {
  // The first call leaves the ending to the hook, which has to call exit() when it is ready. A
  // second call, or a missing hook, exits at once with code 0.
  if (terminate_requested_.exchange(true) || !terminate_hook_) {
    exit(0);
    return;
  }
  terminate_hook_(*this);
}

void App::restart() {
  bool expected = false;
  if (!exit_requested_.compare_exchange_strong(expected, true)) return;
  // Set before quit(), because run() reads it as soon as the loop has ended.
  restart_requested_ = true;
  exit_code_ = 0;
  host_->quit(0);
}

// --- folders -----------------------------------------------------------------

Result<std::filesystem::path> App::resource_dir() const {
  if (options_.resource_dir) return *options_.resource_dir;
  auto folder = platform::resource_folder();
  if (!folder) return fail("RESOURCE_DIR_UNAVAILABLE", folder.error().detail);
  return folder;
}

std::filesystem::path App::local_data_dir() const {
  // A folder given in the options is used as it stands; the identifier is appended only to the
  // system's folder or the temporary one.
  if (options_.local_data_dir) return *options_.local_data_dir;
  auto base = platform::local_app_data_folder();
  // Without a home folder of the user the data go to the temporary folder,
  // as they would have nowhere else.
  return (base ? *base : platform::temporary_folder()) / config_.identifier;
}

std::filesystem::path App::default_webview_data_dir() const {
  return local_data_dir() / kWebViewEngineFolder;
}

// --- dispatch ----------------------------------------------------------------

void App::invoke(std::string label, std::string command, json args, Responder respond) {
  // Needed because several paths below may answer the same call: the handler's result, a refused
  // post and the guard's destructor.
  respond = once(std::move(respond));
  if (command.starts_with(kCorePrefix)) {
    dispatch_core(label, command, args, respond);
    return;
  }
  auto it = commands_.find(command);
  if (it == commands_.end()) {
    respond(std::unexpected(json(command_not_found_text(command))));
    return;
  }
  const CommandEntry& entry = it->second;
  auto self = shared_from_this();
  // A task dropped unrun (the loop or the runtime stopped) still answers; so
  // does a deferred stage dropped unrun (the call holds the guard meanwhile).
  struct AnswerGuard {
    AnswerGuard(Responder r, std::string c) : respond(std::move(r)), command(std::move(c)) {}
    AnswerGuard(const AnswerGuard&) = delete;
    ~AnswerGuard() { respond(std::unexpected(task_failure_payload(command))); }
    Responder respond;
    std::string command;
  };
  // The task and its Call share the guard. When the last holder goes, the destructor answers with
  // a failure, which has no effect if an answer was already given.
  auto guard = std::make_shared<AnswerGuard>(respond, command);
  // Either kind may defer its answer: a synchronous command that would wait
  // hands that wait to the blocking pool and leaves the main thread free.
  auto task = [self, guard, handler = entry.handler, label = std::move(label), command,
               args = std::move(args), respond]() mutable {
    // On the heap, since a deferred step may need the Call after the handler has returned. label
    // and args are moved into it, so the task can run only once.
    auto call = std::make_shared<Call>(*self, std::move(label), command, std::move(args));
    call->respond_ = respond;
    call->answer_guard_ = guard;
    try {
      auto result = handler(*call);
      if (call->deferred()) return;  // answered when its deferred step ends
      respond(std::move(result));
    } catch (const Rejection& rejection) {
      // A Rejection carries its own payload to the page; any other exception becomes the general
      // failure answer for the command.
      respond(std::unexpected(rejection.payload()));
    } catch (...) {
      respond(std::unexpected(task_failure_payload(command)));
    }
  };
  if (entry.kind == CommandKind::Sync) {
    // A call already on the main thread runs at once, before invoke() returns; from another thread
    // it is posted.
    if (on_main_thread()) {
      task();
    } else if (!run_on_main(std::move(task))) {
      respond(std::unexpected(task_failure_payload(command)));
    }
    return;
  }
  runtime_.spawn(std::move(task));
}

void App::dispatch_core(const std::string& label, const std::string& command, const json& args,
                        const Responder& respond) {
  auto entry = config_.permissions.find(command);
  // The permission is checked first, so a window without it gets the same kind of refusal for
  // existing and unknown core commands. Labels are compared whole.
  const bool allowed =
      entry != config_.permissions.end() &&
      std::find(entry->second.begin(), entry->second.end(), label) != entry->second.end();
  if (!allowed) {
    respond(std::unexpected(json(command + " not allowed on window \"" + label + "\"")));
    return;
  }
  // A command the table allows but that is not implemented here ends as not found.
  if (command != kEventListen && command != kEventUnlisten) {
    respond(std::unexpected(json(command_not_found_text(command))));
    return;
  }
  auto window = get_window(label);
  if (!window) {
    respond(std::unexpected(json("window " + label + " not found")));
    return;
  }
  Call call(*this, label, command, args);
  auto event = call.text("event");
  if (!event) return respond(std::unexpected(event.error()));
  if (!valid_event_name(*event)) {
    respond(std::unexpected(json(invalid_args_text("event", command, "invalid event name"))));
    return;
  }
  if (command == kEventListen) {
    auto handler = call.optional_u64("handler");
    if (!handler) return respond(std::unexpected(handler.error()));
    // There are two separate failures: the outer result reports a value that could not be read,
    // the empty optional a key that is absent.
    if (!*handler) {
      return respond(std::unexpected(json(invalid_args_text(
          "handler", command, "command " + command + " missing required key handler"))));
    }
    const auto id = window->add_listener(*event, **handler);
    // Counted after the insertion, so 1 means this is the window's only listener for the event. If
    // it is removed and another is added, the count is 1 again and listen_hook_ runs once more.
    const bool first = window->listeners_of(*event).size() == 1;
    // Answered before the hooks run, so the listener's id is sent ahead of events that a hook
    // emits.
    respond(json(id));
    if (listener_added_hook_) listener_added_hook_(*this, label, *event);
    if (first && listen_hook_) listen_hook_(*this, label, *event);
    return;
  }
  auto event_id = call.optional_u64("eventId");
  if (!event_id) return respond(std::unexpected(event_id.error()));
  if (!*event_id) {
    return respond(std::unexpected(json(invalid_args_text(
        "eventId", command, "command " + command + " missing required key eventId"))));
  }
  // The answer is null whether or not such a listener was registered.
  window->remove_listener(*event, **event_id);
  respond(json(nullptr));
}

void App::page_load(Window& window, const PageLoadEvent& event) {
  if (page_load_hook_) page_load_hook_(window, event);
}

}  // namespace qv::framework
