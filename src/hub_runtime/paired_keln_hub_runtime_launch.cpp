// Launch and stop: `ensure_hub_running` keeps one hub running with the launch
// configuration of the moment (files, network, token, store Wi-Fi), and
// `stop_hub_child` ends it, politely first.

#include <thread>

#include "config/app_config.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "hub_runtime/paired_keln_hub_runtime_internal.h"
#include "platform/file_io.h"

namespace qv::hub_runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStorageText =
    "작업 저장장치를 확인해주세요. 다른 위치에 빈 자료를 만들지 않습니다.";
constexpr std::string_view kStorageRestartText =
    "저장장치를 다시 연결한 뒤 프로그램을 완전히 종료하고 다시 열어주세요.";
constexpr std::string_view kStateText = "PC 연결 도우미 상태를 확인하지 못했습니다.";
constexpr std::string_view kLivenessText =
    "PC 연결 도우미의 실행 상태를 확인하지 못했습니다. 진행 중인 작업과 연결은 유지됩니다. 잠시 "
    "뒤 다시 확인해주세요.";
constexpr std::string_view kNotAnsweringText =
    "PC 연결 도우미의 응답을 아직 확인하지 못했습니다. 진행 중인 작업과 연결은 유지됩니다. 잠시 "
    "뒤 같은 작업을 다시 확인해주세요.";
constexpr std::string_view kLogText = "연결 도우미 로그를 준비하지 못했습니다: ";
constexpr std::string_view kStartText = "설치된 PC 연결 도우미를 시작하지 못했습니다: ";
constexpr std::string_view kEndingText = "프로그램이 종료되는 중입니다.";

constexpr std::string_view kHeadquartersLoopbackKey = "headquarters-loopback";
constexpr std::string_view kStoreDesktopOnlyKey = "store-desktop-only";
constexpr std::string_view kTrialStartScript = "scripts/start-clinic-recovery.mjs";

// Thirty checks with a 50 ms pause give the hub about 1.5 s to leave by itself before it is
// killed.
constexpr int kStopChecks = 30;
constexpr std::chrono::milliseconds kStopCheckPause{50};

// What a launch is for: the network key, the hosts, and the LAN network.
struct LaunchMode {
  // Either one of the two fixed keys above or the network's listener identity. It is stored with
  // the running hub, so a different key on a later call means a relaunch.
  std::string key;
  // Empty for every launch without a network.
  std::vector<HubHost> hosts;
  std::optional<HubNetwork> network;  // LAN mode only
  bool desktop_only() const { return !network.has_value(); }
};

// A call that brings no store Wi-Fi matches whatever the hub was started with, so the monitor's
// periodic calls do not relaunch a hub over its Wi-Fi. A given Wi-Fi must equal the held one.
bool same_wifi(const std::optional<StoreWifi>& held, const std::optional<StoreWifi>& given) {
  return !given || (held && *held == *given);
}

// The log file and a second handle to it, both close-on-exec.
// Opens the hub's log for a new launch. The previous launch's log is kept
// beside it as "<name>.1" (one rotation), so a relaunch after a failure keeps
// what the failed run wrote; a rotation that fails only costs that old log.
std::expected<std::pair<platform::UniqueFd, platform::UniqueFd>, std::string> open_log(
    const fs::path& path) {
  platform::FileIo& io = platform::system_file_io();
  if (io.status(path, platform::Links::refuse)) {
    fs::path previous = path;
    previous += ".1";
    (void)io.rename_replace(path, previous);
  }
  // Mode 0600 keeps the log readable and writable by its owner only.
  auto first = io.create_or_truncate(path, 0600);
  if (!first) return std::unexpected(first.error().detail);
  auto second = io.duplicate(first->get());
  if (!second) return std::unexpected(second.error().detail);
  return std::pair(std::move(*first), std::move(*second));
}

