// The restarted program's side of the install-startup exchange. Started by
// the install helper with the one argument "--qv-install-startup-observe-v1"
// (demo channel only), the program reads one install-startup envelope from
// its standard input while it starts, keeps it as a pending observation, and
// answers the helper with one Ready line on its standard output once its web
// client has confirmed the start (`windows_install_startup_respond`) and the
// storage and the hub still match the plan's start-up binding. An observation
// nobody confirms is dropped 120 seconds after it was accepted.
//
// Every failed check of the envelope only means that no observation exists:
// nothing is reported and the program starts normally.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "framework/app.h"
#include "framework/command.h"
#include "install/embedded_client_formats.h"
#include "install/install_messages.h"
#include "install/install_records.h"
#include "install/windows_install_helper.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr const char* kInstallStartupWindowRequired = "INSTALL_STARTUP_WINDOW_REQUIRED";
inline constexpr const char* kInstallStartupUnavailable = "INSTALL_STARTUP_UNAVAILABLE";
inline constexpr const char* kInstallStartupRequestInvalid = "INSTALL_STARTUP_REQUEST_INVALID";
inline constexpr const char* kInstallStartupStorageChanged = "INSTALL_STARTUP_STORAGE_CHANGED";
inline constexpr const char* kInstallStartupObservationMismatch =
    "INSTALL_STARTUP_OBSERVATION_MISMATCH";
inline constexpr const char* kInstallStartupParentLost = "INSTALL_STARTUP_PARENT_LOST";

inline constexpr std::string_view kHubStartupSchema = "QV-WINDOWS-STARTUP-HUB-1";
inline constexpr std::string_view kUpdateHelperName = "qv-update-helper.exe";
inline constexpr std::chrono::seconds kObservationLifetime{120};
inline constexpr std::chrono::milliseconds kEnvelopeWait{10'000};

// The envelope the program accepted, the installed files it holds open while
// the observation waits, and when it was accepted.
struct PendingObservation {
  StartupEnvelope envelope;
  std::vector<HeldPath> held_files;
  std::string request_id;  // "startup_" and the nonce's first 32 digits
  std::chrono::steady_clock::time_point started;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Managed state, registered in both channels. A holder that failed while it
// held the lock leaves it poisoned: the commands then answer
// `INSTALL_STARTUP_UNAVAILABLE` and the observer does nothing.
struct Startup {
  std::mutex mutex;
  std::optional<PendingObservation> observation;  // guarded by `mutex`
  bool poisoned = false;                          // guarded by `mutex`
  // Set once by the setup hook before it takes the lock; read under the lock.
  std::atomic<bool> setup_finished{false};
  // The drives the envelope was checked against; the Ready goes to `output`.
  std::optional<platform::DriveMap> drives;
  int output = 1;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Where the observe mode reads its envelope and writes its Ready: the
// process's own standard streams unless a test hands others in.
struct StartupStreams {
  int input = 0;
  int output = 1;
};

// What the checks of an envelope line compare it with.
struct ObserveContext {
  const platform::DriveMap* drives = nullptr;  // none: the machine has no drives
  std::optional<std::string> own_image;        // the running executable's Windows path
};

// The checks of one line that need no running process: the record, its
// schema and nonce, the plan, its start-up binding, the helper's and the
// program's images and the main binary among the installed files. Error:
// the code of the first failed check (only tests read it).
Result<StartupEnvelope> check_startup_envelope(std::string_view line,
                                               const ObserveContext& context);

// The program's start-up calls it once before the managed state is
// registered; in observe mode it waits up to `wait` for the envelope.
std::shared_ptr<Startup> new_install_startup(std::string_view identifier,
                                             const std::vector<std::string>& args,
                                             StartupStreams streams = {},
                                             std::chrono::milliseconds wait = kEnvelopeWait);

// Called by the setup hook in both channels once the windows and services are
// set up: marks the setup finished and, when an observation is pending,
// starts the observer thread that drops it after `kObservationLifetime`.
void spawn_install_startup_observer(const std::shared_ptr<Startup>& startup);

// The web client's answer to an active probe.
struct StartupResponse {
  std::string request_id;
  std::optional<std::uint64_t> clinic_database_version;
};

// Reads the `payload` of `windows_install_startup_respond`. Error: a text
// saying what is wrong with the payload (the framework wraps it).
std::expected<StartupResponse, std::string> read_startup_response(const common::Json& payload);

// True when the hub's start-up record and the reported clinic database
// version match the binding and the embedded formats.
bool check_hub_startup_record(const Bindings& binding, const EmbeddedClientFormats& formats,
                              std::optional<std::uint64_t> clinic_database_version,
                              const common::Json& record);

// The commands (window "main" of the demo channel only).
framework::CommandResult windows_install_startup_probe(framework::Call& call);
framework::CommandResult windows_install_startup_respond(framework::Call& call);

}  // namespace qv::install
