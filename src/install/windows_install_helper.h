// Checks shared by the program before it launches its install helper, by the
// helper, and by the program restarted after an install: that a path is what
// its text says (proven on open handles), that a file has the expected size
// and digest, that the program is installed where the user's uninstall
// registration says, and that a process is the one a message names.
//
// Paths are Windows paths; their drive letters name host folders through the
// `platform::DriveMap`. Every check runs on the calling thread and takes no
// lock. Failures are the codes of install_codes.h, without message texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "install/install_messages.h"
#include "install/install_plan.h"
#include "platform/file_io.h"
#include "platform/process_identity.h"
#include "platform/simulated_machine.h"
#include "platform/windows_files.h"

namespace qv::install {

// The program's main binary as the installation and its registration name it.
inline constexpr std::string_view kMainBinaryName = "quorvane-charting-demo.exe";
inline constexpr std::string_view kUninstallMainBinaryName = "MainBinaryName";
inline constexpr std::string_view kUninstallInstallLocation = "InstallLocation";
// The registry's limit on a value read (bytes of UTF-16 with its terminator).
inline constexpr std::size_t kUninstallValueMaxBytes = 65'536;
inline constexpr std::size_t kVerifyChunkBytes = 65'536;

// Open handles on every folder from the drive's root down to a path's parent
// and on the path itself. While it is held, the path keeps naming these
// entries for this process; dropping it closes them all.
struct HeldPath {
  std::vector<platform::UniqueFd> folders;
  platform::UniqueFd entry;  // a file: readable from its start
};

// Opens an absolute drive path ("X:\...", no "/", no double quote, no control
// character, every name a safe relative name, no "..") one name at a time
// without following links, proving after each name that the entry's final
// path is the path built so far (letter case aside). Errors:
// `kInstallPathUnsafe` (the text, a link, a wrong kind, a file with a second
// name, a final path that differs), `kInstallFileUnavailable` (an entry that
// cannot be opened or asked).
Result<HeldPath> open_checked_path(const platform::DriveMap& drives, std::string_view path,
                                   bool folder);

// Reads `fd` from its position, counting and hashing. Errors:
// `kInstallFileMismatch` (more bytes than expected, as soon as that is known;
// fewer; another digest), `kInstallFileUnavailable` (a read failed).
Result<void> verify_open_file(platform::FileIo& io, int fd, std::uint64_t expected_bytes,
                              std::string_view expected_sha256);

// Every entry of `files` under the installation folder, proven and verified,
// held open for the caller. Errors: the first failure's code.
Result<std::vector<HeldPath>> verify_installed_files(
    const platform::DriveMap& drives, std::string_view installation_folder,
    const std::vector<InstalledFile>& files, platform::FileIo& io = platform::system_file_io());

// One value of the program's uninstall registration. Errors:
// `kInstallProductInvalid` (not the demo application identifier),
// `kInstallRegistrationRequired` (no registration, no such value, an empty
// value, one over the registry's limit, a NUL inside, not Unicode).
Result<std::string> read_uninstall_value(const platform::SimulatedMachine& machine,
                                         std::string_view identifier, std::string_view name);

// The installation folder of the registration: `MainBinaryName` exactly the
// main binary name, `InstallLocation` one quoted folder. Errors: those of
// `read_uninstall_value`, `kInstallRegistrationMismatch`.
Result<std::string> read_registration(const platform::SimulatedMachine& machine,
                                      std::string_view identifier);

// The installation folder, once the executable is proven to be the main
// binary in it and the plan's work folder lies outside it. Errors: those of
// `read_registration`, `kInstallRegistrationMismatch`,
// `kInstallExecutableMissing`, `kInstallPathUnsafe`, `kInstallFileUnavailable`.
Result<std::string> check_registration(const platform::SimulatedMachine& machine,
                                       const platform::DriveMap& drives,
                                       std::string_view executable, const InstallPlan& plan,
                                       std::string_view identifier);

// The Windows path of a process's executable. Error: `kInstallParentUnknown`.
Result<std::string> process_image_path(const platform::DriveMap& drives, int pid);

// A process's creation time. Error: `kInstallParentUnknown`.
Result<std::uint64_t> process_creation_time(int pid);

// The identity of the calling process, as the envelopes carry it.
Result<ParentIdentity> own_identity(const platform::DriveMap& drives);

// An open handle on the process that started this one, once it is proven to be
// the one `parent` names (id, creation time, executable) and still running.
// Errors: `kInstallParentMismatch`, `kInstallParentUnknown`.
Result<platform::ProcessHandle> verify_parent(const platform::DriveMap& drives,
                                              const ParentIdentity& parent);

}  // namespace qv::install