// Builds everything about the launch except the output targets, which the caller sets because it
// owns the log handles.
platform::LaunchSpec launch_spec(const PairedKelnHubRuntime& runtime, const HubRuntimeFiles& files,
                                 const LaunchMode& mode, const std::string& token,
                                 const std::optional<StoreWifi>& store_wifi) {
  const HubRuntimeSetup& setup = runtime.setup();
  platform::LaunchSpec spec;
  spec.program = files.runtime_executable;
  auto& args = spec.arguments;
  args.push_back(runtime.trial_run() ? (setup.resources_folder / kTrialStartScript).string()
                                     : files.start_script.string());
  if (mode.network) {
    // Each address gets its own flag, so two LAN hosts become "--host A --host B" in order of
    // preference.
    for (const auto& host : mode.network->lan_hosts) {
      args.insert(args.end(), {"--host", hub_host_text(host)});
    }
    if (mode.network->store_hotspot_host) {
      args.insert(args.end(), {"--hotspot-host", hub_host_text(*mode.network->store_hotspot_host)});
    }
    args.insert(args.end(),
                {"--port", std::to_string(kHubLanPort), "--realm", std::string(kHubRealm), "--cert",
                 files.certificate_file.string(), "--key", files.key_file.string()});
  } else if (!runtime.headquarters_edition() && !runtime.trial_run()) {
    // A store hub without a network still gets the realm and certificate. A headquarters or trial
    // launch gets neither these nor any host or port, only the common arguments below.
    args.insert(args.end(), {"--desktop-only", "--realm", std::string(kHubRealm), "--cert",
                             files.certificate_file.string(), "--key", files.key_file.string()});
  }
  args.insert(args.end(),
              {"--db", files.hub_database.string(), "--security-db",
               files.security_database.string(), "--pepper-file", files.pepper_file.string(),
               "--parent-pid", std::to_string(platform::current_process_id())});
  spec.working_folder = setup.resources_folder;

  auto& env = spec.environment;
  env = runtime.services().environment;
  env.push_back({kDesktopChannelVariable, std::string(config::kBuildChannel)});
  if (const auto& recovery = setup.recovery_data_set) {
    env.push_back({"QV_RECOVERY_ROOT", recovery->root.string()});
    env.push_back({"QV_RECOVERY_SET", recovery->set});
    env.push_back({"QV_RECOVERY_TRIAL", recovery->trial});
    env.push_back(
        {"QV_RECOVERY_EDITION", runtime.headquarters_edition() ? "headquarters" : "store"});
  }
  for (const char* removed : {kNodeOptionsVariable, kNodePathVariable, "QV_PAIRING_PIN"}) {
    env.push_back({removed, std::nullopt});
  }
  env.push_back({"QV_DESKTOP_BRIDGE_TOKEN", token});
  // Without a store Wi-Fi both variables carry no value at all, which is different from an empty
  // name or passphrase.
  env.push_back({"QV_STORE_WIFI_SSID",
                 store_wifi ? std::optional<std::string>(store_wifi->first) : std::nullopt});
  env.push_back({"QV_STORE_WIFI_PASSPHRASE",
                 store_wifi ? std::optional<std::string>(store_wifi->second) : std::nullopt});
  // This process keeps the writing end of the pipe; closing it is how `stop_hub_child` asks the
  // hub to end.
  spec.stdin_source = platform::InputSource::pipe;
  spec.new_session = true;
  return spec;
}

}  // namespace

// Takes the child out of the state, closes its stdin, polls for its exit and kills it if the
// checks run out. The callers in this file hold the state lock, so other users of the state can
// wait here for the whole stop.
void stop_hub_child(HubState& state) {
  if (std::shared_ptr<platform::ChildProcess> child = std::move(state.child)) {
    state.child.reset();
    child->close_stdin();
    bool exited = false;
    for (int check = 0; check < kStopChecks && !exited; ++check) {
      auto running = child_running(*child);
      // A failed query does not count as an exit: the loop goes on, and a hub that is never
      // confirmed gone ends in the kill below.
      exited = running && !*running;
      if (!exited) std::this_thread::sleep_for(kStopCheckPause);
    }
    // The wait after the kill collects the exit status, so no zombie process is left.
    if (!exited) {
      (void)child->kill();
      (void)child->wait();
    }
  }
  // Runs even when there was no child, so the hosts, key and Wi-Fi of a stopped hub are not
  // compared with the next launch.
  clear_launch_configuration(state);
}

