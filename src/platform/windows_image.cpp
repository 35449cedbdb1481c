/*
 * Runs an image through the machine's runner process and finds running images by scanning /proc. A
 * start hands back the child together with its status pipe, and the wait needs both: the child's
 * end first, then the exit code from the pipe. The scan is independent of those handles, so it
 * also sees processes started elsewhere.
 */
#include "platform/windows_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process_identity.h"

namespace qv::platform {
namespace {

// The inode number is unique only within one device, so both must match.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (following links), or nothing.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

Result<bool> image_runs(const SimulatedMachine& machine, const std::filesystem::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(kProcessUnknown, image.string() + ": " + std::strerror(errno));
  }
  const FileIdentity wanted{st.st_dev, st.st_ino};
  // Absent when the runner file cannot be looked at; then only processes started directly from the
  // image can match.
  const auto runner = identity_of(machine.system_folder() / kImageRunnerName);
  std::error_code error;
  std::filesystem::directory_iterator processes("/proc", error);
  if (error) return fail(kProcessUnknown, "/proc: " + error.message());
  for (const auto& entry : processes) {
    const std::string pid = entry.path().filename().string();
    // /proc also holds entries that are not processes, such as "self" and "meminfo"; process
    // folders have names made of digits only.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended (a zombie) has no executable left to name.
    const auto executable = identity_of(entry.path() / "exe");
    if (!executable) continue;
    if (*executable == wanted) return true;
    // A runner's executable is the runner file whatever image it carries, so the image is told by
    // descriptor 3. The runner check comes first because in another program that descriptor may be
    // the same file merely opened for reading. An unreadable descriptor gives no identity and
    // equals nothing.
    if (runner && *executable == *runner &&
        identity_of(entry.path() / "fd" / std::to_string(kImageDescriptor)) == wanted) {
      return true;
    }
  }
  return false;
}

Result<RunningImage> start_held_image(ProcessLauncher& launcher, const SimulatedMachine& machine,
                                      int image, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& working_folder) {
  LaunchSpec spec;
  spec.program = machine.system_folder() / kImageRunnerName;
  spec.arguments = arguments;
  spec.working_folder = working_folder;
  spec.stdin_source = InputSource::null;
  spec.stdout_target = OutputTarget::pipe();
  spec.stderr_target = OutputTarget::null();
  spec.inherited_fd = image;
  auto child = launcher.start(spec);
  if (!child) return fail(kImageStartFailed, child.error().detail);
  // Without this pipe the exit code could never be learnt, so a missing one counts as a failed
  // start.
  UniqueFd status = (*child)->take_stdout();
  if (!status) return fail(kImageStartFailed, "no status pipe");
  return RunningImage{std::move(*child), std::move(status)};
}

Result<int> wait_held_image(RunningImage& image) {
  auto ended = image.runner->wait();
  if (!ended) return fail(kImageEndUnknown, ended.error().detail);
  // Bytes written to a pipe stay readable after the writer has exited, so the code can be read
  // after the wait. The runner's own exit status is not used as the image's.
  auto code = read_announced_exit_status(image.status.get());
  if (!code) return fail(kImageEndUnknown, "the runner announced no exit code");
  return *code;
}

}  // namespace qv::platform
