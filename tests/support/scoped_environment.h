// Gives the process's environment back as it was: a test that changes it, or
// runs code that does (the setup hook points TEMP and TMP into the web-view
// data folder it makes), would otherwise leave later tests of the same
// executable a TEMP in a folder that no longer exists.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/process.h"

namespace qv::test {

// Restores every variable of the environment when it goes out of scope:
// those added since are removed, those changed or removed get their value
// back. Declare it before anything whose life may change the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() : saved_(variables()) {}
  ~ScopedEnvironment() {
    const auto now = variables();
    for (const auto& [name, value] : now) {
      if (!saved_.contains(name)) (void)platform::set_environment_variable(name, std::nullopt);
    }
    for (const auto& [name, value] : saved_) {
      const auto found = now.find(name);
      if (found == now.end() || found->second != value) {
        (void)platform::set_environment_variable(name, value);
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Sets (or removes, when `value` is absent) one variable until the scope ends.
  void set(const std::string& name, const std::optional<std::string>& value) {
    (void)platform::set_environment_variable(name, value);
  }

 private:
  static std::map<std::string, std::string> variables() {
    std::map<std::string, std::string> found;
    for (const auto& entry : platform::environment_snapshot()) {
      const auto equals = entry.find('=');
      // The first of two entries with one name is the one getenv answers.
      if (equals != std::string::npos && equals > 0) {
        found.emplace(entry.substr(0, equals), entry.substr(equals + 1));
      }
    }
    return found;
  }

  std::map<std::string, std::string> saved_;
};

}  // namespace qv::test
