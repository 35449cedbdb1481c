// The stand-in hub service started as the program starts it (runtime
// executable, start script, data files, bridge token) on an ephemeral desktop
// RPC port, recording every request; and an application whose hub runtime is
// that stand-in, with the program's command table.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands.h"
#include "app/lib.h"
#include "common/random.h"
#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/process.h"

namespace qv::hub_commands::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::vector<nlohmann::json> read_json_lines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

class StandinHub {
 public:
  StandinHub() {
    std::string pattern = (fs::temp_directory_path() / "qv-hub-commands-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "db");
    fs::create_directories(dir_ / "secrets");
    std::ofstream(dir_ / "secrets" / "security-pepper.bin", std::ios::binary)
        << *common::random_hex(16);  // 32 bytes
  }
  ~StandinHub() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StandinHub(const StandinHub&) = delete;
  StandinHub& operator=(const StandinHub&) = delete;

  // `scenario`, when given, is the stand-in's scripted faults and answers
  // (QV_STANDIN_SCENARIO).
  Result<void> launch(const nlohmann::json& scenario = nullptr) {
    token_ = *common::random_hex(32);
    record_ = dir_ / "record.jsonl";
    const fs::path resources = fs::path(QV_SOURCE_DIR) / "resources" / "paired-hub";
    platform::LaunchSpec spec;
    spec.program = resources / "quorvane-paired-hub.exe";
    spec.arguments = {(resources / "scripts" / "start-paired-synthetic-hub.mjs").string(),
                      "--db",
                      (dir_ / "db" / "paired-keln-hub.sqlite").string(),
                      "--security-db",
                      (dir_ / "db" / "paired-keln-security.sqlite").string(),
                      "--pepper-file",
                      (dir_ / "secrets" / "security-pepper.bin").string()};
    spec.working_folder = resources;
    spec.environment = {{"QV_DESKTOP_BRIDGE_TOKEN", token_},
                        {"QV_DESKTOP_CHANNEL", "stable"},
                        {"QV_STANDIN_RPC_PORT", "0"},
                        {"QV_STANDIN_PAIRING_PORT", "0"},
                        {"QV_STANDIN_RECORD", record_.string()},
                        {"NODE_OPTIONS", std::nullopt}};
    if (!scenario.is_null()) {
      std::ofstream(dir_ / "scenario.json") << scenario.dump();
      spec.environment.push_back({"QV_STANDIN_SCENARIO", (dir_ / "scenario.json").string()});
    }
    spec.stdin_source = platform::InputSource::pipe;
    auto child = platform::system_process_launcher().start(spec);
    if (!child) return std::unexpected(child.error());
    child_ = std::move(*child);
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      for (const auto& entry : read_json_lines(record_)) {
        if (entry.value("kind", "") == "listening") {
          port_ = entry["rpcPort"].get<std::uint16_t>();
          return {};
        }
      }
      if (auto ended = child_->try_wait(); ended && *ended) return fail("HUB_EXITED");
    }
    return fail("HUB_NOT_LISTENING");
  }

  void stop() {
    if (!child_) return;
    child_->close_stdin();
    if (auto ended = child_->wait_for(5s); !ended || !*ended) {
      (void)child_->kill();
      (void)child_->wait();
    }
    child_.reset();
  }

  // The desktop RPC request bodies recorded so far, parsed.
  std::vector<nlohmann::json> request_bodies() const {
    std::vector<nlohmann::json> out;
    for (auto& entry : read_json_lines(record_)) {
      if (entry.value("kind", "") == "request" && entry.value("service", "") == "rpc") {
        out.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
      }
    }
    return out;
  }

  // The hub runtime as the bridge sees it: this stand-in, already running.
  hub_bridge::HubRuntimeAccess access() const {
    hub_bridge::HubRuntimeAccess access;
    access.ensure_hub_running = []() -> Result<void> { return {}; };
    access.desktop_bridge_token = [token = token_]() -> Result<std::string> { return token; };
    access.desktop_rpc_port = [port = port_] { return port; };
    return access;
  }

 private:
  fs::path dir_;
  fs::path record_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::string token_;
  std::uint16_t port_ = 0;
};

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
    app_->manage(std::make_shared<hub_bridge::HubRuntimeAccess>(hub.access()));
    app_->manage(std::make_shared<app::PairedHubPluginState>());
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
