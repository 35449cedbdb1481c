// The program's shell on the headless host: the demo channel's identifier,
// the real command table, the shell's managed state with short probe and
// drain times and an injected exit clock, and a scripted hub answering the
// session queries on an ephemeral loopback port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../../unit/framework/headless_fixture.h"
#include "app/commands.h"
#include "config/app_config.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"
#include "support/eventually.h"
#include "support/scripted_http_server.h"

namespace qv::shell::testing {

using nlohmann::json;
using namespace std::chrono_literals;
using qv::testing::http_answer;
using qv::testing::ScriptedHttpServer;
using qv::testing::ScriptedReply;

// The hub's "app-session-status" answer for a signed-in, active actor.
inline json session(std::string_view role, bool authenticated = true,
                    std::string_view state = "active", std::string_view employment = "active") {
  return json{{"authenticated", authenticated},
              {"state", state},
              {"actor", {{"role", role}, {"employmentState", employment}, {"staffId", "s-1"}}}};
}

inline ScriptedReply hub_result(const json& result) {
  return ScriptedReply::answer(http_answer(200, json{{"ok", true}, {"result", result}}.dump()));
}

// An exit clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  ExitClock fn() const {
    auto shared = ns;
    return [shared] {
      return std::chrono::steady_clock::time_point{} + 1h +
             std::chrono::nanoseconds(shared->load());
    };
  }
  void advance(std::chrono::nanoseconds by) { ns->fetch_add(by.count()); }
};

struct ShellOptions {
  std::string identifier{config::kDemoApplicationIdentifier};
  std::vector<ScriptedReply> hub_replies{hub_result(session("director"))};
  // Long enough that replies sent at once arrive before the deadline under
  // load; tests that wait for the deadline take this long.
  ExitProbeTiming probe_timing{1500ms, 1500ms, 5ms};
  StoreServiceTiming drain_timing{300ms, 10ms};
  // Whether the app has its "main" window (the start-up makes it late).
  bool main_window = true;
};

class ShellApp {
 public:
  explicit ShellApp(ShellOptions options = {})
      : hub_(std::make_unique<ScriptedHttpServer>(std::move(options.hub_replies))),
        data_dir_(
            std::filesystem::temp_directory_path() /
            ("qv-shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(data_dir_);
    addons = std::make_shared<DesktopAddonsRuntime>();
    services = std::make_shared<DesktopAuthorityServicesRuntime>(options.drain_timing);
    exit_runtime = std::make_shared<DesktopHostExitRuntime>(clock.fn());
    work_windows = std::make_shared<DesktopWorkWindows>(options.probe_timing);
    auto access = std::make_shared<hub_wire::HubRuntimeAccess>();
    access->ensure_hub_running = []() -> Result<void> { return {}; };
    access->desktop_bridge_token = []() -> Result<std::string> { return std::string(64, 'c'); };
    const std::uint16_t port = hub_->port();
    access->desktop_rpc_port = [port] { return port; };
    framework::AppOptions app_options;
    app_options.local_data_dir = data_dir_;
    framework::AppConfig config = framework::testing::test_config(options.identifier);
    config.windows.front().create = options.main_window;
    running_ = std::make_unique<framework::testing::RunningApp>(
        std::move(config),
        [this, access](framework::App& app, framework::HeadlessHost&) {
          app.manage(addons);
          app.manage(services);
          app.manage(exit_runtime);
          app.manage(work_windows);
          app.manage(access);
          app.on_listen(announce_pending_host_exit);
          app::register_commands(app);
        },
        app_options);
  }
  ~ShellApp() {
    running_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  framework::App& app() { return running_->app(); }
  framework::HeadlessHost& host() { return running_->host(); }
  framework::testing::RunningApp& running() { return *running_; }
  ScriptedHttpServer& hub() { return *hub_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  framework::CommandResult invoke(const std::string& window, const std::string& command,
                                  json args = json::object()) {
    return running_->invoke(window, command, std::move(args));
  }
  std::vector<json> records_of(std::string_view kind) { return running_->records_of(kind); }
  // Events sent under `name`, in order.
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (auto& r : records_of("event")) {
      if (r["event"] == name) out.push_back(r);
    }
    return out;
  }
  // Opens a work window for `page` (the hub's next session answer must allow it).
  void open(const std::string& page) {
    auto opened = invoke("main", "desktop_work_window_open", json{{"page", page}});
    ASSERT_TRUE(opened.has_value()) << opened.error().dump();
  }

  std::shared_ptr<DesktopAddonsRuntime> addons;
  std::shared_ptr<DesktopAuthorityServicesRuntime> services;
  std::shared_ptr<DesktopHostExitRuntime> exit_runtime;
  std::shared_ptr<DesktopWorkWindows> work_windows;
  ManualClock clock;

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> value{0};
    return value;
  }
  std::unique_ptr<ScriptedHttpServer> hub_;
  std::filesystem::path data_dir_;
  std::unique_ptr<framework::testing::RunningApp> running_;
};

// Waits until a condition holds (the probe's events and dialogs arrive on
// other threads).
using test::eventually;

}  // namespace qv::shell::testing
