// The simulated machine: the snapshot's questions, loading and locating the
// file, its locked update and the event log (simulated_machine.h).
#include "platform/simulated_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "platform/durable_write.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Dereferences without a check, so the value must already have passed validation as an unsigned
// integer.
std::uint64_t u64(const Json& value) { return *common::unsigned_integer_form(value); }

// The fallback covers only a missing member; one that is present must be a boolean.
bool flag(const Json& object, const char* name, bool fallback) {
  auto it = object.find(name);
  return it == object.end() ? fallback : it->get<bool>();
}

// Path comparison by components, after resolving what exists of each path.
fs::path comparable(const fs::path& path) {
  // When the path cannot be resolved, it is still normalised by its text alone, so a comparison
  // remains possible.
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return (ec ? path : resolved).lexically_normal();
}

// Compares whole components, not characters: "/mnt/c" holds "/mnt/c/docs" but not "/mnt/cd". Both
// paths should come from comparable(), or links and ".." would spoil the match.
bool folder_holds(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

// The root counts as one component and the empty part after a trailing separator as none, so
// "/mnt/c" and "/mnt/c/" both give 3.
std::size_t depth(const fs::path& path) {
  std::size_t n = 0;
  for (const auto& part : path) n += part.empty() ? 0 : 1;
  return n;
}

}  // namespace

// Checks nothing itself. The accessors read required members without testing for them, and
// resolve() needs the folder of `file`, so the document should be validated and the path absolute,
// as load_simulated_machine arranges.
SimulatedMachine::SimulatedMachine(Json document, fs::path file)
    : document_(std::move(document)), file_(std::move(file)) {}

// With the machine at "/data/machine.json", "logs/events" becomes "/data/logs/events". Dots are
// folded by text only, without looking at the disk.
fs::path SimulatedMachine::resolve(std::string_view text) const {
  fs::path path{std::string(text)};
  if (path.is_relative()) path = file_.parent_path() / path;
  return path.lexically_normal();
}

fs::path SimulatedMachine::windows_folder() const {
  return resolve(document_["windowsFolder"].get<std::string>());
}

fs::path SimulatedMachine::system_folder() const { return windows_folder() / "System32"; }

// A missing member and a null one both mean no log; append_machine_event then does nothing and
// read_machine_events returns an empty list.
std::optional<fs::path> SimulatedMachine::event_log() const {
  auto it = document_.find("eventLog");
  if (it == document_.end() || it->is_null()) return std::nullopt;
  return resolve(it->get<std::string>());
}

std::vector<SimulatedVolume> SimulatedMachine::volumes() const {
  std::vector<SimulatedVolume> result;
  auto it = document_.find("volumes");
  if (it == document_.end()) return result;
  for (const Json& v : *it) {
    SimulatedVolume volume;
    // A letter that is missing or not a string leaves the field absent, which marks a volume
    // mounted only in a folder.
    if (auto letter = v.find("driveLetter"); letter != v.end() && letter->is_string()) {
      volume.drive_letter = letter->get<std::string>()[0];
    }
    volume.mount_folder = resolve(v["mountFolder"].get<std::string>());
    volume.volume_id = v["volumeId"].get<std::string>();
    volume.persistent_id = v["persistentId"].get<std::string>();
    volume.file_system = v["fileSystem"].get<std::string>();
    volume.drive_type = static_cast<std::uint32_t>(u64(v["driveType"]));
    // Missing and null are treated alike: the volume is not encryptable, which differs from one
    // whose protection is 0.
    if (auto b = v.find("bitLocker"); b != v.end() && !b->is_null()) {
      volume.bitlocker = SimulatedBitLocker{
          .conversion = static_cast<std::uint32_t>(u64((*b)["conversion"])),
          .protection = static_cast<std::uint32_t>(u64((*b)["protection"])),
          .locked = (*b)["locked"].get<bool>(),
          .readable_without_elevation = flag(*b, "readableWithoutElevation", false),
      };
    }
    result.push_back(std::move(volume));
  }
  return result;
}

// Resolves the target and the mount folders on disk before comparing them, so a path through a
// link is matched by where it leads. A relative path has no volume.
std::optional<SimulatedVolume> SimulatedMachine::volume_for_path(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  const fs::path target = comparable(path);
  std::optional<SimulatedVolume> best;
  std::size_t best_depth = 0;
  for (auto& volume : volumes()) {
    const fs::path folder = comparable(volume.mount_folder);
    if (!folder_holds(folder, target)) continue;
    // The deepest folder wins: for "/m/c/data/x", the mount "/m/c/data" (depth 4) beats "/m/c"
    // (depth 3). On equal depth the volume listed first stays.
    if (!best || depth(folder) > best_depth) {
      best_depth = depth(folder);
      best = std::move(volume);
    }
  }
  return best;
}

std::optional<std::uint32_t> SimulatedMachine::adapter_query_error() const {
  auto it = document_.find("adapterQueryError");
  if (it == document_.end() || it->is_null()) return std::nullopt;
  return static_cast<std::uint32_t>(u64(*it));
}

