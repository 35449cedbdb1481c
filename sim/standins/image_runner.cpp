// Stand-in for the system's loader of Windows program images: it runs the
// image it is handed on descriptor 3 (the caller's held, proven file) with
// the given arguments, and announces the image's exit code on its standard
// output just before it ends (`announce_exit_status`).
//
// Real images do not run here. An image that carries the simulated installer
// payload (the line "QV-SIM-INSTALLER-1" and one JSON line, anywhere in the
// image, inside its signed part) is run as that installer: with "/D=FOLDER"
// among its arguments it writes each of `files` (`path` relative to the
// folder with "/" separators, its bytes copied from the host file `source`)
// into the folder's host path, each through a new file renamed over the old
// one, then ends with `exitCode`. With `hold` ({"started": FILE, "until":
// FILE}, host paths) it first creates `started` and waits for `until` to
// exist before it writes, so a test can act while the installer runs; after
// `kHoldLimit` without `until` it records what it waited for and ends with
// 127. Any other "MZ" image ends at once with 0.
// The arguments, the working folder and what was written go to the machine's
// event log (source "qv-image-runner").
//
// An unreadable image, a file that is not an image or a payload that does not
// read ends the runner with 127 and nothing announced.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_identity.h"
#include "platform/simulated_machine.h"
#include "platform/windows_files.h"

namespace {

namespace fs = std::filesystem;
using qv::common::Json;

constexpr std::size_t kImageMaxBytes = 64 << 20;
constexpr std::string_view kPayloadMarker = "QV-SIM-INSTALLER-1\n";
constexpr int kNotStarted = 127;
constexpr auto kHoldLimit = std::chrono::minutes(10);

// The payload's `hold`: true once `until` exists (or there is no hold).
bool hold(const Json& payload, const qv::platform::SimulatedMachine& machine) {
  const auto* held = qv::common::find_member(payload, "hold");
  if (held == nullptr) return true;
  if (!held->is_object()) return false;
  const fs::path until = held->value("until", std::string());
  std::ofstream(held->value("started", std::string())) << "started\n";
  const auto end = std::chrono::steady_clock::now() + kHoldLimit;
  std::error_code ec;
  while (!fs::exists(until, ec)) {
    if (std::chrono::steady_clock::now() >= end) {
      (void)qv::platform::append_machine_event(
          machine,
          Json{{"source", "qv-image-runner"},
               {"error", "held for 10 minutes and " + until.string() + " never appeared"}});
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool read_image(std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(3, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kImageMaxBytes) return false;
  }
}

bool write_file(const fs::path& target, const fs::path& source) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const fs::path fresh = target.string() + ".qv-new";
  fs::remove(fresh, ec);
  if (!fs::copy_file(source, fresh, ec)) return false;
  fs::permissions(fresh, fs::status(source, ec).permissions(), ec);
  fs::rename(fresh, target, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image;
  if (::lseek(3, 0, SEEK_SET) < 0 || !read_image(image) || !image.starts_with("MZ")) {
    return kNotStarted;
  }
  // Descriptor 3 stays open until the runner ends: as on Windows, a running
  // image's file is held by its process, which is how it is found running.
  auto machine = qv::platform::current_simulated_machine();
  if (!machine) return kNotStarted;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::error_code ec;
  Json event{{"source", "qv-image-runner"},
             {"arguments", arguments},
             {"workingFolder", fs::current_path(ec).string()}};

  int code = 0;
  const auto marker = image.find(kPayloadMarker);
  if (marker != std::string::npos) {
    const auto start = marker + kPayloadMarker.size();
    const auto end = image.find('\n', start);
    Json payload = Json::parse(image.substr(start, end - start), nullptr, false);
    if (end == std::string::npos || !payload.is_object() ||
        !payload["exitCode"].is_number_integer() || !payload["files"].is_array()) {
      return kNotStarted;
    }
    code = payload["exitCode"].get<int>();
    if (!hold(payload, *machine)) return kNotStarted;
    std::optional<fs::path> folder;
    for (const auto& argument : arguments) {
      if (!argument.starts_with("/D=")) continue;
      folder = qv::platform::DriveMap::of_machine(*machine).host_path(argument.substr(3));
    }
    Json written = Json::array();
    if (folder) {
      for (const auto& file : payload["files"]) {
        const auto path = file.value("path", std::string());
        if (path.empty() || path.find("..") != std::string::npos ||
            !write_file(*folder / path, file.value("source", std::string()))) {
          return kNotStarted;
        }
        written.push_back(path);
      }
    }
    event["written"] = std::move(written);
  }
  event["exitCode"] = code;
  (void)qv::platform::append_machine_event(*machine, event);
  qv::platform::announce_exit_status(STDOUT_FILENO, code);
  return code;
}
