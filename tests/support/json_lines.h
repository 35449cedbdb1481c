// Files of JSON lines, such as the stand-in hub's record of what it saw.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ports.h"

namespace qv::test {

// The JSON lines of `file`; lines that do not parse (one being written) are
// passed over, and a missing file has none.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The lines of `file` that are objects whose "kind" is `kind`.
inline std::vector<nlohmann::json> json_lines_of_kind(const std::filesystem::path& file,
                                                      std::string_view kind) {
  std::vector<nlohmann::json> found;
  for (auto& line : read_json_lines(file)) {
    if (line.is_object() && line.value("kind", "") == kind) found.push_back(std::move(line));
  }
  return found;
}

// PortTaken when the stand-in hub's record `file` holds a "port-busy" entry
// (the hub found its port in use) for one of `ports` ({role, port}) before a
// hub first listened on them: a port another process took between the pick
// and the hub's bind. A relaunched hub that waited a moment for its
// predecessor's port, once a hub had listened there, is not such a pick.
inline std::optional<PortTaken> standin_port_taken(
    const std::filesystem::path& file,
    const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
  const auto ours = [&](const nlohmann::json& value) {
    return std::ranges::any_of(ports, [&](const auto& named) { return value == named.second; });
  };
  for (const auto& entry : read_json_lines(file)) {
    if (!entry.is_object()) continue;
    const std::string kind = entry.value("kind", "");
    if (kind == "listening" && entry.value("service", "") == "hub" &&
        (ours(entry.value("rpcPort", nlohmann::json())) ||
         ours(entry.value("pairingPort", nlohmann::json())))) {
      break;
    }
    if (kind != "port-busy") continue;
    for (const auto& [role, port] : ports) {
      if (entry.value("port", 0) == port) {
        return PortTaken{role, port, "the stand-in hub found it in use"};
      }
    }
  }
  return std::nullopt;
}

// PortTaken when a program started on ports picked free found one taken:
// its output `output` says the demo hub could not listen on `demo_hub`, or the
// stand-in hub's record `record` shows its RPC or pairing port in use.
inline std::optional<PortTaken> program_port_taken(std::string_view output, std::uint16_t demo_hub,
                                                   const std::filesystem::path& record,
                                                   std::uint16_t rpc, std::uint16_t pairing) {
  const std::string refused =
      "the demo hub could not listen on port " + std::to_string(demo_hub) + ":";
  if (const auto at = output.find(refused); at != std::string_view::npos) {
    return PortTaken{"demo hub", demo_hub,
                     std::string(output.substr(at, output.find('\n', at) - at))};
  }
  return standin_port_taken(record, {{"hub RPC", rpc}, {"hub pairing", pairing}});
}

}  // namespace qv::test
