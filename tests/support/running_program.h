// The program started in this process on the headless host, its event loop
// running on a thread of its own while a test invokes its commands.
#pragma once

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/lib.h"
#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "support/ports.h"

namespace qv::test {

// Hosts for `app::start`: every window is a plain object.
inline app::HostFactory headless_hosts() {
  return
      [] { return std::unique_ptr<framework::Host>(std::make_unique<framework::HeadlessHost>()); };
}

// Runs a started application's event loop on a thread of its own; the end of
// the scope asks it to exit and waits for the loop.
class RunningProgram {
 public:
  explicit RunningProgram(std::shared_ptr<framework::App> app) : app_(std::move(app)) {
    auto& host = static_cast<framework::HeadlessHost&>(app_->host());
    std::promise<void> ready;
    host.post([&ready] { ready.set_value(); });
    thread_ = std::thread([this] { app_->run(); });
    ready.get_future().wait();
  }
  ~RunningProgram() {
    app_->exit(0);
    thread_.join();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  framework::App& app() { return *app_; }

  // Invokes `command` from `window` as its web view would and waits for the answer.
  framework::CommandResult invoke(const std::string& window, const std::string& command,
                                  nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<framework::CommandResult>>();
    auto future = answer->get_future();
    app_->invoke(window, command, std::move(args),
                 [answer](framework::CommandResult r) { answer->set_value(std::move(r)); });
    return future.get();
  }

 private:
  std::shared_ptr<framework::App> app_;
  std::thread thread_;
};

}  // namespace qv::test
