// Files of JSON lines, such as the stand-in hub's record of what it saw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/left_processes.h"
#include "support/ports.h"

namespace qv::test {

// The JSON lines of `file`, which another process may be appending to: only
// whole lines (ended by their newline) count, so a last line still being
// written is left for a later read. A whole line that does not parse throws
// std::runtime_error; a missing file has none.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    if (end == start) continue;
    auto parsed = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (parsed.is_discarded()) {
      throw std::runtime_error(file.string() +
                               ": a line that is not JSON: " + text.substr(start, end - start));
    }
    lines.push_back(std::move(parsed));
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

// PortTaken when the stand-in hub's record entries `entries` hold a
// "port-busy" entry (the hub found its port in use) for one of `ports` ({role,
// port}) before a hub first listened on them: a port another process took
// between the pick and the hub's bind. A relaunched hub that waited a moment
// for its predecessor's port, once a hub had listened there, is not such a pick.
inline std::optional<PortTaken> standin_port_taken(
    const std::vector<nlohmann::json>& entries,
    const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
  const auto ours = [&](const nlohmann::json& value) {
    return std::ranges::any_of(ports, [&](const auto& named) { return value == named.second; });
  };
  for (const auto& entry : entries) {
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

// The same for the stand-in hub's record file `file`.
inline std::optional<PortTaken> standin_port_taken(
    const std::filesystem::path& file,
    const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
  return standin_port_taken(read_json_lines(file), ports);
}

// How a hub start on `ports` ({role, port}, the RPC port first) stands in the
// stand-in hub's record `file`, after its first `earlier` entries (those of
// earlier runs on the same record): PortTaken when the hub found one of them in
// use, true once a hub listens on the RPC port or a hub has ended, false while
// neither.
inline std::expected<bool, PortTaken> standin_hub_start(
    const std::filesystem::path& file, std::size_t earlier,
    const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
  auto entries = read_json_lines(file);
  entries.erase(entries.begin(),
                entries.begin() + static_cast<std::ptrdiff_t>(std::min(earlier, entries.size())));
  if (auto taken = standin_port_taken(entries, ports)) return std::unexpected(*taken);
  return std::ranges::any_of(entries, [&](const nlohmann::json& entry) {
    if (!entry.is_object() || entry.value("service", "") != "hub") return false;
    const std::string kind = entry.value("kind", "");
    return kind == "exit" || (kind == "listening" && entry.value("rpcPort", 0) == ports[0].second);
  });
}

// Whether every hub launched into the stand-in hub's record `file` after its
// first `earlier` entries has ended: its exit is recorded, or its process is
// gone (a hub that could not listen ends without recording it).
inline bool standin_hubs_ended(const std::filesystem::path& file, std::size_t earlier) {
  const auto entries = read_json_lines(file);
  std::vector<int> running;
  for (std::size_t i = earlier; i < entries.size(); ++i) {
    if (!entries[i].is_object() || entries[i].value("service", "") != "hub") continue;
    const std::string kind = entries[i].value("kind", "");
    if (kind == "launch") running.push_back(entries[i].value("pid", 0));
    if (kind == "exit") std::erase(running, entries[i].value("pid", 0));
  }
  return std::ranges::all_of(running, [](int pid) { return pid <= 0 || process_ended(pid); });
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
