// The program's environment, its process id and the PATH search (process.h).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <shared_mutex>

#include "platform/known_folders.h"
#include "platform/process_internal.h"

extern char** environ;

namespace qv::platform {

namespace {

using process_detail::errno_text;
using process_detail::has_nul;
using process_detail::valid_variable_name;

// Built on first use, so code that runs before main can already lock it. Readers of environ share
// the lock and set_environment_variable holds it alone, because setenv and unsetenv can move the
// array that environ points to.
std::shared_mutex& environment_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

}  // namespace

std::vector<std::string> environment_snapshot() {
  std::shared_lock lock(environment_mutex());
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> environment_variable(const std::string& name) {
  std::shared_lock lock(environment_mutex());
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied while the lock is still held, since getenv returns a pointer into the environment that
  // a later change may invalidate.
  return std::string(value);
}

Result<void> set_environment_variable(const std::string& name,
                                      const std::optional<std::string>& value) {
  if (!valid_variable_name(name) || (value && has_nul(*value))) {
    return fail(kProcessInvalidLaunch, "invalid environment variable");
  }
  std::unique_lock lock(environment_mutex());
  // The 1 makes setenv replace an existing value; with 0 it would report success and keep the old
  // one. An empty value still sets the variable; only an absent one removes it.
  int r = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (r != 0) return fail(kProcessInvalidLaunch, errno_text(errno));
  return {};
}

Result<void> run_own_executable_again(const std::vector<std::string>& arguments) {
  auto program = executable_path();
  if (!program) return fail(kProcessStartFailed, program.error().detail);
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  for (const auto& argument : argv) {
    if (has_nul(argument)) return fail(kProcessInvalidLaunch, "an argument holds a NUL");
  }
  // These pointers refer to the strings in argv, so argv must not change from here on. execv finds
  // the end of the list by the closing null pointer.
  std::vector<char*> raw;
  for (auto& argument : argv) raw.push_back(argument.data());
  raw.push_back(nullptr);
  // The environment does not change under the new image.
  std::shared_lock lock(environment_mutex());
  ::execv(raw[0], raw.data());
  return fail(kProcessStartFailed, errno_text(errno));
}

Result<void> run_on_thread_with_stack(const std::function<void()>& step, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(kProcessStartFailed, errno_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    // The new thread gets only the address of step, which stays valid because pthread_join keeps
    // this call from returning before the step ends. The pthread calls return their error code,
    // hence errno_text(rc) instead of errno.
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&step));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(kProcessStartFailed, errno_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

Result<std::pair<UniqueFd, UniqueFd>> create_pipe() {
  int ends[2];
  // pipe2 sets close-on-exec as it creates the pipe, leaving no moment in which a child started by
  // another thread could inherit the ends.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(kProcessStartFailed, errno_text(errno));
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int current_process_id() { return static_cast<int>(::getpid()); }

unsigned current_user_id() { return static_cast<unsigned>(::getuid()); }

bool process_exists(int pid) {
  // For kill, 0 and negative numbers address process groups, so they would not answer for one
  // process.
  if (pid <= 0) return false;
  // Signal 0 only checks and delivers nothing. An ended child that has not been reaped still
  // counts as existing.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string path_list;
  {
    std::shared_lock lock(environment_mutex());
    const char* value = std::getenv("PATH");
    path_list = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  // The <= also visits an empty last entry: for "/bin:" start becomes 5, equal to the size, and
  // that entry means the current folder.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::filesystem::path folder = path_list.substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = folder / std::string(name);
    struct stat st {};
    // Folders can pass the X_OK check too, so the regular-file test is needed.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace qv::platform
