// The stand-in hub service (shared with the bridge's tests) and an
// application whose hub runtime is that stand-in, with the program's command
// table.
#pragma once

#include <unistd.h>

#include <atomic>
#include <future>

#include "app/commands.h"
#include "app/lib.h"
#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_commands/hub_command_frame.h"
#include "support/standin_hub.h"

namespace qv::hub_commands::testing {

using test::StandinHub;

// An application with the program's command table and plugin state, whose
// hub runtime is `hub`. Asynchronous commands need no event loop.
class CommandsApp {
 public:
  explicit CommandsApp(const StandinHub& hub) {
    static std::atomic<int> counter{0};
    framework::AppConfig config;
    config.identifier = "org.example.qv-hub-commands-it-" + std::to_string(::getpid()) + "-" +
                        std::to_string(counter++);
    config.product_name = "Test";
    config.version = "0.3.34";
    app_ = framework::App::create(std::make_unique<framework::HeadlessHost>(), std::move(config));
    app_->manage(std::make_shared<hub_wire::HubRuntimeAccess>(hub.access()));
    app_->manage(std::make_shared<hub_commands::PairedHubPluginState>());
    app::register_commands(*app_);
  }

  framework::App& app() { return *app_; }

  framework::CommandResult invoke(const std::string& command,
                                  nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<framework::CommandResult>>();
    auto future = answer->get_future();
    app_->invoke("main", command, std::move(args),
                 [answer](framework::CommandResult r) { answer->set_value(std::move(r)); });
    return future.get();
  }

 private:
  std::shared_ptr<framework::App> app_;
};

}  // namespace qv::hub_commands::testing