// The order of the document is kept, since the position of a code says which query it belongs to.
std::vector<std::uint32_t> SimulatedMachine::adapter_list_errors() const {
  std::vector<std::uint32_t> codes;
  auto it = document_.find("adapterListErrors");
  if (it == document_.end()) return codes;
  for (const auto& code : *it) codes.push_back(static_cast<std::uint32_t>(u64(code)));
  return codes;
}

std::vector<SimulatedAdapter> SimulatedMachine::network_adapters() const {
  std::vector<SimulatedAdapter> result;
  auto it = document_.find("networkAdapters");
  if (it == document_.end()) return result;
  // Worked out before the loop because the hosted adapter below depends on it. A missing or null
  // hotspot, or a state other than "on", counts as off.
  bool hotspot_on = false;
  if (auto h = document_.find("mobileHotspot"); h != document_.end() && !h->is_null()) {
    hotspot_on = (*h)["operationalState"] == "on";
  }
  for (const Json& a : *it) {
    SimulatedAdapter adapter;
    adapter.friendly_name = a["friendlyName"].get<std::string>();
    adapter.description = a["description"].get<std::string>();
    adapter.luid = u64(a["luid"]);
    adapter.interface_index = static_cast<std::uint32_t>(u64(a["interfaceIndex"]));
    adapter.if_type = static_cast<std::uint32_t>(u64(a["ifType"]));
    adapter.metric = static_cast<std::uint32_t>(u64(a["metric"]));
    adapter.oper_status = a["operStatus"].get<std::string>();
    if (a["physicalAddress"].is_string()) {
      adapter.physical_address = a["physicalAddress"].get<std::string>();
    }
    adapter.hardware_interface = a["hardwareInterface"].get<bool>();
    // Defaults to true, so a document has to name this member only to make the row lookup fail.
    adapter.interface_row_available = flag(a, "interfaceRowAvailable", true);
    for (const Json& u : a["ipv4"]) {
      // The parsed address is dereferenced unchecked; this rests on validation having accepted its
      // form.
      adapter.ipv4.push_back({.address = *Ipv4Address::parse(u["address"].get<std::string>()),
                              .prefix_length = static_cast<std::uint8_t>(u64(u["prefixLength"])),
                              .dad_state = u["dadState"].get<std::string>()});
    }
    for (const Json& g : a["gateways"]) {
      adapter.gateways.push_back(*Ipv4Address::parse(g.get<std::string>()));
    }
    adapter.network_category = a["networkCategory"].get<std::string>();
    adapter.hosted_network = flag(a, "hostedNetwork", false);
    // The hotspot state overrides what the document says of the adapter: an "up" status with one
    // address is reported as "down" with none. Its gateways and category stay as written.
    if (adapter.hosted_network && !hotspot_on) {
      adapter.oper_status = "down";
      adapter.ipv4.clear();
    }
    result.push_back(std::move(adapter));
  }
  return result;
}

// Only the exact answer "approve" consents; a missing section refuses.
ElevationConsent SimulatedMachine::elevation_consent() const {
  auto it = document_.find("elevation");
  if (it == document_.end()) return ElevationConsent::refuse;
  return (*it)["consent"] == "approve" ? ElevationConsent::approve : ElevationConsent::refuse;
}

std::optional<SimulatedUninstallRegistration> SimulatedMachine::uninstall_registration() const {
  auto it = document_.find("uninstallRegistration");
  if (it == document_.end() || it->is_null()) return std::nullopt;
  return SimulatedUninstallRegistration{
      .install_location = (*it)["installLocation"].get<std::string>(),
      .main_binary_name = (*it)["mainBinaryName"].get<std::string>()};
}

// Turns a file into a snapshot in three steps: a bounded read, a strict parse and the schema
// check. An oversized file is reported as invalid, other read failures as unavailable, so a caller
// can tell a bad document from one it could not get.
Result<SimulatedMachine> load_simulated_machine(const fs::path& file) {
  auto bytes = read_file_limited(file, kSimulatedMachineMaxBytes);
  if (!bytes) {
    if (bytes.error().code == kFileTooLarge) {
      return fail(kSimulatedMachineInvalid, file.string() + ": file too large");
    }
    return fail(kSimulatedMachineUnavailable,
                file.string() + ": " + bytes.error().code + " " + bytes.error().detail);
  }
  auto parsed = common::parse_strict(*bytes, {.max_bytes = kSimulatedMachineMaxBytes});
  if (!parsed) {
    return fail(kSimulatedMachineInvalid,
                file.string() + ": " + std::string(common::refusal_name(parsed.error().refusal)) +
                    " " + parsed.error().detail);
  }
  if (auto ok = validate_simulated_machine(*parsed); !ok) {
    return fail(kSimulatedMachineInvalid, file.string() + ": " + ok.error().detail);
  }
  // Made absolute now, so that a later change of working directory does not move the relative
  // paths resolved against this file's folder.
  fs::path absolute = file.is_absolute() ? file : fs::absolute(file);
  return SimulatedMachine(std::move(*parsed), absolute.lexically_normal());
}

