// The program's own hub runtime (as the start-up resolves it, with its hook
// to the program's end) and the real stand-in hub, with a gate on the launch's
// way: the first hub command that reaches the gate's step waits there until
// the test opens it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/commands.h"
#include "app/lib.h"
#include "framework/app.h"
#include "hub_commands/hub_command_frame.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "support/load_scale.h"
#include "support/ports.h"
#include "support/recording_launcher.h"

namespace qv::app::held_launch {

// Holds the first thread that passes until it is opened; later passes go on.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Where the gate holds a launch: while it asks for the network (before the
// runtime's state lock), or while it makes the new hub's token (under it).
enum class Step { network, token };

// The demo channel's hub runtime on `ports` (free ones unless named; the
// stand-in hub writes its record to `record`), no network adapters, and the
// gate at `held_at`.
inline std::shared_ptr<hub_runtime::PairedKelnHubRuntime> gated_runtime(
    framework::App& app, Step held_at, Gate& gate, test::RecordingLauncher& launcher,
    const std::filesystem::path& record,
    ServicePorts ports = {.hub_rpc = test::free_port(), .hub_pairing = test::free_port()}) {
  auto resolved = resolve_hub_helper_paths(app, ports);
  if (!resolved) throw std::runtime_error(resolved.error());
  hub_runtime::HubRuntimeServices services = (*resolved)->services();
  services.launcher = &launcher;
  services.network = {
      .list_adapters =
          [&gate, held_at] {
            if (held_at == Step::network) gate.pass();
            return std::expected<std::vector<hub_runtime::AdapterEntry>, std::string>(
                std::vector<hub_runtime::AdapterEntry>{});
          },
      .store_hotspot_address = [] { return std::optional<hub_runtime::HubHost>(); },
  };
  services.new_token = [&gate, held_at] {
    if (held_at == Step::token) gate.pass();
    return hub_runtime::new_desktop_bridge_token();
  };
  services.environment.push_back({"QV_STANDIN_RECORD", record.string()});
  // A loaded machine starts the stand-in hub more slowly than the program's 6 s allow.
  services.readiness.limit = test::scaled_limit(std::chrono::seconds(6));
  return std::make_shared<hub_runtime::PairedKelnHubRuntime>((*resolved)->setup(),
                                                             std::move(services));
}

// Registers `runtime` as the program does (the runtime, the bridge's access
// to it, the plugin state) and the commands. The pairing service's port was
// registered when the runtime was made.
inline void manage_hub_runtime(framework::App& app,
                               std::shared_ptr<hub_runtime::PairedKelnHubRuntime> runtime) {
  app.manage(
      std::make_shared<hub_wire::HubRuntimeAccess>(hub_runtime::hub_runtime_access(runtime)));
  app.manage(std::move(runtime));
  app.manage(std::make_shared<hub_commands::PairedHubPluginState>());
  register_commands(app);
}

}  // namespace qv::app::held_launch
