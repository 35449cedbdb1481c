#include "platform/simulated_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "common/durable_write.h"
#include "common/hex.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using common::Json;

// ---- Schema ---------------------------------------------------------------

enum class Base { string, boolean, integer, object, map, array };
enum class Format { any, non_empty, ipv4, volume_guid_path, hresult, drive_letter };

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Member {
  std::string name;
  TypeRef type;
  bool required = true;
};

struct Type {
  Base base = Base::string;
  bool nullable = false;
  Format format = Format::any;
  std::vector<std::string> choices;  // string: allowed values (empty: any)
  std::uint64_t min = 0;             // integer range (all integers here are unsigned)
  std::uint64_t max = UINT64_MAX;
  std::vector<Member> members;    // object
  std::vector<std::string> keys;  // map: allowed keys (empty: any)
  TypeRef element;                // array elements, map values
};

TypeRef text(Format format = Format::any) {
  return std::make_shared<Type>(Type{.base = Base::string, .format = format});
}
TypeRef choice(std::vector<std::string> choices) {
  return std::make_shared<Type>(Type{.base = Base::string, .choices = std::move(choices)});
}
TypeRef boolean() { return std::make_shared<Type>(Type{.base = Base::boolean}); }
TypeRef integer(std::uint64_t min, std::uint64_t max) {
  return std::make_shared<Type>(Type{.base = Base::integer, .min = min, .max = max});
}
TypeRef object(std::vector<Member> members) {
  return std::make_shared<Type>(Type{.base = Base::object, .members = std::move(members)});
}
TypeRef array(TypeRef element) {
  return std::make_shared<Type>(Type{.base = Base::array, .element = std::move(element)});
}
TypeRef map(std::vector<std::string> keys, TypeRef value) {
  return std::make_shared<Type>(
      Type{.base = Base::map, .keys = std::move(keys), .element = std::move(value)});
}
TypeRef nullable(TypeRef type) {
  auto copy = std::make_shared<Type>(*type);
  copy->nullable = true;
  return copy;
}
Member optional(std::string name, TypeRef type) {
  return {std::move(name), std::move(type), false};
}

constexpr std::uint64_t kU32 = 0xffffffffu;

