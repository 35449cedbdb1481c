#include "platform/windows_image.h"

#include "platform/process_identity.h"

namespace qv::platform {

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
  UniqueFd status = (*child)->take_stdout();
  if (!status) return fail(kImageStartFailed, "no status pipe");
  return RunningImage{std::move(*child), std::move(status)};
}

Result<int> wait_held_image(RunningImage& image) {
  auto ended = image.runner->wait();
  if (!ended) return fail(kImageEndUnknown, ended.error().detail);
  auto code = read_announced_exit_status(image.status.get());
  if (!code) return fail(kImageEndUnknown, "the runner announced no exit code");
  return *code;
}

}  // namespace qv::platform
