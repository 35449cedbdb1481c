// qv-start-probe: the demo program's own start-up on the desktop host, watched
// from the page for the start benchmarks (tests/bench/start_bench.cpp).
//
//   qv-start-probe <data-dir> <demo-hub-port> <hub-rpc-port> <hub-pairing-port>
//                  <loads> [<round-trips>]
//
// The local data folder is <data-dir>/local. The page of "main" reports its
// "quorvane:app-ready" event; the first report from the <loads>-th page load
// of "main" or later (2 on a first start: the one-time cache recovery reloads
// the page once) prints "ready <loads>". The page also reports its first usable
// screen drawn (the sign-in screen with the staff to choose from, or the
// signed-in page): "usable <loads>", from the same load. With <round-trips>,
// the page invokes `app_build_info` that many times one after another after the
// ready event and "roundtrip <microseconds per call>" follows (the page's own
// clock), and the program exits; without, it exits once "ready" and "usable"
// are printed. Every line goes to standard output.
//
// The watching script is appended to the start-up recovery script as the
// program serves it; everything else is served, registered and started as the
// program does. With QV_START_PROBE_TRACE=1 a timeline goes to standard error:
// page loads, every command's start and end (milliseconds since the process
// started), and at the ready event the page's navigation and resource timings.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands.h"
#include "app/lib.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/desktop_host.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::framework::App;

constexpr std::string_view kReportCommand = "bench_start_report";
constexpr std::string_view kWatchedScript = "/startup-recovery.js";
constexpr auto kWatchdog = 120s;

// The program's files with the watching script after the start-up recovery script.
class WatchedAssets final : public qv::framework::AssetProvider {
 public:
  WatchedAssets(std::shared_ptr<const qv::framework::AssetProvider> inner, long round_trips)
      : inner_(std::move(inner)), round_trips_(round_trips) {}

  std::optional<qv::framework::Asset> resolve(std::string_view request_path) const override {
    auto asset = inner_->resolve(request_path);
    if (asset && request_path.substr(0, request_path.find_first_of("?#")) == kWatchedScript) {
      asset->bytes +=
          "\n;(function () {\n"
          // The first usable screen: the sign-in screen with the staff to choose from (the demo
          // guide's list or the PIN panel's), or the signed-in page. Reported once a frame with
          // it has been drawn (the frame after the one it first appeared in has begun).
          "  var usable = function () {\n"
          "    if (document.querySelector('.qv-demo-staff tbody tr, .qv-staff-list "
          "input[type=radio]')) return true;\n"
          "    var shell = document.querySelector('.qv-shell');\n"
          "    return !!shell && shell.getAttribute('aria-hidden') !== 'true' && "
          "!!shell.querySelector('nav');\n"
          "  };\n"
          // What the trace shows of the way there: the frame the first screen (any sign-in
          // panel or the signed-in shell) and the usable one appeared in, and the fonts loaded.
          "  var seen = {};\n"
          "  var fonts = function () {\n"
          "    var loaded = 0;\n"
          "    document.fonts.forEach(function (f) { if (f.status === 'loaded') loaded++; });\n"
          "    return document.fonts.status + ' ' + loaded;\n"
          "  };\n"
          "  var note = function (name) {\n"
          "    if (!seen[name]) seen[name] = [Math.round(performance.now()), fonts()];\n"
          "  };\n"
          "  var watch = function () {\n"
          "    if (document.querySelector('.qv-signin-panel, .qv-shell')) note('screen');\n"
          "    if (!usable()) return requestAnimationFrame(watch);\n"
          "    note('appeared');\n"
          "    requestAnimationFrame(function () {\n"
          "      requestAnimationFrame(function () {\n"
          "        var marks = performance.getEntriesByType('mark').map(function (m) {\n"
          "          return [m.name, Math.round(m.startTime)];\n"
          "        });\n"
          "        window.__QV_HOST__.invoke('" +
          std::string(kReportCommand) +
          "', { event: 'usable', now: performance.now(), seen: seen, fonts: fonts(), marks: marks "
          "});\n"
          "      });\n"
          "    });\n"
          "  };\n"
          "  requestAnimationFrame(watch);\n"
          "  addEventListener('quorvane:app-ready', async function () {\n"
          "    var host = window.__QV_HOST__;\n"
          "    var nav = performance.getEntriesByType('navigation')[0] || {};\n"
          "    var resources = performance.getEntriesByType('resource').map(function (r) {\n"
          "      return [r.name.replace(location.origin, ''), Math.round(r.startTime), "
          "Math.round(r.responseEnd)];\n"
          "    });\n"
          "    var marks = performance.getEntriesByType('mark').map(function (m) {\n"
          "      return [m.name, Math.round(m.startTime)];\n"
          "    });\n"
          "    await host.invoke('" +
          std::string(kReportCommand) +
          "', { event: 'ready', now: performance.now(), domContentLoaded: "
          "nav.domContentLoadedEventEnd,\n"
          "      load: nav.loadEventEnd, responseEnd: nav.responseEnd, resources: resources, "
          "marks: marks });\n"
          "    var count = " +
          std::to_string(round_trips_) +
          ";\n"
          "    if (count <= 0) return;\n"
          "    for (var i = 0; i < 50; i++) await host.invoke('app_build_info', {});\n"
          "    var start = performance.now();\n"
          "    for (var j = 0; j < count; j++) await host.invoke('app_build_info', {});\n"
          "    var micros = (performance.now() - start) * 1000 / count;\n"
          "    await host.invoke('" +
          std::string(kReportCommand) +
          "', { event: 'roundtrip', micros: micros });\n"
          "  });\n"
          "})();\n";
    }
    return asset;
  }