const Type& machine_schema() {
  static const TypeRef schema = [] {
    auto bitlocker = object({
        {"conversion", integer(0, 5)},
        {"protection", integer(0, 2)},
        {"locked", boolean()},
        optional("readableWithoutElevation", boolean()),
    });
    auto volume = object({
        optional("driveLetter", nullable(text(Format::drive_letter))),
        {"mountFolder", text(Format::non_empty)},
        {"volumeId", text(Format::volume_guid_path)},
        {"persistentId", text()},
        {"fileSystem", text()},
        {"driveType", integer(0, 6)},
        optional("bitLocker", nullable(bitlocker)),
    });
    auto unicast = object({
        {"address", text(Format::ipv4)},
        {"prefixLength", integer(0, 32)},
        {"dadState", choice({"preferred", "tentative", "duplicate", "deprecated", "invalid"})},
    });
    auto adapter = object({
        {"friendlyName", text()},
        {"description", text()},
        {"luid", integer(0, UINT64_MAX)},
        {"interfaceIndex", integer(0, kU32)},
        {"ifType", integer(0, kU32)},
        {"metric", integer(0, kU32)},
        {"operStatus",
         choice({"up", "down", "testing", "unknown", "dormant", "notPresent", "lowerLayerDown"})},
        {"physicalAddress", nullable(text(Format::non_empty))},
        {"hardwareInterface", boolean()},
        optional("interfaceRowAvailable", boolean()),
        {"ipv4", array(unicast)},
        {"gateways", array(text(Format::ipv4))},
        {"networkCategory", choice({"Private", "Public", "DomainAuthenticated"})},
        optional("hostedNetwork", boolean()),
    });
    auto access_point = object({
        {"ssid", text()},
        {"passphrase", text()},
        {"authenticationKind", choice({"none", "wpa2", "wpa3", "wpa3TransitionMode", "unknown"})},
        {"band", choice({"auto", "twoPointFourGigahertz", "fiveGigahertz", "sixGigahertz"})},
        {"wpa2Supported", boolean()},
    });
    auto hotspot = object({
        {"internetProfile", boolean()},
        {"capability", integer(0, 7)},
        {"operationalState", choice({"on", "off", "inTransition", "unknown"})},
        {"clientCount", integer(0, kU32)},
        {"maxClientCount", integer(0, kU32)},
        {"accessPoint", access_point},
        {"idleTimeoutEnabled", boolean()},
        optional("startStatus", integer(0, kU32)),
        optional("stopStatus", integer(0, kU32)),
        optional("failingCalls",
                 map({"GetInternetConnectionProfile", "GetTetheringCapabilityFromConnectionProfile",
                      "CreateFromConnectionProfile", "TetheringOperationalState", "ClientCount",
                      "MaxClientCount", "GetCurrentAccessPointConfiguration", "Ssid", "Passphrase",
                      "AuthenticationKind", "IsAuthenticationKindSupported",
                      "ConfigureAccessPointAsync", "StartTetheringAsync", "StopTetheringAsync",
                      "DisableNoConnectionsTimeoutAsync", "GetHostNames"},
                     text(Format::hresult))),
    });
    auto bluetooth = object({
        {"adapterPresent", boolean()},
        {"peripheralRoleSupported", boolean()},
        {"radioState", nullable(integer(0, 3))},
        {"serviceProviderError", nullable(text(Format::hresult))},
        {"advertisementStatus", choice({"created", "stopped", "started", "aborted",
                                        "startedWithoutAllAdvertisementData"})},
        {"serviceDataSupported", boolean()},
    });
    auto firewall_rule = object({
        {"name", text(Format::non_empty)},
        {"displayName", text()},
        {"group", text()},
        {"enabled", choice({"True", "False"})},
        {"direction", choice({"Inbound", "Outbound"})},
        {"action", choice({"Allow", "Block"})},
        {"profile", text()},
        {"edgeTraversalPolicy", text()},
        {"program", text()},
        {"protocol", text()},
        {"localPorts", array(text())},
        {"remotePorts", array(text())},
        {"localAddresses", array(text())},
        {"remoteAddresses", array(text())},
        {"interfaceType", text()},
        {"policyStore", text(Format::non_empty)},
    });
    auto package = object({
        {"packageId", text(Format::non_empty)},
        {"versionCode", integer(0, UINT64_MAX)},
        {"versionName", text()},
    });
    auto android_device = object({
        {"serial", text(Format::non_empty)},
        {"state", text(Format::non_empty)},
        {"model", nullable(text())},
        {"product", nullable(text())},
        {"transportId", nullable(text())},
        {"abiList", text()},
        {"packages", array(package)},
    });
    return object({
        {"schema", choice({std::string(kSimulatedMachineSchema)})},
        {"windowsFolder", text(Format::non_empty)},
        optional("eventLog", nullable(text(Format::non_empty))),
        optional("elevation", object({{"consent", choice({"approve", "refuse"})}})),
        optional("volumes", array(volume)),
        optional("adapterQueryError", nullable(integer(1, kU32))),
        optional("networkAdapters", array(adapter)),
        optional("mobileHotspot", nullable(hotspot)),
        optional("bluetooth", nullable(bluetooth)),
        optional("firewallRules", array(firewall_rule)),
        optional("uninstallRegistration",
                 nullable(object({{"installLocation", text()}, {"mainBinaryName", text()}}))),
        optional("androidDevices", array(android_device)),
        optional("powershell", object({
                                   optional("evidenceDelayMs", integer(0, 600'000)),
                                   optional("evidencePaddingBytes", integer(0, 1 << 20)),
                                   optional("workerIntervalMs", integer(1, 600'000)),
                               })),
    });
  }();
  return *schema;
}

bool matches_format(const std::string& value, Format format) {
  switch (format) {
    case Format::any:
      return true;
    case Format::non_empty:
      return !value.empty();
    case Format::ipv4:
      return Ipv4Address::parse(value).has_value();
    case Format::drive_letter:
      return value.size() == 1 && value[0] >= 'A' && value[0] <= 'Z';
    case Format::hresult:
      if (value.size() != 10 || !value.starts_with("0x")) return false;
      for (std::size_t i = 2; i < value.size(); ++i) {
        if (!common::is_hex_digit(value[i])) return false;
      }
      return true;
    case Format::volume_guid_path: {
      // \\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\ .
      static constexpr std::string_view prefix = "\\\\?\\Volume{";
      if (value.size() != prefix.size() + 36 + 2 || !value.starts_with(prefix) ||
          !value.ends_with("}\\")) {
        return false;
      }
      std::string_view guid = std::string_view(value).substr(prefix.size(), 36);
      for (std::size_t i = 0; i < guid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != '-' : !common::is_hex_digit(guid[i])) return false;
      }
      return true;
    }
  }
  return false;
}

Result<void> invalid(const std::string& path, std::string_view what) {
  return fail(kSimulatedMachineInvalid, path + ": " + std::string(what));
}

Result<void> validate(const Json& value, const Type& type, const std::string& path) {
  if (value.is_null()) {
    if (type.nullable) return {};
    return invalid(path, "must not be null");
  }
  switch (type.base) {
    case Base::string: {
      if (!value.is_string()) return invalid(path, "must be a string");
      const auto& s = value.get_ref<const std::string&>();
      if (!type.choices.empty() &&
          std::find(type.choices.begin(), type.choices.end(), s) == type.choices.end()) {
        return invalid(path, "is not one of the allowed values");
      }
      if (!matches_format(s, type.format)) return invalid(path, "has the wrong form");
      return {};
    }
    case Base::boolean:
      if (!value.is_boolean()) return invalid(path, "must be true or false");
      return {};
    case Base::integer: {
      auto v = common::unsigned_integer_form(value);
      if (!v) return invalid(path, "must be a non-negative integer");
      if (*v < type.min || *v > type.max) return invalid(path, "is out of range");
      return {};
    }
    case Base::object: {
      if (!value.is_object()) return invalid(path, "must be an object");
      for (const auto& [name, member] : value.items()) {
        auto it = std::find_if(type.members.begin(), type.members.end(),
                               [&](const Member& m) { return m.name == name; });
        if (it == type.members.end()) return invalid(path + "." + name, "is not a known member");
      }
      for (const auto& member : type.members) {
        auto it = value.find(member.name);
        if (it == value.end()) {
          if (member.required) return invalid(path + "." + member.name, "is missing");
          continue;
        }
        if (auto ok = validate(*it, *member.type, path + "." + member.name); !ok) return ok;
      }
      return {};
    }
    case Base::map: {
      if (!value.is_object()) return invalid(path, "must be an object");
      for (const auto& [key, item] : value.items()) {
        if (!type.keys.empty() &&
            std::find(type.keys.begin(), type.keys.end(), key) == type.keys.end()) {
          return invalid(path + "." + key, "is not a known member");
        }
        if (auto ok = validate(item, *type.element, path + "." + key); !ok) return ok;
      }
      return {};
    }
    case Base::array: {
      if (!value.is_array()) return invalid(path, "must be an array");
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto ok = validate(value[i], *type.element, path + "[" + std::to_string(i) + "]");
            !ok) {
          return ok;
        }
      }
      return {};
    }
  }
  return {};
}

// Rules across members that the schema alone cannot state.
Result<void> validate_consistency(const Json& document) {
  if (auto it = document.find("volumes"); it != document.end()) {
    std::set<std::string> letters, ids, folders;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& v = (*it)[i];
      const std::string path = "$.volumes[" + std::to_string(i) + "]";
      if (auto letter = v.find("driveLetter"); letter != v.end() && letter->is_string()) {
        if (!letters.insert(letter->get<std::string>()).second) {
          return invalid(path + ".driveLetter", "is used twice");
        }
      }
      std::string id = v["volumeId"].get<std::string>();
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!ids.insert(id).second) return invalid(path + ".volumeId", "is used twice");
      if (!folders.insert(v["mountFolder"].get<std::string>()).second) {
        return invalid(path + ".mountFolder", "is used twice");
      }
    }
  }
  if (auto it = document.find("androidDevices"); it != document.end()) {
    std::set<std::string> serials;
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (!serials.insert((*it)[i]["serial"].get<std::string>()).second) {
        return invalid("$.androidDevices[" + std::to_string(i) + "].serial", "is used twice");
      }
    }
  }
  return {};
}

