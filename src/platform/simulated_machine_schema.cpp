// The simulated machine's schema and the rules across its members: the strict
// reading of the file (simulated_machine.h, `validate_simulated_machine`).
#include <cctype>
#include <memory>
#include <set>

#include "common/hex.h"
#include "platform/simulated_machine.h"

namespace qv::platform {
namespace {

using common::Json;

// The base picks the branch `validate` takes. `object` and `map` both demand a JSON object: an
// `object` gives each known member its own type, a `map` gives all its keys one shared value type.
enum class Base { string, boolean, integer, object, map, array };
// A further check on strings, applied by `matches_format` once the allowed values have passed.
// `any` lets even the empty string through.
enum class Format { any, non_empty, ipv4, volume_guid_path, hresult, drive_letter };

// Declared ahead because `Member` points to a `Type` while `Type` holds a list of `Member`. The
// pointee is const, so one node can hang in several places of the schema without one place
// changing another.
struct Type;
using TypeRef = std::shared_ptr<const Type>;

// An aggregate: a plain `{"name", type}` pair in the schema leaves `required` true, and `optional`
// is the helper that turns it off.
struct Member {
  std::string name;
  TypeRef type;
  bool required = true;
};

// One node of the schema tree. Apart from `nullable`, a field matters just for the base named
// beside it and is ignored for others. The helpers below use designated initializers, which must
// follow declaration order, so moving a field here means reordering them too.
struct Type {
  Base base = Base::string;
  bool nullable = false;
  Format format = Format::any;
  std::vector<std::string> choices;  // string: allowed values (empty: any)
  std::uint64_t min = 0;             // integer range (all integers here are unsigned)
  std::uint64_t max = UINT64_MAX;
  std::vector<Member> members;    // object
  std::vector<std::string> keys;  // map: allowed keys (empty: any)
  // Must be set for arrays and maps: `validate` dereferences it without a null check as soon as
  // there is an element or value to check.
  TypeRef element;                // array elements, map values
};

TypeRef text(Format format = Format::any) {
  return std::make_shared<Type>(Type{.base = Base::string, .format = format});
}
// Leaves the format at `any`, so the list alone decides. An empty list would accept every string,
// because `validate` takes it as no restriction.
TypeRef choice(std::vector<std::string> choices) {
  return std::make_shared<Type>(Type{.base = Base::string, .choices = std::move(choices)});
}
TypeRef boolean() { return std::make_shared<Type>(Type{.base = Base::boolean}); }
// Both bounds are inclusive.
TypeRef integer(std::uint64_t min, std::uint64_t max) {
  return std::make_shared<Type>(Type{.base = Base::integer, .min = min, .max = max});
}
TypeRef object(std::vector<Member> members) {
  return std::make_shared<Type>(Type{.base = Base::object, .members = std::move(members)});
}
TypeRef array(TypeRef element) {
  return std::make_shared<Type>(Type{.base = Base::array, .element = std::move(element)});
}
// The listed keys are allowed, not demanded: `validate` walks the keys present in the document, so
// an empty JSON object passes.
TypeRef map(std::vector<std::string> keys, TypeRef value) {
  return std::make_shared<Type>(
      Type{.base = Base::map, .keys = std::move(keys), .element = std::move(value)});
}
// Works on a copy so that other holders of the same node still refuse null. The copy is shallow:
// members and element stay shared with the original, which is fine as they are const.
TypeRef nullable(TypeRef type) {
  auto copy = std::make_shared<Type>(*type);
  copy->nullable = true;
  return copy;
}
// Absence and null are separate permissions. `volumes` is optional but not nullable, so it may be
// left out while `"volumes": null` is refused; `mobileHotspot` is both, so either is accepted.
Member optional(std::string name, TypeRef type) {
  return {std::move(name), std::move(type), false};
}

// The largest unsigned 32-bit value, the upper bound for members that must fit 32 bits.
constexpr std::uint64_t kU32 = 0xffffffffu;

// Builds the tree bottom-up on the first call and keeps it in a function-local static, whose
// initialization is thread-safe. Later calls just dereference it. A part has to be defined above
// the object that uses it.
const Type& machine_schema() {
  static const TypeRef schema = [] {
    auto bitlocker = object({
        {"conversion", integer(0, 5)},
        {"protection", integer(0, 2)},
        {"locked", boolean()},
        optional("readableWithoutElevation", boolean()),
    });
    // `validate_consistency` reads `volumeId` and `mountFolder` as strings without looking whether
    // they are there, so both have to stay required and not nullable. `driveLetter` may be missing
    // or null, and that function tests for it.
    auto volume = object({
        optional("driveLetter", nullable(text(Format::drive_letter))),
        {"mountFolder", text(Format::non_empty)},
        {"volumeId", text(Format::volume_guid_path)},
        {"persistentId", text()},
        {"fileSystem", text()},
        {"driveType", integer(0, 6)},
        optional("bitLocker", nullable(bitlocker)),
    });
    // The prefix length counts the leading bits of a 32-bit IPv4 address, hence 0 to 32.
    auto unicast = object({
        {"address", text(Format::ipv4)},
        {"prefixLength", integer(0, 32)},
        {"dadState", choice({"preferred", "tentative", "duplicate", "deprecated", "invalid"})},
    });
    // `physicalAddress` is required yet nullable: an adapter without one has to say so with null,
    // since leaving the member out or giving an empty string is refused. `luid` may use the full
    // 64 bits.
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
    // Shared by `failingCalls` and `hangingCalls` of the hotspot, so both accept the same names. A
    // name that is not listed here, or is spelled in another case, makes the file invalid.
    const std::vector<std::string> tethering_calls = {"RoInitialize",
                                                      "GetInternetConnectionProfile",
                                                      "GetTetheringCapabilityFromConnectionProfile",
                                                      "CreateFromConnectionProfile",
                                                      "TetheringOperationalState",
                                                      "ClientCount",
                                                      "MaxClientCount",
                                                      "GetCurrentAccessPointConfiguration",
                                                      "ActivateAccessPointConfiguration",
                                                      "Ssid",
                                                      "Passphrase",
                                                      "AuthenticationKind",
                                                      "IsAuthenticationKindSupported",
                                                      "Band",
                                                      "SetBand",
                                                      "ConfigureAccessPointAsync",
                                                      "StartTetheringAsync",
                                                      "StopTetheringAsync",
                                                      "DisableNoConnectionsTimeoutAsync",
                                                      "GetHostNames"};
    // The two maps differ in their values: a failing call names an HRESULT string, a hanging call
    // a number from 1 to 600000. `transition` may be left out, but once given it needs both `to`
    // and `reads`, and `reads` starts at 1 while the two `TransitionReads` members also take 0.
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
        optional("failingCalls", map(tethering_calls, text(Format::hresult))),
        optional("hangingCalls", map(tethering_calls, integer(1, 600'000))),
        optional("transition",
                 object({{"to", choice({"on", "off"})}, {"reads", integer(1, 1000)}})),
        optional("startTransitionReads", integer(0, 1000)),
        optional("stopTransitionReads", integer(0, 1000)),
    });
    // `valueBase64` is checked as a string and no further, so this validation does not prove that
    // it decodes.
    auto characteristic = object({
        {"uuid", text(Format::non_empty)},
        {"properties", integer(0, kU32)},
        {"readProtectionLevel", integer(0, kU32)},
        {"valueBase64", text()},
    });
    // `radioState` and `serviceProviderError` have to be written even when there is nothing to
    // state, as null. `failingCalls` has its own list of names, separate from the hotspot's, and
    // `gattServer` may be absent, null or a complete object.
    auto bluetooth = object({
        {"adapterPresent", boolean()},
        {"peripheralRoleSupported", boolean()},
        {"radioState", nullable(integer(0, 3))},
        {"serviceProviderError", nullable(text(Format::hresult))},
        {"advertisementStatus", choice({"created", "stopped", "started", "aborted",
                                        "startedWithoutAllAdvertisementData"})},
        {"serviceDataSupported", boolean()},
        optional("characteristicError", integer(0, kU32)),
        optional("failingCalls", map({"GetDefaultAsync",
                                      "IsPeripheralRoleSupported",
                                      "GetRadioAsync",
                                      "CreateAsync",
                                      "DataWriter",
                                      "WriteBytes",
                                      "DetachBuffer",
                                      "CharacteristicParameters",
                                      "CharacteristicProperties",
                                      "ReadProtectionLevel",
                                      "StaticValue",
                                      "Service",
                                      "CreateCharacteristicAsync",
                                      "AdvertisingParameters",
                                      "IsConnectable",
                                      "IsDiscoverable",
                                      "ServiceDataBuffer",
                                      "ServiceData",
                                      "StartAdvertisingWithParameters",
                                      "AdvertisementStatus",
                                      "StopAdvertising"},
                                     text(Format::hresult))),
        optional("gattServer", nullable(object({
                                   {"serviceUuid", text(Format::non_empty)},
                                   {"characteristics", array(characteristic)},
                                   {"connectable", boolean()},
                                   {"discoverable", boolean()},
                                   {"serviceData", nullable(text())},
                                   {"status", text()},
                               }))),
    });
    // `enabled` takes the strings "True" and "False"; a JSON `true` fails with "must be a string".
    // Every member is required, so a rule that leaves a text open still has to give it, for
    // example as an empty string.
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
    // `serial` has to stay a required string because `validate_consistency` reads it unchecked to
    // find duplicates. The three nullable members must still be present.
    auto android_device = object({
        {"serial", text(Format::non_empty)},
        {"state", text(Format::non_empty)},
        {"model", nullable(text())},
        {"product", nullable(text())},
        {"transportId", nullable(text())},
        {"abiList", text()},
        {"packages", array(package)},
    });
    // Just `schema` and `windowsFolder` are required, so a file with these two is the smallest
    // valid one. The single choice for `schema` refuses a file that carries another identifier.
    // The adapter error codes start at 1: "no error" is told by null or absence for
    // `adapterQueryError`, and 0 is out of range.
    return object({
        {"schema", choice({std::string(kSimulatedMachineSchema)})},
        {"windowsFolder", text(Format::non_empty)},
        optional("eventLog", nullable(text(Format::non_empty))),
        optional("elevation", object({{"consent", choice({"approve", "refuse"})}})),
        optional("volumes", array(volume)),
        optional("adapterQueryError", nullable(integer(1, kU32))),
        optional("adapterListErrors", array(integer(1, kU32))),
        optional("networkAdapters", array(adapter)),
        optional("mobileHotspot", nullable(hotspot)),
        optional("bluetooth", nullable(bluetooth)),
        optional("firewallRules", array(firewall_rule)),
        optional("uninstallRegistration",
                 nullable(object({{"installLocation", text()}, {"mainBinaryName", text()}}))),
        optional("androidDevices", array(android_device)),
        optional("adb", object({
                            optional("hang", array(choice({"devices", "getprop", "dumpsys",
                                                           "version", "install", "kill-server"}))),
                            optional("installOutput", text()),
                            optional("installExitCode", integer(0, 255)),
                            optional("dumpsysPaddingLines", integer(0, 1 << 20)),
                            optional("unplugAfterInstall", boolean()),
                        })),
        optional("powershell", object({
                                   optional("evidenceDelayMs", integer(0, 600'000)),
                                   optional("evidencePaddingBytes", integer(0, 1 << 20)),
                                   optional("workerIntervalMs", integer(1, 600'000)),
                                   optional("connectionDelayMs", integer(0, 600'000)),
                                   optional("firewallQueryRefused", boolean()),
                                   optional("ruleCreationFails", boolean()),
                               })),
    });
  }();
  return *schema;
}

// Judges the form of the text alone; whether a volume or an address exists plays no part.
bool matches_format(const std::string& value, Format format) {
  switch (format) {
    case Format::any:
      return true;
    case Format::non_empty:
      return !value.empty();
    case Format::ipv4:
      return Ipv4Address::parse(value).has_value();
    case Format::drive_letter:
      // One upper-case letter and nothing else: "C" passes, "c" and "C:" do not.
      return value.size() == 1 && value[0] >= 'A' && value[0] <= 'Z';
    case Format::hresult:
      // Ten characters are "0x" and eight hex digits: "0x80070005" passes, while "0x5" is too
      // short and "0X80070005" fails on the prefix.
      if (value.size() != 10 || !value.starts_with("0x")) return false;
      for (std::size_t i = 2; i < value.size(); ++i) {
        if (!common::is_hex_digit(value[i])) return false;
      }
      return true;
    case Format::volume_guid_path: {
      // \\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\ .
      static constexpr std::string_view prefix = "\\\\?\\Volume{";
      // The exact length, 11 + 36 + 2 = 49, comes first: with it the prefix and the ending cannot
      // overlap, and the 36 characters taken below lie fully between them.
      if (value.size() != prefix.size() + 36 + 2 || !value.starts_with(prefix) ||
          !value.ends_with("}\\")) {
        return false;
      }
      std::string_view guid = std::string_view(value).substr(prefix.size(), 36);
      for (std::size_t i = 0; i < guid.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+1+4 = 13, 18 and 23. A dash
        // elsewhere fails as a non-digit, and a digit at one of these four places fails as well.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != '-' : !common::is_hex_digit(guid[i])) return false;
      }
      return true;
    }
  }
  // Reached just for a value outside the enumeration, as each case returns; such a format matches
  // nothing.
  return false;
}

// `what` continues the path as a sentence, giving for example "$.volumes[1].volumeId: is used
// twice".
Result<void> invalid(const std::string& path, std::string_view what) {
  return fail(kSimulatedMachineInvalid, path + ": " + std::string(what));
}

// Descends the document and the schema together and returns the first error found, with `path`
// naming the place. The schema has no cycles, so it bounds the depth of the recursion, however
// deeply the document is nested.
Result<void> validate(const Json& value, const Type& type, const std::string& path) {
  // Null is settled before the base is looked at, so the branches below never see it, and a null
  // in the wrong place gets the same message for every type.
  if (value.is_null()) {
    if (type.nullable) return {};
    return invalid(path, "must not be null");
  }
  switch (type.base) {
    case Base::string: {
      if (!value.is_string()) return invalid(path, "must be a string");
      // Borrows the string instead of copying it. The reference is valid to ask for just because
      // the type was checked on the line before; on another JSON type `get_ref` throws.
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
      // Inclusive at both ends: with the range 0 to 32, the value 32 passes and 33 is refused.
      if (*v < type.min || *v > type.max) return invalid(path, "is out of range");
      return {};
    }
    case Base::object: {
      if (!value.is_object()) return invalid(path, "must be an object");
      // Unknown names are looked for first. Without this pass a misspelled optional member, say
      // "drivLetter", would count as absent and go unnoticed. If a file has both an unknown and a
      // missing member, the unknown one is reported.
      for (const auto& [name, member] : value.items()) {
        auto it = std::find_if(type.members.begin(), type.members.end(),
                               [&](const Member& m) { return m.name == name; });
        if (it == type.members.end()) return invalid(path + "." + name, "is not a known member");
      }
      // The second pass follows the schema, which is what reveals missing members; the error
      // reported is thus the first in schema order, not in file order.
      for (const auto& member : type.members) {
        auto it = value.find(member.name);
        if (it == value.end()) {
          if (member.required) return invalid(path + "." + member.name, "is missing");
          // An absent optional member is accepted as it is; no default is written into the
          // document.
          continue;
        }
        if (auto ok = validate(*it, *member.type, path + "." + member.name); !ok) return ok;
      }
      return {};
    }
    case Base::map: {
      if (!value.is_object()) return invalid(path, "must be an object");
      // One loop is enough for a map, as no key can be missing: each key present is checked
      // against the list, then its value against the shared type.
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
      // An empty array passes, since no minimum length exists in the schema. The index goes into
      // the path, so the third element of `volumes` is reported as "$.volumes[2]".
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
  // Relies on `validate` having passed: `volumes` is then either absent or a real array, because
  // null is refused for it.
  if (auto it = document.find("volumes"); it != document.end()) {
    // One set for each member, so values are compared just with those of the same member in the
    // volumes before.
    std::set<std::string> letters, ids, folders;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& v = (*it)[i];
      const std::string path = "$.volumes[" + std::to_string(i) + "]";
      // Volumes with no letter, whether absent or null, are skipped and never clash with each
      // other.
      if (auto letter = v.find("driveLetter"); letter != v.end() && letter->is_string()) {
        if (!letters.insert(letter->get<std::string>()).second) {
          return invalid(path + ".driveLetter", "is used twice");
        }
      }
      std::string id = v["volumeId"].get<std::string>();
      // Hex digits may come in either case, so two ids that differ in case alone name the same
      // volume and have to collide in the set. The cast matters because `tolower` is undefined for
      // negative `char` values.
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!ids.insert(id).second) return invalid(path + ".volumeId", "is used twice");
      // Folders are compared exactly as written, without the case folding done for the ids.
      if (!folders.insert(v["mountFolder"].get<std::string>()).second) {
        return invalid(path + ".mountFolder", "is used twice");
      }
    }
  }
  if (auto it = document.find("androidDevices"); it != document.end()) {
    std::set<std::string> serials;
    for (std::size_t i = 0; i < it->size(); ++i) {
      // `insert` answers false in `second` when the serial is already in the set, so the error
      // points at the later of the two devices.
      if (!serials.insert((*it)[i]["serial"].get<std::string>()).second) {
        return invalid("$.androidDevices[" + std::to_string(i) + "].serial", "is used twice");
      }
    }
  }
  return {};
}

}  // namespace

// The order matters: `validate_consistency` reads members without checking presence or type, which
// holds just after the schema check has succeeded.
Result<void> validate_simulated_machine(const Json& document) {
  if (auto ok = validate(document, machine_schema(), "$"); !ok) return ok;
  return validate_consistency(document);
}

}  // namespace qv::platform
