// A simulated machine with a mobile hotspot: an Ethernet LAN adapter that
// carries the route to the internet (192.168.0.23, gateway 192.168.0.1) and
// the hotspot's own adapter (192.168.137.1, up only while the hotspot is on).
// The hotspot starts off, with an empty access point configuration.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace qv::test {

// Builds a simulated machine as a JSON document in memory, stores it as a file and loads it back.
// A test can build the document, change members, write it, and read the file again later to see
// its current state. No state is kept between calls, so the file is all that the write and read
// steps share. The given folder is only put into path strings; building the document creates
// nothing on disk.
inline nlohmann::json machine_with_hotspot(const std::filesystem::path& folder) {
  using nlohmann::json;
  // The hosted flag picks the description, the physical address and the hardware mark together, so
  // the two adapters cannot mix them.
  auto adapter = [](std::string name, std::uint64_t luid, std::uint32_t if_type,
                    std::string address, json gateways, bool hosted) {
    // The interface index is the last two digits of the luid: 1689399632478208 gives 8 and
    // 1970324837040128 gives 28, so the two adapters stay distinct.
    json a{{"friendlyName", name},
           {"description", hosted ? "Microsoft Wi-Fi Direct Virtual Adapter #2"
                                  : "Intel(R) Ethernet Connection I219-V"},
           {"luid", luid},
           {"interfaceIndex", luid % 100},
           {"ifType", if_type},
           {"metric", 25},
           {"operStatus", "up"},
           {"physicalAddress", hosted ? "1A-2B-3C-4D-5E-6F" : "00-1B-21-3C-4D-5E"},
           {"hardwareInterface", !hosted},
           {"ipv4", json::array({json{
                        {"address", address}, {"prefixLength", 24}, {"dadState", "preferred"}}})},
           {"gateways", gateways},
           {"networkCategory", "Private"}};
    // The Ethernet adapter lacks this member altogether rather than holding false.
    if (hosted) a["hostedNetwork"] = true;
    return a;
  };
  return json{
      {"schema", "QV-SIMULATED-MACHINE-1"},
      {"windowsFolder", (folder / "windows").string()},
      {"eventLog", (folder / "events.jsonl").string()},
      {"networkAdapters", json::array({adapter("이더넷", 1689399632478208, 6, "192.168.0.23",
                                               json::array({"192.168.0.1"}), false),
                                       adapter("로컬 영역 연결* 2", 1970324837040128, 71,
                                               "192.168.137.1", json::array(), true)})},
      {"mobileHotspot",
       {{"internetProfile", true},
        {"capability", 0},
        {"operationalState", "off"},
        {"clientCount", 0},
        {"maxClientCount", 8},
        {"accessPoint",
         {{"ssid", ""},
          {"passphrase", ""},
          {"authenticationKind", "wpa2"},
          {"band", "auto"},
          {"wpa2Supported", true}}},
        {"idleTimeoutEnabled", true}}}};
}

// The parent folder is made first because opening an output stream does not create folders.
inline void write_machine(const std::filesystem::path& file, const nlohmann::json& machine) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // function returns.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << machine.dump(2);
}

// A missing or empty file gives the parser no text, so it throws a parse error instead of
// returning an empty document.
inline nlohmann::json read_machine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return nlohmann::json::parse(in);
}

}  // namespace qv::test
