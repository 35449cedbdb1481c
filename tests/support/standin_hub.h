// The stand-in hub service started as the program starts it (runtime
// executable, start script, data files, bridge token) on an ephemeral desktop
// RPC port, recording every request it receives.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/process.h"
#include "platform/random.h"
#include "support/json_lines.h"
#include "support/temp_folder.h"

namespace qv::test {

// One stand-in hub with its data folder. Every launch stops the previous one
// and gets a new token, a new ephemeral port and a record file of its own.
class StandinHub {
 public:
  StandinHub() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() / "db");
    fs::create_directories(dir_.path() / "secrets");
    std::ofstream(dir_.path() / "secrets" / "security-pepper.bin", std::ios::binary)
        << *platform::random_hex(16);  // 32 bytes
  }
  ~StandinHub() { stop(); }
  StandinHub(const StandinHub&) = delete;
  StandinHub& operator=(const StandinHub&) = delete;

  // `scenario`, when given, is the stand-in's scripted faults and answers
  // (QV_STANDIN_SCENARIO).
  Result<void> launch(const nlohmann::json& scenario = nullptr) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    stop();
    ++launches_;
    token_ = *platform::random_hex(32);
    const fs::path& dir = dir_.path();
    const fs::path record = record_file(launches_);
    const fs::path resources = fs::path(QV_SOURCE_DIR) / "resources" / "paired-hub";
    platform::LaunchSpec spec;
    spec.program = resources / "quorvane-paired-hub.exe";
    spec.arguments = {(resources / "scripts" / "start-paired-synthetic-hub.mjs").string(),
                      "--db",
                      (dir / "db" / "paired-keln-hub.sqlite").string(),
                      "--security-db",
                      (dir / "db" / "paired-keln-security.sqlite").string(),
                      "--pepper-file",
                      (dir / "secrets" / "security-pepper.bin").string()};
    spec.working_folder = resources;
    spec.environment = {{"QV_DESKTOP_BRIDGE_TOKEN", token_},    {"QV_DESKTOP_CHANNEL", "stable"},
                        {"QV_STANDIN_RPC_PORT", "0"},           {"QV_STANDIN_PAIRING_PORT", "0"},
                        {"QV_STANDIN_RECORD", record.string()}, {"NODE_OPTIONS", std::nullopt}};
    if (!scenario.is_null()) {
      const fs::path file = dir / ("scenario-" + std::to_string(launches_) + ".json");
      std::ofstream(file) << scenario.dump();
      spec.environment.push_back({"QV_STANDIN_SCENARIO", file.string()});
    }
    spec.stdin_source = platform::InputSource::pipe;
    auto child = platform::system_process_launcher().start(spec);
    if (!child) return std::unexpected(child.error());
    child_ = std::move(*child);
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      for (const auto& entry : read_json_lines(record)) {
        if (entry.value("kind", "") == "listening") {
          port_ = entry["rpcPort"].get<std::uint16_t>();
          return {};
        }
      }
      if (auto ended = child_->try_wait(); ended && *ended) return fail("HUB_EXITED");
    }
    return fail("HUB_NOT_LISTENING");
  }

  bool running() {
    if (!child_) return false;
    auto ended = child_->try_wait();
    return ended && !*ended;
  }

  // Ends the hub at once, as a crash would.
  void kill() {
    if (!child_) return;
    (void)child_->kill();
    (void)child_->wait();
  }

  // Asks the hub to stop (its standard input closes) and kills it when it has
  // not ended within five seconds.
  void stop() {
    using namespace std::chrono_literals;
    if (!child_) return;
    child_->close_stdin();
    if (auto ended = child_->wait_for(5s); !ended || !*ended) kill();
    child_.reset();
  }

  // The desktop RPC requests the given launch (1, 2, ...) recorded, as the
  // record file holds them.
  std::vector<nlohmann::json> requests(int launch) const {
    std::vector<nlohmann::json> out;
    for (auto& entry : read_json_lines(record_file(launch))) {
      if (entry.value("kind", "") == "request" && entry.value("service", "") == "rpc") {
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

  // The bodies of the desktop RPC requests of the latest launch, parsed.
  std::vector<nlohmann::json> request_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : requests(launches_)) {
      out.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
    }
    return out;
  }

  // The hub runtime as the bridge sees it: this stand-in, already running.
  hub_wire::HubRuntimeAccess access() const {
    hub_wire::HubRuntimeAccess access;
    access.ensure_hub_running = []() -> Result<void> { return {}; };
    access.desktop_bridge_token = [token = token_]() -> Result<std::string> { return token; };
    access.desktop_rpc_port = [port = port_] { return port; };
    return access;
  }

  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  int launches() const { return launches_; }

 private:
  std::filesystem::path record_file(int launch) const {
    return dir_.path() / ("record-" + std::to_string(launch) + ".jsonl");
  }

  TempFolder dir_{"standin-hub"};
  std::unique_ptr<platform::ChildProcess> child_;
  std::string token_;
  std::uint16_t port_ = 0;
  int launches_ = 0;
};

}  // namespace qv::test