 private:
  std::shared_ptr<const qv::framework::AssetProvider> inner_;
  long round_trips_;
};

std::atomic<int> main_loads_started{0};
const auto process_start = std::chrono::steady_clock::now();
const bool tracing = [] {
  const char* v = std::getenv("QV_START_PROBE_TRACE");
  return v && std::string_view(v) == "1";
}();

double since_start() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start)
      .count();
}

void trace(const std::string& what) {
  if (tracing) std::fprintf(stderr, "%9.1f ms  %s\n", since_start(), what.c_str());
}

qv::framework::CommandHandler traced(std::string name, qv::framework::CommandHandler handler) {
  return [name, handler](qv::framework::Call& call) {
    trace("command " + name + " (" + call.window() + ")");
    auto result = handler(call);
    trace("command " + name + " handler returned");
    return result;
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: qv-start-probe <data-dir> <demo-hub-port> <hub-rpc-port> "
                 "<hub-pairing-port> <loads> [<round-trips>]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int loads = std::stoi(argv[5]);
  const long round_trips = argc == 7 ? std::stol(argv[6]) : 0;

  qv::app::StartOptions options;
  options.local_data_dir = dir / "local";
  std::error_code ec;
  options.working_dir = std::filesystem::current_path(ec);
  options.ports.demo_hub = static_cast<std::uint16_t>(std::stoul(argv[2]));
  options.ports.hub_rpc = static_cast<std::uint16_t>(std::stoul(argv[3]));
  options.ports.hub_pairing = static_cast<std::uint16_t>(std::stoul(argv[4]));
  options.adjust_config = [round_trips](qv::framework::AppConfig& config) {
    config.assets = std::make_shared<WatchedAssets>(config.assets, round_trips);
    config.permissions[std::string(kReportCommand)] = {"main"};
  };

  auto started =
      qv::app::start(qv::app::configured_program(), qv::framework::make_desktop_host, options);
  if (auto* code = std::get_if<int>(&started)) return *code;
  auto app = std::get<std::shared_ptr<App>>(started);

  if (tracing) {
    for (const auto& row : qv::app::synchronous_commands()) {
      app->sync_command(std::string(row.name), traced(std::string(row.name), row.handler));
    }
    for (const auto& row : qv::app::asynchronous_commands()) {
      app->async_command(std::string(row.name), traced(std::string(row.name), row.handler));
    }
  }
  trace("started");
  std::atomic<bool> reported_ready{false};
  std::atomic<bool> reported_usable{false};
  // Without round trips the program exits once both the ready event and the
  // usable screen of the counted load are reported.
  auto exit_when_both = [&, round_trips](App& a) {
    if (round_trips <= 0 && reported_ready.load() && reported_usable.load()) a.exit(0);
  };
  app->sync_command(
      std::string(kReportCommand),
      [&, loads, round_trips](qv::framework::Call& call) -> qv::framework::CommandResult {
        const std::string event = call.args().value("event", "");
        if (event == "ready") trace("page ready: " + call.args().dump());
        if (event == "usable") trace("page usable: " + call.args().dump());
        if (event == "ready" && main_loads_started.load() >= loads &&
            !reported_ready.exchange(true)) {
          std::printf("ready %d\n", main_loads_started.load());
          std::fflush(stdout);
          exit_when_both(call.app());
        } else if (event == "usable" && main_loads_started.load() >= loads &&
                   !reported_usable.exchange(true)) {
          std::printf("usable %d\n", main_loads_started.load());
          std::fflush(stdout);
          exit_when_both(call.app());
        } else if (event == "roundtrip" && reported_ready.load()) {
          std::printf("roundtrip %.3f\n", call.args().value("micros", 0.0));
          std::fflush(stdout);
          call.app().exit(0);
        }
        return json(nullptr);
      });
  app->on_page_load([](qv::framework::Window& window, const qv::framework::PageLoadEvent& event) {
    trace(std::string(event.kind == qv::framework::PageLoadKind::Started ? "load started "
                                                                         : "load finished ") +
          window.label() + " " + event.url);
    qv::app::on_page_load_hook(window, event);
    if (event.kind == qv::framework::PageLoadKind::Started && window.label() == "main") {
      ++main_loads_started;
    }
  });
  std::thread([] {
    std::this_thread::sleep_for(kWatchdog);
    std::fprintf(stderr, "qv-start-probe: no ready report within %lld s\n",
                 static_cast<long long>(kWatchdog.count()));
    std::_Exit(4);
  }).detach();
  const int code = app->run();
  std::fflush(stdout);
  std::_Exit(code);
}
