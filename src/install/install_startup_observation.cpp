/*
 * Runs in the relaunched program: it takes one envelope line, checks it against this process, its
 * parent and the installed files, and later reports a confirmed start-up as one Ready line.
 * new_install_startup creates the observation, the probe gives its request id to the web client,
 * and respond checks that id, the storage and the hub before it writes the Ready. They share one
 * Startup, whose mutex guards the observation and the poisoned flag.
 * spawn_install_startup_observer has to run before respond can report, because it sets
 * setup_finished.
 */
#include "install/install_startup_observation.h"

#include <thread>

#include "common/hex.h"
#include "common/text.h"
#include "config/app_config.h"
#include "hub_wire/desktop_paired_hub_rpc_client.h"
#include "install/install_codes.h"
#include "install/install_ipc.h"
#include "install/install_startup_exchange.h"
#include "install/windows_install_startup.h"
#include "install/windows_path_text.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "storage/clinic_storage.h"

namespace qv::install {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

constexpr std::string_view kRequestIdPrefix = "startup_";
// Half of the nonce's 64 digits go into the id, which with the 8-character prefix is 40 characters
// long. The web client is not shown the full nonce.
constexpr std::size_t kRequestIdNonceDigits = 32;

// The hub request runs under the Startup lock, which a probe on the main
// thread waits for: it is bounded to about two seconds (a 400 ms unit for the
// action's 5-second read), and a hub that does not answer in time only makes
// respond answer "pending", after which the web client asks again.
const hub_wire::DesktopRpcOptions kHubStartupRequest{std::chrono::milliseconds(900),
                                                     std::chrono::milliseconds(2'000),
                                                     std::chrono::milliseconds(400)};

// Only tests read which check refused an envelope.
std::unexpected<Error> refused(std::string_view check) { return fail(std::string(check), ""); }

json error_answer(const char* code) { return install_startup_error_payload(code); }

bool demo_main_window(const Call& call) {
  return call.app().config().identifier == config::kDemoApplicationIdentifier &&
         call.window() == "main";
}

// An age equal to the lifetime already counts as expired. The same clock also stamps `started`, so
// the two times can be subtracted.
bool expired(const Startup& startup, const PendingObservation& observation) {
  return startup.clock() - observation.started >= kObservationLifetime;
}

// Adds a backslash only where one is needed: `C:\work` and `a.exe` give `C:\work\a.exe`, and `C:\`
// gives `C:\a.exe`. An empty folder leaves the bare name, since a leading backslash would point to
// the root.
std::string join_windows(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

// The storage still is the one the binding names, and settled.
bool storage_matches(framework::App& app, const Startup& startup, const Bindings& binding) {
  // Any lookup or conversion that fails counts as a mismatch. The active folders are turned into
  // Windows paths first, because the binding holds that form.
  auto storage = app.state<storage::ActiveStorage>();
  if (!storage || !startup.drives) return false;
  if (!install_storage_ready(*storage)) return false;
  const auto profile = startup.drives->windows_path(storage::webview_data_dir(*storage));
  if (!profile || !same_windows_path(*profile, binding.profile)) return false;
  auto data_root = storage::active_data_dir(*storage);
  if (!data_root) return false;
  const auto data_root_text = startup.drives->windows_path(*data_root);
  return data_root_text && same_windows_path(*data_root_text, binding.data_root);
}

// Steps of respond after the lock is taken; the observation is present and
// not expired, the request id matches and the setup is finished.
json report_startup(framework::App& app, Startup& startup, const StartupResponse& response) {
  const PendingObservation& observation = *startup.observation;
  // The bindings can be dereferenced because check_startup_envelope refuses a plan without them.
  const Bindings& binding = *observation.envelope.plan.startup;
  if (!storage_matches(app, startup, binding)) return error_answer(kInstallStartupStorageChanged);

  auto hub = app.state<hub_wire::HubRuntimeAccess>();
  // A pending answer leaves the observation in place, so a later request with the same id can
  // still succeed until it expires.
  if (!hub) return json{{"state", "pending"}};
  auto record = hub_wire::observe_update_startup(*hub, kHubStartupRequest);
  if (!record) return json{{"state", "pending"}};

  auto formats = app.state<EmbeddedClientFormats>();
  const EmbeddedClientFormats none;
  if (!check_hub_startup_record(binding, formats ? *formats : none,
                                response.clinic_database_version, *record)) {
    return error_answer(kInstallStartupObservationMismatch);
  }
  // The hub request may have taken about two seconds, and the Startup lock does not stop the
  // storage from changing meanwhile. The storage is therefore compared again, and the parent
  // verified, right before the Ready is written.
  if (!storage_matches(app, startup, binding)) return error_answer(kInstallStartupStorageChanged);
  if (!verify_parent(*startup.drives, observation.envelope.parent)) {
    return error_answer(kInstallStartupParentLost);
  }
  auto created = process_creation_time(platform::current_process_id());
  if (!created) return error_answer(kInstallStartupUnavailable);
  const InstallPlan& plan = observation.envelope.plan;
  const Ready ready{std::string(kInstallStartupSchema),
                    observation.envelope.nonce,
                    plan.preparation_id,
                    plan.job_id,
                    plan.operation_id,
                    plan.evidence_hash,
                    static_cast<std::uint32_t>(platform::current_process_id()),
                    *created};
  if (!write_json_line(platform::system_file_io(), startup.output, serialize_ready(ready), false)) {
    return error_answer(kInstallStartupPipeLost);
  }
  // From here on a further respond answers "inactive". A failed write returns earlier and keeps
  // the observation.
  startup.observation.reset();
  return json{{"state", "reported"}};
}

json respond_install_startup(framework::App& app, Startup& startup,
                             const StartupResponse& response) {
  // Held until the answer is complete, so the expiry thread cannot clear the observation while
  // report_startup holds references into it.
  std::lock_guard lock(startup.mutex);
  if (startup.poisoned) return error_answer(kInstallStartupUnavailable);
  try {
    if (!startup.observation) return json{{"state", "inactive"}};
    if (expired(startup, *startup.observation)) {
      startup.observation.reset();
      return json{{"state", "inactive"}};
    }
    if (response.request_id != startup.observation->request_id) {
      return error_answer(kInstallStartupRequestInvalid);
    }
    if (!startup.setup_finished.load()) return json{{"state", "pending"}};
    return report_startup(app, startup, response);
  } catch (...) {
    // An exception may leave the shared state half changed. The flag is set while the lock is
    // still held, and from then on probe and respond answer with the unavailable error.
    startup.poisoned = true;
    throw;
  }
}

}  // namespace

// Checks the record's shape first, then its values, then its fit with this process. The first
// failing check ends it.
Result<StartupEnvelope> check_startup_envelope(std::string_view line,
                                               const ObserveContext& context) {
  auto envelope = read_startup_envelope(line);
  if (!envelope) return refused("record");
  if (envelope->schema != kInstallStartupSchema || !common::is_lower_hex(envelope->nonce, 64)) {
    return refused("schema");
  }
  if (!validate_install_plan(envelope->plan)) return refused("plan");
  if (!envelope->plan.startup || !check_install_binding(*envelope->plan.startup)) {
    return refused("binding");
  }
  // The parent must claim to be the helper directly inside the plan's own work folder. Only the
  // texts are compared here; new_install_startup calls verify_parent afterwards.
  if (!same_windows_path(envelope->parent.image,
                         join_windows(envelope->plan.work_directory, kUpdateHelperName))) {
    return refused("helper image");
  }
  if (!context.own_image || !same_windows_path(*context.own_image, envelope->image)) {
    return refused("own image");
  }
  // The name is compared byte for byte, so one that differs only in case is refused.
  const auto name = windows_final_name(envelope->image);
  if (!name || !common::is_valid_utf8(*name) || *name != kMainBinaryName) {
    return refused("image name");
  }
  // Tested here because new_install_startup dereferences the parent path of this same image
  // without a check.
  if (!windows_parent_path(envelope->image)) return refused("image folder");
  bool main_binary = false;
  for (const auto& file : envelope->plan.installed_files) {
    // The whole relative path is compared, so an entry of that name in a subfolder does not count.
    // Without this entry the running program would not be among the files verified later.
    if (file.path == kMainBinaryName) main_binary = true;
  }
  if (!main_binary) return refused("main binary");
  return envelope;
}

std::shared_ptr<Startup> new_install_startup(std::string_view identifier,
                                             const std::vector<std::string>& args,
                                             StartupStreams streams,
                                             std::chrono::milliseconds wait) {
  auto startup = std::make_shared<Startup>();
  startup->output = streams.output;
  // Each early return hands back a Startup without an observation, so the program still starts and
  // the probe answers inactive. In this first case the input is not read at all.
  if (identifier != config::kDemoApplicationIdentifier || args.size() != 1 ||
      args[0] != kInstallStartupObserveFlag) {
    return startup;
  }
  std::optional<platform::DriveMap> drives;
  if (auto machine = platform::current_simulated_machine()) {
    drives = platform::DriveMap::of_machine(*machine);
  }
  std::optional<LineReceiver> input;
  if (streams.input == 0) {
    input.emplace(spawn_stdin_line_reader(kStartupInputLimit));
  } else {
    input.emplace(spawn_stdout_line_reader(platform::UniqueFd(streams.input), kStartupInputLimit));
  }
  const auto first = input->receive(wait);
  if (first.outcome != LineReceiver::Outcome::line || !drives) return startup;

  ObserveContext context{&*drives, std::nullopt};
  if (auto own = process_image_path(*drives, platform::current_process_id())) {
    context.own_image = *own;
  }
  auto envelope = check_startup_envelope(first.line, context);
  if (!envelope) return startup;
  // The parent and the files are examined only now because both are described by the envelope,
  // which had to pass its own checks first.
  auto parent = verify_parent(*drives, envelope->parent);
  if (!parent) return startup;
  const auto folder = windows_parent_path(envelope->image);
  auto held = verify_installed_files(*drives, *folder, envelope->plan.installed_files);
  if (!held) return startup;

  PendingObservation observation;
  // Built before the envelope is moved into the observation below, since the nonce could not be
  // relied on after the move.
  observation.request_id =
      std::string(kRequestIdPrefix) + envelope->nonce.substr(0, kRequestIdNonceDigits);
  observation.envelope = std::move(*envelope);
  observation.held_files = std::move(*held);
  // The lifetime starts here, so waiting for the line and verifying the files do not use it up.
  observation.started = startup->clock();
  startup->observation = std::move(observation);
  startup->drives = std::move(drives);
  return startup;
}

void spawn_install_startup_observer(const std::shared_ptr<Startup>& startup) {
  // Set even when nothing is pending, and without the mutex, which is why it is read and written
  // atomically. Until then respond answers "pending".
  startup->setup_finished.store(true);
  bool pending = false;
  {
    std::lock_guard lock(startup->mutex);
    pending = !startup->poisoned && startup->observation.has_value();
  }
  if (!pending) return;
  // A thread that cannot be started ends the process (std::terminate).
  std::thread([startup] {
    // The captured shared_ptr keeps the Startup alive for the detached thread. Probe and respond
    // drop an expired observation themselves; this reset releases it and its held files even if
    // neither is called again.
    std::this_thread::sleep_for(kObservationLifetime);
    std::lock_guard lock(startup->mutex);
    if (!startup->poisoned) startup->observation.reset();
  }).detach();
}

std::expected<StartupResponse, std::string> read_startup_response(const common::Json& payload) {
  if (!payload.is_object()) return std::unexpected("invalid type: expected struct Response");
  StartupResponse response;
  // Tells a missing id from an empty one: the empty text is accepted here and fails later, when
  // respond compares the ids.
  bool has_request_id = false;
  for (const auto& [key, value] : payload.items()) {
    if (key == "requestId") {
      if (!value.is_string()) {
        return std::unexpected("invalid type for field `requestId`, expected a string");
      }
      response.request_id = value.get<std::string>();
      has_request_id = true;
    } else if (key == "clinicDatabaseVersion") {
      // Null means the same as an absent field: the version stays empty, which
      // check_hub_startup_record treats as a mismatch.
      if (value.is_null()) continue;
      const auto number = common::unsigned_integer_form(value);
      if (!number) {
        return std::unexpected(
            "invalid value for field `clinicDatabaseVersion`, expected u64 or null");
      }
      response.clinic_database_version = *number;
    } else {
      return std::unexpected("unknown field `" + key +
                             "`, expected `requestId` or `clinicDatabaseVersion`");
    }
  }
  if (!has_request_id) return std::unexpected("missing field `requestId`");
  return response;
}

bool check_hub_startup_record(const Bindings& binding, const EmbeddedClientFormats& formats,
                              std::optional<std::uint64_t> clinic_database_version,
                              const common::Json& record) {
  if (!formats.formats || *formats.formats != binding.client_formats) return false;
  if (!clinic_database_version ||
      *clinic_database_version != binding.client_formats.clinic_database) {
    return false;
  }
  // Four members are looked up by name below, so a size of exactly 4 leaves no room for an unknown
  // one.
  if (!record.is_object() || record.size() != 4) return false;
  const std::string* schema = common::string_member(record, "schema");
  if (!schema || *schema != kHubStartupSchema) return false;
  const std::string* realm = common::string_member(record, "realmId");
  const std::string* device = common::string_member(record, "deviceId");
  if (!realm || *realm != binding.realm_id || !device || *device != binding.device_id) return false;
  const common::Json* runtime = common::find_member(record, "runtimeFormats");
  // Equality shows only that the hub and the binding agree; check_runtime_formats then tests the
  // value itself, so two equal but malformed values do not pass.
  return runtime && common::strict_equal(*runtime, binding.runtime_formats) &&
         check_runtime_formats(*runtime);
}

CommandResult windows_install_startup_probe(Call& call) {
  if (!demo_main_window(call)) return std::unexpected(error_answer(kInstallStartupWindowRequired));
  auto startup = call.state<Startup>();
  if (!startup) return std::unexpected(startup.error());
  std::lock_guard lock((*startup)->mutex);
  if ((*startup)->poisoned) return std::unexpected(error_answer(kInstallStartupUnavailable));
  auto& observation = (*startup)->observation;
  // Dropped here so that the web client is not given an id that respond would answer as inactive.
  if (observation && expired(**startup, *observation)) observation.reset();
  if (!observation) return json{{"active", false}};
  return json{{"active", true}, {"requestId", observation->request_id}};
}

CommandResult windows_install_startup_respond(Call& call) {
  if (!demo_main_window(call)) return std::unexpected(error_answer(kInstallStartupWindowRequired));
  auto payload = call.value("payload");
  if (!payload) return std::unexpected(payload.error());
  auto response = read_startup_response(*payload);
  if (!response) {
    return std::unexpected(
        json(framework::invalid_args_text("payload", call.command(), response.error())));
  }
  auto startup = call.state<Startup>();
  if (!startup) return std::unexpected(startup.error());
  framework::App& app = call.app();
  // The closure owns its share of the Startup and its own copy of the request, but only refers to
  // the app, which must therefore outlive the call.
  auto answer = call.blocking([&app, held = *startup, request = std::move(*response)] {
    return respond_install_startup(app, *held, request);
  });
  if (!answer) return std::unexpected(error_answer(kInstallStartupUnavailable));
  // Errors and states come back as the same JSON type and are told apart by the `code` member
  // alone, so a state answer must not carry one.
  if (answer->contains("code")) return std::unexpected(std::move(*answer));
  return std::move(*answer);
}

}  // namespace qv::install
