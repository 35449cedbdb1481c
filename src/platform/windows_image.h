// Starting a Windows program image that the caller has already proven and
// holds open. Windows starts such an image itself; here the simulated
// machine's image runner ("qv-image-runner" in its System32 folder) stands for
// the system's loader. The runner is handed the held file as its descriptor 3
// (never a path to open again), the arguments and the working folder, and it
// reports the image's exit code on a pipe just before it ends
// (`announce_exit_status`), so a runner that could not start the image tells
// nothing and the caller knows the image's end was not observed.
//
// Safe from any thread; one `RunningImage` is used by one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/unique_fd.h"

namespace qv::platform {

inline constexpr const char* kImageStartFailed = "IMAGE_START_FAILED";
inline constexpr const char* kImageEndUnknown = "IMAGE_END_UNKNOWN";
inline constexpr std::string_view kImageRunnerName = "qv-image-runner";
// The descriptor on which the runner receives the image.
inline constexpr int kImageDescriptor = 3;

// An image started by the runner.
struct RunningImage {
  std::unique_ptr<ChildProcess> runner;
  UniqueFd status;  // the runner's standard output: the announced exit code
};

// Starts the machine's runner with `image` (an open, readable file; its
// position does not matter), the arguments after the program name, and the
// working folder; standard input, output and error of the image are
// discarded; the environment is the caller's. Error: `kImageStartFailed`.
Result<RunningImage> start_held_image(ProcessLauncher& launcher, const SimulatedMachine& machine,
                                      int image, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& working_folder);

// Whether some process runs the image file at host path `image`: a process
// started from that file, or the machine's runner running it from the file
// held as its image. The file is recognised by its identity (device and
// inode), so a process whose file has since been renamed still counts.
// Processes that cannot be looked at (another user's, or gone meanwhile) are
// passed over; a missing `image` runs nowhere. Error: `kProcessUnknown` (the
// process list cannot be read, or `image` cannot be looked at).
Result<bool> image_runs(const SimulatedMachine& machine, const std::filesystem::path& image);

// Waits for the image's end: its exit code. Error: `kImageEndUnknown` (the
// runner's end could not be awaited, or it ended without announcing a code).
Result<int> wait_held_image(RunningImage& image);

}  // namespace qv::platform
