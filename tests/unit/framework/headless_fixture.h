// A headless application running its event loop on a thread of its own.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "framework/app.h"
#include "framework/headless/headless_host.h"

namespace qv::framework::testing {

// An empty identifier gets one made of the process id and a counter, so apps in parallel test
// processes or in one process do not take each other for a running instance. Pass one config to
// two apps to make them meet.
inline AppConfig test_config(std::string identifier = "") {
  AppConfig config;
  static std::atomic<int> counter{0};
  config.identifier = identifier.empty() ? "org.example.qv-test-" + std::to_string(::getpid()) +
                                               "-" + std::to_string(counter++)
                                         : identifier;
  config.product_name = "Test";
  config.version = "0.0.1";
  config.permissions["plugin:event|listen"] = {"main", "work-chart"};
  config.permissions["plugin:event|unlisten"] = {"main", "work-chart"};
  config.permissions["plugin:event|emit"] = {"main", "work-chart"};
  WindowConfig main;
  main.label = "main";
  main.url = "/?mode=staff";
  main.title = "Test";
  config.windows.push_back(main);
  return config;
}

// Starts the app on its own thread and returns from the constructor once setup has run, so a test
// can invoke at once.
class RunningApp {
 public:
  // `configure` runs before `run` (register commands, hooks, state).
  explicit RunningApp(AppConfig config = test_config(),
                      std::function<void(App&, HeadlessHost&)> configure = {},
                      AppOptions options = {}) {
    auto host = std::make_unique<HeadlessHost>();
    // Kept as a raw pointer because the app takes ownership in the next line.
    host_ = host.get();
    app_ = App::create(std::move(host), std::move(config), std::move(options));
    if (configure) configure(*app_, *host_);
    // The setup hook holds this local by reference; the wait below keeps it alive until the hook
    // has signalled.
    std::promise<void> started;
    auto ready = started.get_future();
    app_->on_setup(
        [previous = std::move(setup_), &started](App&) -> std::expected<void, std::string> {
          started.set_value();
          return {};
        });
    thread_ = std::thread([this] { exit_code_ = app_->run(); });
    ready.wait();
  }
  ~RunningApp() {
    app_->exit(0);
    thread_.join();
  }
  // Waits for the loop to end; returns the exit code.
  int join() {
    thread_.join();
    // An empty thread takes the place of the joined one, so the destructor can join again.
    thread_ = std::thread([] {});
    return exit_code_;
  }

  App& app() { return *app_; }
  HeadlessHost& host() { return *host_; }

  // Blocks until the command is answered. Do not call it on the app's main thread: a sync command
  // needs that thread to run.
  CommandResult invoke(const std::string& window, const std::string& command,
                       nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    app_->invoke(window, command, std::move(args),
                 [answer](CommandResult r) { answer->set_value(std::move(r)); });
    return future.get();
  }

  std::vector<nlohmann::json> records_of(std::string_view kind) {
    std::vector<nlohmann::json> out;
    for (auto& r : host_->records()) {
      if (r["kind"] == kind) out.push_back(r);
    }
    return out;
  }

 private:
  std::shared_ptr<App> app_;
  HeadlessHost* host_;
  std::thread thread_;
  int exit_code_ = -1;
  SetupHook setup_;
};

}  // namespace qv::framework::testing