// Does nothing when the state cannot be locked or while an update exit is in progress. The flag is
// read under the lock, after any launch that held it has finished.
void stop_hub(PairedKelnHubRuntime& runtime) {
  auto state = runtime.state.lock();
  if (!state) return;
  if (!runtime.update_exit_in_progress.load()) stop_hub_child(**state);
}

// Success means the hub answered its probes. `force` relaunches even a healthy hub, or one whose
// liveness cannot be read. A `ticket` marks a recovery launch after an update exit and is accepted
// only if it matches the one in the state.
Result<void> ensure_hub_running(PairedKelnHubRuntime& runtime, bool force,
                                const std::optional<StoreWifi>& store_wifi,
                                const std::optional<std::string>& ticket) {
  const HubRuntimeSetup& setup = runtime.setup();
  const HubRuntimeServices& services = runtime.services();
  // An early refusal that spares the storage and network work. The flag can change before the lock
  // is taken, so it is tested again there.
  if (!ticket && runtime.update_exit_in_progress.load()) {
    return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }

  // Storage, recovery files and the network are settled before the state
  // lock: they may wait on other components.
  if (services.check_active_volume) {
    // Lost storage also ends the running hub, except on a ticketed call. `stop_hub` takes the
    // state lock itself, so this must stay ahead of the lock taken below.
    if (auto volume = services.check_active_volume(); !volume) {
      if (!ticket) stop_hub(runtime);
      return hub_failure(volume.error().code, kStorageText);
    }
    // Reached when the volume check passes. Without a recovery data set the launch is still
    // refused and a restart of the program is asked for.
    if (!setup.recovery_data_set) return hub_failure(STORAGE_RESTART_REQUIRED, kStorageRestartText);
  }
  if (setup.recovery_data_set && services.check_recovery_files) {
    if (auto files = services.check_recovery_files(*setup.recovery_data_set); !files) {
      return hub_failure(ARCHIVE_RECOVERY_NOT_READY, files.error().detail);
    }
  }
  LaunchMode mode;
  if (setup.headquarters_edition) {
    mode.key = kHeadquartersLoopbackKey;
  } else if (runtime.trial_run()) {
    mode.key = kStoreDesktopOnlyKey;
  } else {
    // Three outcomes: an error refuses the launch and leaves the current hub alone, no network
    // falls back to desktop-only, and a network gives LAN mode.
    auto network = choose_hub_network(services.network);
    if (!network) return hub_failure(HUB_NETWORK_UNAVAILABLE, network.error());
    if (!*network) {
      mode.key = kStoreDesktopOnlyKey;
    } else {
      // Key and hosts are copied first because the last line of this block moves the network away.
      mode.key = (*network)->listener_identity;
      mode.hosts = (*network)->ordered_hosts;
      mode.network = std::move(**network);
    }
  }

  auto locked = runtime.state.lock();
  if (!locked) return hub_failure(HUB_STATE_UNAVAILABLE, kStateText);
  HubState& state = **locked;

  // All three conditions are needed: a ticket, an update exit holding the same ticket, and a
  // recovery already requested for it.
  const bool recovery_launch = ticket && state.update_exit &&
                               state.update_exit->ticket == *ticket &&
                               state.update_exit->recovery_requested;
  // Refuses a ticket that is stale or not yet up for recovery, and any ordinary call made while an
  // update exit runs.
  if (!recovery_launch && (ticket || runtime.update_exit_in_progress.load())) {
    return hub_status_failure(HUB_UPDATE_EXIT_IN_PROGRESS);
  }

  bool alive = false;
  // A recovery launch does not stop an old hub further down, so a child still recorded here would
  // leave two hubs on the same databases.
  if (recovery_launch && state.child) return hub_status_failure(HUB_UPDATE_EXIT_UNCONFIRMED);
  if (state.child) {
    auto running = child_running(*state.child);
    // When liveness cannot be read, an unforced call reports it and keeps the child. A forced one
    // goes on with `alive` false and relaunches.
    if (running) {
      alive = *running;
    } else if (!force) {
      state.last_failure = std::string(kLivenessText);
      return hub_failure(HUB_RESPONSE_UNCONFIRMED, kLivenessText);
    }
  }

  const bool same_configuration = state.launch_hosts == mode.hosts &&
                                  state.network_key == mode.key &&
                                  same_wifi(state.store_wifi, store_wifi);
  if (alive && !force && same_configuration) {
    if (hub_is_ready(runtime, state, mode.desktop_only())) return {};
    // Asked again because the hub may have died during the probes. Only a confirmed exit falls
    // through to the relaunch.
    auto running = child_running(*state.child);
    if (!running || *running) {
      // A live hub that does not answer may be busy with work; never kill it here.
      state.last_failure = std::string(kNotAnsweringText);
      return hub_failure(HUB_RESPONSE_UNCONFIRMED, kNotAnsweringText);
    }
  }

  // Relaunch.
  if (!recovery_launch) stop_hub_child(state);
  // The old hub is already stopped, so a failure from here up to the start leaves none running.
  // The next call then finds no child and tries the launch again.
  auto files =
      prepare_hub_runtime_files(setup.resources_folder, setup.hub_data_folder, mode.hosts,
                                setup.headquarters_edition, runtime.trial_run(), services.files);
  if (!files) return hub_failure(kHubPreparationFailed, files.error().detail);
  auto log = open_log(files->log_file);
  if (!log) return hub_failure(HUB_LOG_UNAVAILABLE, std::string(kLogText) + log.error());
  // Each launch gets a new token. It goes to the hub through its environment and is kept in the
  // state for later desktop probes.
  auto token = services.new_token();
  if (!token) return hub_failure(HUB_START_FAILED, std::string(kStartText) + token.error().detail);

  // Checked at the launch itself, under the state lock: the end may have begun
  // while this call waited for the storage, the network or the lock, and the
  // end's `stop_hub` has then run already or waits for this lock.
  if (services.end_begun && services.end_begun()) {
    return hub_failure(HUB_START_FAILED, std::string(kStartText) + std::string(kEndingText));
  }
  platform::LaunchSpec spec = launch_spec(runtime, *files, mode, *token, store_wifi);
  // The spec is given raw descriptors while `log` keeps ownership, so `log` must stay alive until
  // `start` has returned.
  spec.stdout_target = platform::OutputTarget::to_descriptor(log->first.get());
  spec.stderr_target = platform::OutputTarget::to_descriptor(log->second.get());
  auto child = services.launcher->start(spec);
  if (!child) return hub_failure(HUB_START_FAILED, std::string(kStartText) + child.error().detail);

  // Recorded before the readiness wait, so the failure path below can find the child and stop it.
  state.child = std::shared_ptr<platform::ChildProcess>(std::move(*child));
  state.launch_hosts = mode.hosts;
  state.network_key = mode.key;
  state.store_wifi = store_wifi;
  state.bridge_token = *token;
  state.last_failure.reset();

  // Runs with the state lock still held: other callers that need the state wait until the hub
  // answers, exits or reaches the deadline.
  auto failure = wait_for_hub_readiness(runtime, state.child.get(), *token, mode.desktop_only(),
                                        runtime.desktop_rpc_port());
  if (!failure) return {};
  state.last_failure = *failure;
  // After a failed recovery the child is only asked to end and stays in the state. While it is
  // recorded there, another recovery launch is answered with HUB_UPDATE_EXIT_UNCONFIRMED.
  if (recovery_launch) {
    state.child->close_stdin();
  } else {
    stop_hub_child(state);
  }
  return hub_failure(HUB_READINESS_TIMEOUT, *failure);
}

}  // namespace qv::hub_runtime
