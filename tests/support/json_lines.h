// Files of JSON lines, such as the stand-in hub's record of what it saw.
#pragma once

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
// (the hub found its port in use) for one of `ports` ({role, port}): a port
// another process took between the pick and the hub's bind.
inline std::optional<PortTaken> standin_port_taken(
    const std::filesystem::path& file,
    const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
  for (const auto& entry : json_lines_of_kind(file, "port-busy")) {
    for (const auto& [role, port] : ports) {
      if (entry.value("port", 0) == port) {
        return PortTaken{role, port, "the stand-in hub found it in use"};
      }
    }
  }
  return std::nullopt;
}

}  // namespace qv::test
