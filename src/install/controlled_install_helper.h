// The controlled install helper: the program itself, copied as
// "qv-update-helper.exe" into the attempt's work folder and started with
// "--qv-controlled-install-helper-v1". It takes the plan over its standard
// input, checks what it can while the program still runs, answers READY,
// accepts COMMIT and journals it, waits for the program's end, runs the
// release installer (the held, proven file), verifies the installed files,
// restarts the program in its observe mode and waits for its Ready.
//
// It opens no window and writes nothing to its standard error; it reports
// through its standard-output signals, the result journal and its exit code:
// 0 once the journal says "startup_verified", 1 on any failure. Until the
// commit is journalled a failure writes nothing; from the program's end on,
// a failure is journalled as "failed" with its code (or "unknown" when the
// installer's start or end was not observed, "restart_requested" when the
// restarted program did not confirm). The helper never deletes the work
// folder, the installer, the journals or its own executable.
//
// Runs on the process's main thread; its standard input has one reader
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_ipc.h"
#include "install/install_startup_exchange.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/windows_files.h"

namespace qv::install {

inline constexpr std::chrono::milliseconds kHelperEnvelopeWait{30'000};
// The descriptor on which the program that started the helper announces its
// own exit status just before it ends (`announce_install_helper_exit`).
inline constexpr int kHelperExitStatusDescriptor = 3;

// What the helper takes from the machine it runs on, and its waits.
struct ControlledHelperContext {
  platform::FileIo& io;
  platform::ProcessLauncher& launcher;
  const platform::SimulatedMachine& machine;
  const platform::DriveMap& drives;
  std::string_view identifier;  // the configured application identifier
  int exit_status = kHelperExitStatusDescriptor;
  std::chrono::milliseconds envelope_wait = kHelperEnvelopeWait;
  std::chrono::milliseconds signal_wait = kSignalWait;
  ParentExitLimits parent_exit;
  std::chrono::milliseconds startup_deadline = kStartupReadyDeadline;
};

// The helper's run with `args` (the command line after the program name):
// its exit code.
int run_controlled_install_helper(const ControlledHelperContext& context,
                                  const std::vector<std::string>& args);

// The helper mode of the start-up: nothing when no argument is the helper
// flag; otherwise the exit code with which the process ends at once (1 when
// the flag is not alone or the simulated machine cannot be read).
std::optional<int> run_install_helper(std::string_view identifier,
                                      const std::vector<std::string>& args);

}  // namespace qv::install