std::uint64_t u64(const Json& value) { return *common::unsigned_integer_form(value); }

bool flag(const Json& object, const char* name, bool fallback) {
  auto it = object.find(name);
  return it == object.end() ? fallback : it->get<bool>();
}

// Path comparison by components, after resolving what exists of each path.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return (ec ? path : resolved).lexically_normal();
}

bool folder_holds(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

std::size_t depth(const fs::path& path) {
  std::size_t n = 0;
  for (const auto& part : path) n += part.empty() ? 0 : 1;
  return n;
}

}  // namespace

SimulatedMachine::SimulatedMachine(Json document, fs::path file)
    : document_(std::move(document)), file_(std::move(file)) {}

fs::path SimulatedMachine::resolve(std::string_view text) const {
  fs::path path{std::string(text)};
  if (path.is_relative()) path = file_.parent_path() / path;
  return path.lexically_normal();
}

fs::path SimulatedMachine::windows_folder() const {
  return resolve(document_["windowsFolder"].get<std::string>());
}

fs::path SimulatedMachine::system_folder() const { return windows_folder() / "System32"; }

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
    if (auto letter = v.find("driveLetter"); letter != v.end() && letter->is_string()) {
      volume.drive_letter = letter->get<std::string>()[0];
    }
    volume.mount_folder = resolve(v["mountFolder"].get<std::string>());
    volume.volume_id = v["volumeId"].get<std::string>();
    volume.persistent_id = v["persistentId"].get<std::string>();
    volume.file_system = v["fileSystem"].get<std::string>();
    volume.drive_type = static_cast<std::uint32_t>(u64(v["driveType"]));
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