// A variable that is set but empty counts as unset. The path is not checked for existence here;
// loading reports that.
Result<fs::path> simulated_machine_path() {
  if (auto value = environment_variable(std::string(kSimulatedMachineVariable));
      value && !value->empty()) {
    return fs::path(*value);
  }
  auto resources = resource_folder();
  if (!resources) return fail(kSimulatedMachineUnavailable, resources.error().detail);
  return *resources / "sim" / "machine.json";
}

std::vector<EnvironmentEdit> simulated_machine_environment() {
  auto file = simulated_machine_path();
  if (!file) return {};
  // Absolute, because the tool may be started in another working directory, where a relative path
  // would name a different file.
  return {{std::string(kSimulatedMachineVariable), std::filesystem::absolute(*file).string()}};
}

Result<SimulatedMachine> current_simulated_machine() {
  auto path = simulated_machine_path();
  if (!path) return std::unexpected(path.error());
  return load_simulated_machine(*path);
}

Result<void> update_simulated_machine(const fs::path& file,
                                      const std::function<Result<void>(Json&)>& change) {
  // The lock file stays beside the machine; flock is released when the
  // descriptor closes, also when a process dies holding it.
  fs::path lock_path = file;
  // The lock is on a separate file because the machine file is replaced by each update: a lock on
  // the old file would not hold back a process that opens the new one.
  lock_path += ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return fail(kSimulatedMachineUnavailable, std::strerror(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    // A signal can interrupt the wait for the lock, in which case it is simply tried again.
    if (errno != EINTR) return fail(kSimulatedMachineUnavailable, std::strerror(errno));
  }
  // Read only once the lock is held; a version read earlier could lack another process's update,
  // and writing it back would lose that update.
  auto machine = load_simulated_machine(file);
  if (!machine) return std::unexpected(machine.error());
  // The edit works on a copy, so a failing `change` or a refused result returns before anything is
  // written.
  Json document = machine->document();
  if (auto ok = change(document); !ok) return ok;
  if (auto ok = validate_simulated_machine(document); !ok) return ok;
  std::string text = document.dump(2) + "\n";
  auto written = write_metadata_durably(file, text);
  if (!written) {
    // A step without a system error (no random name) reads as errno 0.
    const auto& failure = written.error();
    return fail(kSimulatedMachineUnavailable,
                std::string(write_step_name(failure.step)) + ": " +
                    (failure.error ? failure.error->detail : std::string(std::strerror(0))));
  }
  return {};
}

Result<void> append_machine_event(const SimulatedMachine& machine, Json event) {
  auto log = machine.event_log();
  if (!log) return {};
  if (!event.is_object()) return fail(kSimulatedMachineInvalid, "an event is a JSON object");
  // Set here, replacing an "at" the caller may have supplied.
  event["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The compact form keeps the event on one line, which read_machine_events needs because it
  // splits the log at newlines.
  auto line = common::write_compact(event);
  if (!line) return std::unexpected(line.error());
  *line += '\n';
  // The error code is not examined: if the folder could not be made, the open below fails and
  // reports the reason.
  std::error_code ec;
  fs::create_directories(log->parent_path(), ec);
  UniqueFd fd(::open(log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return fail(kSimulatedMachineUnavailable, std::strerror(errno));
  // One write of the whole line: appends of several processes never interleave.
  ssize_t n = ::write(fd.get(), line->data(), line->size());
  if (n != static_cast<ssize_t>(line->size())) {
    return fail(kSimulatedMachineUnavailable, n < 0 ? std::strerror(errno) : "short write");
  }
  return {};
}

// Reads the whole log into memory, at most 64 MiB, and parses it line by line. One line that does
// not parse fails the entire call, without returning the events before it.
Result<std::vector<Json>> read_machine_events(const SimulatedMachine& machine) {
  std::vector<Json> events;
  auto log = machine.event_log();
  if (!log) return events;
  auto bytes = read_file_limited(*log, 64 << 20);
  if (!bytes) {
    // The log is created by the first append, so a missing file means that nothing has happened
    // yet.
    if (bytes.error().code == kFileNotFound) return events;
    return fail(kSimulatedMachineUnavailable, bytes.error().detail);
  }
  std::size_t start = 0;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    // A last line without a newline is still taken as an event.
    if (end == std::string::npos) end = bytes->size();
    std::string_view line(bytes->data() + start, end - start);
    if (!line.empty()) {
      auto event = common::parse_strict(line, {.max_bytes = line.size()});
      if (!event) return fail(kSimulatedMachineInvalid, "event log line is not JSON");
      events.push_back(std::move(*event));
    }
    // Steps over the newline: for two lines "{}" the log has 6 bytes, the lines start at 0 and 3,
    // and start reaches 6 and ends the loop.
    start = end + 1;
  }
  return events;
}

}  // namespace qv::platform
