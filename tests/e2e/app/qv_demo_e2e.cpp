// qv-demo-e2e: the demo program's own start-up on the desktop host, with the
// embedded web client, watched from inside for the end-to-end test.
//
//   qv-demo-e2e <out-dir> <demo-hub-port> <hub-rpc-port> <hub-pairing-port> [<watchdog-seconds>]
//
// The local data folder is <out-dir>/local. The first instance writes
// <out-dir>/report.json as it goes: every finished page load of a window,
// every command a page invoked, then the scenario's steps: once the page of
// "main" has stayed loaded past the client's start-up recovery limit, "main"
// is asked to close; it must be hidden and the program keep running; a second
// launch (the same command line) must show it again, and the first instance
// then exits with 0. A second instance hands over and ends with 0. The
// watchdog (150 s unless given) ends an instance that never finishes.
//
// With QV_DEMO_E2E_SCENARIO=terminate the steps after the settled loads are
// instead: the report gets the program's process id and its hub child's
// (`pid`, `hubPid`, once the hub runs) and `ready`, and the program waits for
// the test's SIGTERM. With "terminate-unsaved" the same, and the web client
// of "main" reports unsaved input to every exit probe.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands.h"
#include "app/lib.h"
#include "framework/app.h"
#include "framework/desktop_host.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::framework::App;

// Longer than the client's start-up recovery limit (3.5 s): a client that
// did not announce its ready state has reloaded by then.
constexpr auto kSettle = 6s;
constexpr auto kWatchdog = 150s;

std::mutex report_mutex;
json report = json::object();
std::filesystem::path report_path;

void update(const std::function<void(json&)>& change) {
  std::lock_guard lock(report_mutex);
  change(report);
  std::ofstream(report_path) << report.dump(2) << "\n";
}

json snapshot() {
  std::lock_guard lock(report_mutex);
  return report;
}

qv::framework::CommandHandler recorded(std::string name, qv::framework::CommandHandler handler) {
  return [name, handler](qv::framework::Call& call) {
    update([&](json& r) {
      r["commands"].push_back({{"window", call.window()}, {"command", name}});
    });
    return handler(call);
  };
}

std::size_t main_loads() {
  auto r = snapshot();
  std::size_t n = 0;
  for (const auto& load : r.value("loads", json::array())) n += load["window"] == "main";
  return n;
}

std::string scenario_name() {
  const char* name = std::getenv("QV_DEMO_E2E_SCENARIO");
  return name ? name : "close";
}

// The hub child of this process (started with "--parent-pid"), or 0.
int hub_child() {
  const std::string own = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string parent;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) parent = line.substr(line.find_first_not_of(" \t", 5));
    }
    if (parent != own) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
    if (arguments.find(std::string("--parent-pid\0", 13) + own) != std::string::npos) {
      return std::stoi(pid);
    }
  }
  return 0;
}

void scenario(std::shared_ptr<App> app) {
  // The first load of "main", the reload after the one-time cache recovery,
  // then no further load for the settle time.
  std::size_t seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  while (true) {
    std::this_thread::sleep_for(200ms);
    const std::size_t loads = main_loads();
    if (loads != seen) {
      seen = loads;
      quiet_since = std::chrono::steady_clock::now();
    }
    if (seen >= 2 && std::chrono::steady_clock::now() - quiet_since >= kSettle) break;
  }
  update([&](json& r) { r["settledLoads"] = seen; });

  if (scenario_name() != "close") {
    int hub = 0;
    while ((hub = hub_child()) == 0) std::this_thread::sleep_for(200ms);
    update([&](json& r) {
      r["pid"] = static_cast<int>(::getpid());
      r["hubPid"] = hub;
      r["ready"] = true;
    });
    return;
  }

  auto main = app->get_window("main");
  auto visible = main->is_visible();
  update([&](json& r) { r["visibleBeforeClose"] = visible.value_or(false); });
  // The close handler has decided when close() returns.
  (void)main->close();
  visible = main->is_visible();
  update([&](json& r) {
    r["visibleAfterClose"] = visible.value_or(true);
    r["closedAfterClose"] = main->closed();
    r["hidden"] = true;
  });

  // A second launch shows it again.
  while (!main->is_visible().value_or(false)) std::this_thread::sleep_for(200ms);
  update([&](json& r) { r["shownAgain"] = true; });
  app->exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: qv-demo-e2e <out-dir> <demo-hub-port> <hub-rpc-port> <hub-pairing-port> "
                 "[<watchdog-seconds>]\n";
    return 2;
  }
  const std::chrono::seconds watchdog =
      argc == 6 ? std::chrono::seconds(std::stoul(argv[5])) : kWatchdog;
  const std::filesystem::path out = argv[1];
  report_path = out / "report.json";

  qv::app::StartOptions options;
  options.local_data_dir = out / "local";
  std::error_code ec;
  options.working_dir = std::filesystem::current_path(ec);
  options.ports.demo_hub = static_cast<std::uint16_t>(std::stoul(argv[2]));
  options.ports.hub_rpc = static_cast<std::uint16_t>(std::stoul(argv[3]));
  options.ports.hub_pairing = static_cast<std::uint16_t>(std::stoul(argv[4]));

  auto started =
      qv::app::start(qv::app::configured_program(), qv::framework::make_desktop_host, options);
  if (auto* code = std::get_if<int>(&started)) return *code;
  auto app = std::get<std::shared_ptr<App>>(started);

  for (const auto& row : qv::app::synchronous_commands()) {
    auto handler = row.handler;
    if (row.name == "desktop_work_window_exit_reply" && scenario_name() == "terminate-unsaved") {
      handler = [handler](qv::framework::Call& call) {
        json args = call.args();
        args["dirty"] = true;
        auto dirty =
            std::make_shared<qv::framework::Call>(call.app(), call.window(), call.command(), args);
        return handler(*dirty);
      };
    }
    app->sync_command(std::string(row.name), recorded(std::string(row.name), handler));
  }
  for (const auto& row : qv::app::asynchronous_commands()) {
    app->async_command(std::string(row.name), recorded(std::string(row.name), row.handler));
  }
  app->on_page_load([](qv::framework::Window& window, const qv::framework::PageLoadEvent& event) {
    qv::app::on_page_load_hook(window, event);
    if (event.kind != qv::framework::PageLoadKind::Finished) return;
    update([&](json& r) {
      r["loads"].push_back({{"window", window.label()}, {"url", event.url}});
    });
  });
  // The scenario waits for page loads, which a second instance never has.
  std::thread(scenario, app).detach();
  std::thread([watchdog] {
    std::this_thread::sleep_for(watchdog);
    update([](json& r) { r["watchdog"] = true; });
    std::_Exit(4);
  }).detach();
  const int code = app->run();
  std::_Exit(code);
}