std::optional<SimulatedVolume> SimulatedMachine::volume_for_path(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  const fs::path target = comparable(path);
  std::optional<SimulatedVolume> best;
  std::size_t best_depth = 0;
  for (auto& volume : volumes()) {
    const fs::path folder = comparable(volume.mount_folder);
    if (!folder_holds(folder, target)) continue;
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

std::vector<SimulatedAdapter> SimulatedMachine::network_adapters() const {
  std::vector<SimulatedAdapter> result;
  auto it = document_.find("networkAdapters");
  if (it == document_.end()) return result;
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
    adapter.interface_row_available = flag(a, "interfaceRowAvailable", true);
    for (const Json& u : a["ipv4"]) {
      adapter.ipv4.push_back({.address = *Ipv4Address::parse(u["address"].get<std::string>()),
                              .prefix_length = static_cast<std::uint8_t>(u64(u["prefixLength"])),
                              .dad_state = u["dadState"].get<std::string>()});
    }
    for (const Json& g : a["gateways"]) {
      adapter.gateways.push_back(*Ipv4Address::parse(g.get<std::string>()));
    }
    adapter.network_category = a["networkCategory"].get<std::string>();
    adapter.hosted_network = flag(a, "hostedNetwork", false);
    if (adapter.hosted_network && !hotspot_on) {
      adapter.oper_status = "down";
      adapter.ipv4.clear();
    }
    result.push_back(std::move(adapter));
  }
  return result;
}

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

Result<void> validate_simulated_machine(const Json& document) {
  if (auto ok = validate(document, machine_schema(), "$"); !ok) return ok;
  return validate_consistency(document);
}

Result<SimulatedMachine> load_simulated_machine(const fs::path& file) {
  auto bytes = common::read_file_limited(file, kSimulatedMachineMaxBytes);
  if (!bytes) {
    if (bytes.error().code == common::kFileTooLarge) {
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
  fs::path absolute = file.is_absolute() ? file : fs::absolute(file);
  return SimulatedMachine(std::move(*parsed), absolute.lexically_normal());
}

Result<fs::path> simulated_machine_path() {
  if (auto value = environment_variable(std::string(kSimulatedMachineVariable));
      value && !value->empty()) {
    return fs::path(*value);
  }
  auto resources = resource_folder();
  if (!resources) return fail(kSimulatedMachineUnavailable, resources.error().detail);
  return *resources / "sim" / "machine.json";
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
  lock_path += ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return fail(kSimulatedMachineUnavailable, std::strerror(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(kSimulatedMachineUnavailable, std::strerror(errno));
  }
  auto machine = load_simulated_machine(file);
  if (!machine) return std::unexpected(machine.error());
  Json document = machine->document();
  if (auto ok = change(document); !ok) return ok;
  if (auto ok = validate_simulated_machine(document); !ok) return ok;
  std::string text = document.dump(2) + "\n";
  auto written = common::write_metadata_durably(file, text);
  if (!written) {
    return fail(kSimulatedMachineUnavailable,
                std::string(common::write_step_name(written.error().step)) + ": " +
                    std::strerror(written.error().error_number));
  }
  return {};
}

Result<void> append_machine_event(const SimulatedMachine& machine, Json event) {
  auto log = machine.event_log();
  if (!log) return {};
  if (!event.is_object()) return fail(kSimulatedMachineInvalid, "an event is a JSON object");
  event["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto line = common::write_compact(event);
  if (!line) return std::unexpected(line.error());
  *line += '\n';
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

Result<std::vector<Json>> read_machine_events(const SimulatedMachine& machine) {
  std::vector<Json> events;
  auto log = machine.event_log();
  if (!log) return events;
  auto bytes = common::read_file_limited(*log, 64 << 20);
  if (!bytes) {
    if (bytes.error().code == common::kFileNotFound) return events;
    return fail(kSimulatedMachineUnavailable, bytes.error().detail);
  }
  std::size_t start = 0;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    std::string_view line(bytes->data() + start, end - start);
    if (!line.empty()) {
      auto event = common::parse_strict(line, {.max_bytes = line.size()});
      if (!event) return fail(kSimulatedMachineInvalid, "event log line is not JSON");
      events.push_back(std::move(*event));
    }
    start = end + 1;
  }
  return events;
}

}  // namespace qv::platform
